#pragma once

#include <cstdint>
#include <string>

namespace zz {

// The one text form of a lap time in every window, printout and export.
// 0 gives "", a negative value "-"; up to and including 60 000 ms the seconds
// alone ("07.25" with 2 decimals), above it minutes and seconds ("1:02.35").
// Rounded half up to the display precision, carrying into the seconds and
// minutes (119 995 ms is "2:00.00"). decimals is the display precision (2 or
// 3).
std::string formatLapTime(int32_t ms, unsigned decimals);

}  // namespace zz
