#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zz {

// Cuts the bytes of an AMB decoder's serial stream into text lines.
// 0x01 starts a new line and is dropped; "#" and "$" start a new line and
// stay as its first character; CR and LF are never stored; an LF hands over
// the line assembled so far but does not empty it, so bytes after an LF
// without a start byte continue the same line. A line stops growing at
// kMaxLineLength characters. One thread at a time.
class TAmbLineAssembler {
 public:
  static constexpr size_t kMaxLineLength = 1023;
  static constexpr uint8_t kStartOfLine = 0x01;

  TAmbLineAssembler() { line_.reserve(kMaxLineLength); }

  // Takes one byte. Returns true when it was an LF: line() is then the text
  // to hand over (valid until the next push).
  bool push(uint8_t byte);

  std::string_view line() const { return line_; }

 private:
  std::string line_;  // the line being assembled, at most kMaxLineLength bytes
};

}  // namespace zz
