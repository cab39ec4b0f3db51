/*
 * Builds SQL literal and identifier text. It escapes string bytes and wraps them in quotes,
 * converts program text to cp1251 and cuts it to a column width, and writes numbers with a
 * formatter that ignores the locale.
 */
#include "storage/SqlQuote.h"

#include <charconv>
#include <cmath>

#include "common/Cp1251.h"

namespace zz {

std::string sqlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1a': out += "\\Z"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string sqlQuote(std::string_view text) { return "'" + sqlEscape(text) + "'"; }

std::string sqlValue(const std::optional<std::string>& value) {
  return value ? sqlQuote(*value) : std::string("null");
}

std::string sqlText(std::string_view utf8, size_t maxChars) {
  std::string bytes = toCp1251(utf8);
  // cp1251 has one byte per character.
  if (bytes.size() > maxChars) bytes.resize(maxChars);
  return sqlQuote(bytes);
}

std::string sqlFixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  // std::to_chars ignores the locale; a value too long for 64 characters in fixed form, such as
  // 1e300, returns "0".
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

std::string sqlIdentifier(std::string_view name) {
  std::string out = "`";
  for (const char c : name) {
    out += c;
    // "a`b" becomes `a``b`.
    if (c == '`') out += '`';
  }
  out += '`';
  return out;
}

}  // namespace zz
