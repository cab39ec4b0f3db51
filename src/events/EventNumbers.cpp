#include "events/EventNumbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zz {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void skipSpaces(std::string_view text, size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

}  // namespace

bool scanInt(std::string_view text, size_t& pos, int32_t& out) {
  size_t at = pos;
  skipSpaces(text, at);
  if (at < text.size() && text[at] == '+') ++at;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr == first) return false;
  out = value;
  pos = static_cast<size_t>(ptr - text.data());
  return true;
}

bool scanDouble(std::string_view text, size_t& pos, double& out) {
  size_t at = pos;
  skipSpaces(text, at);
  if (at < text.size() && text[at] == '+') ++at;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || ptr == first || !std::isfinite(value)) return false;
  out = value;
  pos = static_cast<size_t>(ptr - text.data());
  return true;
}

bool parseWholeInt(std::string_view text, int32_t& out) {
  const std::string_view t = trimmed(text);
  size_t pos = 0;
  int32_t value = 0;
  if (t.empty() || !scanInt(t, pos, value) || pos != t.size()) return false;
  out = value;
  return true;
}

bool parseDecimal(std::string_view text, double& out) {
  std::string t(trimmed(text));
  for (char& c : t) {
    if (c == ',') c = '.';
  }
  size_t pos = 0;
  double value = 0;
  if (t.empty() || !scanDouble(t, pos, value) || pos != t.size()) return false;
  out = value;
  return true;
}

std::string formatFixed(double value, int decimals) {
  char buffer[64];
  const auto [ptr, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buffer, ptr);
}

int32_t truncToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace zz
