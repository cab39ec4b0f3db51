#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/TSessionLogItem.h"

namespace zz {

class TDatabaseProvider;

// The session journal of the tab " Журнал заездов": the 500 newest stored
// sessions (null sessions left out), newest first, and the texts of their
// cells. Plain C++; the tab paints from it.
class TSessionLog {
 public:
  enum Column { kDayNumber, kStart, kDuration, kKarts, kBestLap, kColumnCount };

  // provider may be null (the journal stays empty); must outlive the log
  // or be replaced first.
  explicit TSessionLog(TDatabaseProvider* provider) : provider_(provider) {}
  // Another provider (null: none); the journal is emptied.
  void setProvider(TDatabaseProvider* provider) {
    provider_ = provider;
    items_.clear();
  }

  void setLapFormat(int32_t decimals) { decimals_ = decimals; }

  // Loads the journal again; `now` (Unix seconds) decides which rows are
  // today's. Returns the row count.
  int reload(int64_t now);

  int count() const { return static_cast<int>(items_.size()); }
  // -1 / 0 out of range.
  int32_t sessionIdAt(int row) const;
  int32_t dayNumberAt(int row) const;
  // Column 0 the day number; 1 the start "dd.mm.yy hh:nn" ("" for 0);
  // 2 the length "hh:mm:ss" ("" without an end); 3 the karts; 4 the best
  // lap in the lap-time format. "" out of range.
  std::string cellText(int row, int column) const;
  // True for a row whose start is on the day of `now` given to reload():
  // it keeps the default colour, older rows are silver.
  bool isToday(int row) const;

 private:
  TDatabaseProvider* provider_;
  std::vector<TSessionLogItem> items_;
  std::string today_;  // "dd.mm.yy" of the reload's now
  int32_t decimals_ = 2;
};

}  // namespace zz
