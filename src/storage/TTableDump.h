#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz {

class TDbConnection;

// The table dump files the upgrades move rows through ("<home>/DB/temp_<table>.data",
// "laps.data", "sessions.data"). One line per row, ending with LF; the
// values in column order, separated by one TAB; values are the server's
// bytes (cp1251 text, numbers and dates in the server's text form). NULL is
// written as the two characters \N. A backslash, TAB, LF, CR or NUL inside
// a value is written as \\, \t, \n, \r or \0, so that every value, including
// the text "\N", reads back exactly as it was written.
//
// A dump file is removed only right before it is written again; it stays in
// place after it has been loaded, as a copy of the rows it moved.
class TTableDump {
 public:
  // Row groups in one INSERT statement of load().
  static constexpr size_t kRowsPerStatement = 100;

  // Runs `select` on `connection` and writes its rows to `path` (removed
  // first). Returns the number of rows written, or -1 when the file cannot
  // be written, the statement fails or returns no result set.
  static int64_t write(TDbConnection& connection, std::string_view select, const std::string& path);

  // Loads `path` into `table`: "INSERT IGNORE INTO <table> (<columns>)
  // VALUES" with up to kRowsPerStatement row groups, each value quoted and
  // escaped, \N as null. `table` and `columns` are plain names (they are
  // quoted here). Stops at the first statement that fails. The whole load is
  // one transaction, undone on failure (on tables that have transactions).
  // Returns the number of rows sent, or -1 when the file cannot be read, a
  // line does not hold one value per column, or a statement failed.
  static int64_t load(TDbConnection& connection, const std::string& table,
                      const std::vector<std::string>& columns, const std::string& path);

  // One row as a dump line (without the LF); a missing value is NULL.
  static std::string formatLine(const std::vector<std::optional<std::string>>& values);
  // A dump line (without the LF) back into its values.
  static std::vector<std::optional<std::string>> parseLine(std::string_view line);

  // The dump file name for a table: "temp_<table>.data", with every byte
  // that is not a letter, digit or "_" written as "@xx" (hex), so a table
  // name can never reach outside the folder.
  static std::string tempFileName(std::string_view table);
};

}  // namespace zz
