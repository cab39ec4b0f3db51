#pragma once

#include <cstdint>
#include <string>

namespace zz {

// One transponder in the RMonitor feed. Texts are UTF-8, already made fit
// for a quoted field and cut to the protocol's lengths; the feed converts
// them to each destination's charset as they go out.
struct TCompetitor {
  std::string registration;  // the feed's registration number: the transponder code,
                             // "TR000123" for a transponder in no kart record
  std::string number;        // kart number as decimal text; "TR123" without a kart
  uint32_t transponderId = 0;  // 0 = empty entry; the key of the entry
  std::string firstName;     // first word of the pilot name
  std::string lastName;      // second word of the pilot name
  std::string nationality;   // always empty
  uint32_t classNumber = 0;  // kRMonitorClass once registered
  int32_t laps = 0;          // the participant's lap count
  uint64_t totalTime = 0;    // ms from the session start to the latest passing
  int32_t racePosition = 0;  // 1-based place in the race ordering
  int32_t bestPosition = 0;  // 1-based place in the best-lap ordering
  int32_t bestLapNumber = 0; // lap count at which bestLap was set
  uint32_t bestLap = 0;      // ms, 0 = none
  uint32_t lastLap = 0;      // ms
};

}  // namespace zz
