/*
 * Turns server date groupings and second counts into the text shown in the statistics lists,
 * reading dates with scanIntegers and writing them with snprintf.
 */
#include "storage/StatisticsCells.h"

#include <cstdio>
#include <vector>

#include "storage/ScanIntegers.h"
#include "storage/SqlQuote.h"

namespace zz {

std::string periodText(const std::string& grouped) {
  const std::vector<int> n = scanIntegers(grouped, "%d-%d-%d %d");
  char text[64];
  if (n.size() >= 4) {
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:00", n[2], n[1], n[0], n[3]);
  } else if (n.size() == 3) {
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", n[2], n[1], n[0]);
  } else {
    // With fewer than three numbers, "2025-06" gives {2025, 6} and so "06.2025"; an empty text
    // prints "00.0000".
    std::snprintf(text, sizeof text, "%02d.%04d", n.size() > 1 ? n[1] : 0, n.empty() ? 0 : n[0]);
  }
  return text;
}

std::string durationText(int64_t seconds) {
  const uint64_t s = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  char text[64];
  // Hours are not wrapped at a day: 3725 gives "01:02:05" and 90000 gives "25:00:00"; a negative
  // count shows zeros.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(s / 3600),
                static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  return text;
}

// For example, 750 seconds gives "12.5".
std::string minutesText(int64_t seconds) { return sqlFixed(static_cast<double>(seconds) / 60.0, 1); }

std::string registrationDateText(const std::string& stored) {
  const std::vector<int> n = scanIntegers(stored, "%d-%d-%d");
  if (n.size() != 3) return std::string();
  char text[64];
  // %02d is only a minimum width, so the year keeps its four digits: "2025-06-10" gives
  // "10.06.2025".
  std::snprintf(text, sizeof text, "%02d.%02d.%02d", n[2], n[1], n[0]);
  return text;
}

}  // namespace zz
