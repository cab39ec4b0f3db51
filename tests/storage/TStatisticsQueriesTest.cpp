// The statistics statements: the period the operator typed, and what the
// statements count over a small database of known sessions and laps.
#include "storage/TStatisticsQueries.h"

#include <gtest/gtest.h>

#include "ProviderFixture.h"
#include "common/Cp1251.h"

namespace zz {
namespace {

using test::Rows;

struct PeriodCase {
  std::string fromDate, toDate, fromTime, toTime;
  std::string from, to;
};

class KartPeriods : public ::testing::TestWithParam<PeriodCase> {};
TEST_P(KartPeriods, BecomeDateTimeTexts) {
  const PeriodCase& c = GetParam();
  // Kart periods pad times but not dates: "8:5" becomes "08:05", while "6.03.2024" loses its
  // leading zero to "2024-3-6". With an empty start time and a bad end time, neither end carries a
  // time. Empty or unreadable dates give "" to "9999-12-31", and the typed times are ignored.
  const TStatisticsQueries::Period p = TStatisticsQueries::kartPeriod(c.fromDate, c.toDate, c.fromTime, c.toTime);
  EXPECT_EQ(c.from, p.from);
  EXPECT_EQ(c.to, p.to);
}
INSTANTIATE_TEST_SUITE_P(
    Typed, KartPeriods,
    ::testing::Values(PeriodCase{"5.3.2024", "6.03.2024", "8:5", "23:59", "2024-3-5 08:05", "2024-3-6 23:59"},
                      PeriodCase{"5.3.2024", "6.3.2024", "", "bad", "2024-3-5", "2024-3-6"},
                      PeriodCase{"", "", "10:00", "11:00", "", "9999-12-31"},
                      PeriodCase{"x'y", "..", "", "", "", "9999-12-31"}));

class RunPeriods : public ::testing::TestWithParam<PeriodCase> {};
TEST_P(RunPeriods, BecomeDateTimeTexts) {
  const PeriodCase& c = GetParam();
  // Run periods fill an empty end time with 23:59 and write the numbers unpadded, so "8:05" gives
  // "8:5". With no dates, both ends become "0000-00-00 00:00" and "9999-12-31 23:59", and the
  // typed times are dropped.
  const TStatisticsQueries::Period p = TStatisticsQueries::runPeriod(c.fromDate, c.toDate, c.fromTime, c.toTime);
  EXPECT_EQ(c.from, p.from);
  EXPECT_EQ(c.to, p.to);
}
INSTANTIATE_TEST_SUITE_P(
    Typed, RunPeriods,
    ::testing::Values(PeriodCase{"5.3.2024", "6.3.2024", "8:05", "", "2024-3-5 8:5", "2024-3-6 23:59"},
                      PeriodCase{"", "", "8:05", "9:00", "0000-00-00 00:00", "9999-12-31 23:59"}));

class RunLogPeriods : public ::testing::TestWithParam<PeriodCase> {};
TEST_P(RunLogPeriods, AlwaysCarryATime) {
  const PeriodCase& c = GetParam();
  // Unlike run periods, the typed times stay when a date is missing: "10:30" with no dates gives
  // "0000-00-00 10:30". The unreadable end date "x" with "18:00" gives "9999-12-31 18:0", and an
  // empty start time becomes 00:00.
  const TStatisticsQueries::Period p = TStatisticsQueries::runLogPeriod(c.fromDate, c.toDate, c.fromTime, c.toTime);
  EXPECT_EQ(c.from, p.from);
  EXPECT_EQ(c.to, p.to);
}
INSTANTIATE_TEST_SUITE_P(
    Typed, RunLogPeriods,
    ::testing::Values(PeriodCase{"5.3.2024", "6.3.2024", "8:05", "", "2024-3-5 8:5", "2024-3-6 23:59"},
                      PeriodCase{"", "", "10:30", "", "0000-00-00 10:30", "9999-12-31 23:59"},
                      PeriodCase{"1.1.2024", "x", "", "18:00", "2024-1-1 00:00", "9999-12-31 18:0"}));

struct GroupingCase {
  std::string fromDate, toDate, grouping;
};
class RunGroupings : public ::testing::TestWithParam<GroupingCase> {};
TEST_P(RunGroupings, FollowTheLengthOfThePeriod) {
  // The cases put the edges between 3 and 4 days (hours to days) and between 60 and 61 days (days
  // to months). 1.1.2024 to 1.3.2024 spans 31 + 29 = 60 days in the leap year, and a missing start
  // date gives months.
  EXPECT_EQ(GetParam().grouping, TStatisticsQueries::runGrouping(GetParam().fromDate, GetParam().toDate));
}
INSTANTIATE_TEST_SUITE_P(Periods, RunGroupings,
                         ::testing::Values(GroupingCase{"1.3.2024", "1.3.2024", "%Y-%m-%d %H:00"},
                                           GroupingCase{"1.3.2024", "3.3.2024", "%Y-%m-%d %H:00"},
                                           GroupingCase{"30.12.2023", "2.1.2024", "%Y-%m-%d %H:00"},
                                           GroupingCase{"1.3.2024", "5.3.2024", "%Y-%m-%d"},
                                           GroupingCase{"1.3.2024", "31.3.2024", "%Y-%m-%d"},
                                           GroupingCase{"1.1.2024", "1.3.2024", "%Y-%m-%d"},
                                           GroupingCase{"1.1.2024", "2.3.2024", "%Y-%m"},
                                           GroupingCase{"1.1.2024", "31.3.2024", "%Y-%m"},
                                           GroupingCase{"", "5.3.2024", "%Y-%m"}));

// Two karts on 5 March 2024 (local time), a transponder without a kart,
// laps of a null session and of a deleted session.
class StatisticsTest : public test::ProviderFixture {
 protected:
  void SetUp() override {
    test::ProviderFixture::SetUp();
    // Each kart points at its transponder; transponder 99, used by a lap below, has neither a kart
    // nor a transponder row.
    test::execOk(db_, "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES (1,'Sodi',11,7),(2,'Rotax',12,3)");
    test::execOk(db_, "INSERT INTO transponders (id,pass_count,battery_voltage) VALUES (11,40,2.95),(12,9,3.1)");
    // Durations are seconds, so 100, 400, 890 and 1000 land in the classes noted; totallaps and
    // actual_sumtime feed the run log.
    test::execOk(db_, "INSERT INTO sessions (id,start,null_session,duration,karts,totallaps,actual_sumtime) VALUES "
                "(1,'2024-03-05 10:00:00',0,100,2,3,90),"    // < 5 min
                "(2,'2024-03-05 12:00:00',0,400,1,2,80),"    // 5 min
                "(3,'2024-03-05 12:30:00',1,1000,1,1,40),"   // null session, 15 min
                "(4,'2024-03-07 09:00:00',0,890,2,4,170)");  // 15 min
    // Lap hit times are milliseconds after 10:00 local on 5 March, so +7240000 is 12:00:40,
    // +9000000 is 12:30:00 and +90000000 falls on 6 March at 11:00.
    const std::string day = "UNIX_TIMESTAMP('2024-03-05 10:00:00')*1000";
    test::execOk(db_, "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,null_session,hit_timestamp) VALUES "
                "(1,1,30000,11,1,0," + day + "+30000),(1,2,31000,11,1,0," + day + "+61000),"
                "(1,1,29000,12,2,0," + day + "+29000),"
                "(3,1,40000,12,2,1," + day + "+9000000),"
                "(2,1,40000,11,1,0," + day + "+7240000),(2,2,40000,11,1,0," + day + "+7280000),"
                "(9,1,36000,11,1,0," + day + "+7300000),"        // session 9 was deleted
                "(1,3,10000001,11,1,0," + day + "+90000000),"    // too long to count
                "(1,1,33000,99,-1,0," + day + "+33000)");        // no kart
  }
};

TEST_F(StatisticsTest, KartStatisticsCountEveryLapOfAKart) {
  // Kart 1 counts five laps: two of session 1, two of session 2 and the one of deleted session 9,
  // while its 10000001 ms lap is left out. Kart 2 has one lap in session 1 and one in null session
  // 3.
  ASSERT_EQ(2, provider_->loadKartStatistics("", "", "", ""));
  EXPECT_EQ(2, provider_->kartStatisticsCount());
  auto row = [this](int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < 9; ++c) cells.push_back(provider_->getKartStatisticsCell(r, c));
    return cells;
  };
  // number, name, hours driven, laps in sessions, in null sessions, all,
  // transponder, passings, voltage.
  EXPECT_EQ(row(0), (std::vector<std::string>{"3", "Rotax", "0.0ч", "1", "1", "2", "12", "9", "3.1"}));
  EXPECT_EQ(row(1), (std::vector<std::string>{"7", "Sodi", "0.0ч", "5", "0", "5", "11", "40", "2.95"}));
  // Cells past the last row or past column 8 read as empty.
  EXPECT_EQ("", provider_->getKartStatisticsCell(2, 0));
  EXPECT_EQ("", provider_->getKartStatisticsCell(0, 9));

  // The period bounds the passings; the time of day counts.
  EXPECT_EQ(2, provider_->loadKartStatistics("5.3.2024", "5.3.2024", "10:00", "10:01"));
  EXPECT_EQ("Sodi", provider_->getKartStatisticsCell(1, 1));
  EXPECT_EQ("1", provider_->getKartStatisticsCell(1, 5)) << "its second lap ended at 10:01:01";
  // The only lap after 5 March is the one too long to count, so no kart row is loaded.
  EXPECT_EQ(0, provider_->loadKartStatistics("6.3.2024", "", "", ""));
}

TEST_F(StatisticsTest, RunStatisticsGroupSessionsByDurationAndPeriod) {
  // Without periods there are three duration classes and the total; the 15 min class sums sessions
  // 3 and 4, with 1 + 2 karts and 1 + 4 laps.
  ASSERT_EQ(4, provider_->loadRunStatistics("", "", "", "", false));
  Rows rows;
  for (int r = 0; r < 4; ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < 5; ++c) cells.push_back(provider_->getRunStatisticsField(r, c));
    rows.push_back(cells);
  }
  // Duration classes (with the null session), then the total.
  EXPECT_EQ(rows, (Rows{{"< 5 мин", "1", "2", "3", "0"},
                        {"5 мин", "1", "1", "2", "0"},
                        {"15 мин", "2", "3", "5", "0"},
                        {"", "4", "6", "10", "0"}}));

  // By period over three days: by hour, and the roll-up total last.
  ASSERT_EQ(3 + 3 + 1, provider_->loadRunStatistics("5.3.2024", "7.3.2024", "", "", true));
  EXPECT_EQ("2024-03-05 10:00", provider_->getRunStatisticsField(3, 0));
  EXPECT_EQ("2024-03-05 12:00", provider_->getRunStatisticsField(4, 0));
  // Sessions 2 and 3 both start in the 12:00 hour.
  EXPECT_EQ("2", provider_->getRunStatisticsField(4, 1));
  EXPECT_EQ("2024-03-07 09:00", provider_->getRunStatisticsField(5, 0));
  EXPECT_EQ("", provider_->getRunStatisticsField(6, 0));
  EXPECT_EQ("4", provider_->getRunStatisticsField(6, 1)) << "the roll-up counts every session";
  // The time bounds the sessions.
  EXPECT_EQ(2 + 1, provider_->loadRunStatistics("5.3.2024", "5.3.2024", "11:00", "13:00", false));
}

TEST_F(StatisticsTest, RunLogListsClassesSessionsAndTotalsLast) {
  // Three classes, the four sessions and the totals row. Classes and totals leave out null session
  // 3, so 15 min holds session 4 alone, and the totals count 5 karts (2 + 1 + 2) and 9 laps (3 + 2
  // + 4).
  ASSERT_EQ(3 + 4 + 1, provider_->loadRunLog("", "", "", "", true));
  EXPECT_EQ(8, provider_->runLogCount());
  // Duration classes leave out the null session.
  EXPECT_EQ("< 5 мин", provider_->getRunLogField(0, 1));
  EXPECT_EQ("15 мин", provider_->getRunLogField(2, 1));
  EXPECT_EQ("1", provider_->getRunLogField(2, 2));
  // Sessions, each with its id and null flag.
  EXPECT_EQ("1", provider_->getRunLogField(3, 0));
  EXPECT_EQ("1", provider_->getRunLogField(5, 5)) << "session 3 is a null session";
  // Totals of the operator's sessions.
  EXPECT_EQ((std::vector<std::string>{"0", "", "3", "5", "9", "0", "3", "340"}),
            (std::vector<std::string>{provider_->getRunLogField(7, 0), provider_->getRunLogField(7, 1),
                                      provider_->getRunLogField(7, 2), provider_->getRunLogField(7, 3),
                                      provider_->getRunLogField(7, 4), provider_->getRunLogField(7, 5),
                                      provider_->getRunLogField(7, 6), provider_->getRunLogField(7, 7)}));

  // List row 0 is the totals row, list row k the result's row k - 1.
  EXPECT_EQ(0, provider_->getRunLogSessionId(0));
  // Row 4 reads result row 3, the first session (id 1), and row 7 reads result row 6, session 4;
  // row 9 is past the end.
  EXPECT_EQ(1, provider_->getRunLogSessionId(4));
  EXPECT_EQ(4, provider_->getRunLogSessionId(7));
  EXPECT_EQ(-1, provider_->getRunLogSessionId(9));

  // Without sessions only the three classes and the totals row remain, and a period after every
  // session still yields the totals row.
  ASSERT_EQ(3 + 1, provider_->loadRunLog("", "", "", "", false));
  EXPECT_EQ(1, provider_->loadRunLog("1.1.2030", "", "", "", true)) << "only the totals row";
}

TEST_F(StatisticsTest, RunStatisticsCellsShowTheTotalFirstAndPeriodsAsDates) {
  // Three classes, then the hours 5 March 10:00, 5 March 12:00 and 7 March 09:00, then the
  // roll-up.
  ASSERT_EQ(7, provider_->loadRunStatistics("5.3.2024", "7.3.2024", "", "", true));
  auto row = [this](int64_t listRow) {
    std::vector<std::string> cells;
    for (int c = -1; c < 4; ++c) cells.push_back(provider_->getRunStatisticsCell(listRow, c));
    return cells;
  };
  // Column -1 is the font. List row 0 shows the roll-up as "Всего", and each list row k shows
  // result row k - 1, so row 4 is the 10:00 hour and row 7 lies past the end.
  EXPECT_EQ(row(0), (std::vector<std::string>{"bold", "Всего", "4", "6", "10"}));
  EXPECT_EQ(row(1), (std::vector<std::string>{"bold", "< 5 мин", "1", "2", "3"}));
  EXPECT_EQ(row(4), (std::vector<std::string>{"", "05.03.2024 10:00", "1", "2", "3"}));
  EXPECT_EQ(row(6), (std::vector<std::string>{"", "07.03.2024 09:00", "1", "2", "4"}));
  EXPECT_EQ(row(7), (std::vector<std::string>{"", "", "", "", ""}));
  // Column 4, which the fields carry, is not shown as a cell.
  EXPECT_EQ("", provider_->getRunStatisticsCell(1, 4));

  // Over 29 days the groups are days (5 and 7 March), shown as dd.mm.yyyy; over 1.1 to 31.3 there
  // is a single month, shown as mm.yyyy.
  ASSERT_EQ(3 + 2 + 1, provider_->loadRunStatistics("1.3.2024", "30.3.2024", "", "", true));
  EXPECT_EQ("05.03.2024", provider_->getRunStatisticsCell(4, 0));
  ASSERT_EQ(3 + 1 + 1, provider_->loadRunStatistics("1.1.2024", "31.3.2024", "", "", true));
  EXPECT_EQ("03.2024", provider_->getRunStatisticsCell(4, 0));
}

TEST_F(StatisticsTest, RunLogCellsShowSessionsClassesAndTotals) {
  ASSERT_EQ(8, provider_->loadRunLog("", "", "", "", true));
  auto row = [this](int64_t listRow) {
    std::vector<std::string> cells;
    for (int c = -2; c < 5; ++c) cells.push_back(provider_->getRunLogCell(listRow, c));
    return cells;
  };
  // null flag, font, date, sessions or length, karts, laps, minutes.
  EXPECT_EQ(row(0), (std::vector<std::string>{"", "bold", "Всего", "3", "5", "9", "5.7"}));
  EXPECT_EQ(row(1), (std::vector<std::string>{"", "bold", "< 5 мин", "1", "2", "3", "1.5"}));
  EXPECT_EQ(row(4), (std::vector<std::string>{"0", "", "05.03.24 10:00", "00:01:40", "2", "3", "1.5"}));
  // Session 3 is listed with null flag 1; its 1000 s reads 00:16:40, and its 40 s of actual time
  // gives 0.7 minutes.
  EXPECT_EQ(row(6), (std::vector<std::string>{"1", "", "05.03.24 12:30", "00:16:40", "1", "1", "0.7"}));
  EXPECT_EQ(row(8), (std::vector<std::string>{"", "", "", "", "", "", ""}));
}

TEST_F(StatisticsTest, AFailedLoadLeavesItsListEmpty) {
  ASSERT_EQ(8, provider_->loadRunLog("", "", "", "", true));
  ASSERT_EQ(4, provider_->loadRunStatistics("", "", "", "", false));
  ASSERT_EQ(2, provider_->loadKartStatistics("", "", "", ""));
  // With these tables renamed, every load query fails.
  test::execOk(db_, "RENAME TABLE sessions TO sessions_away, laps TO laps_away, kart_days TO kart_days_away");
  EXPECT_EQ(0, provider_->loadRunLog("", "", "", "", true));
  EXPECT_EQ(0, provider_->runLogCount());
  // After a failed load even the totals row is gone, so row 0 has no session id.
  EXPECT_EQ(-1, provider_->getRunLogSessionId(0));
  EXPECT_EQ(0, provider_->loadRunStatistics("", "", "", "", false));
  EXPECT_EQ(0, provider_->runStatisticsCount());
  EXPECT_EQ(0, provider_->loadKartStatistics("", "", "", ""));
  EXPECT_EQ(0, provider_->kartStatisticsCount());
  EXPECT_EQ("", provider_->getKartStatisticsCell(0, 0));
  test::execOk(db_, "RENAME TABLE sessions_away TO sessions, laps_away TO laps, kart_days_away TO kart_days");
}

}  // namespace
}  // namespace zz
