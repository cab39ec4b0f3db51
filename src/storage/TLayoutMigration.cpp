/*
 * Upgrades an older database layout in place. run() goes through a fixed table of step methods,
 * starting at the letter that firstStep derives from the stored version, and stops at the first
 * step that returns non-zero. Column additions go through executeIgnoringFailure because they may
 * already exist; data changes go through executeChecked and abort the migration when they fail.
 * Steps A and B read per-session results once and write them back as multi-row INSERT ... ON
 * DUPLICATE KEY UPDATE statements of up to kRowsPerStatement rows, reporting progress along the
 * way. Step D moves rows through dump files on disk, so the combined table can be dropped and
 * recreated.
 */
#include "storage/TLayoutMigration.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TSchema.h"
#include "storage/TTableDump.h"

namespace zz {
namespace {

using Row = std::vector<std::optional<std::string>>;

std::string sessionsProgress(size_t done, size_t total) {
  return "sessions " + std::to_string(done) + "/" + std::to_string(total);
}

// Splits at every comma without trimming: "a,b" gives {"a","b"}, and two adjacent commas give an
// empty entry.
std::vector<std::string> splitColumns(const std::string& list) {
  std::vector<std::string> columns;
  size_t begin = 0;
  while (true) {
    const size_t comma = list.find(',', begin);
    columns.push_back(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return columns;
}

// The dump is written in this column order and loaded back under the same names, so the SELECT and
// the load must use the same list.
const char kLapColumns[] =
    "session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,valid,hit_timestamp,client_id,null_session";
const char kSessionColumns[] = "id,start,null_session,duration,karts,bestlap,totallaps,session_num";

}  // namespace

TLayoutMigration::TLayoutMigration(TDbConnection& main, std::string dumpFolder, TProgressCallback progress)
    : main_(main), dumpFolder_(std::move(dumpFolder)), progress_(std::move(progress)) {}

// Any other value, including versions below 4, restarts from A.
char TLayoutMigration::firstStep(int storedVersion) {
  switch (storedVersion) {
    case 4: return 'D';
    case 5: return 'E';
    case 6: return 'F';
    case 7: return 'G';
    default: return 'A';
  }
}

int TLayoutMigration::run(int storedVersion) {
  const char first = firstStep(storedVersion);
  struct Step {
    char name;
    int (TLayoutMigration::*run)();
  };
  // The letters rise in table order, so comparing each one with `first` skips exactly the earlier
  // steps. For example, stored version 5 gives 'E', and E, F and G run.
  static const Step steps[] = {
      {'A', &TLayoutMigration::stepTotals},    {'B', &TLayoutMigration::stepDayNumbers},
      {'C', &TLayoutMigration::stepClientIds}, {'D', &TLayoutMigration::stepSplitLaps},
      {'E', &TLayoutMigration::stepLapCounts}, {'F', &TLayoutMigration::stepSumTimes},
      {'G', &TLayoutMigration::stepStoreVersion},
  };
  for (const Step& step : steps) {
    if (step.name < first) continue;
    // Stops at the first failure, so no later step runs on a half-migrated table.
    if ((this->*step.run)() != 0) {
      debugOutput(std::string("layout migration failed in step ") + step.name);
      return -1;
    }
  }
  return 0;
}

void TLayoutMigration::executeIgnoringFailure(const std::string& sql) { main_.execute(sql); }

bool TLayoutMigration::executeChecked(const std::string& sql) {
  if (main_.execute(sql) == 0) return true;
  debugOutput("layout migration: " + sql + " failed: " + main_.errorText());
  return false;
}

int TLayoutMigration::stepTotals() {
  // Fails harmlessly when the columns already exist.
  executeIgnoringFailure(
      "ALTER TABLE sessions ADD COLUMN (duration INTEGER,karts INTEGER,bestlap INTEGER,totallaps INTEGER)");
  // 65534: the decoder's status pseudo-transponder, never a kart.
  if (!executeChecked("delete from sessions where transponder_id=65534")) return -1;
  // A header row is its own session.
  if (!executeChecked("update sessions set session_id=id where session_id=0 or isnull(session_id)")) return -1;

  // Sessions are listed newest first. The distinct-transponder count and the lap count each lose
  // one, so a header plus 12 lap rows gives 12 laps. nullif skips zero lap times, so the best lap
  // is the smallest non-zero time, or 0 when there is none.
  std::unique_ptr<TDbResult> totals = main_.query(
      "select session_id,count(distinct transponder_id)-1,"
      "UNIX_TIMESTAMP(max(start))-UNIX_TIMESTAMP(min(start)),date(min(start)),"
      "ifnull(min(nullif(lap_time,0)),0),count(lap_n)-1 from sessions group by session_id order by start desc");
  if (!totals) {
    debugOutput("layout migration: session totals failed: " + main_.errorText());
    return -1;
  }
  // The row count tells the loop when to flush the last, partial batch.
  const size_t total = totals->rowCount();
  // Keyed by id: each header row's id is now its session_id, so an existing header only has its
  // totals updated, and hit_timestamp 0 applies only to rows newly inserted.
  const std::string head = "INSERT INTO sessions (id,duration,karts,bestlap,totallaps,hit_timestamp) VALUES ";
  const std::string tail =
      " ON DUPLICATE KEY UPDATE duration=VALUES(duration),karts=VALUES(karts),"
      "bestlap=VALUES(bestlap),totallaps=VALUES(totallaps) ";
  std::string statement;
  size_t inStatement = 0;
  size_t done = 0;
  bool failed = false;
  while (totals->next()) {
    // Columns: session, karts, duration, day (unused), best lap, laps.
    statement += inStatement == 0 ? head : ",";
    statement += "(" + sqlValue(totals->value(0)) + "," + sqlValue(totals->value(2)) + "," +
                 sqlValue(totals->value(1)) + "," + sqlValue(totals->value(4)) + "," +
                 sqlValue(totals->value(5)) + ",0)";
    ++inStatement;
    ++done;
    // Flushes at 100 rows or at the last row: 250 sessions give statements of 100, 100 and 50
    // rows. A failed batch is remembered, and the remaining batches still run.
    if (inStatement == kRowsPerStatement || done == total) {
      if (!executeChecked(statement + tail)) failed = true;
      statement.clear();
      inStatement = 0;
    }
    if (done < total) reportProgress(progress_, sessionsProgress(done, total));
  }
  return failed ? -1 : 0;
}

int TLayoutMigration::stepDayNumbers() {
  executeIgnoringFailure("ALTER TABLE sessions ADD COLUMN (session_num INTEGER default 0)");
  // Fails only where old header rows carry no timestamp; the laps table
  // gets 0 for them anyway.
  executeIgnoringFailure("ALTER TABLE sessions CHANGE COLUMN hit_timestamp hit_timestamp BIGINT NOT NULL default 0");
  // Resets every row, so the rows this step does not number, such as null sessions, keep 0.
  if (!executeChecked("update sessions set session_num=0")) return -1;

  // Only non-null session headers, oldest first. The day is the start's date as a Unix time, so
  // two headers on the same day give equal texts.
  std::unique_ptr<TDbResult> headers = main_.query(
      "select session_id,UNIX_TIMESTAMP(date(start)) from sessions where null_session=0 and lap_n=0 order by start ");
  if (!headers) {
    debugOutput("layout migration: session days failed: " + main_.errorText());
    return -1;
  }
  const size_t total = headers->rowCount();
  const std::string head = "INSERT INTO sessions (id,session_num) VALUES ";
  const std::string tail = " ON DUPLICATE KEY UPDATE session_num=VALUES(session_num) ";
  std::string statement;
  size_t inStatement = 0;
  size_t done = 0;
  bool failed = false;
  int number = 1;
  std::optional<std::string> previousDay;
  while (headers->next()) {
    const std::optional<std::string> day = headers->value(1);
    // A new day, or a session without a start, begins the count again.
    if (done > 0 && (!day || day != previousDay)) number = 1;
    previousDay = day;
    statement += inStatement == 0 ? head : ",";
    statement += "(" + sqlValue(headers->value(0)) + "," + std::to_string(number) + ")";
    // Days D, D, E give the numbers 1, 2, 1.
    ++number;
    ++inStatement;
    ++done;
    if (inStatement == kRowsPerStatement || done == total) {
      if (!executeChecked(statement + tail)) failed = true;
      statement.clear();
      inStatement = 0;
      reportProgress(progress_, sessionsProgress(done, total));
    }
  }
  if (failed) return -1;
  // Runs only when there were headers to number.
  if (total > 0) {
    // Sessions in which nobody drove, or no lap was completed.
    if (!executeChecked("DELETE FROM sessions WHERE karts=0")) return -1;
    if (!executeChecked("DELETE FROM sessions WHERE totallaps=0")) return -1;
  }
  return 0;
}

int TLayoutMigration::stepClientIds() {
  executeIgnoringFailure("ALTER TABLE sessions ADD COLUMN (client_id INTEGER default -1)");
  return 0;
}

int TLayoutMigration::stepSplitLaps() {
  const std::string lapsPath = dumpFolder_ + "/laps.data";
  const std::string sessionsPath = dumpFolder_ + "/sessions.data";
  // Removes files left by an earlier attempt, so nothing stale remains at these paths.
  std::remove(lapsPath.c_str());
  std::remove(sessionsPath.c_str());

  reportProgress(progress_, "laps");
  // The lap rows (lap_n<>0) are dumped and loaded into laps before the old table is touched.
  if (TTableDump::write(main_, std::string("SELECT ") + kLapColumns + " FROM sessions WHERE lap_n<>0",
                        lapsPath) < 0) {
    return -1;
  }
  if (TTableDump::load(main_, "laps", splitColumns(kLapColumns), lapsPath) < 0) return -1;
  reportProgress(progress_, "sessions");
  // Without the session rows safely on disk the old table must stay.
  if (TTableDump::write(main_, std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE lap_n=0",
                        sessionsPath) < 0) {
    return -1;
  }
  // After the drop, createTables builds sessions in the current layout, and the header rows are
  // loaded back with their ids.
  if (!executeChecked("DROP TABLE sessions")) return -1;
  if (TSchema::createTables(main_) != 0) return -1;
  if (TTableDump::load(main_, "sessions", splitColumns(kSessionColumns), sessionsPath) < 0) return -1;
  return 0;
}

int TLayoutMigration::stepLapCounts() {
  // Overwrites totallaps with the count from laps; a session with no laps is not matched by the
  // join and keeps its value.
  return executeChecked(
             "update sessions a join (\tselect session_id,count(lap_n)as totallaps  from laps group by session_id) b "
             "on a.id=b.session_id set a.totallaps = b.totallaps ")
             ? 0
             : -1;
}

int TLayoutMigration::stepSumTimes() {
  executeIgnoringFailure("ALTER TABLE sessions ADD COLUMN (actual_sumtime INTEGER default 0)");
  // Milliseconds are summed and divided by 1000: three laps totalling 185000 ms store 185.
  return executeChecked(
             "update sessions a \t\t\tjoin (select session_id,sum(lap_time)/1000 as sumtime from laps group by session_id) b "
             "on a.id=b.session_id \t\t\tset a.actual_sumtime = b.sumtime ")
             ? 0
             : -1;
}

int TLayoutMigration::stepStoreVersion() {
  // Runs last, so a run that fails earlier leaves the old version stored.
  return TSchema::writePreference(main_, "dbVer", std::to_string(kCurrentVersion)) == 0 ? 0 : -1;
}

}  // namespace zz
