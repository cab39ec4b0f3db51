/*
 * Formats Unix moments as local date text and reads the whole seconds out of the server's decimal
 * text.
 */
#include "storage/LocalTimeText.h"

#include <charconv>
#include <ctime>

namespace zz {

std::string localDateTimeText(int64_t unixSeconds, const char* format) {
  const std::time_t moment = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return std::string();
  char text[64];
  // strftime returns 0 when the text would not fit in 64 bytes, so an overlong result becomes an
  // empty string.
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

std::optional<int64_t> wholeSecondsOf(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty()) return std::nullopt;
  if (point != std::string_view::npos) {
    for (const char c : text.substr(point + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  int64_t seconds = 0;
  // from_chars takes no leading blank or plus sign, and a value that overflows is an error, so
  // both give nothing; "12." gives 12.
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (error != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  return seconds;
}

}  // namespace zz
