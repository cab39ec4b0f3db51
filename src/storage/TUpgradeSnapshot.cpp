/*
 * Copies every base table into a table of the same database under kPrefix, and can later put the
 * copies back, drop them, or settle a copy left behind by an interrupted start. take drops old
 * copies, copies each table's layout, rows and AUTO_INCREMENT counter, then creates the marker
 * table listing the copied names. Whether the marker exists decides what recover does: with it,
 * the listed tables are restored, without it, any copies are only dropped. restore renames the
 * copies back over the tables, and discard drops the marker before the copies, so a crash at any
 * step leaves a state that recover can settle. Every table list is read from information_schema
 * for the current database.
 */
#include "storage/TUpgradeSnapshot.h"

#include <algorithm>
#include <optional>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TSchema.h"

namespace zz {
namespace {

// A copy name longer than this makes take() fail; with the 7-character prefix, a base table name
// of up to 57 characters can be copied.
constexpr size_t kMaxTableNameLength = 64;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Nothing when the query fails; an empty list when it returns no rows. The first column of every
// row is taken.
std::optional<std::vector<std::string>> tableList(TDbConnection& connection, const std::string& sql) {
  std::unique_ptr<TDbResult> rows = connection.query(sql);
  if (!rows) return std::nullopt;
  std::vector<std::string> names;
  while (rows->next()) names.push_back(rows->text(0));
  return names;
}

}  // namespace

TUpgradeSnapshot::TUpgradeSnapshot(Key, TDbConnection& connection, std::vector<std::string> tables)
    : connection_(connection), tables_(std::move(tables)) {}

// substr clamps to a shorter name, which then compares unequal; the marker also starts with the
// prefix, so it counts as a snapshot table too.
bool TUpgradeSnapshot::isSnapshotTable(std::string_view table) {
  return table.substr(0, kPrefix.size()) == kPrefix;
}

std::string TUpgradeSnapshot::copyName(std::string_view table) {
  return std::string(kPrefix) + std::string(table);
}

// The marker and the copies carry the prefix, so they are never themselves copied.
std::optional<std::vector<std::string>> TUpgradeSnapshot::baseTables(TDbConnection& connection) {
  std::optional<std::vector<std::string>> all = tableList(
      connection,
      "SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema=DATABASE() "
      "AND TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME");
  if (!all) return std::nullopt;
  std::vector<std::string> tables;
  for (std::string& name : *all) {
    if (!isSnapshotTable(name)) tables.push_back(std::move(name));
  }
  return tables;
}

// Drops the marker first and stops with -1 if that fails, so the copies stay restorable. Any other
// failed drop is skipped, the rest still run, and -1 is returned at the end.
int TUpgradeSnapshot::dropCopies(TDbConnection& connection) {
  std::optional<std::vector<std::string>> all = tableList(
      connection, "SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema=DATABASE()");
  if (!all) return -1;
  int result = 0;
  // The marker first: once it is gone the copies no longer count.
  const std::string marker(kMarkerTable);
  if (contains(*all, marker) && connection.execute("DROP TABLE " + sqlIdentifier(marker)) != 0) {
    return -1;
  }
  for (const std::string& name : *all) {
    if (!isSnapshotTable(name) || name == marker) continue;
    if (connection.execute("DROP TABLE " + sqlIdentifier(name)) != 0) result = -1;
  }
  return result;
}

std::unique_ptr<TUpgradeSnapshot> TUpgradeSnapshot::take(TDbConnection& connection,
                                                         const TProgressCallback& progress) {
  // Clearing leftovers first keeps CREATE TABLE from meeting a copy that already exists.
  if (dropCopies(connection) != 0) return nullptr;
  std::optional<std::vector<std::string>> tables = baseTables(connection);
  if (!tables) return nullptr;
  for (const std::string& table : *tables) {
    reportProgress(progress, table);
    const std::string copy = copyName(table);
    // A name that is too long skips both statements, and the first failed statement skips the
    // second.
    const bool copied =
        copy.size() <= kMaxTableNameLength &&
        connection.execute("CREATE TABLE " + sqlIdentifier(copy) + " LIKE " + sqlIdentifier(table)) == 0 &&
        connection.execute("INSERT INTO " + sqlIdentifier(copy) + " SELECT * FROM " + sqlIdentifier(table)) == 0;
    // The counter too: laps of a deleted session keep its id, which must
    // not be handed out again after a restore.
    const std::optional<std::string> counter = connection.queryValue(
        "SELECT AUTO_INCREMENT FROM information_schema.tables WHERE table_schema=DATABASE() AND TABLE_NAME=" +
        sqlQuote(table));
    // True when the copy already failed (handled below) or no counter value was read; only a
    // failed ALTER makes it false. An unparsable counter sets 1.
    const bool counted = !copied || !counter ||
                         connection.execute("ALTER TABLE " + sqlIdentifier(copy) + " AUTO_INCREMENT=" +
                                            std::to_string(parseInteger(*counter).value_or(1))) == 0;
    // Every copy made so far is dropped, so a failed take() leaves no copy behind.
    if (!copied || !counted) {
      debugOutput("cannot copy table " + table + " before the upgrade: " + connection.errorText());
      dropCopies(connection);
      return nullptr;
    }
  }
  // The marker is written last: it is what makes the snapshot count.
  const std::string marker = sqlIdentifier(kMarkerTable);
  // VARCHAR(64) holds any table name up to the 64-character limit.
  bool marked = connection.execute("CREATE TABLE " + marker +
                                   " (name VARCHAR(64) NOT NULL) CHARACTER SET utf8mb4") == 0;
  // Stops at the first failed insert, which then drops everything below.
  for (size_t i = 0; marked && i < tables->size(); ++i) {
    marked = connection.execute("INSERT INTO " + marker + " (name) VALUES (" + sqlQuote((*tables)[i]) + ")") == 0;
  }
  if (!marked) {
    debugOutput("cannot mark the table copies: " + connection.errorText());
    dropCopies(connection);
    return nullptr;
  }
  return std::make_unique<TUpgradeSnapshot>(Key(), connection, std::move(*tables));
}

int TUpgradeSnapshot::restore() {
  std::optional<std::vector<std::string>> present = tableList(
      connection_, "SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema=DATABASE()");
  if (!present) return -1;
  int result = 0;
  // The marker's list is used, so a table the upgrade dropped is created again from its copy.
  for (const std::string& table : tables_) {
    const std::string copy = copyName(table);
    // A copy already renamed back (a restore that was itself interrupted)
    // needs nothing more.
    if (!contains(*present, copy)) continue;
    const bool restored =
        connection_.execute("DROP TABLE IF EXISTS " + sqlIdentifier(table)) == 0 &&
        connection_.execute("RENAME TABLE " + sqlIdentifier(copy) + " TO " + sqlIdentifier(table)) == 0;
    if (!restored) {
      debugOutput("cannot restore table " + table + ": " + connection_.errorText());
      result = -1;
    }
  }
  // Drops only the schema's tables that the snapshot did not hold and that exist now: tables the
  // upgrade created. Any other extra table stays.
  for (const std::string& table : TSchema::tableNames()) {
    if (contains(tables_, table) || !contains(*present, table)) continue;
    if (connection_.execute("DROP TABLE " + sqlIdentifier(table)) != 0) result = -1;
  }
  // Copies and marker go only when every table came back; after a partial restore the marker
  // stays, so the next recover() tries again.
  if (result == 0 && dropCopies(connection_) != 0) result = -1;
  return result;
}

int TUpgradeSnapshot::discard() {
  // Dropping the marker makes the upgrade final; a copy that stays behind
  // after that is dropped by the next start's recover().
  if (connection_.execute("DROP TABLE " + sqlIdentifier(kMarkerTable)) != 0) return -1;
  // Still 0: with the marker gone the upgrade counts as final whatever copies remain.
  if (dropCopies(connection_) != 0) debugOutput("some table copies of the upgrade are left for the next start");
  return 0;
}

int TUpgradeSnapshot::recover(TDbConnection& connection) {
  std::optional<std::vector<std::string>> present = tableList(
      connection, "SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema=DATABASE()");
  if (!present) return -1;
  // No marker means a take() or discard() was cut short: copies are dropped, and a database
  // without copies needs nothing.
  if (!contains(*present, std::string(kMarkerTable))) {
    const bool anyCopy = std::any_of(present->begin(), present->end(),
                                     [](const std::string& name) { return isSnapshotTable(name); });
    return anyCopy ? dropCopies(connection) : 0;
  }
  std::optional<std::vector<std::string>> tables =
      tableList(connection, "SELECT name FROM " + sqlIdentifier(kMarkerTable));
  if (!tables) return -1;
  debugOutput("an earlier start stopped during an upgrade: restoring the tables as they were");
  // Restores exactly the tables the marker lists, as they were named when copied.
  TUpgradeSnapshot snapshot(Key(), connection, std::move(*tables));
  return snapshot.restore();
}

}  // namespace zz
