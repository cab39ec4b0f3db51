// The period buttons of "Статистика": the track's day starts at 10:00, a
// week is chosen whole from Thursday, a month after the 5th, a year from
// February; previous and next move by the same rules.
#include "app/TStatisticsPeriod.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

using Mode = TStatisticsPeriod::Mode;

TStatisticsPeriod::Date date(const char* text) { return *TStatisticsPeriod::parse(text); }
std::string shown(const TStatisticsPeriod::Range& r) {
  return TStatisticsPeriod::text(r.from) + " - " + TStatisticsPeriod::text(r.to);
}

struct DayCase {
  const char* now;
  int hour;
  bool endBeforeStart;
  const char* expected;
};

TEST(TStatisticsPeriodTest, TodayStartsAtTenAndRunsIntoTheNightAfterAnEarlierEnd) {
  const DayCase cases[] = {
      {"11.06.2025", 9, false, "10.06.2025 - 10.06.2025"},   // 09:30: yesterday
      {"11.06.2025", 10, false, "11.06.2025 - 11.06.2025"},  // 10:00: today
      {"01.03.2024", 0, false, "29.02.2024 - 29.02.2024"},
      {"11.06.2025", 20, true, "11.06.2025 - 12.06.2025"},   // 18:00 to 02:00
      {"31.12.2025", 12, true, "31.12.2025 - 01.01.2026"},
  };
  for (const DayCase& c : cases) {
    EXPECT_EQ(c.expected, shown(TStatisticsPeriod::day(date(c.now), c.hour, c.endBeforeStart))) << c.now;
  }
}

struct DateCase {
  const char* now;
  const char* expected;
};

TEST(TStatisticsPeriodTest, AWeekIsTheCurrentOneFromThursdayElseThePreviousOne) {
  const DateCase cases[] = {
      {"11.06.2025", "02.06.2025 - 08.06.2025"},  // Wednesday: the week before
      {"09.06.2025", "02.06.2025 - 08.06.2025"},  // Monday
      {"12.06.2025", "09.06.2025 - 15.06.2025"},  // Thursday: this week
      {"15.06.2025", "09.06.2025 - 15.06.2025"},  // Sunday
      {"01.01.2025", "23.12.2024 - 29.12.2024"},  // a Wednesday across the year
  };
  for (const DateCase& c : cases) EXPECT_EQ(c.expected, shown(TStatisticsPeriod::week(date(c.now), false))) << c.now;
  EXPECT_EQ("02.06.2025 - 09.06.2025", shown(TStatisticsPeriod::week(date("11.06.2025"), true)));
}

TEST(TStatisticsPeriodTest, AMonthIsTheCurrentOneAfterTheFifthElseThePreviousOne) {
  const DateCase cases[] = {
      {"03.06.2025", "01.05.2025 - 31.05.2025"},
      {"05.06.2025", "01.05.2025 - 31.05.2025"},
      {"06.06.2025", "01.06.2025 - 30.06.2025"},
      {"03.03.2024", "01.02.2024 - 29.02.2024"},
      {"02.01.2025", "01.12.2024 - 31.12.2024"},
  };
  for (const DateCase& c : cases) EXPECT_EQ(c.expected, shown(TStatisticsPeriod::month(date(c.now), false))) << c.now;
}

TEST(TStatisticsPeriodTest, AYearIsTheCurrentOneFromFebruaryElseThePreviousOne) {
  EXPECT_EQ("01.01.2024 - 31.12.2024", shown(TStatisticsPeriod::year(date("31.01.2025"), false)));
  EXPECT_EQ("01.01.2025 - 31.12.2025", shown(TStatisticsPeriod::year(date("01.02.2025"), false)));
  EXPECT_EQ("01.01.2025 - 01.01.2026", shown(TStatisticsPeriod::year(date("01.02.2025"), true)));
}

struct StepCase {
  Mode mode;
  const char* from;
  const char* to;
  int direction;
  bool endBeforeStart;
  const char* expected;
};

TEST(TStatisticsPeriodTest, PreviousAndNextMoveByThePeriod) {
  const StepCase cases[] = {
      {Mode::kDay, "10.06.2025", "10.06.2025", -1, false, "09.06.2025 - 09.06.2025"},
      {Mode::kDay, "10.06.2025", "11.06.2025", 1, true, "11.06.2025 - 12.06.2025"},
      {Mode::kWeek, "02.06.2025", "08.06.2025", 1, false, "09.06.2025 - 15.06.2025"},
      {Mode::kWeek, "02.06.2025", "08.06.2025", -1, false, "26.05.2025 - 01.06.2025"},
      {Mode::kMonth, "01.02.2024", "29.02.2024", 1, false, "01.03.2024 - 31.03.2024"},
      {Mode::kMonth, "01.03.2024", "31.03.2024", -1, false, "01.02.2024 - 29.02.2024"},
      {Mode::kMonth, "01.11.2025", "01.12.2025", -1, true, "01.10.2025 - 01.11.2025"},
      {Mode::kMonth, "01.11.2025", "01.12.2025", 1, true, "01.12.2025 - 01.01.2026"},
      {Mode::kYear, "01.01.2025", "31.12.2025", -1, false, "01.01.2024 - 31.12.2024"},
      {Mode::kYear, "01.01.2025", "01.01.2026", 1, true, "01.01.2026 - 01.01.2027"},
  };
  for (const StepCase& c : cases) {
    const auto next = TStatisticsPeriod::step(c.mode, {date(c.from), date(c.to)}, c.direction, c.endBeforeStart);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(c.expected, shown(*next)) << c.from << " " << c.direction;
  }
  EXPECT_FALSE(TStatisticsPeriod::step(Mode::kNone, {date("01.01.2025"), date("01.01.2025")}, 1, false));
}

TEST(TStatisticsPeriodTest, DateFieldsReadOnlyRealDates) {
  EXPECT_TRUE(TStatisticsPeriod::parse("1.6.2025"));
  EXPECT_FALSE(TStatisticsPeriod::parse("31.06.2025"));
  EXPECT_FALSE(TStatisticsPeriod::parse(""));
  EXPECT_FALSE(TStatisticsPeriod::parse("1.6.2025x"));
}

}  // namespace
}  // namespace zz
