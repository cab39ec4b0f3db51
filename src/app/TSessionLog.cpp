/*
 * Keeps the session journal as a vector of items read from the database provider and turns each
 * item into the text of its cells. reload empties the list, stores the day of the given time as
 * "dd.mm.yy", then copies every provider row whose session id is not -1. The accessors and
 * cellText index that vector with range checks. isToday compares a row's start text with the
 * stored day.
 */
#include "app/TSessionLog.h"

#include <cstdio>
#include <ctime>

#include "common/LapTimeFormat.h"
#include "storage/TDatabaseProvider.h"

namespace zz {
namespace {

// Formats Unix seconds in local time; "" when localtime_r fails.
std::string localText(int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&t, &local)) std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

int TSessionLog::reload(int64_t now) {
  items_.clear();
  // Set before the provider check, so it follows `now` even when the journal stays empty.
  today_ = localText(now, "%d.%m.%y");
  if (!provider_) return 0;
  // The returned count is the range of indexes getSessionListItem is read with, 0 to rows - 1.
  const int64_t rows = provider_->loadSessionList();
  for (int64_t i = 0; i < rows; ++i) {
    const TSessionLogItem item = provider_->getSessionListItem(i);
    // Rows with id -1 are dropped, so a row here can sit at a different index than in the
    // provider's list.
    if (item.sessionId != -1) items_.push_back(item);
  }
  return count();
}

int32_t TSessionLog::sessionIdAt(int row) const {
  return row >= 0 && row < count() ? items_[row].sessionId : -1;
}

int32_t TSessionLog::dayNumberAt(int row) const {
  return row >= 0 && row < count() ? items_[row].dayNumber : 0;
}

std::string TSessionLog::cellText(int row, int column) const {
  if (row < 0 || row >= count()) return std::string();
  const TSessionLogItem& item = items_[row];
  switch (column) {
    case kDayNumber:
      return std::to_string(static_cast<uint32_t>(item.dayNumber));
    case kStart:
      return item.start == 0 ? std::string() : localText(item.start, "%d.%m.%y %H:%M");
    case kDuration: {
      if (item.end == 0) return std::string();
      // Hours do not wrap at 24: 3725 s gives 01:02:05, and 90000 s gives 25:00:00.
      const int64_t length = item.end - item.start;
      char text[32];
      std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(length / 3600),
                    static_cast<long long>(length / 60 % 60), static_cast<long long>(length % 60));
      return text;
    }
    case kKarts:
      return std::to_string(item.karts);
    case kBestLap:
      return formatLapTime(item.bestLap, static_cast<unsigned>(decimals_));
    default:
      return std::string();
  }
}

bool TSessionLog::isToday(int row) const {
  // The start text begins with the day: the same test the operator sees.
  const std::string start = cellText(row, kStart);
  // Only the "dd.mm.yy" prefix of "dd.mm.yy hh:nn" is compared; an empty today_, before any
  // reload, makes every row older.
  return !today_.empty() && start.compare(0, today_.size(), today_) == 0;
}

}  // namespace zz
