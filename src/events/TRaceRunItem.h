#pragma once

#include <cstdint>

namespace zz {

// The result of one competitor in one planned session. A competitor has at
// most one per session key.
struct TRaceRunItem {
  int32_t sessionKey = 0;         // key of the planned session
  int32_t bestLap = 0;            // ms, 0 = none
  int32_t position = 0;           // finishing place, 1-based, 0 = none
  int32_t points = 0;             // from the session's scheme for the (corrected) place
  int32_t sessionType = -1;       // run type code of the session
  int32_t lapSum = 0;             // ms, the N fastest laps (0 when fewer were driven)
  int32_t lapCount = 0;           // laps driven
  double bonusK = 1.0;            // points count as points x bonusK
  int32_t correctedPosition = 0;  // set by hand, 0 = not corrected
};

}  // namespace zz
