#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zz {

class TDbConnection;

// Moves a database out of the program's way without changing it: every
// table of the connection's current database goes, as it is, into a new
// database named after it and the moment ("Veduzod_InnoDB_old_20261214_103000",
// on the embedded server the folder "<home>/DB/" of that name). The current
// database is then empty and a new start builds it from nothing. Nothing is
// ever deleted.
//
// Used during the start on the main connection, under dbLock.
class TDatabaseAside {
 public:
  static constexpr const char* kInfix = "_old_";
  static constexpr size_t kMaxNameLength = 64;  // the server's limit for database names

  // Every base table of the connection's current database (snapshot copies
  // of an unfinished upgrade too); nothing when they cannot be listed.
  static std::optional<std::vector<std::string>> tables(TDbConnection& connection);

  // The name the database `database` is moved to at `now` (local time).
  static std::string asideName(const std::string& database, std::time_t now);

  // Moves every base table of the current database into a new database
  // (asideName(), or that name with "_2" ... when it is taken). All tables
  // move in one statement: either all of them or none. Returns the new
  // database's name, or nothing with the reason in `*error`; on failure the
  // current database is as it was and no aside database is left.
  static std::optional<std::string> move(TDbConnection& connection, const std::string& database,
                                         std::time_t now, std::string* error);
};

}  // namespace zz
