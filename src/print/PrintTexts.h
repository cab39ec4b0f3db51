#pragma once

#include <cstdint>
#include <string>

namespace zz {

// The lap-time text of a results printout's lap cells, averages and sums.
// Unlike the windows' form, the time is rounded to `decimals` (2 or 3; any
// other value counts as 3) before the one-minute test, so 59 999 ms is
// "59.999" with 3 decimals and "1:00.00" with 2. A time that rounds to 0
// gives "", a negative
// value "-". Below a minute: two-digit seconds, a point and the fraction
// ("07.25"); else minutes, a colon and the rest ("1:02.35").
std::string runLapText(int64_t ms, int32_t decimals);

// The gap text of a results printout: a negative gap is laps behind
// ("+2 кр"), a positive one ms behind ("+01.25"), 0 gives "".
std::string runGapText(int32_t gap, int32_t decimals);

}  // namespace zz
