#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zz {

// The period buttons of the window "Статистика" ("Сегодня", "Неделя",
// "Месяц", "Год") and its previous/next buttons, as date arithmetic. A
// track's day runs past midnight, so "today" before 10:00 is yesterday; a
// week, month or year just begun is not worth a report yet, so the last
// whole one is chosen until the new one has run a while. When the period's
// end time of day is earlier than its start time (18:00 to 02:00), the
// period ends on the day after its last day. Plain C++.
class TStatisticsPeriod {
 public:
  using Date = std::chrono::year_month_day;
  enum class Mode { kNone, kDay, kWeek, kMonth, kYear };
  struct Range {
    Date from;
    Date to;
  };

  // now: the local date and hour. endBeforeStart: the end time of day is
  // earlier than the start time.
  // The day of now; before 10:00 yesterday.
  static Range day(Date now, int hour, bool endBeforeStart);
  // Monday to Sunday: this week from Thursday on, else the previous one.
  static Range week(Date now, bool endBeforeStart);
  // This month after the 5th, else the previous one; 1st to last day.
  static Range month(Date now, bool endBeforeStart);
  // This year from February on, else the previous one.
  static Range year(Date now, bool endBeforeStart);
  // The range before (direction -1) or after (+1) `current` in `mode`:
  // a day or a week from the start; for a month the month rule applied to
  // the end ∓ 30 days, for a year the year rule to the end ∓ 366 days.
  // Nothing for kNone.
  static std::optional<Range> step(Mode mode, const Range& current, int direction, bool endBeforeStart);

  // "dd.mm.yyyy", as the date fields show it.
  static std::string text(Date date);
  // A date field's text back ("d.m.yyyy"); nothing when it is not a date.
  static std::optional<Date> parse(const std::string& text);
};

}  // namespace zz
