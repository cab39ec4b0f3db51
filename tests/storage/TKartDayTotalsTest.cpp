// The per-day kart totals: kept right by the triggers through every change
// of the laps, built from the laps on a database that had none, and the
// kart statistics read through them give the same rows as the plain scan of
// the laps, for periods with and without times, open and unreadable ends.
#include "storage/TKartDayTotals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ExternalServerRoot.h"
#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TEmbeddedServer.h"
#include "storage/TStatisticsQueries.h"
#include "support/TempDir.h"
#include "timing/ISessionDatabase.h"

namespace zz {
namespace {

using test::Rows;

// The local time `when` ("yyyy-mm-dd hh:mm:ss") plus `ms`, as hit_timestamp.
std::string at(const std::string& when, int ms = 0) {
  return "UNIX_TIMESTAMP('" + when + "')*1000+" + std::to_string(ms);
}

struct PeriodCase {
  std::string fromDate, toDate, fromTime, toTime;
  bool readsTotals;  // whole days inside: the statement reads kart_days
};

// Laps around midnight of 5-9 March 2024 in every form the statistics
// filter or count apart.
const std::vector<PeriodCase>& periods() {
  static const std::vector<PeriodCase> cases = {
      {"4.3.2024", "8.3.2024", "", "", true},
      {"4.3.2024", "8.3.2024", "00:00", "23:59", true},
      {"5.3.2024", "9.3.2024", "12:30", "6:15", true},
      {"5.3.2024", "7.3.2024", "23:59", "00:01", true},
      {"6.3.2024", "7.3.2024", "00:00", "00:00", true},
      {"", "7.3.2024", "", "10:00", true},
      {"6.3.2024", "", "10:00", "", true},
      {"", "", "", "", true},
      {"x'y", "..", "", "", true},
      {"1.1.2000", "31.12.2030", "8:5", "23:59", true},
      {"5.3.2024", "5.3.2024", "00:00", "23:59", false},  // no whole day
      {"6.3.2024", "6.3.2024", "", "", false},
      {"8.3.2024", "4.3.2024", "", "", false},            // the wrong way round
      {"31.2.2024", "8.3.2024", "", "", false},           // no such day
      {"4.3.2024", "8.3.2024", "25:00", "", false},       // no such time
      {"1.3.24", "8.3.2024", "", "", false},              // a two-digit year
      {"4.3.2024", "8.3.2040", "", "", false},            // past the server's dates
  };
  return cases;
}

// A small history on `db`'s database, which `provider` works on, and the
// checks of its totals and statistics.
class History {
 public:
  History(TDbConnection& db, std::unique_ptr<TDatabaseProvider>& provider) : db_(db), provider_(provider) {}

  void build() {
    test::execOk(db_, "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES "
                      "(1,'Sodi',11,7),(2,'Rotax',12,3),(3,'Birel',13,5)");
    test::execOk(db_, "INSERT INTO transponders (id,pass_count,battery_voltage) VALUES (11,40,2.95),(12,9,3.1)");
    test::execOk(db_, "INSERT INTO sessions (id,start,null_session,duration,karts,totallaps) VALUES "
                      "(1,'2024-03-05 10:00:00',0,600,3,9),(2,'2024-03-05 23:50:00',1,900,2,5),"
                      "(3,'2024-03-07 12:00:00',0,600,2,4)");
    insertLaps({
        "(1,1,30000,11,1,0," + at("2024-03-05 10:01:00") + ")",
        "(1,2,31000,11,1,0," + at("2024-03-05 10:01:31") + ")",
        "(1,1,29000,12,2,0," + at("2024-03-05 10:00:29") + ")",
        "(1,2,45000,13,3,0," + at("2024-03-05 10:01:14") + ")",
        "(1,3,10000000,11,1,0," + at("2024-03-05 12:00:00") + ")",  // too long to count
        "(1,4,9999999,11,1,0," + at("2024-03-05 12:10:00") + ")",   // counts
        "(1,1,33000,99,-1,0," + at("2024-03-05 10:00:33") + ")",    // no kart
        "(1,5,34000,11,1,NULL," + at("2024-03-05 10:02:05") + ")",  // no session flag
        "(2,1,40000,12,2,1," + at("2024-03-05 23:59:59", 500) + ")",
        "(2,2,41000,12,2,1," + at("2024-03-06 00:00:00") + ")",
        "(2,3,42000,12,2,1," + at("2024-03-06 00:00:00", 400) + ")",
        "(2,1,43000,11,1,1," + at("2024-03-06 00:00:30") + ")",
        "(2,2,44000,11,1,1," + at("2024-03-06 00:01:00") + ")",
        "(3,1,36000,11,1,0," + at("2024-03-07 12:00:36") + ")",
        "(3,1,37000,12,2,0," + at("2024-03-07 12:00:37") + ")",
        "(3,2,38000,12,2,0," + at("2024-03-07 23:59:00") + ")",
        "(3,3,39000,12,2,0," + at("2024-03-08 00:00:00") + ")",
        "(9,1,35000,14,4,0," + at("2024-03-08 06:15:00") + ")",     // a kart not listed, a deleted session
        "(9,2,35500,14,4,NULL," + at("2024-03-09 06:15:00") + ")",  // only unflagged laps that day
        "(9,3,1000,14,4,0,-5000)",                                   // no date at all
    });
  }

  void insertLaps(const std::vector<std::string>& rows) {
    std::string sql =
        "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,null_session,hit_timestamp) VALUES ";
    for (size_t i = 0; i < rows.size(); ++i) sql += (i ? "," : "") + rows[i];
    test::execOk(db_, sql);
  }

  // The single value of a query.
  std::string value(const std::string& sql) {
    const Rows rows = test::queryRows(db_, sql);
    if (rows.size() != 1 || rows[0].size() != 1) {
      ADD_FAILURE() << sql << " returned " << rows.size() << " rows";
      return std::string();
    }
    return rows[0][0];
  }

  // The rows as the totals hold them, and as a fill from the laps would.
  Rows totals() { return test::queryRows(db_, "SELECT * FROM kart_days WHERE laps<>0 ORDER BY day,kart_id"); }
  Rows totalsFromLaps() {
    test::execOk(db_, "CREATE TEMPORARY TABLE fresh_days LIKE kart_days");
    std::string fill = TKartDayTotals::fillStatement(TKartDayTotals::zone(db_).value_or("SYSTEM"));
    fill.replace(fill.find("kart_days"), 9, "fresh_days");
    test::execOk(db_, fill);
    Rows rows = test::queryRows(db_, "SELECT * FROM fresh_days ORDER BY day,kart_id");
    test::execOk(db_, "DROP TEMPORARY TABLE fresh_days");
    return rows;
  }

  // Every period: the statement through the totals gives the rows of the
  // plain scan (in any order among karts of one number), ordered by kart
  // number; the provider lists the same. Returns how many rows the scans
  // had in all, so a caller can see the periods were not all empty.
  size_t expectSameRowsAsTheScan(const std::string& when, const std::vector<PeriodCase>& cases = periods()) {
    size_t all = 0;
    for (const PeriodCase& c : cases) {
      SCOPED_TRACE(when + ": " + c.fromDate + " " + c.fromTime + " - " + c.toDate + " " + c.toTime);
      const std::string scanSql = TStatisticsQueries::kartStatisticsScan(c.fromDate, c.toDate, c.fromTime, c.toTime);
      const std::string totalsSql = TStatisticsQueries::kartStatistics(c.fromDate, c.toDate, c.fromTime, c.toTime);
      EXPECT_EQ(c.readsTotals, totalsSql.find("kart_days") != std::string::npos);
      const Rows scan = test::queryRows(db_, scanSql);
      const Rows viaTotals = test::queryRows(db_, totalsSql);
      EXPECT_EQ(sorted(scan), sorted(viaTotals));
      for (size_t r = 1; r < viaTotals.size(); ++r) {
        const auto number = [](const std::vector<std::string>& row) {
          return row[0] == "<null>" ? -1 : std::stoi(row[0]);
        };
        EXPECT_LE(number(viaTotals[r - 1]), number(viaTotals[r])) << "ordered by kart number";
      }
      EXPECT_EQ(static_cast<int64_t>(scan.size()),
                provider_->loadKartStatistics(c.fromDate, c.toDate, c.fromTime, c.toTime));
      all += scan.size();
    }
    return all;
  }

  // Changes the laps every way the program and a person at the server can,
  // through the provider's paths and by hand.
  void changeEveryWay() {
    // A lap stored and one replaced by the writer thread, a lap and its
    // session's totals on the main connection.
    TLapRow lap;
    lap.sessionId = 3;
    lap.lapNumber = 4;
    lap.lapTimeMs = 47000;
    lap.kartId = 3;
    lap.transponderId = 13;
    lap.hitTimestampMs = std::stoull(value("SELECT " + at("2024-03-07 23:59:59", 999)));
    provider_->storeLap(lap);
    lap.lapTimeMs = 48000;
    lap.hitTimestampMs = std::stoull(value("SELECT " + at("2024-03-08 00:00:00", 1)));
    lap.replaces = true;
    provider_->storeLap(lap);
    ASSERT_EQ(0, provider_->flushWrites(std::chrono::seconds(60)));
    ASSERT_EQ(0, provider_->storeLap(3, 5, 1, 11, 52000, "Pilot",
                                     std::stoull(value("SELECT " + at("2024-03-07 13:00:00"))), -1, 1, 8, 700,
                                     300000));
    // Updates of every column the totals follow, and one they do not.
    test::execOk(db_, "UPDATE laps SET kart_id=3 WHERE session_id=1 AND lap_n=2 AND kart_id=1");
    test::execOk(db_, "UPDATE laps SET lap_time=10000001 WHERE session_id=1 AND lap_n=4");
    test::execOk(db_, "UPDATE laps SET lap_time=9000 WHERE session_id=1 AND lap_n=3");
    test::execOk(db_, "UPDATE laps SET hit_timestamp=" + at("2024-03-06 00:00:00", 0) +
                          " WHERE session_id=2 AND lap_n=1 AND kart_id=2");
    test::execOk(db_, "UPDATE laps SET null_session=0 WHERE session_id=2 AND kart_id=1");
    test::execOk(db_, "UPDATE laps SET null_session=NULL WHERE session_id=3 AND lap_n=3");
    test::execOk(db_, "UPDATE laps SET kart_id=-1 WHERE session_id=3 AND lap_n=1 AND kart_id=1");
    test::execOk(db_, "UPDATE laps SET pilot_name='Other',valid=0 WHERE session_id=1");
    // A session deleted with its laps, and a lap deleted alone.
    ASSERT_EQ(0, provider_->deleteSession(1));
    ASSERT_EQ(0, provider_->deleteSessionLaps(1));
    ASSERT_EQ(0, provider_->flushWrites(std::chrono::seconds(60)));
    test::execOk(db_, "DELETE FROM laps WHERE session_id=9 AND lap_n=1");
    EXPECT_EQ("0", value("SELECT COUNT(*) FROM laps WHERE session_id=1"));
  }

 private:
  static Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TDbConnection& db_;
  std::unique_ptr<TDatabaseProvider>& provider_;
};

class TKartDayTotalsTest : public test::ProviderFixture {
 protected:
  void SetUp() override {
    test::ProviderFixture::SetUp();
    history_.build();
  }
  Rows totals() { return history_.totals(); }
  Rows totalsFromLaps() { return history_.totalsFromLaps(); }
  size_t expectSameRowsAsTheScan(const std::string& when) { return history_.expectSameRowsAsTheScan(when); }

  History history_{db_, provider_};
};

TEST_F(TKartDayTotalsTest, KeptByEveryChangeOfTheLapsAndGiveTheRowsOfTheScan) {
  const Rows inserted = totals();
  EXPECT_EQ(totalsFromLaps(), inserted);
  // Day 5: karts 1 (30000+31000+9999999+34000, one lap unflagged), 2, 3.
  ASSERT_GE(inserted.size(), 3u);
  EXPECT_EQ((Rows{{"1", "2024-03-05", "10094999", "3", "0", "3", "4"},
                  {"2", "2024-03-05", "69000", "1", "1", "2", "2"},
                  {"3", "2024-03-05", "45000", "1", "0", "1", "1"}}),
            Rows(inserted.begin(), inserted.begin() + 3));
  EXPECT_GT(expectSameRowsAsTheScan("as inserted"), 20u);

  history_.changeEveryWay();
  EXPECT_EQ(totalsFromLaps(), totals());
  EXPECT_GT(expectSameRowsAsTheScan("after the changes"), 15u);
  // Every lap of 5 March went (deleted, or moved to the 6th): its rows stay,
  // counting nothing.
  EXPECT_EQ((Rows{{"3", "3"}}), test::queryRows(db_, "SELECT COUNT(*),SUM(laps=0 AND lap_ms=0 AND in_sessions=0 "
                                                    "AND in_null=0 AND flagged=0) FROM kart_days WHERE day='2024-03-05'"));
}

TEST_F(TKartDayTotalsTest, AStartBuildsThemForADatabaseThatHadNone) {
  // A database of an earlier version: laps, no totals, no triggers.
  ASSERT_EQ(0, TKartDayTotals::dropTriggers(db_));
  test::execOk(db_, "DROP TABLE kart_days");
  history_.insertLaps({"(3,4,50000,11,1,0," + at("2024-03-07 18:00:00") + ")"});
  restartProvider();
  EXPECT_EQ("3", value("SELECT COUNT(*) FROM information_schema.triggers WHERE TRIGGER_SCHEMA=DATABASE() "
                       "AND EVENT_OBJECT_TABLE='laps'"));
  EXPECT_EQ(totalsFromLaps(), totals());
  EXPECT_GT(expectSameRowsAsTheScan("built at the start"), 20u);

  // Found complete at the next start, they are left as they are, and the
  // provider's statistics read them (five laps of kart 1 that never were).
  test::execOk(db_, "UPDATE kart_days SET laps=laps+5 WHERE day='2024-03-07' AND kart_id=1");
  const Rows marked = totals();
  restartProvider();
  EXPECT_EQ(marked, totals());
  auto sodiLaps = [this] {
    for (int64_t row = 0; row < provider_->kartStatisticsCount(); ++row) {
      if (provider_->getKartStatisticsCell(row, 1) == "Sodi") return provider_->getKartStatisticsCell(row, 5);
    }
    return std::string("none");
  };
  ASSERT_EQ(2, provider_->loadKartStatistics("6.3.2024", "8.3.2024", "", ""));
  EXPECT_EQ("9", sodiLaps()) << "4 laps and the 5 added to the totals";
  ASSERT_EQ(2, provider_->loadKartStatistics("7.3.2024", "7.3.2024", "", "23:59"));
  EXPECT_EQ("2", sodiLaps()) << "a part of a day is summed from the laps";
  // Built under another time zone (or by other triggers), they are rebuilt.
  test::execOk(db_, "ALTER TABLE kart_days COMMENT='kart_days 0'");
  restartProvider();
  EXPECT_EQ(totalsFromLaps(), totals());
  // A missing trigger: writes went uncounted, so they are rebuilt too.
  test::execOk(db_, "DROP TRIGGER kart_days_change");
  test::execOk(db_, "UPDATE laps SET kart_id=2 WHERE session_id=3 AND lap_n=4");
  restartProvider();
  EXPECT_EQ(totalsFromLaps(), totals());
  EXPECT_EQ(0, TKartDayTotals::ensure(db_, false));
  EXPECT_GT(expectSameRowsAsTheScan("rebuilt"), 20u);
}

TEST_F(TKartDayTotalsTest, TheTriggersGoBeforeTheTablesMoveAndComeBackAtTheNextStart) {
  // The server refuses to move a table with triggers to another database
  // (why the provider drops them before it sets a database aside); without
  // them it moves.
  test::execOk(db_, "CREATE DATABASE IF NOT EXISTS zz_days_elsewhere");
  EXPECT_NE(0, db_.execute("RENAME TABLE laps TO zz_days_elsewhere.laps"));
  ASSERT_EQ(0, TKartDayTotals::dropTriggers(db_));
  EXPECT_EQ(0, db_.execute("RENAME TABLE laps TO zz_days_elsewhere.laps"));
  EXPECT_EQ(0, db_.execute("RENAME TABLE zz_days_elsewhere.laps TO laps"));
  test::execOk(db_, "DROP DATABASE zz_days_elsewhere");
  // Triggers missing and the totals wrong: the next start rebuilds them.
  test::execOk(db_, "DELETE FROM kart_days");
  restartProvider();
  EXPECT_EQ(totalsFromLaps(), totals());
  EXPECT_GT(expectSameRowsAsTheScan("after a move"), 20u);
}

TEST_F(TKartDayTotalsTest, TotalsThatCannotBeBuiltAreNotUsed) {
  // Something else under the table's name, which the start cannot turn
  // into the totals: five laps of kart 1 on the 6th that never were.
  ASSERT_EQ(0, TKartDayTotals::dropTriggers(db_));
  test::execOk(db_, "DROP TABLE kart_days");
  test::execOk(db_, "CREATE VIEW kart_days AS SELECT 1 AS kart_id,DATE('2024-03-06') AS day,0 AS lap_ms,"
                    "0 AS in_sessions,0 AS in_null,0 AS flagged,5 AS laps");
  restartProvider();
  EXPECT_EQ(-1, TKartDayTotals::ensure(db_, false));
  // The provider sums the laps: its cells are the scan's rows.
  const Rows scan = test::queryRows(db_, TStatisticsQueries::kartStatisticsScan("4.3.2024", "8.3.2024", "", ""));
  ASSERT_EQ(static_cast<int64_t>(scan.size()), provider_->loadKartStatistics("4.3.2024", "8.3.2024", "", ""));
  ASSERT_GE(scan.size(), 3u);
  for (size_t row = 0; row < scan.size(); ++row) {
    for (size_t column = 0; column < scan[row].size(); ++column) {
      const std::string& cell = scan[row][column];
      EXPECT_EQ(cell == "<null>" ? std::string() : fromCp1251(cell),
                provider_->getKartStatisticsCell(static_cast<int64_t>(row), static_cast<int>(column)))
          << "row " << row << ", column " << column;
    }
  }
  test::execOk(db_, "DROP VIEW kart_days");
  restartProvider();
  EXPECT_EQ(totalsFromLaps(), totals());
}

// Laps around both clock changes of 2024 in Berlin (31 March 02:00 -> 03:00,
// 27 October 03:00 -> 02:00), in a process whose server runs in that zone.
int clockChangeNights() {
  test::ChildChecks c;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  test::TempDir home;
  test::ProviderEvents events;
  std::unique_ptr<TDatabaseProvider> provider = test::startProvider(&events, "s3cret", home.path());
  if (!c.check(provider->status() == 0, "started: " + provider->failureReason())) return c.failures();
  std::string error;
  std::unique_ptr<TDbConnection> db = TDbConnection::openEmbedded(&error);
  if (!c.check(db && db->execute("USE Veduzod_InnoDB") == 0 && db->execute("SET names 'cp1251'") == 0 &&
                   db->execute(TDbConnection::kSessionModeStatement) == 0,
               "test connection: " + error)) {
    return c.failures();
  }
  c.check(test::queryRows(*db, "SELECT FROM_UNIXTIME(1711846800),FROM_UNIXTIME(1729989000),FROM_UNIXTIME(1729992600)") ==
              Rows({{"2024-03-31 03:00:00", "2024-10-27 02:30:00", "2024-10-27 02:30:00"}}),
          "the server runs in Berlin time");
  History history(*db, provider);
  history.build();
  // UTC seconds: the last second before the spring change, its first, the
  // October hour twice (summer, then winter time), the midnights around it.
  history.insertLaps({
      "(5,1,30000,11,1,0,1711846799000)", "(5,2,31000,11,1,0,1711846800000)",
      "(5,3,32000,12,2,1,1711839600000)",  // 31 March 00:00 local
      "(6,1,33000,11,1,0,1729989000000)", "(6,2,34000,11,1,0,1729992600000)",
      "(6,3,35000,12,2,0,1729980000000)",  // 27 October 00:00 local (summer time)
      "(6,4,36000,12,2,0,1729979999500)",  // the 26th's last half second
      "(6,5,37000,13,3,NULL,1730070000000)",  // 28 October 00:00 local (winter time)
  });
  const std::vector<PeriodCase> nights = {
      {"30.3.2024", "1.4.2024", "", "", true},
      {"31.3.2024", "1.4.2024", "", "", true},
      {"30.3.2024", "31.3.2024", "", "02:30", true},  // a time the night skips
      {"31.3.2024", "31.3.2024", "01:59", "03:00", false},
      {"26.10.2024", "28.10.2024", "", "", true},
      {"27.10.2024", "28.10.2024", "", "00:00", true},
      {"26.10.2024", "27.10.2024", "23:59", "02:30", false},  // a time the night has twice
      {"25.10.2024", "27.10.2024", "12:00", "02:59", true},
      {"1.3.2024", "1.11.2024", "", "", true},
  };
  c.check(history.expectSameRowsAsTheScan("clock changes", nights) > 10, "the periods hold laps");
  c.check(history.totalsFromLaps() == history.totals(), "the totals are those of the laps");
  c.check(!::testing::Test::HasFailure(), "every expectation held");
  db.reset();
  provider.reset();
  return c.failures();
}

TEST(TKartDayTotalsZone, ClockChangeNightsGiveTheRowsOfTheScan) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone data";
  ZZ_EXPECT_IN_FRESH_PROCESS(clockChangeNights());
}

// Laps written by a connection in UTC while the server runs in Berlin
// summer time (+02:00): the small hours of 10 July are 9 July in UTC.
// Unix milliseconds of the local moments.
constexpr const char* kUtcWriterLaps[] = {
    "(7,1,30000,11,1,0,1720564200000)",    // 10 July 00:30 local
    "(7,2,31000,11,1,0,1720568700000)",    // 10 July 01:45 local
    "(7,1,32000,12,2,1,1720570500000)",    // 10 July 02:15 local, the same day in UTC
    "(7,3,33000,11,1,NULL,1720561800000)",  // 9 July 23:50 local
};

// The laps as the provider's own connection sees them, per local day.
const Rows kUtcWriterDays = {{"1", "2024-07-09", "33000", "0", "0", "0", "1"},
                             {"1", "2024-07-10", "61000", "2", "0", "2", "2"},
                             {"2", "2024-07-10", "32000", "0", "1", "1", "1"}};

// A connection to the provider's database whose session runs in UTC, as an
// outside tool or a server set to UTC would.
std::unique_ptr<TDbConnection> utcConnection(test::ChildChecks& c) {
  std::string error;
  std::unique_ptr<TDbConnection> db = TDbConnection::openEmbedded(&error);
  if (!c.check(db && db->execute("USE Veduzod_InnoDB") == 0 && db->execute("SET names 'cp1251'") == 0 &&
                   db->execute(TDbConnection::kSessionModeStatement) == 0 &&
                   db->execute("SET time_zone='+00:00'") == 0,
               "UTC connection: " + error)) {
    return nullptr;
  }
  return db;
}

int utcWriter() {
  test::ChildChecks c;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  test::TempDir home;
  test::ProviderEvents events;
  std::unique_ptr<TDatabaseProvider> provider = test::startProvider(&events, "s3cret", home.path());
  if (!c.check(provider->status() == 0, "started: " + provider->failureReason())) return c.failures();
  std::string error;
  std::unique_ptr<TDbConnection> db = TDbConnection::openEmbedded(&error);
  if (!c.check(db && db->execute("USE Veduzod_InnoDB") == 0 && db->execute("SET names 'cp1251'") == 0 &&
                   db->execute(TDbConnection::kSessionModeStatement) == 0,
               "test connection: " + error)) {
    return c.failures();
  }
  std::unique_ptr<TDbConnection> utc = utcConnection(c);
  if (!utc) return c.failures();
  c.check(test::queryRows(*utc, "SELECT DATE(FROM_UNIXTIME(1720564200))") == Rows({{"2024-07-09"}}),
          "the writer's own zone puts 00:30 local on the day before");
  // The statistics list karts of the register.
  test::execOk(*db, "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES (1,'Sodi',11,7),(2,'Rotax',12,3)");
  History history(*db, provider);
  History utcHistory(*utc, provider);
  utcHistory.insertLaps(std::vector<std::string>(std::begin(kUtcWriterLaps), std::end(kUtcWriterLaps)));
  c.check(history.totals() == kUtcWriterDays, "inserted in UTC, filed on the local day");
  c.check(history.totalsFromLaps() == history.totals(), "the totals are those of the laps");
  // Moved and taken away by the same writer.
  test::execOk(*utc, "UPDATE laps SET hit_timestamp=1720649400000 WHERE session_id=7 AND lap_n=2 AND kart_id=1");
  test::execOk(*utc, "DELETE FROM laps WHERE session_id=7 AND kart_id=2");
  c.check(history.totals() == Rows({{"1", "2024-07-09", "33000", "0", "0", "0", "1"},
                                    {"1", "2024-07-10", "30000", "1", "0", "1", "1"},
                                    {"1", "2024-07-11", "31000", "1", "0", "1", "1"}}),
          "updated and deleted in UTC, still the local days");
  c.check(history.totalsFromLaps() == history.totals(), "still those of the laps");
  const std::vector<PeriodCase> around = {
      {"9.7.2024", "10.7.2024", "", "00:45", true},  // the 9th whole, the 10th's first laps
      {"10.7.2024", "11.7.2024", "", "", true},
      {"9.7.2024", "12.7.2024", "", "", true},
      {"9.7.2024", "11.7.2024", "12:00", "12:00", true},
  };
  const size_t rows = history.expectSameRowsAsTheScan("a UTC writer", around);
  c.check(rows == around.size(), "each period holds kart 1's laps: " + std::to_string(rows) + " rows");
  c.check(!::testing::Test::HasFailure(), "every expectation held");
  utc.reset();
  db.reset();
  provider.reset();
  return c.failures();
}

TEST(TKartDayTotalsZone, AWriterInUtcFilesItsLapsOnTheProgramsLocalDay) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone data";
  ZZ_EXPECT_IN_FRESH_PROCESS(utcWriter());
}

// The triggers as version 1 built them: the day in the writing connection's
// zone.
void buildOldTotals(TDbConnection& db) {
  ASSERT_EQ(0, TKartDayTotals::dropTriggers(db));
  const std::string part =
      "IF NEW.kart_id<>-1 AND NEW.lap_time<10000000 AND FROM_UNIXTIME(NEW.hit_timestamp/1000) IS NOT NULL THEN "
      "INSERT INTO kart_days (kart_id,day,lap_ms,in_sessions,in_null,flagged,laps) VALUES (NEW.kart_id,"
      "DATE(FROM_UNIXTIME(NEW.hit_timestamp/1000)),NEW.lap_time,IFNULL(NEW.null_session=0,0),"
      "IFNULL(NEW.null_session<>0,0),(NEW.null_session IS NOT NULL),1) ON DUPLICATE KEY UPDATE "
      "lap_ms=lap_ms+VALUES(lap_ms),in_sessions=in_sessions+VALUES(in_sessions),in_null=in_null+VALUES(in_null),"
      "flagged=flagged+VALUES(flagged),laps=laps+VALUES(laps); END IF;";
  test::execOk(db, "CREATE TRIGGER kart_days_add AFTER INSERT ON laps FOR EACH ROW BEGIN " + part + " END");
  test::execOk(db, "CREATE TRIGGER kart_days_change AFTER UPDATE ON laps FOR EACH ROW BEGIN END");
  test::execOk(db, "CREATE TRIGGER kart_days_remove AFTER DELETE ON laps FOR EACH ROW BEGIN END");
  const std::optional<std::string> stamp = TKartDayTotals::stamp(db);
  ASSERT_TRUE(stamp.has_value());
  test::execOk(db, "ALTER TABLE kart_days COMMENT=" + sqlQuote("kart_days 1" + stamp->substr(stamp->find(';'))));
  test::execOk(db, "DELETE FROM kart_days");
}

int oldTotalsRebuiltOnce() {
  test::ChildChecks c;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  test::TempDir home;
  test::ProviderEvents events;
  std::unique_ptr<TDatabaseProvider> provider = test::startProvider(&events, "s3cret", home.path());
  if (!c.check(provider->status() == 0, "started: " + provider->failureReason())) return c.failures();
  std::string error;
  std::unique_ptr<TDbConnection> db = TDbConnection::openEmbedded(&error);
  if (!c.check(db && db->execute("USE Veduzod_InnoDB") == 0 && db->execute("SET names 'cp1251'") == 0 &&
                   db->execute(TDbConnection::kSessionModeStatement) == 0,
               "test connection: " + error)) {
    return c.failures();
  }
  // The server outlives the provider's restarts, as it does for the program.
  std::shared_ptr<TEmbeddedServer> server = TEmbeddedServer::acquire(home.path() + "/DB", &error);
  if (!c.check(server != nullptr, "the running server: " + error)) return c.failures();
  std::unique_ptr<TDbConnection> utc = utcConnection(c);
  if (!utc) return c.failures();
  buildOldTotals(*db);
  History history(*db, provider);
  History(*utc, provider).insertLaps(std::vector<std::string>(std::begin(kUtcWriterLaps), std::end(kUtcWriterLaps)));
  c.check(test::queryRows(*db, "SELECT day,SUM(laps) FROM kart_days GROUP BY day ORDER BY day") ==
              Rows({{"2024-07-09", "3"}, {"2024-07-10", "1"}}),
          "the old triggers filed the small hours on the day before");
  auto triggersFollowTheZone = [&] {
    return test::queryRows(*db, "SELECT COUNT(*) FROM information_schema.triggers WHERE TRIGGER_SCHEMA=DATABASE() "
                                "AND EVENT_OBJECT_TABLE='laps' AND ACTION_STATEMENT LIKE '%CONVERT_TZ%'") ==
           Rows({{"3"}});
  };
  c.check(!triggersFollowTheZone(), "the old triggers");

  provider.reset();
  provider = test::startProvider(&events, "s3cret", home.path());
  if (!c.check(provider->status() == 0, "restarted: " + provider->failureReason())) return c.failures();
  c.check(history.totals() == kUtcWriterDays, "rebuilt at the start: every lap on its local day");
  c.check(triggersFollowTheZone(), "new triggers");
  // Found right at the next start, the rows stay as they are (a mark no
  // rebuild would keep shows it).
  test::execOk(*db, "UPDATE kart_days SET laps=laps+5 WHERE day='2024-07-09'");
  const Rows marked = history.totals();
  provider.reset();
  provider = test::startProvider(&events, "s3cret", home.path());
  if (!c.check(provider->status() == 0, "started again: " + provider->failureReason())) return c.failures();
  c.check(history.totals() == marked, "rebuilt once only");
  c.check(!::testing::Test::HasFailure(), "every expectation held");
  utc.reset();
  db.reset();
  provider.reset();
  server.reset();
  return c.failures();
}

TEST(TKartDayTotalsZone, TotalsAnEarlierVersionFiledInTheWritersZoneAreRebuiltOnce) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone data";
  ZZ_EXPECT_IN_FRESH_PROCESS(oldTotalsRebuiltOnce());
}

// The same history on the external server the test scripts start (skipped
// without one): its triggers are created by the program's own account.
class TKartDayTotalsExternalTest : public ::testing::Test {
 protected:
  static constexpr const char* kDatabase = "zz_days_ext";
  static constexpr const char* kUser = "zz_days";
  static constexpr const char* kPassword = "Kart-Days-5";

  void SetUp() override {
    const char* socket = std::getenv("ZZ_EXTERNAL_DB_SOCKET");
    if (socket == nullptr || *socket == 0 || std::getenv("ZZ_EXTERNAL_DB_PORT") == nullptr) {
      GTEST_SKIP() << "no external MariaDB (ZZ_EXTERNAL_DB_SOCKET/PORT unset); tools/test.sh starts one";
    }
    socket_ = socket;
    test::StorageTestServer::reset();
    root().createDatabase(kDatabase, kUser, kPassword);
    test::writeFile(test::StorageTestServer::home() + "/db.ini", std::string("HOST:127.0.0.1\nUSER:") + kUser +
                                                                     "\nPASSWORD:" + kPassword +
                                                                     "\nDATABASE:" + kDatabase + "\n");
    provider_ = test::startProvider(&events_, "ext-pass");
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
    ASSERT_TRUE(provider_->settings().external());
    std::string error;
    db_ = TDbConnection::open(provider_->settings(), &error);
    ASSERT_TRUE(db_ != nullptr) << error;
    ASSERT_EQ(0, db_->execute(TDbConnection::kSessionModeStatement));
    ASSERT_EQ(0, db_->execute("SET names 'cp1251'"));
  }

  void TearDown() override {
    db_.reset();
    provider_.reset();
    if (!socket_.empty()) rootSql(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
    std::error_code ec;
    std::filesystem::remove(test::StorageTestServer::home() + "/db.ini", ec);
  }

  test::ExternalServerRoot root() const { return test::ExternalServerRoot(socket_); }
  void rootSql(const std::string& sql) const { root().sql(sql); }

  std::string socket_;
  test::ProviderEvents events_;
  std::unique_ptr<TDatabaseProvider> provider_;
  std::unique_ptr<TDbConnection> db_;
};

TEST_F(TKartDayTotalsExternalTest, KeptByEveryChangeOfTheLapsAndGiveTheRowsOfTheScan) {
  History history(*db_, provider_);
  EXPECT_EQ("3", history.value("SELECT COUNT(*) FROM information_schema.triggers WHERE TRIGGER_SCHEMA=DATABASE() "
                               "AND EVENT_OBJECT_TABLE='laps'"));
  history.build();
  EXPECT_EQ(history.totalsFromLaps(), history.totals());
  EXPECT_GT(history.expectSameRowsAsTheScan("as inserted"), 20u);
  history.changeEveryWay();
  EXPECT_EQ(history.totalsFromLaps(), history.totals());
  EXPECT_GT(history.expectSameRowsAsTheScan("after the changes"), 15u);
}

}  // namespace
}  // namespace zz
