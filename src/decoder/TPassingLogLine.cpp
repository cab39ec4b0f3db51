#include "decoder/TPassingLogLine.h"

#include <vector>

namespace zz {

std::string_view TPassingLogLine::trimField(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<TPassingLogLine> TPassingLogLine::parse(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (fields.size() < 6) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos
                                                                      : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 5) return std::nullopt;

  // The date field is not needed for timing, but a line without one is not
  // a log line.
  if (trimField(fields[0]).size() != 19) return std::nullopt;

  TPassingLogLine parsed;
  const std::string_view valueAndStatus = trimField(fields[3]);
  const size_t blank = valueAndStatus.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  int64_t status = 0;
  if (!parseField(fields[1], parsed.transponderId) || !parseField(fields[2], parsed.pcSeconds) ||
      !parseField(valueAndStatus.substr(0, blank), parsed.timestampMs) ||
      !parseField(valueAndStatus.substr(blank + 1), status) ||
      !parseField(fields[4], parsed.flags, 16)) {
    return std::nullopt;
  }
  if (status < 0 || status > 0xFFFF || parsed.transponderId < 0 || parsed.transponderId > 0xFFFF)
    return std::nullopt;
  parsed.status = static_cast<uint32_t>(status);
  return parsed;
}

}  // namespace zz
