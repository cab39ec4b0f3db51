// The decoder simulator against a running link with a real processor and
// session manager, in each of its modes: every passing it sends is timed,
// and where the protocol acknowledges passings every one is acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/LinkTestPeers.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "tools/decoder-sim/TDecoderSimulator.h"

namespace zz {
namespace {

using Mode = TDecoderSimulator::Mode;

struct ModeCase {
  const char* name;
  Mode mode;
  bool acknowledged;
  uintptr_t heartbeatEvent;  // 0x8000 code the heartbeats produce
};

class DecoderSimulatorLinkTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  DecoderSimulatorLinkTest() : manager_(&window_, nullptr, nullptr, 2000, &sessionLock_, nullptr) {
    setProgramFolder(home_.path());
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr);
    processor_->setSessionManager(&manager_);
    manager_.startSession(2000, nullptr, {}, kNoLapLimit, kNoTimeLimit, 1);
    link_ = std::make_unique<TDataExchangeThread>(*processor_, &window_);
    TDataExchangeThread::Timing timing;
    timing.serialSettle = std::chrono::milliseconds(20);
    link_->setTiming(timing);
  }
  ~DecoderSimulatorLinkTest() override { link_->stopAndJoin(); }

  int passingsTaken() {
    TSession* session = manager_.displayedSession();
    std::lock_guard<TSession> held(*session);
    int taken = 0;
    for (int i = 0; i < session->participantCount(); ++i)
      taken += session->participantAt(i, 1)->hitCount();
    return taken;
  }

  bool posted(uint32_t message, uintptr_t wParam) {
    for (const auto& m : window_.messages(message))
      if (m.wParam == wParam) return true;
    return false;
  }

  test::TempDir home_;
  TRecordingMessageTarget window_;
  std::recursive_mutex sessionLock_;  // the session lock shared by every session
  TSessionManager manager_;
  std::unique_ptr<TDataProcessor> processor_;
  std::unique_ptr<TDataExchangeThread> link_;
};

TEST_P(DecoderSimulatorLinkTest, EveryPassingIsTimed) {
  TDecoderSimulator::Options options;
  options.mode = GetParam().mode;
  options.karts = 4;
  options.rate = 400;
  options.seconds = 0.5;
  options.heartbeatMs = 100;
  TDecoderSimulator simulator(options);
  ASSERT_EQ(simulator.open(), 0) << simulator.error();
  if (options.mode != Mode::kUdp) link_->setSerialPort(simulator.cablePath(), "115200");
  link_->start();
  ASSERT_TRUE(test::waitUntil([&] { return link_->cycles() > 0; }));

  std::atomic<bool> stop{false};
  std::thread run([&] { simulator.run(stop, std::chrono::seconds(10)); });
  if (options.mode == Mode::kUdp) {
    // Ask the decoder for its version while it runs.
    ASSERT_TRUE(test::waitUntil([&] { return link_->decoderAddress().port != 0; }));
    link_->sendCommand(TDataProcessor::kTypeVersion, 0, 0, 0, 0, 0);
  }
  run.join();

  const auto stats = simulator.stats();
  EXPECT_GE(stats.passingsSent, 150u);
  ASSERT_TRUE(test::waitUntil([&] { return passingsTaken() == int(stats.passingsSent); }))
      << passingsTaken() << " of " << stats.passingsSent;
  if (GetParam().acknowledged) {
    EXPECT_EQ(stats.acksMissing(), 0u);
    EXPECT_EQ(stats.acksUnexpected, 0u);
  }
  EXPECT_TRUE(posted(kMsgDecoderEvent, GetParam().heartbeatEvent));
  if (options.mode == Mode::kUdp) {
    EXPECT_EQ(stats.versionRequests, 1u);
    const auto versions = window_.messages(kMsgDecoderEvent);
    EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const auto& m) {
      return m.wParam == TDataProcessor::kEventVersion && m.lParam == intptr_t(options.version);
    }));
  }
}

// A decoder keeps what is not acknowledged: in resend mode the passings
// made while no program listens arrive once it does, each timed once.
using DecoderSimulatorResendTest = DecoderSimulatorLinkTest;

TEST_F(DecoderSimulatorResendTest, PassingsMadeBeforeTheLinkListensAreResentUntilAcknowledged) {
  TDecoderSimulator::Options options;
  options.karts = 4;
  options.rate = 100;
  options.seconds = 0.6;
  // Its passings run ahead of the PC's clock (the rate): without
  // heartbeats the link takes them as they come.
  options.heartbeatMs = 0;
  options.resendMs = 50;
  TDecoderSimulator simulator(options);
  ASSERT_EQ(simulator.open(), 0) << simulator.error();
  std::atomic<bool> stop{false};
  std::thread run([&] { simulator.run(stop, std::chrono::seconds(20)); });
  ASSERT_TRUE(test::waitUntil([&] { return simulator.stats().passingsSent >= 30; }));
  EXPECT_EQ(simulator.stats().acksReceived, 0u);
  EXPECT_GT(simulator.stats().resends, 0u);

  link_->start();
  run.join();
  const auto stats = simulator.stats();
  EXPECT_EQ(stats.acksMissing(), 0u) << stats.acksReceived << " of " << stats.passingsSent;
  EXPECT_EQ(passingsTaken(), int(stats.passingsSent)) << "each passing timed once";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecoderSimulatorLinkTest,
    ::testing::Values(ModeCase{"Udp", Mode::kUdp, true, TDataProcessor::kEventClockRequest},
                      ModeCase{"CableBinary", Mode::kCableBinary, true,
                               TDataProcessor::kEventClockRequest},
                      ModeCase{"AmbChecked", Mode::kAmbChecked, false,
                               TDataProcessor::kEventAmbConnected},
                      ModeCase{"AmbFixed", Mode::kAmbFixed, false,
                               TDataProcessor::kEventAmbConnected}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zz
