#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zz {

class TDatabaseProvider;
class TRunningHeatFile;
class TSessionManager;

// Rebuilds, at the start, the heats whose laps may be missing from the
// database after a crash, a power cut or kill -9: the heat that was open
// (the running heat file), and closed heats whose writes still waited in
// the storage writer's memory (their closed records). The records name
// each heat, its pilots and limits; the daily passing log holds every
// passing it took. The passings go through the record processor and the
// session model as they did live (the same filters, duplicate suppression,
// minimum lap time and final passings after a recorded finish), and each
// rebuilt heat replaces whatever was stored of it under its id.
class THeatRecovery {
 public:
  struct Heat {
    int32_t sessionNumber = 0;
    int32_t laps = 0;      // laps of the rebuilt heat
    bool goesOn = false;   // the open heat, left open in the live manager
  };
  struct Result {
    bool recovered = false;    // a heat with laps was rebuilt
    int32_t sessionNumber = 0; // of the last heat rebuilt
    int32_t laps = 0;          // laps of the last heat rebuilt
    bool stored = false;       // the closed heats' writes reached the database in time
    std::vector<Heat> heats;   // every heat rebuilt with laps, oldest first
  };

  // `logFolder` is "<home>/Logs/". Closed heats (and the open one when there
  // is no `live` manager) are rebuilt, finished and stored: run waits up to
  // `storeTimeout` for their writes and removes their records once stored
  // (else when the database takes them later; a crash before that rebuilds
  // them again, replacing them again). With `live`, the open heat is
  // rebuilt into it and left open, running or finishing as it was, so the
  // passings still to come (a decoder's resends) are timed into it; its
  // record goes on in `file`. `live` must not have the running heat file
  // set yet. Main thread, before the decoder link starts.
  static Result run(TDatabaseProvider& provider, TRunningHeatFile& file,
                    const std::string& logFolder, std::chrono::milliseconds storeTimeout,
                    TSessionManager* live = nullptr);
};

}  // namespace zz
