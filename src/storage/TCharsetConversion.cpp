/*
 * Converts the database's tables to cp1251 in two passes. The first pass lists the tables and
 * their character sets through a second connection and dumps each table through it. Only when
 * every dump is written does the second pass reload them through the main connection. The Table
 * records carry each table's name, character set, column list and dump path from one pass to the
 * next, so a table skipped in the first pass is not touched in the second.
 */
#include "storage/TCharsetConversion.h"

#include <memory>
#include <vector>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TTableDump.h"
#include "storage/TUpgradeSnapshot.h"

namespace zz {
namespace {

constexpr unsigned kErrorNoSuchTable = 1146;  // ER_NO_SUCH_TABLE

}  // namespace

TCharsetConversion::TCharsetConversion(TDbConnection& main, const TDbSettings& settings,
                                       std::string dumpFolder, TProgressCallback progress)
    : main_(main), settings_(settings), dumpFolder_(std::move(dumpFolder)), progress_(std::move(progress)) {}

int TCharsetConversion::run() {
  std::string error;
  // A separate connection lets each table switch SET names without changing the main connection's
  // character set.
  std::unique_ptr<TDbConnection> reader = TDbConnection::open(settings_, &error);
  if (!reader) {
    // Marking the database converted without converting it would leave its
    // text mislabelled for good.
    debugOutput("character set conversion: no second connection, " + error);
    return -1;
  }
  std::unique_ptr<TDbResult> list = reader->query(
      "SELECT TABLE_NAME,TABLE_COLLATION FROM information_schema.tables WHERE table_schema=DATABASE()");
  if (!list) {
    debugOutput("character set conversion: cannot list the tables, " + reader->errorText());
    return -1;
  }

  std::vector<Table> tables;
  while (list->next()) {
    Table table;
    table.name = list->text(0);
    // Views have no collation and hold no rows of their own.
    if (TUpgradeSnapshot::isSnapshotTable(table.name) || list->isNull(1)) continue;
    const std::string collation = list->text(1);
    // The character set is the collation up to its first underscore, so "latin1_swedish_ci" gives
    // "latin1".
    table.characterSet = collation.substr(0, collation.find('_'));
    tables.push_back(std::move(table));
  }

  // Dump phase: every table, before anything is changed.
  std::vector<Table> dumped;
  for (Table& table : tables) {
    // A character set of one character or none is not applied, and the table is then read with the
    // connection's current names.
    if (table.characterSet.size() > 1 &&
        reader->execute("SET names " + sqlQuote(table.characterSet)) != 0) {
      debugOutput("character set conversion: cannot read " + table.name + " as " + table.characterSet);
      return -1;
    }
    table.dumpPath = dumpFolder_ + "/" + TTableDump::tempFileName(table.name);
    std::unique_ptr<TDbResult> columns = reader->query("SHOW COLUMNS FROM " + sqlIdentifier(table.name));
    if (!columns) {
      // A table dropped since the listing is skipped, so it is neither dumped nor reloaded.
      if (reader->errorNumber() == kErrorNoSuchTable) continue;
      debugOutput("character set conversion: no columns of " + table.name + ", " + reader->errorText());
      return -1;
    }
    while (columns->next()) table.columns.push_back(columns->text(0));
    // A failure here returns before the reload phase, so no table has been emptied yet.
    if (TTableDump::write(*reader, "SELECT * FROM " + sqlIdentifier(table.name), table.dumpPath) < 0) {
      return -1;
    }
    reportProgress(progress_, table.name);
    dumped.push_back(std::move(table));
  }

  // Reload phase: the bytes go back unchanged into tables now labelled cp1251.
  if (main_.execute("set names 'cp1251'") != 0) return -1;
  for (const Table& table : dumped) {
    reportProgress(progress_, table.name);
    const std::string name = sqlIdentifier(table.name);
    // Emptying the table before converting it leaves CONVERT TO no rows to transcode, so only the
    // labels change; the load then puts back the dumped bytes. The && chain stops at the first
    // step that fails.
    const bool reloaded =
        main_.execute("DELETE FROM " + name) == 0 &&
        main_.execute("ALTER TABLE " + name + " CONVERT TO CHARACTER SET cp1251") == 0 &&
        TTableDump::load(main_, table.name, table.columns, table.dumpPath) >= 0;
    if (!reloaded) {
      debugOutput("character set conversion: cannot reload " + table.name + ", " + main_.errorText());
      // Tables reloaded before this one stay converted when this returns.
      return -1;
    }
  }
  return 0;
}

}  // namespace zz
