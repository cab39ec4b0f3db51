#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace zz {

// One line of the daily passing log "<home>/Logs/log_dd_mm_yyyy.txt", as the
// record processor writes it for every type-1 record:
//   "dd.mm.yyyy hh:nn:ss\t%5d\t%lu\t%llu %d\t%02x\n"
// (PC date and time, transponder id, PC Unix seconds, the record's value,
// the status word, the flags in hex).
struct TPassingLogLine {
  int32_t transponderId = 0;
  uint64_t pcSeconds = 0;    // PC Unix time when the record arrived
  uint64_t timestampMs = 0;  // the record's value: the decoder's timestamp
  uint32_t status = 0;       // battery mV (low 12 bits), loop number (top 4)
  uint32_t flags = 0;

  int32_t loopNumber() const { return static_cast<int32_t>((status >> 12) & 0xF); }

  // Parses one line (with or without its line feed). Any field missing or
  // not a number gives nothing: a damaged line is skipped, never guessed.
  static std::optional<TPassingLogLine> parse(std::string_view line);

  // A field of a log line without the blanks and line ends around it.
  static std::string_view trimField(std::string_view text);
  // Reads a whole field (blanks around it aside) as a number in `base`;
  // false for anything else.
  template <typename T>
  static bool parseField(std::string_view text, T& out, int base = 10) {
    text = trimField(text);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
  }
};

}  // namespace zz
