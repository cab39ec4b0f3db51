#pragma once

#include <string>
#include <vector>

namespace zz {

class TDbConnection;

// The eight tables of the database, as the rest of the program relies on
// them: names, column order (statements that select * depend on it), types,
// defaults and keys. Every table is cp1251 and InnoDB.
class TSchema {
 public:
  // The tables in the order they are created: sessions, laps, karts,
  // transponders, users, preferences, syslog, clients.
  static const std::vector<std::string>& tableNames();

  // The CREATE TABLE IF NOT EXISTS statement of each table, in that order.
  static const std::vector<std::string>& createStatements();

  // Runs every creation statement; existing tables are left as they are.
  // 0 when all succeeded, -1 otherwise (every statement is still tried).
  static int createTables(TDbConnection& connection);

  // The value of preference `key` when exactly one row holds it, else "".
  // Key and value are the connection's bytes (cp1251).
  static std::string readPreference(TDbConnection& connection, const std::string& key);

  // Stores preference `key` (inserted, or updated when present). 0 / -1.
  static int writePreference(TDbConnection& connection, const std::string& key,
                             const std::string& value);
};

}  // namespace zz
