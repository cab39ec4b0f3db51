#pragma once

#include <string>

#include "storage/ProgressCallback.h"

namespace zz {

class TDbConnection;

// Brings the tables written by an older version up to the current layout
// (schema version kCurrentVersion). Versions below 4 kept sessions and laps
// in one table `sessions`: a header row per session (lap_n = 0) and a row
// per lap. The steps, each run from the first one the stored version needs:
//   A  per-session totals (karts, duration, best lap, laps);
//   B  day numbers 1, 2, 3 ... per day in order of start; null sessions get
//      none; sessions nobody drove in are dropped;
//   C  client ids on laps;
//   D  laps moved into their own table, sessions rebuilt with their ids;
//   E  lap counts from the laps table;
//   F  summed lap time in seconds;
//   G  the version stored.
// Any failing step makes the whole migration fail; the caller restores the
// snapshot taken before. Runs during the start on the main connection (in
// cp1251), under dbLock, after the tables were created.
class TLayoutMigration {
 public:
  static constexpr int kCurrentVersion = 7;
  // Rows written back per statement in steps A and B.
  static constexpr size_t kRowsPerStatement = 100;

  // Dump files "laps.data" and "sessions.data" go to `dumpFolder`.
  TLayoutMigration(TDbConnection& main, std::string dumpFolder, TProgressCallback progress);

  // The first step for a stored version: 'D' for 4, 'E' for 5, 'F' for 6,
  // 'G' for 7, 'A' for anything else.
  static char firstStep(int storedVersion);

  // Runs every step from firstStep(storedVersion) on. 0 / -1.
  int run(int storedVersion);

 private:
  int stepTotals();          // A
  int stepDayNumbers();      // B
  int stepClientIds();       // C
  int stepSplitLaps();       // D
  int stepLapCounts();       // E
  int stepSumTimes();        // F
  int stepStoreVersion();    // G

  // Runs a statement that may only fail because its change was made before.
  void executeIgnoringFailure(const std::string& sql);
  // Runs a statement whose failure fails the migration; logs it.
  bool executeChecked(const std::string& sql);

  TDbConnection& main_;
  std::string dumpFolder_;
  TProgressCallback progress_;
};

}  // namespace zz
