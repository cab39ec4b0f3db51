#include "common/LapTimeFormat.h"

#include <cstdio>

namespace zz {

std::string formatLapTime(int32_t ms, unsigned decimals) {
  if (ms == 0) return {};
  if (ms < 0) return "-";
  // The conversion is built as text first, exactly as the boards and
  // printouts have always printed it: width decimals + 3, zero-filled.
  char conversion[32];
  char text[64];
  const unsigned width = decimals + 3;
  if (ms <= 60000) {
    std::snprintf(conversion, sizeof conversion, "%%0%u.%uf", width, decimals);
    std::snprintf(text, sizeof text, conversion, ms * 0.001);
  } else {
    const unsigned minutes = static_cast<unsigned>(ms) / 60000u;
    const double seconds = (static_cast<unsigned>(ms) % 60000u) * 0.001;
    std::snprintf(conversion, sizeof conversion, "%%u:%%0%u.%uf", width, decimals);
    std::snprintf(text, sizeof text, conversion, minutes, seconds);
  }
  return text;
}

}  // namespace zz
