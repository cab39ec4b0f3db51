#pragma once

#include <cstdint>
#include <string>

namespace zz {

class TDbConnection;

// The operator's copy of the database ("Администрирование" → "Экспорт БД"):
// every table to "<folder>/table_<name>.dat". A file holds the table's name
// on line 1, its column names (TAB between them) on line 2, then one line
// per row: the values as the server gives them as text, in cp1251, one TAB
// between two values (also around empty ones), NULL as an empty value.
// Lines end with LF. A TAB, CR or LF inside a value is written as a blank,
// so every line of a table has the same number of TABs.
//
// Each file is written under "<name>.part" and renamed only when complete,
// so a full disk or a failed read never leaves a short file under the
// final name (an older complete file of that name stays until then).
class TDatabaseExport {
 public:
  // What one export did.
  struct Result {
    int tables = 0;       // files written whole
    int skipped = 0;      // tables whose columns or rows could not be read
    std::string problem;  // UTF-8, for the operator; "" when every file was written
  };

  // The file name of a table: "table_<name>.dat", with every byte that is
  // not a letter, digit or "_" written as "@xx" (hex), so a table name can
  // never reach outside the folder.
  static std::string fileName(const std::string& table);

  // Writes every table of the connection's database into `folder` (which
  // must exist). Stops at the first file that cannot be written (the folder
  // is not writable, the disk is full): Result::problem says which and why,
  // and that file's partial copy is removed. The caller holds the
  // connection's lock. Returns 0 when every table that could be read was
  // written, -1 when a file could not be written or the tables cannot be
  // listed.
  static int exportTables(TDbConnection& connection, const std::string& folder, Result& result);
};

}  // namespace zz
