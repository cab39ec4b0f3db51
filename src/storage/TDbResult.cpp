/*
 * Wraps a stored result set: next() caches the row pointer and the field lengths, and value()
 * builds each field from both, so bytes after an embedded NUL are kept. text() and integer() are
 * built on value(), and seek() clears the cached row, so every field reads as NULL until the next
 * call to next().
 */
#include "storage/TDbResult.h"

#include <mysql.h>

#include <charconv>

namespace zz {

TDbResult::TDbResult(MYSQL_RES* result) : result_(result) {}

TDbResult::~TDbResult() { mysql_free_result(result_); }

uint64_t TDbResult::rowCount() const { return mysql_num_rows(result_); }

unsigned TDbResult::fieldCount() const { return mysql_num_fields(result_); }

bool TDbResult::next() {
  row_ = mysql_fetch_row(result_);
  // The lengths are needed because a field's bytes may contain NULs; they are cleared together
  // with the row after the last one.
  lengths_ = row_ ? mysql_fetch_lengths(result_) : nullptr;
  return row_ != nullptr;
}

void TDbResult::seek(uint64_t row) {
  mysql_data_seek(result_, row);
  // Clearing the row makes isNull() true for every index until next() reads row `row`.
  row_ = nullptr;
  lengths_ = nullptr;
}

bool TDbResult::isNull(unsigned index) const {
  // This one check covers three cases: no current row yet, an index past the last field, and a
  // real SQL NULL.
  return !row_ || index >= fieldCount() || row_[index] == nullptr;
}

std::optional<std::string> TDbResult::value(unsigned index) const {
  if (isNull(index)) return std::nullopt;
  // The byte length comes from the library rather than strlen, so a field "a\0b" gives three
  // bytes.
  return std::string(row_[index], lengths_[index]);
}

std::string TDbResult::text(unsigned index) const { return value(index).value_or(std::string()); }

std::optional<int64_t> TDbResult::integer(unsigned index) const {
  const std::optional<std::string> field = value(index);
  if (!field) return std::nullopt;
  return parseInteger(*field);
}

std::optional<int64_t> parseInteger(std::string_view text) {
  // from_chars accepts a leading '-' but not a '+', so the '+' is removed here by hand; "+-5" is
  // refused instead of being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  // An empty text, or one that was only "+", is refused here.
  if (text.empty()) return std::nullopt;
  int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // stop != end refuses any trailing bytes ("12 ", "1.5"); an error refuses a leading blank and a
  // value out of range, such as "9223372036854775808".
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace zz
