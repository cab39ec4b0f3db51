#pragma once

#include <cstdint>

namespace zz {

// One row of the session journal (the list of stored sessions).
struct TSessionLogItem {
  int32_t dayNumber = 0;   // sessions.session_num
  int32_t sessionId = -1;  // sessions.id; -1 for a row that does not exist
  int32_t karts = 0;       // number of participants
  int32_t bestLap = 0;     // ms
  int32_t reserved = 0;    // always 0
  int64_t start = 0;       // Unix seconds
  int64_t end = 0;         // start + duration, Unix seconds; 0 when the duration is unknown
};

}  // namespace zz
