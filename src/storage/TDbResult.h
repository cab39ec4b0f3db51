#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct st_mysql_res MYSQL_RES;

namespace zz {

// A result set stored on the client side (mysql_store_result), owned and
// freed by this object. Rows are read in order with next(); seek() moves to
// any row. Not thread-safe: the owner serialises use (for the provider's
// result sets, under dbLock).
class TDbResult {
 public:
  explicit TDbResult(MYSQL_RES* result);  // takes ownership; `result` not null
  ~TDbResult();
  TDbResult(const TDbResult&) = delete;
  TDbResult& operator=(const TDbResult&) = delete;

  uint64_t rowCount() const;
  unsigned fieldCount() const;

  // Moves to the next row; false after the last one.
  bool next();
  // Moves so that the following next() reads row `row` (from 0).
  void seek(uint64_t row);

  // Field `index` of the current row as raw bytes (the connection's
  // character set); nothing for NULL or an index out of range.
  std::optional<std::string> value(unsigned index) const;
  bool isNull(unsigned index) const;
  // The field as text, "" for NULL.
  std::string text(unsigned index) const;
  // The field as a whole decimal number (optional sign, nothing else);
  // nothing for NULL, an empty text or anything that is not such a number.
  std::optional<int64_t> integer(unsigned index) const;

 private:
  MYSQL_RES* result_;
  char** row_ = nullptr;              // current row, null before the first
  unsigned long* lengths_ = nullptr;  // byte lengths of the current row's fields
};

// Parses a whole decimal integer ("-12", "+7", "42"); nothing for anything
// else, including blanks around it and values beyond 64 bits.
std::optional<int64_t> parseInteger(std::string_view text);

}  // namespace zz
