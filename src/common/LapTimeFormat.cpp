#include "common/LapTimeFormat.h"

#include <algorithm>
#include <cstdio>

namespace zz {
namespace {

constexpr int32_t kSecondsFormLimitMs = 60000;  // up to here the seconds alone
constexpr unsigned kMsDigits = 3;               // the decoders time in whole ms

// "SS.fff" of a count of 1 / scale second units: seconds zero-filled to two
// digits, `digits` of fraction (scale = 10^digits), then `zeros` zeros for a
// precision finer than the decoders' milliseconds. Integers only, so the
// point stays a point whatever LC_NUMERIC says.
std::string secondsText(long long units, long long scale, unsigned digits, unsigned zeros) {
  char text[48];
  if (digits == 0) {
    std::snprintf(text, sizeof text, "%02lld", units / scale);
  } else {
    std::snprintf(text, sizeof text, "%02lld.%0*lld", units / scale, static_cast<int>(digits),
                  units % scale);
  }
  return std::string(text) + std::string(zeros, '0');
}

}  // namespace

std::string formatLapTime(int32_t ms, unsigned decimals) {
  if (ms == 0) return {};
  if (ms < 0) return "-";
  const unsigned digits = std::min(decimals, kMsDigits);
  long long scale = 1;
  for (unsigned i = 0; i < digits; ++i) scale *= 10;
  // Rounded half up once, before the split, so 119 995 ms is 2:00.00 and
  // not 1:60.00.
  const long long units = (static_cast<long long>(ms) * scale + 500) / 1000;
  const unsigned zeros = decimals - digits;
  if (ms <= kSecondsFormLimitMs) return secondsText(units, scale, digits, zeros);
  const long long unitsPerMinute = 60 * scale;
  return std::to_string(units / unitsPerMinute) + ":" +
         secondsText(units % unitsPerMinute, scale, digits, zeros);
}

}  // namespace zz
