#include "clients/TClientMatches.h"

#include <algorithm>
#include <unordered_map>

#include "storage/TDbConnection.h"
#include "storage/TDbResult.h"

namespace zz {

TClientMatches::TClientMatches(std::vector<int32_t> ids) : ids_(std::move(ids)) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  pageRead_.assign(static_cast<size_t>((count() + kPageRows - 1) / kPageRows), false);
  rows_.resize(ids_.size());
}

bool TClientMatches::pageLoaded(int64_t row) const {
  if (row < 0 || row >= count()) return true;
  return pageRead_[static_cast<size_t>(row / kPageRows)];
}

bool TClientMatches::loadPage(TDbConnection& connection, int64_t row) {
  if (pageLoaded(row)) return true;
  const int64_t page = row / kPageRows;
  pageRead_[static_cast<size_t>(page)] = true;
  const size_t first = static_cast<size_t>(page * kPageRows);
  const size_t end = std::min(ids_.size(), first + static_cast<size_t>(kPageRows));
  // The ids came from the table as numbers; nothing typed reaches here.
  std::string sql = "SELECT * FROM clients WHERE id IN (";
  std::unordered_map<int32_t, size_t> position;
  for (size_t i = first; i < end; ++i) {
    if (i > first) sql += ',';
    sql += std::to_string(ids_[i]);
    position.emplace(ids_[i], i);
  }
  sql += ')';
  std::unique_ptr<TDbResult> result = connection.query(sql);
  if (!result) return false;
  while (result->next()) {
    const std::optional<int64_t> id = result->integer(0);
    if (!id) continue;
    const auto at = position.find(static_cast<int32_t>(*id));
    if (at == position.end()) continue;
    Row& fields = rows_[at->second];
    fields.resize(result->fieldCount());
    for (unsigned f = 0; f < result->fieldCount(); ++f) fields[f] = result->value(f);
  }
  return true;
}

void TClientMatches::skipPage(int64_t row) {
  if (!pageLoaded(row)) pageRead_[static_cast<size_t>(row / kPageRows)] = true;
}

std::optional<std::string> TClientMatches::field(int64_t row, int column) const {
  if (row < 0 || row >= count() || column < 0) return std::nullopt;
  const Row& fields = rows_[static_cast<size_t>(row)];
  if (static_cast<size_t>(column) >= fields.size()) return std::nullopt;
  return fields[static_cast<size_t>(column)];
}

bool TClientMatches::rowStored(int64_t row) const {
  return row >= 0 && row < count() && !rows_[static_cast<size_t>(row)].empty();
}

}  // namespace zz
