#pragma once

#include <cstdint>

namespace zz {

// One lap of one run of a competitor. At most one per (sessionKey, lapIndex).
struct TRaceLapItem {
  int32_t sessionKey = 0;
  int32_t sessionType = -1;
  int32_t lapIndex = 0;  // 0-based lap number within the run
  int32_t lapTime = 0;   // ms
};

}  // namespace zz
