/*
 * Keeps one query's result set and hands out its cells by row and column, as raw bytes, UTF-8 text
 * or whole numbers. Every read goes through field, which moves the cursor only when the wanted row
 * differs from currentRow_, so reading one row's columns or the rows in order avoids seeks.
 */
#include "storage/TListSlot.h"

#include "common/Cp1251.h"
#include "storage/TDbConnection.h"

namespace zz {

int64_t TListSlot::load(TDbConnection& connection, std::string_view sql) {
  clear();
  rows_ = connection.query(sql);
  if (!rows_) return -1;
  return static_cast<int64_t>(rows_->rowCount());
}

void TListSlot::clear() {
  rows_.reset();
  currentRow_ = -1;
}

int64_t TListSlot::rowCount() const { return rows_ ? static_cast<int64_t>(rows_->rowCount()) : 0; }

unsigned TListSlot::columnCount() const { return rows_ ? rows_->fieldCount() : 0; }

std::optional<std::string> TListSlot::field(int64_t row, int column) {
  if (!rows_ || row < 0 || row >= rowCount() || column < 0 ||
      static_cast<unsigned>(column) >= rows_->fieldCount()) {
    return std::nullopt;
  }
  if (row != currentRow_) {
    // The next row in order is one fetch away; any other needs a seek.
    if (row != currentRow_ + 1 || currentRow_ < 0) rows_->seek(static_cast<uint64_t>(row));
    // Set to none before the fetch, so a failed next leaves no stale row cached and the next read
    // seeks again.
    currentRow_ = -1;
    if (!rows_->next()) return std::nullopt;
    currentRow_ = row;
  }
  return rows_->value(static_cast<unsigned>(column));
}

std::string TListSlot::text(int64_t row, int column) {
  const std::optional<std::string> value = field(row, column);
  return value ? fromCp1251(*value) : std::string();
}

std::optional<int64_t> TListSlot::integer(int64_t row, int column) {
  const std::optional<std::string> value = field(row, column);
  if (!value) return std::nullopt;
  return parseInteger(*value);
}

}  // namespace zz
