#pragma once

#include <cstdint>
#include <string>

namespace zz {

// The one text form of a lap time in every window, printout and export.
// 0 gives "", a negative value "-"; up to and including 60 000 ms the seconds
// alone ("07.25" with 2 decimals), above it minutes and seconds ("1:02.35").
// decimals is the display precision (2 or 3).
std::string formatLapTime(int32_t ms, unsigned decimals);

}  // namespace zz
