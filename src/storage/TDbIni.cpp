/*
 * Reads the optional server settings file: read() loads the whole file as bytes and hands the text
 * to parse(), which tries each line against the four prefixes in turn through tokenAfter(). Any
 * key the text never sets keeps its TDbSettings default.
 */
#include "storage/TDbIni.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace zz {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The first token after the prefix, or nothing when the line has none.
bool tokenAfter(std::string_view line, std::string_view prefix, std::string* value) {
  // The prefix must start at the first character and match case for case, so " HOST: x" or "host:
  // x" is ignored.
  if (line.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = line.substr(prefix.size());
  size_t begin = 0;
  while (begin < rest.size() && isBlank(rest[begin])) ++begin;
  size_t end = begin;
  while (end < rest.size() && !isBlank(rest[end]) && rest[end] != '\0') ++end;
  // "HOST:" followed only by blanks returns false here and leaves the old value in place.
  if (end == begin) return false;
  // A 300-character token keeps only its first 255 characters.
  const size_t length = std::min(end - begin, TDbIni::kMaxValueLength);
  value->assign(rest.substr(begin, length));
  return true;
}

}  // namespace

TDbSettings TDbIni::parse(const std::string& text) {
  TDbSettings settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (tokenAfter(line, "HOST:", &settings.host)) continue;
    if (tokenAfter(line, "USER:", &settings.user)) continue;
    if (tokenAfter(line, "PASSWORD:", &settings.password)) continue;
    // The prefixes differ in their first letter, so at most one of the four calls can match a
    // line; a later matching line overwrites the value.
    tokenAfter(line, "DATABASE:", &settings.database);
  }
  return settings;
}

TDbSettings TDbIni::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unopenable file gives the defaults, the same as an empty text.
  if (!in) return TDbSettings{};
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

}  // namespace zz
