#pragma once

#include <string>

#include "storage/ProgressCallback.h"

namespace zz {

class TDbConnection;

// Copies the database "Veduzod" of older versions (MyISAM tables in the
// embedded server's folder "<home>/DB/Veduzod") into the tables of the same
// name of the main database, once. Each table is repaired, dumped with its
// text bytes unchanged and loaded with INSERT IGNORE. A table the main
// database does not have is left out; a table whose rows cannot be loaded
// makes the migration fail, so that old history is never dropped in silence.
//
// Runs during the start on the main connection, under dbLock, after the
// tables were created; the caller keeps a snapshot to undo a failed copy.
class TEngineMigration {
 public:
  static constexpr const char* kOldDatabase = "Veduzod";

  // `dataDir` is the embedded server's folder; dump files go there too.
  TEngineMigration(TDbConnection& main, std::string dataDir, TProgressCallback progress);

  // True when the old database's folder exists (there is something to copy).
  bool oldDatabasePresent() const;

  // 0 when every table was copied or there is no old database; -1 when the
  // old database cannot be read or a table could not be copied.
  int run();

 private:
  TDbConnection& main_;
  std::string dataDir_;
  TProgressCallback progress_;
};

}  // namespace zz
