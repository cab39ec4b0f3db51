#pragma once

#include <cstdint>
#include <string>

namespace zz {

// Display forms of the statistics lists' cells.

// A per-period row's date as the server grouped it: "2025-06-10 14:00" is
// "10.06.2025 14:00", "2025-06-10" is "10.06.2025", "2025-06" is
// "06.2025".
std::string periodText(const std::string& grouped);

// A session's length, seconds, as "hh:mm:ss".
std::string durationText(int64_t seconds);

// Summed lap time, seconds, in minutes with one decimal ("12.5"), written
// with a point whatever the process locale.
std::string minutesText(int64_t seconds);

// A stored date "yyyy-mm-dd" as "dd.mm.yyyy"; "" when it is not three
// numbers.
std::string registrationDateText(const std::string& stored);

}  // namespace zz
