// A heat the program did not live to close is rebuilt at the next start from
// the running heat file and the daily passing log, and stored once.
#include "app/THeatRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "storage/TDatabaseProvider.h"
#include "support/TempDir.h"
#include "timing/TRunningHeatFile.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using Rows = std::vector<std::vector<std::string>>;

constexpr uint16_t kPassingStatus = 0x0BB8;  // loop 0, 3.0 V
constexpr int32_t kMinLapMs = 2000;

class HeatRecoveryTest : public ::testing::Test {
 protected:
  HeatRecoveryTest() : startedAt_(std::time(nullptr) / 60 * 60 - 600) { start(); }
  // The program's home as on a fresh PC, its database with three karts, and
  // the processor that writes the daily log.
  void start() {
    AppTestHome::reset();
    TDatabaseProviderOptions options;
    options.basePath = AppTestHome::home();
    options.adminPassword = "secret";
    provider_ = std::make_unique<TDatabaseProvider>(nullptr, std::move(options));
    EXPECT_EQ(0, provider_->status()) << provider_->failureReason();
    for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(0, provider_->addKart("Sodi", 100 + n, n));
    logger_ = std::make_unique<TDataProcessor>(
        nullptr, nullptr, 0, nullptr, [this] { return TDataProcessor::pcTimeAt(now_); }, logFolder());
  }
  ~HeatRecoveryTest() override {
    logger_.reset();
    provider_.reset();
  }

  std::string logFolder() const { return AppTestHome::home() + "/Logs/"; }
  // A passing as the live program logged it: arriving `second`s after the
  // start, stamped by the decoder `ms` after the start.
  void logPassing(int32_t transponder, int64_t second, int64_t ms) {
    now_ = startedAt_ + second;
    const auto record = TDataProcessor::buildRecord(
        TDataProcessor::kTypePassing, static_cast<uint16_t>(transponder),
        static_cast<uint64_t>(startedAt_ * 1000 + ms), kPassingStatus, 0);
    logger_->processRecord(record.data(), record.size());
    logger_->discardReplies();
    ASSERT_EQ(0, logger_->commitJournal());
  }
  // Three karts, four passings each a minute apart: three laps each.
  void logHeat() {
    for (int lap = 0; lap < 4; ++lap) {
      for (int32_t kart = 1; kart <= 3; ++kart) {
        logPassing(100 + kart, lap * 60 + kart, lap * 60000 + kart * 1000);
      }
    }
  }
  TRunningHeat heat(int64_t finishedAt = 0) {
    TRunningHeat h;
    h.sessionId = sessionId_;
    h.sessionNumber = 3;
    h.startedAt = startedAt_;
    h.finishedAt = finishedAt;
    h.minLapMs = kMinLapMs;
    h.lapLimit = kNoLapLimit;
    h.timeLimitSeconds = kNoTimeLimit;
    h.pilots = {"0;" + std::to_string(provider_->findKartByTransponder(101)) + ";-1:Анна"};
    return h;
  }
  THeatRecovery::Result recover(TSessionManager* live = nullptr) {
    return THeatRecovery::run(*provider_, file_, logFolder(), std::chrono::seconds(30), live);
  }
  Rows query(const std::string& sql) { return AppTestHome::query(sql); }

  const int64_t startedAt_;
  int64_t now_ = 0;
  std::unique_ptr<TDatabaseProvider> provider_;
  std::unique_ptr<TDataProcessor> logger_;
  TRunningHeatFile file_{AppTestHome::home() + "/Logs/" + TRunningHeatFile::kFileName};
  int32_t sessionId_ = 0;
};

TEST_F(HeatRecoveryTest, AnInterruptedHeatIsRebuiltWithItsPilotsReplacingWhatWasStoredOnce) {
  sessionId_ = provider_->reserveSessionId();
  // Karts lapping before the heat started belong to another session.
  logPassing(101, -30, -30000);
  logHeat();
  logPassing(102, 185, 182000);  // a resent record: once in the heat
  now_ = startedAt_ + 185;
  // What the live writer stored of it before the crash, and a lap that no
  // longer is one.
  TLapRow early;
  early.sessionId = sessionId_;
  early.lapNumber = 1;
  early.lapTimeMs = 60000;
  early.transponderId = 101;
  provider_->storeLap(early);
  early.lapNumber = 9;
  provider_->storeLap(early);
  ASSERT_EQ(0, file_.write(heat()));

  const THeatRecovery::Result first = recover();
  EXPECT_TRUE(first.recovered);
  EXPECT_TRUE(first.stored);
  EXPECT_EQ(3, first.sessionNumber);
  EXPECT_EQ(9, first.laps);
  EXPECT_FALSE(std::filesystem::exists(file_.path()));
  const std::string id = std::to_string(sessionId_);
  EXPECT_EQ(query("SELECT session_num,totallaps,karts,null_session FROM sessions"),
            (Rows{{"3", "9", "3", "0"}}));
  EXPECT_EQ(query("SELECT id FROM sessions"), (Rows{{id}}));
  EXPECT_EQ(query("SELECT transponder_id,count(*),max(lap_n),min(lap_time),max(lap_time) FROM laps "
                  "WHERE session_id=" + id + " GROUP BY transponder_id ORDER BY transponder_id"),
            (Rows{{"101", "3", "3", "60000", "60000"},
                  {"102", "3", "3", "60000", "60000"},
                  {"103", "3", "3", "60000", "60000"}}));
  EXPECT_EQ(query("SELECT DISTINCT pilot_name FROM laps WHERE transponder_id=101"), (Rows{{"Анна"}}));
  EXPECT_EQ(query("SELECT count(*) FROM syslog WHERE event='Восстановлен прерванный заезд №3'"),
            (Rows{{"1"}}));
  EXPECT_EQ(4, provider_->nextSessionNumber());

  // A second start finds nothing to rebuild: the heat is not stored twice.
  const THeatRecovery::Result second = recover();
  EXPECT_FALSE(second.recovered);
  EXPECT_EQ(query("SELECT count(*) FROM laps"), (Rows{{"9"}}));
  EXPECT_EQ(query("SELECT count(*) FROM sessions"), (Rows{{"1"}}));
  EXPECT_EQ(query("SELECT count(*) FROM syslog WHERE event LIKE 'Восстановлен%'"), (Rows{{"1"}}));
}

TEST_F(HeatRecoveryTest, AfterARecordedFinishEachKartTakesOneFinalPassing) {
  sessionId_ = provider_->reserveSessionId();
  logHeat();  // the last passings arrive at 181-183 s
  // The finish came at 150 s: the 181-183 s passings are the final ones;
  // what follows belongs to no heat.
  logPassing(101, 241, 240000 + 1000);
  ASSERT_EQ(0, file_.write(heat(startedAt_ + 150)));

  const THeatRecovery::Result result = recover();
  EXPECT_TRUE(result.recovered);
  EXPECT_EQ(9, result.laps);
  const std::string id = std::to_string(sessionId_);
  EXPECT_EQ(query("SELECT count(*),max(lap_n) FROM laps WHERE session_id=" + id), (Rows{{"9", "3"}}));
  EXPECT_EQ(query("SELECT duration FROM sessions WHERE id=" + id), (Rows{{"150"}}));
}

TEST_F(HeatRecoveryTest, AClosedHeatWhoseLapsWereLostIsRebuiltUpToItsLastPassingUnderItsOwnId) {
  // Its id was handed out by the run that crashed; nothing of it was stored.
  sessionId_ = provider_->reserveSessionId() + 5;
  logHeat();
  // Closed at the time-out before kart 103's final crossing: that one
  // (183 s) was the next heat's first.
  TRunningHeat closed = heat(startedAt_ + 150);
  closed.lastPassingMs = static_cast<uint64_t>(startedAt_ * 1000 + 182000);
  ASSERT_EQ(0, TRunningHeatFile(file_.closedPath(sessionId_)).write(closed));

  const THeatRecovery::Result result = recover();
  EXPECT_TRUE(result.recovered);
  EXPECT_TRUE(result.stored);
  EXPECT_EQ(8, result.laps);
  EXPECT_TRUE(file_.closedRecords().empty());
  const std::string id = std::to_string(sessionId_);
  EXPECT_EQ(query("SELECT transponder_id,count(*) FROM laps WHERE session_id=" + id +
                  " GROUP BY transponder_id ORDER BY transponder_id"),
            (Rows{{"101", "3"}, {"102", "3"}, {"103", "2"}}));
  EXPECT_GT(provider_->reserveSessionId(), sessionId_) << "the id is never handed out again";
}

TEST_F(HeatRecoveryTest, AHeatOpenAtTheCrashGoesOnAndTakesThePassingsStillToCome) {
  sessionId_ = provider_->reserveSessionId();
  logHeat();
  ASSERT_EQ(0, file_.write(heat()));
  std::recursive_mutex lock;
  TSessionManager live(nullptr, provider_.get(), provider_.get(), kMinLapMs, &lock, nullptr);
  int64_t liveNow = startedAt_ + 400;
  live.setClock([&liveNow] { return liveNow; });

  const THeatRecovery::Result result = recover(&live);
  ASSERT_EQ(1u, result.heats.size());
  EXPECT_TRUE(result.heats[0].goesOn);
  EXPECT_EQ(9, result.heats[0].laps);
  TSession* session = live.currentSession();
  ASSERT_NE(nullptr, session);
  EXPECT_EQ(session, live.displayedSession());
  EXPECT_NE(0, session->isRunning());
  EXPECT_EQ(sessionId_, session->sessionId());
  EXPECT_EQ(startedAt_, session->startTime());
  EXPECT_GE(session->elapsedSeconds(), 400) << "its clock ran on while the program was down";
  EXPECT_TRUE(std::filesystem::exists(file_.path()));

  // The decoder's resends, held while the program was down, and a new lap.
  EXPECT_EQ(0, live.processHit(101, static_cast<uint64_t>(startedAt_ * 1000 + 241000), 0));
  EXPECT_EQ(0, live.processHit(102, static_cast<uint64_t>(startedAt_ * 1000 + 242000), 0));
  EXPECT_EQ(0, live.processHit(101, static_cast<uint64_t>(startedAt_ * 1000 + 300000), 0));
  EXPECT_EQ(12, session->totalLaps());

  live.setRunningHeatFile(&file_);
  liveNow += 10;
  live.closeSession();
  EXPECT_FALSE(std::filesystem::exists(file_.path()));
  ASSERT_EQ(0, provider_->flushWrites(std::chrono::seconds(30)));
  EXPECT_TRUE(file_.closedRecords().empty()) << "removed once its laps were stored";
  const std::string id = std::to_string(sessionId_);
  EXPECT_EQ(query("SELECT count(*),count(DISTINCT transponder_id,lap_n) FROM laps WHERE session_id=" + id),
            (Rows{{"12", "12"}}));
  EXPECT_EQ(query("SELECT totallaps FROM sessions WHERE id=" + id), (Rows{{"12"}}));
}

// The heat timed live, with its record kept as the live program keeps it,
// and the program gone at some point of the finish: the rebuild gives the
// laps the live heat gave.
TEST_F(HeatRecoveryTest, ACrashAtAnyPointOfTheFinishRebuildsTheLapsTimedLive) {
  struct Case {
    const char* when;
    bool finalCrossings;    // every kart crossed after the finish (one of them twice)
    size_t keptOfFinishLine;  // bytes of the finish's appended line on the disk
    int32_t laps;
    const char* duration;
  };
  const Case cases[] = {
      {"after the final crossings", true, std::string::npos, 12, "200"},
      {"right after the finish was recorded", false, std::string::npos, 9, "200"},
      {"while the finish's line was written", false, 11, 9, "183"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    // A fresh PC for each case: database, logs and record.
    logger_.reset();
    provider_.reset();
    start();
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
    std::string recorded;
    {
      std::recursive_mutex lock;
      TSessionManager live(nullptr, provider_.get(), provider_.get(), kMinLapMs, &lock, nullptr);
      live.setClock([this] { return now_; });
      live.setRunningHeatFile(&file_);
      logger_->setSessionManager(&live);
      now_ = startedAt_;
      TSession* session = live.startSession(kMinLapMs, nullptr, {}, kNoLapLimit, kNoTimeLimit, 3);
      sessionId_ = session->sessionId();
      const std::string started = test::readFile(file_.path());
      logHeat();
      now_ = startedAt_ + 200;
      live.finishSession();
      recorded = test::readFile(file_.path());
      ASSERT_GT(recorded.size(), started.size());
      ASSERT_EQ(started, recorded.substr(0, started.size())) << "the finish only appends";
      if (c.finalCrossings) {
        for (int32_t kart = 1; kart <= 3; ++kart) logPassing(100 + kart, 240 + kart, 240000 + kart * 1000);
        logPassing(101, 300, 300000);  // a second crossing after the finish is not timed
        EXPECT_EQ(12, session->totalLaps());
        EXPECT_EQ(recorded, test::readFile(file_.path())) << "final crossings write nothing";
      }
      if (c.keptOfFinishLine != std::string::npos) {
        recorded = recorded.substr(0, started.size() + c.keptOfFinishLine);
      }
      // Gone without closing: what it stored stays, and so does the record.
      live.setRunningHeatFile(nullptr);
      logger_->setSessionManager(nullptr);
      ASSERT_EQ(0, provider_->flushWrites(std::chrono::seconds(30)));
    }
    std::ofstream(file_.path(), std::ios::binary | std::ios::trunc) << recorded;

    const THeatRecovery::Result result = recover();
    EXPECT_TRUE(result.recovered);
    EXPECT_EQ(c.laps, result.laps);
    const std::string id = std::to_string(sessionId_);
    EXPECT_EQ(query("SELECT count(*) FROM laps WHERE session_id=" + id),
              (Rows{{std::to_string(c.laps)}}));
    EXPECT_EQ(query("SELECT count(*) FROM laps WHERE session_id<>" + id), (Rows{{"0"}}));
    EXPECT_EQ(query("SELECT duration FROM sessions WHERE id=" + id), (Rows{{c.duration}}));
    EXPECT_EQ(query("SELECT max(lap_n) FROM laps WHERE transponder_id=101"),
              (Rows{{c.finalCrossings ? "4" : "3"}}));
  }
}

TEST_F(HeatRecoveryTest, NoRecordNoHeatAndADamagedRecordIsDropped) {
  logHeat();
  EXPECT_FALSE(recover().recovered);
  std::filesystem::create_directories(logFolder());
  std::ofstream(file_.path()) << "session_id=1\nstarted=";
  EXPECT_FALSE(recover().recovered);
  EXPECT_FALSE(std::filesystem::exists(file_.path()));
  EXPECT_EQ(query("SELECT count(*) FROM laps"), (Rows{{"0"}}));
}

// The decoder's clock steps in the middle of the heat. Live, the processor
// followed it by the decoder's heartbeats and timed every lap as driven; the
// heat rebuilt from the log must be that heat, lap for lap.
struct LoggedStepCase {
  const char* name;
  int64_t stepMs;
};

void PrintTo(const LoggedStepCase& c, std::ostream* os) { *os << c.name; }

class HeatRecoveryClockStepTest : public HeatRecoveryTest,
                                  public ::testing::WithParamInterface<LoggedStepCase> {};

TEST_P(HeatRecoveryClockStepTest, TheRebuiltHeatIsTheHeatTimedLive) {
  const int64_t stepMs = GetParam().stepMs;
  constexpr int64_t kStepAfterMs = 100000;  // in every kart's second lap
  constexpr uint64_t kDecoderInfo = 0x0001A203;  // serial 1, number 162, filter 3
  const int64_t startMs = startedAt_ * 1000;
  sessionId_ = provider_->reserveSessionId();

  // What reaches the PC, in order: passings 7 ms after the crossing,
  // heartbeats every second.
  struct Arrival {
    int64_t pcMs;
    std::array<uint8_t, TDataProcessor::kRecordSize> record;
  };
  auto decoderClock = [&](int64_t realMs) {
    return realMs >= startMs + kStepAfterMs ? realMs + stepMs : realMs;
  };
  std::vector<Arrival> arrivals;
  std::map<int32_t, std::vector<int32_t>> driven;
  for (int32_t kart = 1; kart <= 3; ++kart) {
    int64_t at = startMs + kart * 1000;
    for (int lap = 0; lap <= 3; ++lap) {
      if (lap > 0) {
        const int32_t lapMs = 60000 + 700 * kart + 150 * lap;
        driven[100 + kart].push_back(lapMs);
        at += lapMs;
      }
      arrivals.push_back({at + 7, TDataProcessor::buildRecord(
                                      TDataProcessor::kTypePassing, static_cast<uint16_t>(100 + kart),
                                      static_cast<uint64_t>(decoderClock(at)), kPassingStatus, 0)});
    }
  }
  for (int64_t at = startMs - 5000; at < startMs + 200000; at += 1000) {
    const uint64_t value = static_cast<uint64_t>(decoderClock(at) / 1000) | kDecoderInfo << 32;
    arrivals.push_back({at + 3, TDataProcessor::buildRecord(TDataProcessor::kTypeClockRequest, 1,
                                                            value, 0, 0x04)});
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.pcMs < b.pcMs; });

  // The live program: its own processor on the track's log, a session.
  int64_t liveMs = 0;
  std::recursive_mutex lock;
  TSessionManager live(nullptr, nullptr, nullptr, kMinLapMs, &lock, nullptr);
  live.setClock([this] { return startedAt_; });
  TSession* liveHeat = live.startSession(kMinLapMs, nullptr, {}, kNoLapLimit, kNoTimeLimit, 3);
  {
    logger_.reset();
    TDataProcessor processor(
        nullptr, nullptr, 0, nullptr,
        [&liveMs] {
          return TDataProcessor::pcTimeAt(liveMs / 1000, static_cast<int32_t>(liveMs % 1000));
        },
        logFolder());
    processor.setSessionManager(&live);
    for (const Arrival& arrival : arrivals) {
      liveMs = arrival.pcMs;
      processor.processRecord(arrival.record.data(), arrival.record.size(),
                              TDataProcessor::udpSource(0x7F000001));
      processor.discardReplies();
      ASSERT_EQ(0, processor.commitJournal());
    }
  }
  std::map<int32_t, std::vector<int32_t>> timedLive;
  {
    std::lock_guard<TSession> held(*liveHeat);
    for (int i = 0; i < liveHeat->participantCount(); ++i) {
      const TParticipant* p = liveHeat->participantAt(i, 1);
      for (int32_t lap = 0; lap < p->lapCount(); ++lap)
        timedLive[p->transponderId()].push_back(p->lapTime(lap));
    }
  }
  ASSERT_EQ(timedLive, driven) << "live, every lap as driven";

  ASSERT_EQ(0, file_.write(heat()));
  const THeatRecovery::Result result = recover();
  ASSERT_TRUE(result.recovered);
  EXPECT_TRUE(result.stored);
  EXPECT_EQ(9, result.laps);
  std::map<int32_t, std::vector<int32_t>> rebuilt;
  for (const auto& row : query("SELECT transponder_id,lap_time FROM laps WHERE session_id=" +
                               std::to_string(sessionId_) + " ORDER BY transponder_id,lap_n")) {
    rebuilt[std::stoi(row[0])].push_back(std::stoi(row[1]));
  }
  EXPECT_EQ(rebuilt, timedLive);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HeatRecoveryClockStepTest,
    ::testing::Values(LoggedStepCase{"decoderClockForward20s", 20000},
                      LoggedStepCase{"decoderClockBack20s", -20000}),
    [](const ::testing::TestParamInfo<LoggedStepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zz
