/*
 * Turns the period buttons into date arithmetic on year_month_day. day, week, month and year each
 * pick a first and last day from the local date, and endOf moves the end one day later when the
 * end time of day comes before the start time. step builds the neighbouring range: a day or week
 * is added to the start, while month and year apply their own rule again to a date shifted from
 * the end. text and parse convert dates to and from the date fields.
 */
#include "app/TStatisticsPeriod.h"

#include <cstdio>

namespace zz {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using Date = TStatisticsPeriod::Date;

Date plusDays(Date date, int n) { return Date{sys_days{date} + days{n}}; }

// The last day of the range, with the night after it when the end time of
// day comes before the start time.
Date endOf(Date lastDay, bool endBeforeStart) { return endBeforeStart ? plusDays(lastDay, 1) : lastDay; }

}  // namespace

TStatisticsPeriod::Range TStatisticsPeriod::day(Date now, int hour, bool endBeforeStart) {
  // Hours 0 to 9 count as the night of the previous track day, so at hour 9 on the 12th the range
  // starts on the 11th, and at hour 10 it starts on the 12th.
  const Date start = hour <= 9 ? plusDays(now, -1) : now;
  return {start, endOf(start, endBeforeStart)};
}

TStatisticsPeriod::Range TStatisticsPeriod::week(Date now, bool endBeforeStart) {
  const std::chrono::weekday weekday{sys_days{now}};
  // iso_encoding numbers Monday 1 to Sunday 7, so subtracting 1 gives how far back this week's
  // Monday is.
  const int sinceMonday = static_cast<int>(weekday.iso_encoding()) - 1;  // Monday 0 ... Sunday 6
  Date monday = plusDays(now, -sinceMonday);
  // A Wednesday gives sinceMonday 2, so the start is 2 + 7 = 9 days back, the Monday of the
  // previous week; a Thursday gives 3 and keeps this week's Monday.
  if (sinceMonday < 3) monday = plusDays(monday, -7);  // Monday to Wednesday: the week before
  return {monday, endOf(plusDays(monday, 6), endBeforeStart)};
}

TStatisticsPeriod::Range TStatisticsPeriod::month(Date now, bool endBeforeStart) {
  std::chrono::year_month month{now.year(), now.month()};
  // On days 1 to 5 the previous month is taken; year_month subtraction moves January back to
  // December of the year before.
  if (static_cast<unsigned>(now.day()) <= 5) month -= std::chrono::months{1};
  const Date first{month / std::chrono::day{1}};
  // month / last gives the real last day of that month (28, 29, 30 or 31).
  const Date last{month / std::chrono::last};
  return {first, endOf(last, endBeforeStart)};
}

TStatisticsPeriod::Range TStatisticsPeriod::year(Date now, bool endBeforeStart) {
  // All of January still reports the previous year.
  const std::chrono::year year = now.month() == std::chrono::January ? now.year() - std::chrono::years{1}
                                                                      : now.year();
  return {Date{year / std::chrono::January / 1}, endOf(Date{year / std::chrono::December / 31}, endBeforeStart)};
}

std::optional<TStatisticsPeriod::Range> TStatisticsPeriod::step(Mode mode, const Range& current, int direction,
                                                                bool endBeforeStart) {
  // Every negative direction counts as -1, and zero or any positive value as +1.
  const int sign = direction < 0 ? -1 : 1;
  switch (mode) {
    case Mode::kDay: {
      const Date start = plusDays(current.from, sign);
      return Range{start, endOf(start, endBeforeStart)};
    }
    case Mode::kWeek: {
      const Date start = plusDays(current.from, 7 * sign);
      return Range{start, endOf(plusDays(start, 6), endBeforeStart)};
    }
    case Mode::kMonth:
      // Shifting the end by 30 days lands in the neighbouring month, and the day-5 rule settles
      // the month. For a March range ending on the 31st, +30 reaches April 30 (after day 5, so
      // April) and -30 reaches March 1 (day 5 or less, so February). With the extra day, the end
      // is April 1: +30 gives May 1, which maps back to April.
      return month(plusDays(current.to, 30 * sign), endBeforeStart);
    case Mode::kYear:
      // From an end on December 31, or on the January 1 after it, the shifted date falls in the
      // neighbouring year or in the January after it, and the January rule maps that back to the
      // neighbouring year.
      return year(plusDays(current.to, 366 * sign), endBeforeStart);
    case Mode::kNone:
      break;
  }
  return std::nullopt;
}

std::string TStatisticsPeriod::text(Date date) {
  char out[16];
  std::snprintf(out, sizeof out, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return out;
}

std::optional<TStatisticsPeriod::Date> TStatisticsPeriod::parse(const std::string& text) {
  int d = 0, m = 0, y = 0;
  char tail = 0;
  // Exactly three fields must match. A character after the year fills tail and makes the count 4,
  // so trailing text is rejected, as is any text with fewer than three numbers.
  if (std::sscanf(text.c_str(), "%d.%d.%d%c", &d, &m, &y, &tail) != 3) return std::nullopt;
  const Date date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                  std::chrono::day{static_cast<unsigned>(d)}};
  // ok() rejects impossible dates such as month 13 or day 31 in April.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace zz
