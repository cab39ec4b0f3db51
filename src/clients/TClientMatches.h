#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

class TDbConnection;

// What one client search found: the id of every match, in id order, known
// at once (so the count is exact), and the matches' full rows, read a page
// at a time when they are first asked for. A search that matches thousands
// of clients thus costs the reading of their ids, not of all their rows,
// before the window can show its first screen.
//
// Not thread-safe: the search task guards it with its result lock.
class TClientMatches {
 public:
  // Rows read by one statement.
  static constexpr int64_t kPageRows = 100;

  // `ids` in any order, possibly repeated: they are sorted and made unique.
  explicit TClientMatches(std::vector<int32_t> ids);

  int64_t count() const { return static_cast<int64_t>(ids_.size()); }

  // Whether the page holding `row` has been read (true out of range: there
  // is nothing to read).
  bool pageLoaded(int64_t row) const;
  // Reads the page holding `row` over `connection`; false when the
  // statement fails. Either way the page counts as read: its rows that did
  // not come back (a failure, or clients deleted since the search) read as
  // nothing, and the next search reads afresh.
  bool loadPage(TDbConnection& connection, int64_t row);
  // The page holding `row` counts as read without reading it (there is no
  // connection to read it over): its rows read as nothing.
  void skipPage(int64_t row);

  // Field `column` (the clients table's stored order) of match `row`, as
  // the server sent it (cp1251); nothing for NULL, a row out of range, a
  // page not read yet, or a client no longer stored.
  std::optional<std::string> field(int64_t row, int column) const;
  // Whether match `row` was read back from the table.
  bool rowStored(int64_t row) const;

 private:
  using Row = std::vector<std::optional<std::string>>;

  std::vector<int32_t> ids_;
  // Per page: whether it was read; per match: its fields (empty when the
  // row did not come back).
  std::vector<bool> pageRead_;
  std::vector<Row> rows_;
};

}  // namespace zz
