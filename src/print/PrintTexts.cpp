#include "print/PrintTexts.h"

#include <cstdio>

namespace zz {

std::string runLapText(int64_t ms, int32_t decimals) {
  if (ms == 0) return "";
  if (ms < 0) return "-";
  const int32_t digits = decimals == 2 ? 2 : 3;
  int64_t divisor = 1;
  int64_t rounded = ms;
  for (int32_t dropped = 3 - digits; dropped > 0; --dropped) {
    rounded = (rounded + 5) / 10;
    divisor *= 10;
  }
  rounded *= divisor;
  if (rounded == 0) return "";
  const int64_t fraction = (rounded % 1000) / divisor;
  char text[48];
  if (rounded < 60000) {
    std::snprintf(text, sizeof text, "%02lld.%0*lld", static_cast<long long>(rounded / 1000), digits,
                  static_cast<long long>(fraction));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld.%0*lld", static_cast<long long>(rounded / 60000),
                  static_cast<long long>((rounded % 60000) / 1000), digits,
                  static_cast<long long>(fraction));
  }
  return text;
}

std::string runGapText(int32_t gap, int32_t decimals) {
  if (gap < 0) return "+" + std::to_string(-static_cast<int64_t>(gap)) + " кр";
  if (gap > 0) return "+" + runLapText(gap, decimals);
  return "";
}

}  // namespace zz
