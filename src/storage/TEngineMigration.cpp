/*
 * Copies the old database's tables into the main one through a second embedded connection that
 * switches to the old database. It lists the old tables and repairs each one. Then, for each table
 * the main database also has, it sets the old side's character set from the table's collation,
 * reads the column names, dumps the rows to a file with TTableDump::write and loads them into
 * main_ with TTableDump::load. Progress is reported once per table, before its copy starts.
 */
#include "storage/TEngineMigration.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TTableDump.h"

namespace zz {
namespace {

constexpr unsigned kErrorNoSuchTable = 1146;  // ER_NO_SUCH_TABLE

// Returns nothing when the query fails, so an error is kept apart from an empty list; NULL values
// become "".
std::optional<std::vector<std::string>> firstColumn(TDbConnection& connection, const std::string& sql) {
  std::unique_ptr<TDbResult> rows = connection.query(sql);
  if (!rows) return std::nullopt;
  std::vector<std::string> values;
  while (rows->next()) values.push_back(rows->text(0));
  return values;
}

}  // namespace

TEngineMigration::TEngineMigration(TDbConnection& main, std::string dataDir, TProgressCallback progress)
    : main_(main), dataDir_(std::move(dataDir)), progress_(std::move(progress)) {}

bool TEngineMigration::oldDatabasePresent() const {
  std::error_code ec;
  return std::filesystem::is_directory(dataDir_ + "/" + kOldDatabase, ec);
}

int TEngineMigration::run() {
  // Without its folder the embedded server would not know the database.
  if (!oldDatabasePresent()) return 0;
  std::string error;
  std::unique_ptr<TDbConnection> old = TDbConnection::openEmbedded(&error);
  // The USE runs on a separate connection, so main_ stays on the main database.
  if (!old || old->execute(std::string("USE ") + sqlIdentifier(kOldDatabase)) != 0) {
    debugOutput("engine migration: cannot open the old database, " + (old ? old->errorText() : error));
    return -1;
  }
  std::optional<std::vector<std::string>> tables = firstColumn(*old, "SHOW TABLES");
  if (!tables) return -1;
  for (const std::string& table : *tables) {
    // The result is ignored: a failed repair does not stop the copy, which fails later if the
    // table cannot be read.
    old->execute("REPAIR TABLE " + sqlIdentifier(table));  // best effort: a clean table needs none
  }

  // The old tables hold cp1251 bytes whatever they are labelled; both ends
  // are set so the bytes pass unchanged.
  if (main_.execute("SET names 'cp1251'") != 0) return -1;
  for (const std::string& table : *tables) {
    const std::string name = sqlIdentifier(table);
    // DATABASE() here is main_'s current database, so this finds the target table of the same
    // name.
    std::optional<std::string> target = main_.queryValue(
        "SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema=DATABASE() "
        "AND TABLE_NAME=" + sqlQuote(table));
    if (!target) {
      debugOutput("engine migration: no table " + table + " to copy into, left out");
      continue;
    }
    std::optional<std::string> collation = old->queryValue(
        "SELECT TABLE_COLLATION FROM information_schema.tables WHERE table_schema=DATABASE() "
        "AND TABLE_NAME=" + sqlQuote(table));
    if (collation) {
      // The character set is the collation up to its first '_': "cp1251_general_ci" gives
      // "cp1251". A collation without '_' is kept whole, and one of a single character is not
      // used.
      const std::string characterSet = collation->substr(0, collation->find('_'));
      if (characterSet.size() > 1 && old->execute("SET names " + sqlQuote(characterSet)) != 0) return -1;
    }
    std::optional<std::vector<std::string>> columns = firstColumn(*old, "SHOW COLUMNS FROM " + name);
    if (!columns) {
      // A table that has vanished since SHOW TABLES is skipped; any other error ends the run.
      if (old->errorNumber() == kErrorNoSuchTable) continue;
      return -1;
    }
    reportProgress(progress_, table);
    // The dump file goes in the data folder because the embedded server is started with
    // secure_file_priv set to that folder.
    const std::string dumpPath = dataDir_ + "/" + TTableDump::tempFileName(table);
    // A failure to write or to load ends the whole run with -1, and undoing what was already
    // loaded is left to the caller's snapshot.
    if (TTableDump::write(*old, "SELECT * FROM " + name + " ", dumpPath) < 0 ||
        TTableDump::load(main_, table, *columns, dumpPath) < 0) {
      debugOutput("engine migration: cannot copy table " + table);
      return -1;
    }
  }
  return 0;
}

}  // namespace zz
