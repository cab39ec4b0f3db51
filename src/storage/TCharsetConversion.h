#pragma once

#include <string>
#include <vector>

#include "storage/ProgressCallback.h"
#include "storage/TDbIni.h"

namespace zz {

class TDbConnection;

// Relabels every table of the database as cp1251 without changing a byte of
// its text. Older versions stored cp1251 bytes in tables declared with
// another character set; each table is dumped through a second connection
// that reads its bytes unchanged ("SET names" of the table's own character
// set), then emptied, converted and reloaded through the main connection in
// cp1251. Nothing is emptied unless every table was dumped.
//
// Runs during the start on the main connection, under dbLock; the caller
// keeps a snapshot (TUpgradeSnapshot) to undo a reload that fails.
class TCharsetConversion {
 public:
  // `settings` opens the second connection; dump files go to
  // `dumpFolder` + "/temp_<table>.data".
  TCharsetConversion(TDbConnection& main, const TDbSettings& settings, std::string dumpFolder,
                     TProgressCallback progress);

  // 0 when every table was converted (or there was none), -1 when a table
  // could not be dumped (nothing was emptied then), the second connection
  // could not be opened, or a reload failed.
  int run();

 private:
  struct Table {
    std::string name;
    std::string characterSet;  // from the table's collation; may be empty
    std::vector<std::string> columns;
    std::string dumpPath;
  };

  TDbConnection& main_;
  const TDbSettings& settings_;
  std::string dumpFolder_;
  TProgressCallback progress_;
};

}  // namespace zz
