// The heat's control without a window: a fake clock drives the timers, the
// sessions and the database are real, messages go through a plain loop.
#include "control/TRaceController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StorageTestServer.h"
#include "common/Messages.h"
#include "control/TLoopScheduler.h"
#include "control/TPreparationList.h"
#include "decoder/TDataProcessor.h"
#include "net/RemoteClient.h"
#include "net/TControlFrame.h"
#include "net/TControlServer.h"
#include "platform/TLoopMessageTarget.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "storage/TDatabaseProvider.h"
#include "support/WaitUntil.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "timing/UnixClock.h"

namespace zz {
namespace {

using test::ProviderEvents;
using test::StorageTestServer;

// The fake clock's zero: now, so the heats are today's.
const int64_t kDayStart = systemUnixSeconds();

// Counts what the controller reports.
struct Recorder : IRaceObserver {
  int started = 0;
  int finished = 0;
  int finishCommands = 0;
  int finalPassings = 0;
  int closed = 0;
  std::vector<bool> pauses;
  int32_t lastClock = -1;
  void heatStarted(TSession&, int32_t) override { ++started; }
  void heatFinished(TSession&) override { ++finished; }
  void finishCommanded(int64_t) override { ++finishCommands; }
  void finalPassingTaken(TSession&) override { ++finalPassings; }
  void heatClosed() override { ++closed; }
  void clockTicked(int32_t seconds) override { lastClock = seconds; }
  void pauseChanged(bool paused) override { pauses.push_back(paused); }
};

class TRaceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageTestServer::reset();
    provider_ = test::startProvider(&events_, "secret", StorageTestServer::home(), &target_);
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
    sessions_ = std::make_unique<TSessionManager>(&target_, provider_.get(), provider_.get(), 2000,
                                                  &lock_, remote_.get());
    sessions_->setClock(clock_);
    // The day table is built at the start-up, as the program does.
    provider_->reloadTopToday("2015-01-01");
    TRaceControlLinks links;
    links.provider = provider_.get();
    links.sessions = sessions_.get();
    links.sessionLock = &lock_;
    links.preparation = &preparation_;
    links.scheduler = &scheduler_;
    links.clock = clock_;
    links.randomSeed = 7;
    links.boardLink = feed_.get();
    links.remoteControl = remote_.get();
    controller_ = std::make_unique<TRaceController>(std::move(links));
    controller_->addObserver(&seen_);
  }

  void TearDown() override {
    controller_.reset();
    sessions_.reset();
    provider_.reset();
  }

  THeatSettings timeLimited(int minutes) {
    THeatSettings s;
    s.autoFinish = true;
    s.limitByLaps = false;
    s.limitMinutes = minutes;
    return s;
  }

  THeatSettings lapLimited(int laps) {
    THeatSettings s;
    s.autoFinish = true;
    s.limitByLaps = true;
    s.limitLaps = laps;
    return s;
  }

  // Moves the fake clock on in 50 ms steps, running the timers and the
  // messages as the host's loop would.
  void advance(int64_t ms) {
    for (int64_t done = 0; done < ms; done += 50) {
      nowMs_ += 50;
      serve();
    }
  }

  void serve() {
    target_.runFor(0);
    scheduler_.runDue([this](TControlTimer t) { controller_->tick(t); });
  }

  // A passing `atMs` after the fake clock's zero, then the message the
  // link posts after a cycle with new data.
  void pass(int32_t transponder, int64_t atMs) {
    ASSERT_EQ(0, sessions_->processHit(transponder, static_cast<uint64_t>(kDayStart * 1000 + atMs), 0));
    target_.post(kMsgStandingsChanged, 1, 0);
    serve();
  }

  TSession* shown() { return controller_->displayedSession(); }

  int sysLogCount(const std::string& event) {
    EXPECT_EQ(0, provider_->flushWrites(std::chrono::seconds(60)));
    const test::Rows rows = test::queryRows(
        StorageTestServer::sql(),
        "SELECT COUNT(*) FROM Veduzod_InnoDB.syslog WHERE event = _utf8'" + event + "'");
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  int64_t nowMs_ = 0;
  TUnixClock clock_ = [this] { return kDayStart + nowMs_ / 1000; };
  TLoopScheduler scheduler_{[this] { return nowMs_; }};
  std::unique_ptr<TRaceController> controller_;
  TLoopMessageTarget target_{[this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (controller_) controller_->handleMessage(message, wParam, lParam);
  }};
  std::recursive_mutex lock_;
  ProviderEvents events_;
  std::unique_ptr<TDatabaseProvider> provider_;
  std::unique_ptr<TScoreboardExchangeThread> feed_ =
      std::make_unique<TScoreboardExchangeThread>(nullptr, 0);
  std::unique_ptr<TControlServer> remote_ = std::make_unique<TControlServer>(&target_, 0);
  std::unique_ptr<TSessionManager> sessions_;
  TPreparationList preparation_;
  Recorder seen_;
};

TEST_F(TRaceControllerTest, AStartRunsTheClockStartsTheFeedAndLogsOnce) {
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  EXPECT_NE(shown()->isRunning(), 0);
  EXPECT_TRUE(feed_->feedActive());
  EXPECT_TRUE(scheduler_.armed(TControlTimer::kSessionClock));
  EXPECT_TRUE(scheduler_.armed(TControlTimer::kCloseSession));
  EXPECT_EQ(seen_.started, 1);
  advance(3000);
  EXPECT_EQ(seen_.lastClock, 3);
  EXPECT_EQ(sysLogCount("Старт заезда из программы."), 1);
}

TEST_F(TRaceControllerTest, StartLightsHeardGetTheStartSequenceAndItsResend) {
  // No lights heard: nothing is sent to them.
  controller_->startSession(TRaceController::Sender::kButton);
  EXPECT_FALSE(controller_->lightsRecord().has_value());
  controller_->finishSession(TRaceController::Sender::kButton);

  // Lights report their idle state: the next start sends them the
  // sequence, kept for the 200 ms resend until they answer.
  controller_->handleMessage(kMsgDecoderEvent, TDataProcessor::kEventStartLights, 0);
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_TRUE(controller_->lightsRecord().has_value());
  const auto& sent = *controller_->lightsRecord();
  EXPECT_TRUE(std::any_of(TStartLights::kStartVariants.begin(), TStartLights::kStartVariants.end(),
                          [&](uint8_t v) { return sent == TStartLights::start(v); }));
  EXPECT_TRUE(controller_->lightsResendArmed());
  // The lights report "starting": the resend stops.
  controller_->handleMessage(kMsgDecoderEvent, TDataProcessor::kEventStartLights, 1);
  EXPECT_FALSE(controller_->lightsResendArmed());

  // A start by the first crossing only switches them off.
  controller_->finishSession(TRaceController::Sender::kButton);
  controller_->startSession(TRaceController::Sender::kProcessor);
  ASSERT_TRUE(controller_->lightsRecord().has_value());
  EXPECT_EQ(*controller_->lightsRecord(), TStartLights::off());
}

TEST_F(TRaceControllerTest, ATimeLimitFinishesTheHeatAtExactlyItsSecond) {
  controller_->setHeatSettings(timeLimited(10));
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_EQ(shown()->timeLimit(), 600);
  pass(1001, 500);
  advance(599 * 1000);
  EXPECT_EQ(shown()->elapsedSeconds(), 599);
  EXPECT_NE(shown()->isRunning(), 0) << "finished before its time";
  EXPECT_FALSE(controller_->finishHandled());
  advance(1000);
  EXPECT_EQ(shown()->isRunning(), 0);
  EXPECT_TRUE(controller_->finishHandled());
  EXPECT_EQ(seen_.finished, 1);
  EXPECT_EQ(sysLogCount("Завершение заезда: автофиниш"), 1);
  // The clock stops with the finish; the decoder clock re-sync is armed.
  EXPECT_FALSE(scheduler_.armed(TControlTimer::kSessionClock));
  EXPECT_TRUE(scheduler_.armed(TControlTimer::kDecoderClockResend));
}

TEST_F(TRaceControllerTest, ALapLimitFinishesWhenTheLastKartHasDoneIt) {
  controller_->setHeatSettings(lapLimited(3));
  controller_->startSession(TRaceController::Sender::kButton);
  // Three laps are four crossings; 1001 is always a second ahead of 1002.
  for (int i = 0; i < 4; ++i) {
    pass(1001, 1000 + i * 30000);
    if (i < 3) pass(1002, 2000 + i * 30000);
  }
  EXPECT_NE(shown()->isRunning(), 0) << "finished while 1002 still had a lap to do";
  EXPECT_FALSE(controller_->finishHandled());
  pass(1002, 2000 + 3 * 30000);
  EXPECT_EQ(shown()->isRunning(), 0);
  EXPECT_TRUE(controller_->finishHandled());
  EXPECT_EQ(seen_.finished, 1);
}

TEST_F(TRaceControllerTest, PauseStopsTheClockAndResumeGoesOn) {
  controller_->setHeatSettings(timeLimited(1));
  controller_->startSession(TRaceController::Sender::kButton);
  advance(10000);
  controller_->setPaused(true);
  advance(120000);  // longer than the limit: a paused heat does not end
  EXPECT_EQ(shown()->elapsedSeconds(), 10);
  EXPECT_NE(shown()->isRunning(), 0);
  controller_->setPaused(false);
  advance(5000);
  EXPECT_EQ(shown()->elapsedSeconds(), 15);
  advance(45000);
  EXPECT_EQ(shown()->isRunning(), 0);
}

TEST_F(TRaceControllerTest, ASecondFinishOnlyRepeatsTheBoardCommands) {
  controller_->startSession(TRaceController::Sender::kButton);
  controller_->setPaused(true);
  pass(1001, 1000);
  controller_->finishSession(TRaceController::Sender::kButton);
  // The finish released the pause.
  ASSERT_FALSE(seen_.pauses.empty());
  EXPECT_FALSE(seen_.pauses.back());
  EXPECT_FALSE(controller_->paused());
  controller_->finishSession(TRaceController::Sender::kButton);
  EXPECT_EQ(seen_.finishCommands, 2);
  EXPECT_EQ(seen_.finished, 1);
  EXPECT_EQ(sysLogCount("Завершение заезда из программы."), 1);
}

TEST_F(TRaceControllerTest, AStartOverARunningHeatFinishesItAndMergesItsBestLapsOnce) {
  controller_->startSession(TRaceController::Sender::kButton);
  const int32_t first = shown()->sessionNumber();
  pass(1001, 1000);
  pass(1001, 31000);   // 30.00
  pass(1002, 2000);
  pass(1002, 34000);   // 32.00
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown()->sessionNumber(), first);
  // The first heat is in the day table, one row per kart.
  ASSERT_TRUE(test::waitUntil([&] { return provider_->topTodayCount() == 2; }));
  EXPECT_EQ(provider_->getTopTodayLapTime(0), 30000);
  EXPECT_EQ(provider_->getTopTodayLapTime(1), 32000);
  EXPECT_EQ(seen_.started, 2);
}

TEST_F(TRaceControllerTest, TheAutomaticStartWaitsItsTimeOutAfterAFinish) {
  EXPECT_FALSE(controller_->autoStartPossible()) << "not enabled";
  controller_->setAutoStart(true, 30);
  EXPECT_TRUE(controller_->autoStartPossible());
  controller_->autoStartCheck();
  ASSERT_NE(shown(), nullptr);
  EXPECT_NE(shown()->isRunning(), 0);
  // The link does not ask the main thread while a heat runs.
  EXPECT_FALSE(controller_->autoStartPossible());
  const int64_t first = shown()->startTime();
  advance(5000);
  // A running heat is never restarted by a crossing.
  controller_->autoStartCheck();
  EXPECT_EQ(shown()->startTime(), first);
  pass(1001, 5000);
  controller_->finishSession(TRaceController::Sender::kButton);
  advance(10000);
  EXPECT_FALSE(controller_->autoStartPossible());
  controller_->autoStartCheck();
  EXPECT_EQ(shown()->startTime(), first);
  // A final crossing 10 s after the finish: the time-out counts from it.
  pass(1001, 15000);
  advance(21000);
  EXPECT_FALSE(controller_->autoStartPossible());
  controller_->autoStartCheck();
  EXPECT_EQ(shown()->startTime(), first);
  advance(10000);
  EXPECT_TRUE(controller_->autoStartPossible());
  controller_->autoStartCheck();
  EXPECT_EQ(shown()->startTime(), kDayStart + nowMs_ / 1000) << "a crossing of no known time starts it now";
  EXPECT_NE(shown()->isRunning(), 0);
  EXPECT_FALSE(controller_->autoStartPossible());
}

TEST_F(TRaceControllerTest, AFinalPassingCostsWhatALapCostsAndTheFinishIsHandledOnce) {
  controller_->startSession(TRaceController::Sender::kButton);
  TSession* heat = shown();
  pass(1001, 1000);
  pass(1001, 31000);   // 30.00
  pass(1002, 2000);
  pass(1002, 34000);   // 32.00
  controller_->finishSession(TRaceController::Sender::kButton);
  ASSERT_TRUE(test::waitUntil([&] { return provider_->topTodayCount() == 2; }));
  EXPECT_EQ(provider_->getTopTodayLapTime(0), 30000);

  pass(1001, 56000);   // 25.00, the kart's finish crossing
  EXPECT_EQ(seen_.finalPassings, 1);
  // The day's table takes the new lap from the heat in memory.
  ASSERT_TRUE(test::waitUntil([&] {
    serve();
    return provider_->getTopTodayLapTime(0) == 25000;
  }));
  EXPECT_NE(sessions_->currentSession(), nullptr) << "kart 1002 is still out";
  pass(1001, 80000);   // taken by no heat: the kart has finished
  pass(1002, 64000);   // 30.00
  EXPECT_EQ(seen_.finalPassings, 2);
  EXPECT_EQ(heat->totalLaps(), 4);
  EXPECT_EQ(sessions_->currentSession(), nullptr) << "every kart finished";
  EXPECT_EQ(seen_.closed, 1);
  EXPECT_EQ(seen_.finished, 1);
  EXPECT_EQ(sysLogCount("Завершение заезда из программы."), 1);
  // The start-up's rebuild may read the database only now, before these
  // laps are stored: the heat's merges still stand on what it read.
  EXPECT_TRUE(test::waitUntil([&] {
    serve();
    return provider_->topTodayCount() == 2 && provider_->getTopTodayLapTime(1) == 30000;
  })) << provider_->topTodayCount() << " rows, the second " << provider_->getTopTodayLapTime(1);
}

TEST_F(TRaceControllerTest, AHeatStartedByAHeldPassingStartsThenAndTimesTheOthersHeldWithIt) {
  // A decoder that held its passings while nobody listened sends them now,
  // 40 s late, the earliest first.
  advance(60000);
  controller_->setAutoStart(true, 0);
  const int64_t heldMs = 20000;
  controller_->autoStartCheck(static_cast<uint64_t>(kDayStart * 1000 + heldMs));
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(kDayStart + heldMs / 1000, shown()->startTime());
  EXPECT_GE(shown()->elapsedSeconds(), 40) << "the race clock counts from that crossing";
  pass(1001, heldMs);
  pass(1002, heldMs + 500);
  pass(1001, heldMs + 30000);
  EXPECT_EQ(2, shown()->participantCount());
  EXPECT_EQ(1, shown()->totalLaps());
  // A crossing stamped after the PC's now starts the heat now.
  controller_->finishSession(TRaceController::Sender::kButton);
  controller_->startSession(TRaceController::Sender::kProcessor, kDayStart + 3600);
  EXPECT_EQ(kDayStart + 60, shown()->startTime());
  // A late resend of a heat already finished starts the next one no
  // earlier than that finish.
  advance(5000);
  controller_->finishSession(TRaceController::Sender::kButton);
  advance(10000);
  controller_->autoStartCheck(static_cast<uint64_t>(kDayStart * 1000 + 50000));
  EXPECT_EQ(kDayStart + 65, shown()->startTime());
  EXPECT_NE(0, shown()->isRunning());
}

TEST_F(TRaceControllerTest, ARemoteStartAndStopOverTcpActLikeTheButtons) {
  remote_->start();
  test::RemoteClient remote([this](const std::function<bool()>& condition) {
    return test::waitUntil([&] {
      serve();
      return condition();
    });
  });
  ASSERT_TRUE(test::waitUntil([&] { return remote_->listeningPort() > 0; }));
  ASSERT_TRUE(remote.connect(static_cast<uint16_t>(remote_->listeningPort())));
  ASSERT_TRUE(remote.send(TControlFrame::kStart));
  ASSERT_TRUE(test::waitUntil([&] {
    serve();
    return shown() != nullptr && shown()->isRunning() != 0;
  }));
  EXPECT_EQ(sysLogCount("Старт заезда с пульта."), 1);
  ASSERT_TRUE(remote.send(TControlFrame::kFinish));
  ASSERT_TRUE(test::waitUntil([&] {
    serve();
    return controller_->finishHandled();
  }));
  EXPECT_EQ(sysLogCount("Завершение заезда с пульта."), 1);
}

}  // namespace
}  // namespace zz
