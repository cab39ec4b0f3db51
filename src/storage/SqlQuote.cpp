#include "storage/SqlQuote.h"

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

std::string sqlIdentifier(std::string_view name) {
  std::string out = "`";
  for (const char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  out += '`';
  return out;
}

}  // namespace zz
