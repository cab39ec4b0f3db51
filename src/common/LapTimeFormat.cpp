#include "common/LapTimeFormat.h"

#include <charconv>
#include <cstdio>

namespace zz {
namespace {

// "%0<width>.<decimals>f" of `seconds`, always with a point: printf would
// follow LC_NUMERIC, and a Russian desktop locale writes a comma.
std::string fixedSeconds(double seconds, unsigned width, unsigned decimals) {
  char digits[64];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, seconds,
                                       std::chars_format::fixed, static_cast<int>(decimals));
  std::string text(digits, ec == std::errc() ? end : digits);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

std::string formatLapTime(int32_t ms, unsigned decimals) {
  if (ms == 0) return {};
  if (ms < 0) return "-";
  // Width decimals + 3, zero-filled: "07.25", "60.00", "1:02.350".
  const unsigned width = decimals + 3;
  if (ms <= 60000) return fixedSeconds(ms * 0.001, width, decimals);
  const unsigned minutes = static_cast<unsigned>(ms) / 60000u;
  const double seconds = (static_cast<unsigned>(ms) % 60000u) * 0.001;
  return std::to_string(minutes) + ":" + fixedSeconds(seconds, width, decimals);
}

}  // namespace zz
