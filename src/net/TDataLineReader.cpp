#include "net/TDataLineReader.h"

namespace zz {

namespace {

constexpr std::string_view kNameKey = "NAME:\"";

bool isKeyChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// Whether a field ("KEY:") begins at `at`.
bool fieldStartsAt(std::string_view line, size_t at) {
  size_t i = at;
  while (i < line.size() && isKeyChar(line[i])) ++i;
  return i > at && i < line.size() && line[i] == ':';
}

// Index of the quote closing a name whose text starts at `from`: a quote at
// the line's end, or followed by a blank and a field. npos when none.
size_t closingQuote(std::string_view line, size_t from) {
  for (size_t q = line.find('"', from); q != std::string_view::npos; q = line.find('"', q + 1)) {
    if (q + 1 == line.size()) return q;
    if (line[q + 1] == ' ' && fieldStartsAt(line, q + 2)) return q;
  }
  return std::string_view::npos;
}

// Calls visit(position of a field after a blank) for each field of the
// line, stepping over names. visit returns true to stop.
template <typename Visit>
void forEachField(std::string_view line, Visit visit) {
  size_t i = line.find(' ');
  while (i != std::string_view::npos && i + 1 <= line.size()) {
    const size_t at = i + 1;
    if (line.substr(at, kNameKey.size()) == kNameKey) {
      if (visit(at)) return;
      const size_t end = closingQuote(line, at + kNameKey.size());
      if (end == std::string_view::npos) return;  // the name runs to the end
      i = line.find(' ', end + 1);
      continue;
    }
    if (visit(at)) return;
    i = line.find(' ', at);
  }
}

}  // namespace

TDataLineReader::TDataLineReader(std::function<void(std::string_view line)> onLine)
    : onLine_(std::move(onLine)) {
  line_.reserve(kMaxLine + 1);
}

void TDataLineReader::reset() {
  line_.clear();
  overlong_ = false;
}

void TDataLineReader::feed(const uint8_t* data, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    const char c = static_cast<char>(data[k]);
    if (c != '\n') {
      if (overlong_) continue;
      if (line_.size() >= kMaxLine) {
        // No line of the protocol is this long: it is junk, dropped whole.
        overlong_ = true;
        line_.clear();
        continue;
      }
      line_.push_back(c);
      continue;
    }
    if (overlong_) {
      overlong_ = false;
      continue;
    }
    size_t end = line_.size();
    while (end > 0 && static_cast<unsigned char>(line_[end - 1]) <= 13) --end;
    onLine_(std::string_view(line_).substr(0, end));
    line_.clear();
  }
}

std::optional<int32_t> TDataLineReader::intField(std::string_view line, std::string_view key) {
  std::optional<int32_t> result;
  forEachField(line, [&](size_t at) {
    if (line.substr(at, key.size()) != key || at + key.size() >= line.size() ||
        line[at + key.size()] != ':') {
      return false;
    }
    size_t i = at + key.size() + 1;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) {
      negative = line[i] == '-';
      ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 10) {
      value = value * 10 + (line[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return false;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    result = static_cast<int32_t>(value);
    return true;
  });
  return result;
}

std::string TDataLineReader::nameField(std::string_view line) {
  std::string name;
  forEachField(line, [&](size_t at) {
    if (line.substr(at, kNameKey.size()) != kNameKey) return false;
    const size_t start = at + kNameKey.size();
    const size_t end = closingQuote(line, start);
    const size_t length = (end == std::string_view::npos ? line.size() : end) - start;
    name = std::string(line.substr(start, std::min(length, kMaxName)));
    return true;
  });
  return name;
}

}  // namespace zz
