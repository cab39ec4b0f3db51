#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zz {

class TDatabaseProvider;
class TRunningHeatFile;

// Rebuilds, at the start, a heat the program did not live to close (a
// crash, a power cut, kill -9): the running heat file names it, its pilots
// and limits, and the daily passing log holds every passing it took. The
// passings go through the record processor and the session model as they
// did live (the same filters, duplicate suppression, minimum lap time and
// final passings after a recorded finish), and the rebuilt heat replaces
// whatever was stored of it under its id.
class THeatRecovery {
 public:
  struct Result {
    bool recovered = false;
    int32_t sessionNumber = 0;
    int32_t laps = 0;        // laps of the rebuilt heat
    bool stored = false;     // every write reached the database in time
  };

  // `logFolder` is "<home>/Logs/". Waits up to `storeTimeout` for the
  // writes; the running heat file is removed once they are stored (else it
  // stays, and the next start rebuilds the heat again, replacing it again).
  // Main thread, before the decoder link starts.
  static Result run(TDatabaseProvider& provider, TRunningHeatFile& file,
                    const std::string& logFolder, std::chrono::milliseconds storeTimeout);
};

}  // namespace zz
