#include "storage/TReloadTopTodayTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StorageTestServer.h"
#include "common/Cp1251.h"
#include "common/Messages.h"
#include "platform/TRecordingMessageTarget.h"
#include "storage/SqlQuote.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace zz {
namespace {

using test::execOk;
using test::queryRows;
using test::StorageTestServer;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kFastPoll = std::chrono::milliseconds(5);
constexpr int32_t kSessionMinLapMs = 2000;

// Karts of the register used by most tests (id, number, model, transponder).
constexpr int32_t kSodi7 = 1;
constexpr int32_t kSodi9 = 2;
constexpr int32_t kBirel12 = 3;
constexpr int32_t kTrSodi7 = 101;
constexpr int32_t kTrSodi9 = 102;
constexpr int32_t kTrBirel12 = 103;
constexpr int32_t kNoKart = -1;

// When a lap was driven: today at noon, or yesterday at noon (local time,
// as the server reads it), so no test depends on the hour it runs at.
enum class Day { kToday, kYesterday };

std::string noonMs(Day day) {
  const char* date = day == Day::kToday ? "CURDATE()" : "CURDATE() - INTERVAL 1 DAY";
  return std::string("UNIX_TIMESTAMP(CONCAT(") + date + ",' 12:00:00'))*1000";
}

struct Lap {
  int32_t sessionId;
  int32_t transponderId;
  int32_t kartId;
  int32_t lapMs;
  std::string pilot = "";  // UTF-8
  Day day = Day::kToday;
  int32_t valid = 1;
  int32_t nullSession = 0;
};

class ReloadTopTodayTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageTestServer::reset();
    provider = test::startProvider(&events);
    ASSERT_EQ(0, provider->status()) << provider->failureReason();
    exec("INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES "
         "(1,'Sodi',101,7),(2,'Sodi',102,9),(3,'Birel',103,12)");
  }

  void TearDown() override {
    task.reset();  // before the provider: it uses the same database
    provider.reset();
  }

  static void exec(const std::string& sql) {
    execOk(StorageTestServer::sql(), "USE Veduzod_InnoDB");
    execOk(StorageTestServer::sql(), sql);
  }

  static std::string scalar(const std::string& sql) {
    execOk(StorageTestServer::sql(), "USE Veduzod_InnoDB");
    const test::Rows rows = queryRows(StorageTestServer::sql(), sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }

  // Inserts laps in one statement (hit timestamps 1 ms apart keep them
  // distinct rows).
  static void addLaps(const std::vector<Lap>& laps) {
    std::string sql =
        "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,"
        "hit_timestamp,valid,null_session) VALUES ";
    for (size_t i = 0; i < laps.size(); ++i) {
      const Lap& lap = laps[i];
      if (i > 0) sql += ",";
      sql += "(" + std::to_string(lap.sessionId) + ",1," + std::to_string(lap.lapMs) + "," +
             std::to_string(lap.transponderId) + "," + std::to_string(lap.kartId) + "," +
             sqlQuote(toCp1251(lap.pilot)) + "," + noonMs(lap.day) + "+" + std::to_string(i) + "," +
             std::to_string(lap.valid) + "," + std::to_string(lap.nullSession) + ")";
    }
    exec(sql);
  }

  void startTask() {
    task = std::make_unique<TReloadTopTodayTask>(provider->settings(), &window, kFastPoll);
    task->start();
  }

  size_t changes() const { return window.messages(kMsgBestOfDayChanged).size(); }

  bool waitForChanges(size_t count) {
    return window.waitFor(
        [count](const std::vector<TRecordingMessageTarget::Message>& messages) {
          return std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                   return m.message == kMsgBestOfDayChanged;
                 }) >= static_cast<long>(count);
        },
        kDeadline);
  }

  // Asks for a rebuild and waits for its message.
  void reload(const std::string& since = "2000-01-01", int32_t decimals = 2) {
    const size_t before = changes();
    task->requestReload(since, decimals);
    ASSERT_TRUE(waitForChanges(before + 1)) << "no message after the rebuild";
  }

  // The day rows as "kart number|model|lap ms|pilot", in table order.
  std::vector<std::string> dayRows() {
    std::vector<std::string> rows;
    const int32_t n = task->count();
    for (int32_t row = 0; row < n; ++row) {
      rows.push_back(task->cell(row, TReloadTopTodayTask::kColumnKartNumber) + "|" +
                     task->cell(row, TReloadTopTodayTask::kColumnKartName) + "|" +
                     std::to_string(task->lapTime(row)) + "|" + task->pilot(row));
    }
    return rows;
  }

  std::string record() {
    const int32_t row = TReloadTopTodayTask::kRecordRow;
    return task->cell(row, TReloadTopTodayTask::kColumnKartNumber) + "|" +
           task->cell(row, TReloadTopTodayTask::kColumnKartName) + "|" + std::to_string(task->lapTime(row)) +
           "|" + task->pilot(row);
  }

  // A session of the day that ran on the track: karts of the register,
  // started at today's noon, with the given laps per transponder.
  std::unique_ptr<TSession> drive(int32_t sessionId, const std::vector<std::pair<int32_t, std::vector<int32_t>>>& laps,
                                  std::vector<std::string> pilots = {}) {
    const int64_t noon = std::stoll(scalar("SELECT UNIX_TIMESTAMP(CONCAT(CURDATE(),' 12:00:00'))"));
    auto session = std::make_unique<TSession>(nullptr, &karts, kSessionMinLapMs, 0, nullptr, 2, pilots,
                                              kNoLapLimit, kNoTimeLimit, 1, &sessionLock, nullptr,
                                              [noon] { return noon; });
    session->setSessionId(sessionId);
    for (const auto& [transponder, lapTimes] : laps) {
      uint64_t at = static_cast<uint64_t>(noon) * 1000 + 1000;
      EXPECT_EQ(0, session->processHit(transponder, at, 0));
      for (int32_t lap : lapTimes) {
        at += static_cast<uint64_t>(lap);
        EXPECT_EQ(0, session->processHit(transponder, at, 0));
      }
    }
    return session;
  }

  test::ProviderEvents events;
  std::unique_ptr<TDatabaseProvider> provider;
  TRecordingMessageTarget window;
  std::unique_ptr<TReloadTopTodayTask> task;
  test::FakeKarts karts;
  std::recursive_mutex sessionLock;

  void registerKarts() {
    karts.add(kSodi7, 7, "Sodi", kTrSodi7);
    karts.add(kSodi9, 9, "Sodi", kTrSodi9);
    karts.add(kBirel12, 12, "Birel", kTrBirel12);
  }
};

// --- the rebuild from the database --------------------------------------------

TEST_F(ReloadTopTodayTaskTest, LapsNotLongerThanThreeSecondsAreLeftOutByDefault) {
  addLaps({{1, kTrSodi7, kSodi7, 2900}, {2, kTrSodi9, kSodi9, 3000}, {3, kTrBirel12, kBirel12, 3001},
           {4, kTrSodi7, kSodi7, 2500, "", Day::kYesterday}});
  startTask();
  reload();
  EXPECT_EQ(3000, task->minLapTime());
  EXPECT_EQ(std::vector<std::string>({"12|Birel|3001|"}), dayRows());
  EXPECT_EQ("12|Birel|3001|", record()) << "the record ignores short laps too";
}

TEST_F(ReloadTopTodayTaskTest, LapTimeGapPreferenceIsReadWhenTheTaskStarts) {
  ASSERT_EQ(0, provider->setPreference("lap_time_gap", "20000"));
  addLaps({{1, kTrSodi7, kSodi7, 19000}, {2, kTrSodi9, kSodi9, 20000}, {3, kTrBirel12, kBirel12, 20001}});
  startTask();
  reload();
  EXPECT_EQ(20000, task->minLapTime());
  EXPECT_EQ(std::vector<std::string>({"12|Birel|20001|"}), dayRows());

  // A later change counts only from the next start.
  ASSERT_EQ(0, provider->setPreference("lap_time_gap", "1000"));
  reload();
  EXPECT_EQ(1u, dayRows().size());
}

TEST_F(ReloadTopTodayTaskTest, EachSessionAndTransponderGivesOneRowWithItsBestLap) {
  addLaps({{1, kTrSodi7, kSodi7, 41000, "Анна"},
           {1, kTrSodi7, kSodi7, 40000, "Анна"},
           {2, kTrSodi7, kSodi7, 39500, "Борис"},
           {2, kTrBirel12, kBirel12, 45000, "Вера"}});
  startTask();
  reload();
  EXPECT_EQ(std::vector<std::string>({"12|Birel|45000|Вера", "7|Sodi|39500|Борис", "7|Sodi|40000|Анна"}),
            dayRows());
  EXPECT_EQ("7|Sodi|39500|Борис", record());
  EXPECT_EQ("39.50", task->cell(TReloadTopTodayTask::kRecordRow, TReloadTopTodayTask::kColumnLapTime));
  EXPECT_EQ(7, task->kartNumber(1));
}

TEST_F(ReloadTopTodayTaskTest, TransponderWithoutAKartShowsItsNumber) {
  addLaps({{1, 123, kNoKart, 42000}});
  startTask();
  reload();
  EXPECT_EQ(std::vector<std::string>({"TR00123||42000|"}), dayRows());
  EXPECT_EQ(0, task->kartNumber(0)) << "not a number";
}

// Two transponders in no kart in one heat: the best of the day names each
// as the kart lists name it, whether the row was read or merged.
TEST_F(ReloadTopTodayTaskTest, UnknownTranspondersShowAsTheKartListsShowThem) {
  addLaps({{76, 123, kNoKart, 42000}, {76, 45678, kNoKart, 43000}});
  startTask();
  reload();
  EXPECT_EQ(std::vector<std::string>({"TR00123||42000|", "TR45678||43000|"}), dayRows());

  auto session = drive(77, {{124, {41000}}, {45679, {41500}}});
  task->merge(*session);
  std::vector<std::string> expected = {"TR00124||41000|", "TR45679||41500|", "TR00123||42000|",
                                       "TR45678||43000|"};
  EXPECT_EQ(expected, dayRows());
  std::lock_guard<TSession> held(*session);
  for (int32_t i = 0; i < session->participantCount(); ++i) {
    const TParticipant* p = session->participantAt(i, 0);
    const std::string row = p->displayName() + "||" + std::to_string(p->bestLap()) + "|";
    EXPECT_NE(std::find(expected.begin(), expected.end(), row), expected.end()) << row;
  }
}

TEST_F(ReloadTopTodayTaskTest, InvalidLapsAndNullSessionsNeverCount) {
  Lap invalidToday{1, kTrSodi7, kSodi7, 30000};
  invalidToday.valid = 0;
  Lap nullSessionToday{2, kTrSodi9, kSodi9, 31000};
  nullSessionToday.nullSession = 1;
  Lap invalidYesterday{3, kTrBirel12, kBirel12, 20000, "", Day::kYesterday};
  invalidYesterday.valid = 0;
  Lap nullSessionYesterday{4, kTrBirel12, kBirel12, 21000, "", Day::kYesterday};
  nullSessionYesterday.nullSession = 1;
  addLaps({invalidToday, nullSessionToday, invalidYesterday, nullSessionYesterday,
           {5, kTrSodi7, kSodi7, 35000}, {6, kTrBirel12, kBirel12, 36000, "", Day::kYesterday}});
  startTask();
  reload();
  EXPECT_EQ(std::vector<std::string>({"7|Sodi|35000|"}), dayRows());
  EXPECT_EQ("7|Sodi|35000|", record());
}

TEST_F(ReloadTopTodayTaskTest, RecordIsTheFastestLapSinceTheDateWithItsDay) {
  addLaps({{1, kTrSodi7, kSodi7, 40000}, {2, kTrBirel12, kBirel12, 38000, "Олег", Day::kYesterday}});
  startTask();
  reload();
  EXPECT_EQ(std::vector<std::string>({"7|Sodi|40000|"}), dayRows()) << "yesterday is not of the day";
  EXPECT_EQ("12|Birel|38000|Олег", record());
  EXPECT_EQ(scalar("SELECT DATE_FORMAT(CURDATE() - INTERVAL 1 DAY,'%d.%m.%y')"), task->recordDate());

  // From today on, yesterday's lap no longer counts.
  reload(scalar("SELECT CURDATE()"));
  EXPECT_EQ("7|Sodi|40000|", record());
  EXPECT_EQ(scalar("SELECT DATE_FORMAT(CURDATE(),'%d.%m.%y')"), task->recordDate());
}

TEST_F(ReloadTopTodayTaskTest, DateThatIsNotADateMeansSinceEverAndReachesNoStatement) {
  addLaps({{1, kTrSodi7, kSodi7, 40000}, {2, kTrBirel12, kBirel12, 38000, "", Day::kYesterday}});
  startTask();
  for (const std::string since : {"2999-01-01' OR '1'='1", "tomorrow", "", "2015-1-1"}) {
    SCOPED_TRACE(since);
    reload(since);
    EXPECT_EQ("12|Birel|38000|", record());
  }
}

TEST_F(ReloadTopTodayTaskTest, DayRowsAreOrderedByModelInCodePointOrderThenTime) {
  exec("INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES "
       "(4," + sqlQuote(toCp1251("ёж")) + ",104,4),(5," + sqlQuote(toCp1251("як")) + ",105,5)");
  // In cp1251 "ё" (0xB8) sorts before "я" (0xFF); by code point it is after.
  addLaps({{1, 104, 4, 30500}, {1, 105, 5, 30400}, {2, kTrSodi7, kSodi7, 31000},
           {2, kTrSodi9, kSodi9, 30900}, {3, kTrBirel12, kBirel12, 50000}});
  startTask();
  reload();
  EXPECT_EQ(std::vector<std::string>({"12|Birel|50000|", "9|Sodi|30900|", "7|Sodi|31000|", "5|як|30400|",
                                      "4|ёж|30500|"}),
            dayRows());
  EXPECT_EQ("5|як|30400|", record());
}

TEST_F(ReloadTopTodayTaskTest, PlaceIsTheRankByLapTimeWhateverTheModelOrder) {
  registerKarts();
  addLaps({{1, kTrBirel12, kBirel12, 45000}, {2, kTrSodi7, kSodi7, 39500}, {1, kTrSodi7, kSodi7, 40000},
           {2, kTrSodi9, kSodi9, 40000}});
  startTask();
  reload();
  auto places = [this] {
    std::vector<std::string> rows;
    for (int32_t row = 0; row < task->count(); ++row) {
      rows.push_back(task->cell(row, TReloadTopTodayTask::kColumnKartName) + "|" +
                     std::to_string(task->lapTime(row)) + "|" +
                     task->cell(row, TReloadTopTodayTask::kColumnPlace));
    }
    return rows;
  };
  // Equal laps share a place; the next one counts both.
  EXPECT_EQ(std::vector<std::string>({"Birel|45000|4", "Sodi|39500|1", "Sodi|40000|2", "Sodi|40000|2"}), places());
  EXPECT_EQ("", task->cell(TReloadTopTodayTask::kRecordRow, TReloadTopTodayTask::kColumnPlace));

  task->merge(*drive(77, {{kTrBirel12, {39000}}}));
  EXPECT_EQ(std::vector<std::string>({"Birel|39000|1", "Birel|45000|5", "Sodi|39500|2", "Sodi|40000|3",
                                      "Sodi|40000|3"}),
            places());
}

TEST_F(ReloadTopTodayTaskTest, LapTextFollowsTheRequestedPrecision) {
  addLaps({{1, kTrSodi7, kSodi7, 61234}});
  startTask();
  reload("2000-01-01", 3);
  EXPECT_EQ("1:01.234", task->cell(0, TReloadTopTodayTask::kColumnLapTime));
  reload("2000-01-01", 2);
  EXPECT_EQ("1:01.23", task->cell(0, TReloadTopTodayTask::kColumnLapTime));
}

TEST_F(ReloadTopTodayTaskTest, ReadsOutOfRangeGiveEmptyValues) {
  startTask();
  EXPECT_EQ(0, task->count()) << "empty before the first rebuild";
  EXPECT_EQ("", task->cell(TReloadTopTodayTask::kRecordRow, TReloadTopTodayTask::kColumnPilot));
  addLaps({{1, kTrSodi7, kSodi7, 40000, "Анна"}});
  reload();
  ASSERT_EQ(1, task->count());
  for (const auto& [row, column] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {-2, 0}, {0, 5}, {0, -1}}) {
    EXPECT_EQ("", task->cell(row, column)) << row << "," << column;
  }
  EXPECT_EQ(0, task->lapTime(1));
  EXPECT_EQ(0, task->kartNumber(-2));
}

TEST_F(ReloadTopTodayTaskTest, SixHundredFastestRowsAreRead) {
  std::vector<Lap> laps;
  for (int32_t i = 0; i < 650; ++i) laps.push_back({i + 1, kTrSodi7, kSodi7, 30000 + i});
  addLaps(laps);
  startTask();
  reload();
  const std::vector<TTopTodayItem> items = task->items();
  ASSERT_EQ(601u, items.size());
  EXPECT_EQ(30000, items.front().lapTime);
  EXPECT_EQ(30599, items[599].lapTime);
}

// --- merges of finished sessions ------------------------------------------------

TEST_F(ReloadTopTodayTaskTest, SessionBeatingTheRecordReplacesItAtOnce) {
  registerKarts();
  addLaps({{1, kTrSodi7, kSodi7, 40000, "Анна"}});
  startTask();
  reload();
  // Nothing of this session is in the database: only the merge can show it.
  auto session = drive(77, {{kTrBirel12, {36000, 35000}}, {kTrSodi9, {39000}}}, {"0;3;-1:Олег"});
  const size_t before = changes();
  task->merge(*session);
  EXPECT_EQ(before + 1, changes()) << "posted by the merge itself";
  EXPECT_EQ("12|Birel|35000|Олег", record());
  EXPECT_EQ("35.00", task->cell(TReloadTopTodayTask::kRecordRow, TReloadTopTodayTask::kColumnLapTime));
  EXPECT_EQ(scalar("SELECT DATE_FORMAT(CURDATE(),'%d.%m.%y')"), task->recordDate());
  EXPECT_EQ(std::vector<std::string>({"12|Birel|35000|Олег", "9|Sodi|39000|", "7|Sodi|40000|Анна"}), dayRows());
}

TEST_F(ReloadTopTodayTaskTest, SessionSlowerThanTheRecordLeavesIt) {
  registerKarts();
  addLaps({{1, kTrSodi7, kSodi7, 30000, "", Day::kYesterday}, {2, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  task->merge(*drive(77, {{kTrBirel12, {35000}}}));
  EXPECT_EQ("7|Sodi|30000|", record());
  EXPECT_EQ(scalar("SELECT DATE_FORMAT(CURDATE() - INTERVAL 1 DAY,'%d.%m.%y')"), task->recordDate());
}

TEST_F(ReloadTopTodayTaskTest, SessionMergedTwiceOverwritesItsOwnRows) {
  registerKarts();
  addLaps({{1, kTrSodi7, kSodi7, 30000, "", Day::kYesterday}, {2, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  auto session = drive(77, {{kTrSodi9, {42000}}, {kTrBirel12, {45000}}});
  task->merge(*session);
  // The driver's name is edited and the kart drives on: merged again.
  session->setPilotName(0, "Ира");
  EXPECT_EQ(0, session->processHit(kTrSodi9, session->participantAt(0, 0)->lastHitMs() + 41000, 0));
  task->merge(*session);
  EXPECT_EQ(std::vector<std::string>({"12|Birel|45000|", "7|Sodi|40000|", "9|Sodi|41000|Ира"}), dayRows());
}

TEST_F(ReloadTopTodayTaskTest, SessionReadByARebuildIsReplacedByItsMerge) {
  registerKarts();
  // The running session 77 stored its laps, then the table was rebuilt
  // (the operator changed something in the log) before it finished.
  addLaps({{77, kTrSodi9, kSodi9, 42000}, {77, 123, kNoKart, 43000}, {5, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  ASSERT_EQ(3, task->count());
  task->merge(*drive(77, {{kTrSodi9, {42000, 41000}}, {123, {43000}}}));
  EXPECT_EQ(std::vector<std::string>({"TR00123||43000|", "7|Sodi|40000|", "9|Sodi|41000|"}), dayRows());
}

TEST_F(ReloadTopTodayTaskTest, MergeCountsOnlyLapsLongerThanTheMinimum) {
  registerKarts();
  addLaps({{1, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  // 2.5 s passes the session's own minimum but not the table's.
  task->merge(*drive(77, {{kTrSodi9, {2500, 39000}}, {kTrBirel12, {2600}}}));
  EXPECT_EQ("9|Sodi|39000|", record());
  EXPECT_EQ(std::vector<std::string>({"9|Sodi|39000|", "7|Sodi|40000|"}), dayRows());
}

TEST_F(ReloadTopTodayTaskTest, ResetEmptiesTheTableUntilTheNextRebuild) {
  addLaps({{1, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  const size_t before = changes();
  task->reset();
  EXPECT_EQ(before + 1, changes());
  EXPECT_EQ(0, task->count());
  EXPECT_EQ("", task->cell(TReloadTopTodayTask::kRecordRow, TReloadTopTodayTask::kColumnKartNumber));

  reload();
  EXPECT_EQ(std::vector<std::string>({"7|Sodi|40000|"}), dayRows()) << "the laps stay in the database";
}

TEST_F(ReloadTopTodayTaskTest, SevenHundredRowsAfterAMergeKeepTheFirstSixHundredInOrder) {
  // 600 rows of the day read back (Sodi and Birel karts), then a session of
  // 100 karts of another model merged in.
  std::vector<Lap> laps;
  std::vector<std::pair<std::string, int32_t>> expected;  // model, lap
  for (int32_t i = 0; i < 600; ++i) {
    const bool sodi = i % 2 == 0;
    const int32_t lapMs = 30000 + 7 * i;
    laps.push_back({i + 1, sodi ? kTrSodi7 : kTrBirel12, sodi ? kSodi7 : kBirel12, lapMs});
    expected.emplace_back(sodi ? "Sodi" : "Birel", lapMs);
  }
  addLaps(laps);
  std::vector<std::pair<int32_t, std::vector<int32_t>>> driven;
  for (int32_t k = 0; k < 100; ++k) {
    // Models "Mini" (between the two) and "Zeta" (after both).
    const bool mini = k % 2 == 0;
    karts.add(100 + k, 100 + k, mini ? "Mini" : "Zeta", 5000 + k);
    driven.push_back({5000 + k, {31000 + 13 * k}});
    expected.emplace_back(mini ? "Mini" : "Zeta", 31000 + 13 * k);
  }
  startTask();
  reload();
  ASSERT_EQ(600, task->count());
  task->merge(*drive(900, driven));

  std::stable_sort(expected.begin(), expected.end());
  expected.resize(600);
  const std::vector<TTopTodayItem> items = task->items();
  ASSERT_EQ(601u, items.size());
  std::vector<std::pair<std::string, int32_t>> kept;
  for (size_t i = 0; i + 1 < items.size(); ++i) kept.emplace_back(items[i].kartName, items[i].lapTime);
  EXPECT_EQ(expected, kept);
  EXPECT_EQ(30000, items.back().lapTime) << "the record stays last";
}

// --- one row per heat and transponder ----------------------------------------------

// What happens to the running heat 77 between the merge of the operator's
// rename and the merge of its finish.
enum class Meanwhile {
  kNothing,                 // it had its id from the start
  kIdAfterTheRename,        // it had none yet when the driver was renamed
  kRebuiltUnderANewNumber,  // a rebuild read its stored laps after kart 9 became 19
};

std::string meanwhileName(const ::testing::TestParamInfo<Meanwhile>& info) {
  constexpr const char* kNames[] = {"IdFromTheStart", "IdAfterTheRename", "RebuiltUnderANewNumber"};
  return kNames[static_cast<int>(info.param)];
}

class RenamedHeatTest : public ReloadTopTodayTaskTest, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(RenamedHeatTest, KeepsOneRowPerTransponderFromTheRenameToTheFinish) {
  registerKarts();
  addLaps({{5, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  auto heat = drive(GetParam() == Meanwhile::kIdAfterTheRename ? -1 : 77, {{kTrSodi9, {42000}}});
  heat->setPilotName(0, "Ира");
  task->merge(*heat);
  if (GetParam() == Meanwhile::kIdAfterTheRename) heat->setSessionId(77);
  if (GetParam() == Meanwhile::kRebuiltUnderANewNumber) {
    addLaps({{77, kTrSodi9, kSodi9, 42000, "Ира"}});
    exec("UPDATE karts SET kart_num=19 WHERE id=2");
    reload();
  }
  ASSERT_EQ(0, heat->processHit(kTrSodi9, heat->participantAt(0, 0)->lastHitMs() + 41000, 0));
  heat->finish();
  task->merge(*heat);
  EXPECT_EQ(std::vector<std::string>({"7|Sodi|40000|", "9|Sodi|41000|Ира"}), dayRows());
}

INSTANTIATE_TEST_SUITE_P(, RenamedHeatTest,
                         ::testing::Values(Meanwhile::kNothing, Meanwhile::kIdAfterTheRename,
                                           Meanwhile::kRebuiltUnderANewNumber),
                         meanwhileName);

// The id of the running heat merged over the earlier heats of its karts, and
// the day table expected after it.
struct RunningHeatCase {
  int32_t runningHeatId;
  std::vector<std::string> expected;
};

class RunningHeatTest : public ReloadTopTodayTaskTest, public ::testing::WithParamInterface<RunningHeatCase> {};

TEST_P(RunningHeatTest, NeverReplacesAnEarlierHeatsFasterRowOfTheSameKart) {
  registerKarts();
  addLaps({{5, kTrSodi7, kSodi7, 30000}});
  startTask();
  reload();
  task->merge(*drive(6, {{kTrSodi9, {31000}}}));
  // A heat merged before it had an id leaves no row a later heat could take.
  task->merge(*drive(-1, {{kTrBirel12, {32000}}}));
  const std::vector<std::string> before = dayRows();

  task->merge(*drive(GetParam().runningHeatId, {{kTrSodi7, {35000}}, {kTrSodi9, {36000}}, {kTrBirel12, {37000}}}));
  const std::vector<std::string> after = dayRows();
  for (const std::string& row : before) {
    EXPECT_NE(after.end(), std::find(after.begin(), after.end(), row)) << row << " was replaced";
  }
  EXPECT_EQ(GetParam().expected, after);
}

INSTANTIATE_TEST_SUITE_P(
    , RunningHeatTest,
    ::testing::Values(
        RunningHeatCase{78, {"12|Birel|37000|", "7|Sodi|30000|", "9|Sodi|31000|", "7|Sodi|35000|", "9|Sodi|36000|"}},
        // Without an id it waits for its next merge: nothing tells its rows apart.
        RunningHeatCase{-1, {"7|Sodi|30000|", "9|Sodi|31000|"}}),
    [](const ::testing::TestParamInfo<RunningHeatCase>& info) {
      return info.param.runningHeatId == -1 ? "WithoutAnId" : "WithItsId";
    });

// --- the first heat on an empty table ------------------------------------------------

enum class EmptyTable {
  kNoLapsStored,   // a fresh database: the rebuild found nothing
  kAfterReset,     // "Сброс"
  kBeforeARebuild  // the start-up rebuild has not run yet
};

std::string emptyTableName(const ::testing::TestParamInfo<EmptyTable>& info) {
  constexpr const char* kNames[] = {"FreshDatabase", "AfterReset", "BeforeTheFirstRebuild"};
  return kNames[static_cast<int>(info.param)];
}

class EmptyTableTest : public ReloadTopTodayTaskTest, public ::testing::WithParamInterface<EmptyTable> {};

TEST_P(EmptyTableTest, IsFilledByTheFirstHeatWithALap) {
  registerKarts();
  if (GetParam() == EmptyTable::kAfterReset) addLaps({{1, kTrSodi7, kSodi7, 38000}});
  startTask();
  if (GetParam() != EmptyTable::kBeforeARebuild) reload();
  if (GetParam() == EmptyTable::kAfterReset) task->reset();
  ASSERT_EQ(0, task->count());
  const size_t before = changes();

  // Only the start crossing: nothing to show yet.
  task->merge(*drive(76, {{kTrSodi7, {}}}));
  EXPECT_TRUE(task->items().empty());
  EXPECT_EQ(before, changes());

  task->merge(*drive(77, {{kTrBirel12, {41000}}, {kTrSodi9, {39000}}}, {"0;2;-1:Ира"}));
  EXPECT_EQ(before + 1, changes());
  EXPECT_EQ(std::vector<std::string>({"12|Birel|41000|", "9|Sodi|39000|Ира"}), dayRows());
  EXPECT_EQ("9|Sodi|39000|Ира", record());
  EXPECT_EQ(scalar("SELECT DATE_FORMAT(CURDATE(),'%d.%m.%y')"), task->recordDate());
}

INSTANTIATE_TEST_SUITE_P(, EmptyTableTest,
                         ::testing::Values(EmptyTable::kNoLapsStored, EmptyTable::kAfterReset,
                                           EmptyTable::kBeforeARebuild),
                         emptyTableName);

// --- a rebuild that takes long ----------------------------------------------------

// The test connection holds the laps table while the task's statement waits.
class HeldLapsTable {
 public:
  HeldLapsTable() {
    execOk(StorageTestServer::sql(), "USE Veduzod_InnoDB");
    execOk(StorageTestServer::sql(), "LOCK TABLES laps WRITE, karts WRITE");
  }
  ~HeldLapsTable() { release(); }
  void release() {
    if (held_) execOk(StorageTestServer::sql(), "UNLOCK TABLES");
    held_ = false;
  }

 private:
  bool held_ = true;
};

// True once another connection waits for the table lock (the rebuild runs).
bool rebuildIsWaiting() {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    const test::Rows waiting = queryRows(
        StorageTestServer::sql(),
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE '%metadata lock%'");
    if (!waiting.empty() && waiting[0][0] != "0") return true;
    std::this_thread::yield();
  }
  return false;
}

TEST_F(ReloadTopTodayTaskTest, TableStaysReadableAndMergesSurviveWhileARebuildRuns) {
  registerKarts();
  addLaps({{1, kTrSodi7, kSodi7, 40000}});
  startTask();
  reload();
  {
    HeldLapsTable held;
    const size_t before = changes();
    task->requestReload("2000-01-01", 2);
    ASSERT_TRUE(rebuildIsWaiting());
    EXPECT_EQ(1, task->count()) << "the old table is still shown";
    task->merge(*drive(77, {{kTrBirel12, {35000}}}));
    EXPECT_EQ("12|Birel|35000|", record()) << "merged into the table shown now";
    held.release();
    ASSERT_TRUE(waitForChanges(before + 2));
  }
  EXPECT_EQ(std::vector<std::string>({"12|Birel|35000|", "7|Sodi|40000|"}), dayRows())
      << "the merge is kept on the rebuilt table";
  EXPECT_EQ("12|Birel|35000|", record());
}

TEST_F(ReloadTopTodayTaskTest, ResetDuringARebuildWins) {
  addLaps({{1, kTrSodi7, kSodi7, 40000}, {2, kTrBirel12, kBirel12, 30000, "", Day::kYesterday}});
  startTask();
  reload();
  ASSERT_EQ("12|Birel|30000|", record());
  size_t afterReset = 0;
  {
    HeldLapsTable held;
    task->requestReload("2000-01-01", 2);
    ASSERT_TRUE(rebuildIsWaiting());
    task->reset();
    afterReset = changes();
  }
  // The held rebuild ends without a table and without a message; only the
  // next one (a record from today on) fills the table.
  task->requestReload(scalar("SELECT CURDATE()"), 2);
  ASSERT_TRUE(waitForChanges(afterReset + 1));
  task->stopAndJoin();
  EXPECT_EQ(afterReset + 1, changes());
  EXPECT_EQ("7|Sodi|40000|", record());
}

// --- through the provider ----------------------------------------------------------

// A provider with a main window runs the task; the operations forward to it.
class ProviderTopTodayTest : public ReloadTopTodayTaskTest {
 protected:
  void SetUp() override {
    ReloadTopTodayTaskTest::SetUp();
    provider.reset();
    TDatabaseProviderOptions options;
    options.basePath = StorageTestServer::home();
    options.adminPassword = "secret";
    provider = std::make_unique<TDatabaseProvider>(&window, std::move(options));
    ASSERT_EQ(0, provider->status()) << provider->failureReason();
  }

  void reloadThroughProvider(const std::string& since = "2000-01-01") {
    const size_t before = changes();
    provider->reloadTopToday(since);
    ASSERT_TRUE(waitForChanges(before + 1)) << "no message after the rebuild";
  }
};

TEST_F(ProviderTopTodayTest, OperationsForwardToTheTask) {
  registerKarts();
  addLaps({{1, kTrSodi7, kSodi7, 40000, "Анна"}, {2, kTrBirel12, kBirel12, 38123, "Олег", Day::kYesterday}});
  provider->setLapFormat(3);
  reloadThroughProvider();
  ASSERT_EQ(1, provider->topTodayCount());
  EXPECT_EQ("7", provider->getTopTodayCell(0, 0));
  EXPECT_EQ("Анна", provider->getTopTodayCell(0, 1));
  EXPECT_EQ("40.000", provider->getTopTodayCell(0, 2)) << "in the provider's lap format";
  EXPECT_EQ("Sodi", provider->getTopTodayCell(0, 3));
  EXPECT_EQ("Олег", provider->getTopTodayPilot(-1));
  EXPECT_EQ(12, provider->getTopTodayKartNumber(-1));
  EXPECT_EQ(38123, provider->getTopTodayLapTime(-1));
  EXPECT_EQ(scalar("SELECT DATE_FORMAT(CURDATE() - INTERVAL 1 DAY,'%d.%m.%y')"), provider->getTopTodayRecordDate());

  auto session = drive(77, {{kTrSodi9, {37000}}});
  const size_t before = changes();
  provider->reloadTopToday("", session.get());
  EXPECT_EQ(before + 1, changes());
  EXPECT_EQ(37000, provider->getTopTodayLapTime(-1));
  EXPECT_EQ("37.000", provider->getTopTodayCell(-1, 2));
}

TEST_F(ProviderTopTodayTest, ResetEmptiesTheTableAndStartsTheDayAtSessionOne) {
  exec("INSERT INTO sessions (start,session_num,karts,totallaps) VALUES (NOW(),5,1,1)");
  provider.reset();
  TDatabaseProviderOptions options;
  options.basePath = StorageTestServer::home();
  options.adminPassword = "secret";
  provider = std::make_unique<TDatabaseProvider>(&window, std::move(options));
  ASSERT_EQ(6, provider->nextSessionNumber());
  addLaps({{1, kTrSodi7, kSodi7, 40000}});
  reloadThroughProvider();
  ASSERT_EQ(1, provider->topTodayCount());

  const size_t before = changes();
  provider->resetTopToday();
  EXPECT_EQ(before + 1, changes());
  EXPECT_EQ(0, provider->topTodayCount());
  EXPECT_EQ(1, provider->nextSessionNumber());
  reloadThroughProvider();
  EXPECT_EQ(1, provider->topTodayCount());
}

TEST_F(ProviderTopTodayTest, LapMarkedInvalidInTheLogLeavesTheTableAfterTheRebuild) {
  addLaps({{1, kTrSodi7, kSodi7, 40000}, {2, kTrBirel12, kBirel12, 45000}});
  reloadThroughProvider();
  ASSERT_EQ(2, provider->topTodayCount());
  ASSERT_EQ(2, provider->loadBestTimesLog("2000-01-01", 1));  // fastest first
  ASSERT_EQ(0, provider->setLapValid(0, 0));
  reloadThroughProvider();
  EXPECT_EQ(std::vector<std::string>({"12|Birel|45000|"}), [this] {
    std::vector<std::string> rows;
    for (int32_t row = 0; row < provider->topTodayCount(); ++row) {
      rows.push_back(provider->getTopTodayCell(row, 0) + "|" + provider->getTopTodayCell(row, 3) + "|" +
                     std::to_string(provider->getTopTodayLapTime(row)) + "|" + provider->getTopTodayPilot(row));
    }
    return rows;
  }());
  EXPECT_EQ(45000, provider->getTopTodayLapTime(-1));
}

TEST_F(ReloadTopTodayTaskTest, ProviderWithoutAMainWindowRunsNoTask) {
  addLaps({{1, kTrSodi7, kSodi7, 40000}});
  provider->reloadTopToday("2000-01-01");
  EXPECT_EQ(0, provider->topTodayCount());
  EXPECT_EQ("", provider->getTopTodayCell(-1, 0));
  EXPECT_EQ(0, provider->getTopTodayLapTime(-1));
  EXPECT_EQ(0, provider->getTopTodayKartNumber(-1));
  EXPECT_TRUE(window.messages().empty());
}

}  // namespace
}  // namespace zz
