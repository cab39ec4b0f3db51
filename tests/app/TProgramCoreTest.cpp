// The timing core as the headless program runs it, this test's thread its
// main loop: the decoder's acknowledgements do not wait for the main
// thread while a heat runs or while its karts take the flag, and a crossing
// that may start the next heat still reaches the main thread.
#include "app/TProgramCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "AppTestSupport.h"
#include "common/Messages.h"
#include "control/IRaceObserver.h"
#include "control/TLoopScheduler.h"
#include "control/TRaceController.h"
#include "decoder/TDataProcessor.h"
#include "platform/TLoopMessageTarget.h"
#include "platform/TSocketAddress.h"
#include "platform/TUdpSocket.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;

constexpr uint16_t kRepliesPort = 1309;
constexpr uint16_t kPassingStatus = 0x0C80;  // loop 0, a real passing

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One of the track's decoders on loopback, keeping the acknowledgements
// it gets.
class AckedDecoder {
 public:
  AckedDecoder() {
    const uint16_t ports[] = {kRepliesPort};
    bound_ = socket_.bindFirstFree(ports, 0x7F000001) == kRepliesPort;
  }
  bool bound() const { return bound_; }
  void setLinkPort(int port) { link_ = TSocketAddress{0x7F000001, static_cast<uint16_t>(port)}; }

  void pass(uint16_t transponder, uint64_t timestampMs) {
    const auto record = TDataProcessor::buildRecord(TDataProcessor::kTypePassing, transponder,
                                                    timestampMs, kPassingStatus, 0);
    socket_.sendTo(record.data(), record.size(), link_);
  }

  bool acknowledged(uint16_t transponder, uint64_t timestampMs) {
    uint8_t buffer[2048];
    TSocketAddress from;
    int length = 0;
    while ((length = socket_.receiveFrom(buffer, sizeof buffer, &from)) >= 0) {
      for (int at = 0; at + 20 <= length; at += 20) {
        const uint8_t* r = buffer + at;
        if ((r[2] | r[3] << 8) != TDataProcessor::kTypePassingAck) continue;
        uint64_t value = 0;
        for (int b = 7; b >= 0; --b) value = value << 8 | r[6 + b];
        acks_.emplace(static_cast<uint16_t>(r[4] | r[5] << 8), value);
      }
    }
    return acks_.count({transponder, timestampMs}) > 0;
  }

 private:
  TUdpSocket socket_;
  bool bound_ = false;
  TSocketAddress link_;
  std::set<std::pair<uint16_t, uint64_t>> acks_;
};

struct FinishCounter : IRaceObserver {
  int finishes = 0;
  int finalPassings = 0;
  void heatFinished(TSession&) override { ++finishes; }
  void finalPassingTaken(TSession&) override { ++finalPassings; }
};

class TProgramCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTestHome::reset();
    ASSERT_TRUE(decoder_.bound()) << "UDP 1309 is taken";
    TProgramCoreOptions options;
    options.target = &target_;
    options.stopServing = [this](TWorkerThread& worker) { target_.stopServing(worker); };
    options.scheduler = &scheduler_;
    options.feedPort = 0;
    options.remoteControlPort = 0;
    options.dataServerPort = 0;
    core_ = std::make_unique<TProgramCore>(std::move(options));
    core_->readSettingsFile();
    TDatabaseProviderOptions database;
    database.basePath = AppTestHome::home();
    ASSERT_EQ(0, core_->startDatabase(std::move(database))) << core_->failureText();
    core_->readPreferences();
    core_->createObjects();
    controller_ = core_->controller();
    controller_->addObserver(&counter_);
    core_->startLink();
    ASSERT_TRUE(serveUntil([this] { return core_->decoderLink()->dataPort() > 0; }));
    decoder_.setLinkPort(core_->decoderLink()->dataPort());
  }

  void TearDown() override {
    if (controller_ != nullptr) controller_->removeObserver(&counter_);
    controller_ = nullptr;
    if (core_) core_->shutDown();
    core_.reset();
  }

  void serve() {
    target_.runFor(1);
    scheduler_.runDue([this](TControlTimer timer) {
      if (controller_ != nullptr) controller_->tick(timer);
    });
  }
  // Runs the main loop until `condition` holds; false after 30 s.
  bool serveUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      serve();
    }
    return true;
  }
  // Waits for `condition` with the main loop held up, as a long finish
  // step on the main thread would hold it; false after 30 s.
  static bool waitHeld(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Sends a passing and runs the main loop until it is acknowledged.
  bool passServed(uint16_t transponder, uint64_t timestampMs) {
    decoder_.pass(transponder, timestampMs);
    return serveUntil([&] { return decoder_.acknowledged(transponder, timestampMs); });
  }

  AckedDecoder decoder_;
  TRaceController* controller_ = nullptr;
  std::unique_ptr<TProgramCore> core_;
  TLoopMessageTarget target_{[this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (controller_ == nullptr) return;
    if (message == kMsgBestOfDayChanged) {
      core_->serveBestOfDay();
      return;
    }
    if (message != kMsgStorage) controller_->handleMessage(message, wParam, lParam);
  }};
  TLoopScheduler scheduler_{steadyMs};
  FinishCounter counter_;
};

// Without the automatic start, and with it while its time-out after a
// finish runs, no crossing of a running or finishing heat can start one.
TEST_F(TProgramCoreTest, LapsAndFinalCrossingsAreAcknowledgedWhileTheMainThreadIsHeldUp) {
  struct Case {
    bool autoStart;
    int32_t timeoutSeconds;
  };
  uint16_t first = 500;  // each case's karts carry transponders of their own
  for (const Case c : {Case{false, 0}, Case{true, 600}}) {
    first += 10;
    SCOPED_TRACE(c.autoStart ? "automatic start with a time-out" : "no automatic start");
    controller_->setAutoStart(c.autoStart, c.timeoutSeconds);
    controller_->startSession(TRaceController::Sender::kButton);
    TSession* heat = controller_->displayedSession();
    ASSERT_NE(heat, nullptr);
    const uint64_t start = static_cast<uint64_t>(heat->startTime()) * 1000;
    const int finishesBefore = counter_.finishes;
    const int finalBefore = counter_.finalPassings;

    // Every kart's first crossing and one lap, the main thread held.
    for (uint16_t kart = 1; kart <= 3; ++kart) decoder_.pass(first + kart, start + 100 * kart);
    for (uint16_t kart = 1; kart <= 3; ++kart) decoder_.pass(first + kart, start + 30000 + 100 * kart);
    EXPECT_TRUE(waitHeld([&] {
      for (uint16_t kart = 1; kart <= 3; ++kart) {
        if (!decoder_.acknowledged(first + kart, start + 30000 + 100 * kart)) return false;
      }
      return true;
    })) << "a running heat's passings waited for the main thread";
    ASSERT_TRUE(serveUntil([&] { return heat->totalLaps() == 3; }));

    controller_->finishSession(TRaceController::Sender::kButton);
    for (int i = 0; i < 5; ++i) serve();
    EXPECT_EQ(finishesBefore + 1, counter_.finishes);

    // The pack takes the flag while the main thread is busy.
    for (uint16_t kart = 1; kart <= 3; ++kart) decoder_.pass(first + kart, start + 60000 + 100 * kart);
    EXPECT_TRUE(waitHeld([&] {
      for (uint16_t kart = 1; kart <= 3; ++kart) {
        if (!decoder_.acknowledged(first + kart, start + 60000 + 100 * kart)) return false;
      }
      return true;
    })) << "the final crossings' acknowledgements waited for the main thread";

    // The main thread catches up: each final crossing is a lap of the
    // finished heat, the finish was handled once, the heat closes.
    ASSERT_TRUE(serveUntil([&] { return counter_.finalPassings == finalBefore + 3; }));
    EXPECT_EQ(6, heat->totalLaps());
    EXPECT_EQ(finishesBefore + 1, counter_.finishes);
    EXPECT_EQ(nullptr, core_->sessionManager()->currentSession()) << "every kart finished";
  }
}

TEST_F(TProgramCoreTest, AfterTheTimeOutACrossingStillStartsTheNextHeat) {
  controller_->setAutoStart(true, 0);
  controller_->startSession(TRaceController::Sender::kButton);
  TSession* first = controller_->displayedSession();
  ASSERT_NE(first, nullptr);
  const uint64_t start = static_cast<uint64_t>(first->startTime()) * 1000;
  ASSERT_TRUE(passServed(501, start + 100));
  controller_->finishSession(TRaceController::Sender::kButton);
  serve();

  ASSERT_TRUE(passServed(502, start + 5000));
  ASSERT_TRUE(serveUntil([&] {
    TSession* shown = controller_->displayedSession();
    // The finished heat runs no more: a running one is the next, and the
    // crossing that started it is its first.
    if (shown == nullptr || shown->isRunning() == 0) return false;
    std::lock_guard<TSession> held(*shown);
    return shown->participantCount() == 1 && shown->participantAt(0, 0)->transponderId() == 502;
  })) << "the crossing after the finish did not start the next heat";
}

}  // namespace
}  // namespace zz
