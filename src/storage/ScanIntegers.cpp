/*
 * Parses integers out of text against a small scanf-like format, one format character at a time,
 * with a position in the text that only moves forward.
 */
#include "storage/ScanIntegers.h"

#include <climits>
#include <cstdint>

namespace zz {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<int> scanIntegers(std::string_view text, std::string_view format) {
  std::vector<int> numbers;
  size_t at = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    const char wanted = format[f];
    // A % that is not followed by d is matched as a literal character by the last branch.
    if (wanted == '%' && f + 1 < format.size() && format[f + 1] == 'd') {
      ++f;
      while (at < text.size() && isBlank(text[at])) ++at;
      bool negative = false;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
      }
      // A sign with no digit after it, or the end of the text, ends the scan with the numbers read
      // so far.
      if (at >= text.size() || !isDigit(text[at])) break;
      int64_t magnitude = 0;
      for (; at < text.size() && isDigit(text[at]); ++at) {
        // Beyond int range the value is clamped; keep reading the digits.
        if (magnitude <= static_cast<int64_t>(INT_MAX) + 1) magnitude = magnitude * 10 + (text[at] - '0');
      }
      const int64_t value = negative ? -magnitude : magnitude;
      numbers.push_back(static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value));
    } else if (isBlank(wanted)) {
      while (at < text.size() && isBlank(text[at])) ++at;
    } else {
      if (at >= text.size() || text[at] != wanted) break;
      ++at;
    }
  }
  return numbers;
}

}  // namespace zz
