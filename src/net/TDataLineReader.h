#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zz {

// Cuts the data server's byte stream into lines and finds the fields of a
// line. Not thread-safe; one reader per connection.
class TDataLineReader {
 public:
  static constexpr size_t kMaxLine = 1023;   // longer lines are dropped whole
  static constexpr size_t kMaxName = 127;    // bytes of a name kept

  // Called with each complete line, its trailing control characters (CR,
  // tabs, anything up to code 13) removed.
  explicit TDataLineReader(std::function<void(std::string_view line)> onLine);

  // Feeds received bytes; calls onLine for every line they complete.
  void feed(const uint8_t* data, size_t length);
  // Forgets a half line (a new connection begins).
  void reset();

  // The decimal number of field `key` ("POS" for " POS:12"), searched at
  // each blank of the line; a name's blanks and quotes do not count.
  static std::optional<int32_t> intField(std::string_view line, std::string_view key);
  // The name of ` NAME:"..."`, at most kMaxName bytes. The name ends at the
  // quote that is followed by the end of the line or by a blank and the
  // next field, so a name holding quotes stays whole; a name without a
  // closing quote runs to the end of the line. Empty when absent.
  static std::string nameField(std::string_view line);

 private:
  std::function<void(std::string_view)> onLine_;
  std::string line_;
  bool overlong_ = false;  // dropping the rest of a line above kMaxLine
};

}  // namespace zz
