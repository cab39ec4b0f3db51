#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/TDbResult.h"

namespace zz {

class TDbConnection;

// One list of a window (the session list, the system log, the clients ...):
// the stored result set of its last load, read cell by cell while the view
// paints. A load replaces the previous rows; a failed load leaves the slot
// empty. Reads outside the rows or columns give nothing.
//
// Not thread-safe: the provider uses its slots only under dbLock.
class TListSlot {
 public:
  TListSlot() = default;
  TListSlot(const TListSlot&) = delete;
  TListSlot& operator=(const TListSlot&) = delete;

  // Frees the previous rows, runs `sql` and keeps what it returns. The row
  // count, or -1 when the statement fails or returns no rows set (the slot
  // is then empty).
  int64_t load(TDbConnection& connection, std::string_view sql);
  // Frees the rows.
  void clear();

  bool loaded() const { return rows_ != nullptr; }
  // Rows held; 0 when empty.
  int64_t rowCount() const;
  unsigned columnCount() const;

  // Field `column` of row `row` (from 0) as the server sent it (cp1251
  // bytes); nothing for NULL or a row or column out of range.
  std::optional<std::string> field(int64_t row, int column);
  // The field as UTF-8 text; "" for NULL or out of range.
  std::string text(int64_t row, int column);
  // The field as a whole number; nothing for NULL, out of range or text
  // that is not a whole number.
  std::optional<int64_t> integer(int64_t row, int column);

 private:
  std::unique_ptr<TDbResult> rows_;
  // The row the result set stands on (-1: none), so that reading the cells
  // of one row, or the rows in order, needs no seek from the first row.
  int64_t currentRow_ = -1;
};

}  // namespace zz
