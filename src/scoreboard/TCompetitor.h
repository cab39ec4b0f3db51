#pragma once

#include <cstdint>
#include <string>

namespace zz {

// One transponder in the RMonitor feed. Texts are cp1251, as they go out.
struct TCompetitor {
  std::string registration;  // the feed's registration number: the transponder code
  std::string number;        // kart number as decimal text
  uint32_t transponderId = 0;  // 0 = empty entry; the key of the entry
  std::string firstName;     // first word of the pilot name
  std::string lastName;      // second word of the pilot name
  std::string nationality;   // always empty
  uint32_t classNumber = 0;  // always 0
  int32_t laps = 0;          // the participant's lap count
  uint64_t totalTime = 0;    // ms from the session start to the latest passing
  int32_t racePosition = 0;  // 1-based place in the race ordering
  int32_t bestPosition = 0;  // 1-based place in the best-lap ordering
  int32_t bestLapNumber = 0; // lap count at which bestLap was set
  uint32_t bestLap = 0;      // ms, 0 = none
  uint32_t lastLap = 0;      // ms
};

}  // namespace zz
