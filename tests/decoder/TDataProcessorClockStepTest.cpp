// Clocks in the middle of a heat: the decoder's steps back or forward (a
// reboot, a resync), the PC's wall clock is stepped (NTP) while the decoder's
// runs on, or the link drops and the decoder resends what was not
// acknowledged. Raw records go through the real record processor into a
// real session manager; every kart's laps must stay the laps it drove, and
// the heat rebuilt from the daily log (as after a crash) must be the heat
// timed live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "decoder/TLoggedClockSteps.h"
#include "decoder/TPassingLogLine.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

#include "UtcPcTime.h"
#include "WireRecord.h"

namespace zz {
namespace {

using Bytes = std::vector<uint8_t>;
using test::utcPcTime;
using test::wireRecord;

constexpr int kKarts = 4;
constexpr int kLaps = 6;
constexpr int32_t kMinLapMs = 2000;
constexpr int64_t kOperatorSeconds = 1781000000;
constexpr uint64_t kLightsOnMs = kOperatorSeconds * 1000 + 4000;
constexpr uint64_t kStartMs = kLightsOnMs + 6000;
constexpr uint16_t kStatus = (1 << 12) | 2950;  // loop 1, 2.95 V
constexpr uint64_t kDecoderInfo = 0x0001A203;   // serial 1, number 162, filter 3
constexpr uint16_t kFirstTransponder = 7001;
// Where the clock steps or the link drops: in every kart's third lap.
constexpr uint64_t kIncidentMs = kStartMs + 2 * 41000 + 17000;
constexpr uint64_t kDropMs = 20000;     // how long the link is down
constexpr uint64_t kPassingDelayMs = 7;  // crossing to the PC
constexpr uint64_t kHeartbeatDelayMs = 3;

struct Kart {
  uint16_t transponderId = 0;
  std::vector<uint64_t> crossings;  // real moments: the first, then one per lap
  std::vector<int32_t> laps;
};

std::vector<Kart> heatKarts() {
  std::vector<Kart> karts(kKarts);
  for (int k = 0; k < kKarts; ++k) {
    Kart& kart = karts[k];
    kart.transponderId = static_cast<uint16_t>(kFirstTransponder + k);
    uint64_t at = kStartMs + 1500 + 600 * static_cast<uint64_t>(k);
    kart.crossings.push_back(at);
    for (int lap = 0; lap < kLaps; ++lap) {
      const int32_t lapMs = 40000 + 700 * k + 150 * ((lap * 3 + k) % 5);
      kart.laps.push_back(lapMs);
      at += static_cast<uint64_t>(lapMs);
      kart.crossings.push_back(at);
    }
  }
  return karts;
}

struct ClockCase {
  const char* name;
  int64_t stepMs;              // the decoder's clock from kIncidentMs on, 0 = no step
  bool linkDrops;              // the link is down for kDropMs from kIncidentMs
  bool heartbeatsAfterDrop;    // the decoder's heartbeats come back with the link
  int64_t pcStepMs = 0;        // the PC's wall clock from kIncidentMs on (its steady clock runs on)
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

// One record as it reaches the PC.
struct Arrival {
  uint64_t pcMs;
  Bytes record;
};

uint64_t decoderClock(const ClockCase& c, uint64_t realMs) {
  return realMs >= kIncidentMs ? static_cast<uint64_t>(static_cast<int64_t>(realMs) + c.stepMs)
                               : realMs;
}

bool linkDown(const ClockCase& c, uint64_t realMs) {
  return c.linkDrops && realMs >= kIncidentMs && realMs < kIncidentMs + kDropMs;
}

std::vector<Arrival> arrivals(const ClockCase& c, const std::vector<Kart>& karts) {
  std::vector<Arrival> out;
  out.push_back({kLightsOnMs + kPassingDelayMs, wireRecord(1, 0xFFFE, kLightsOnMs, 0, 1)});
  const uint64_t back = kIncidentMs + kDropMs + 50;  // the link is up again
  uint64_t resent = 0;
  for (const Kart& kart : karts) {
    for (size_t i = 0; i < kart.crossings.size(); ++i) {
      const uint64_t real = kart.crossings[i];
      const Bytes record = wireRecord(1, kart.transponderId, decoderClock(c, real), kStatus, 0);
      if (linkDown(c, real)) {
        // Resent once the link is back, oldest first.
        out.push_back({back + 10 * resent++, record});
        continue;
      }
      out.push_back({real + kPassingDelayMs, record});
      // The last passing before the drop arrived, its acknowledgement did
      // not: it comes again with the resends.
      const bool lastBeforeDrop = c.linkDrops && i + 1 < kart.crossings.size() &&
                                  real < kIncidentMs && linkDown(c, kart.crossings[i + 1]);
      if (lastBeforeDrop) out.push_back({back + 10 * resent++, record});
    }
  }
  const uint64_t end = karts.back().crossings.back() + 5000;
  for (uint64_t real = kLightsOnMs - 5000; real < end; real += 1000) {
    if (linkDown(c, real)) continue;
    if (c.linkDrops && !c.heartbeatsAfterDrop && real >= kIncidentMs) continue;
    const uint64_t value = decoderClock(c, real) / 1000 | kDecoderInfo << 32;
    out.push_back({real + kHeartbeatDelayMs, wireRecord(4, 1, value, 0, 0x04)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Arrival& a, const Arrival& b) { return a.pcMs < b.pcMs; });
  return out;
}

class ClockStepTest : public ::testing::TestWithParam<ClockCase> {
 protected:
  ClockStepTest()
      : savedFolder_(programFolder()),
        manager_(&window_, nullptr, nullptr, kMinLapMs, &sessionLock_, nullptr) {
    setProgramFolder(home_.path());
    manager_.setClock([] { return kOperatorSeconds; });
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr, [this] {
      TDataProcessor::PcTime time = utcPcTime(wallMs());
      // Since boot: an origin of its own.
      time.steadyMs = static_cast<int64_t>(pcMs_ - kOperatorSeconds * 1000) + 86400000;
      return time;
    });
    processor_->setSessionManager(&manager_);
    processor_->setOnPassing([this](int32_t, uint64_t) {
      if (manager_.displayedSession() == nullptr)
        manager_.startSession(kMinLapMs, nullptr, {}, kLaps, kNoTimeLimit, 1);
    });
  }
  ~ClockStepTest() override { setProgramFolder(savedFolder_); }

  uint64_t wallMs() const {
    const int64_t step = pcMs_ >= kIncidentMs ? GetParam().pcStepMs : 0;
    return static_cast<uint64_t>(static_cast<int64_t>(pcMs_) + step);
  }

  void feed(const Arrival& arrival) {
    pcMs_ = arrival.pcMs;
    processor_->processRecord(arrival.record.data(), arrival.record.size(),
                              TDataProcessor::udpSource(0xC0A84D1F));
    uint8_t replies[TDataProcessor::kRecordSize * 4];
    processor_->takeReplies(replies, sizeof replies);
    ASSERT_EQ(processor_->commitJournal(), 0) << processor_->journalError();
  }

  // The heat rebuilt from the daily log as a restart rebuilds it: every
  // logged passing through a record processor of its own into a session,
  // the logged clock steps replayed. Each kart's laps by transponder.
  std::map<int32_t, std::vector<int32_t>> rebuiltFromLog() const {
    std::vector<TPassingLogLine> passings;
    TLoggedClockSteps steps;
    for (const std::string& line : logLines()) {
      if (const auto passing = TPassingLogLine::parse(line)) passings.push_back(*passing);
      if (const auto step = TLoggedClockSteps::parse(line)) steps.add(*step);
    }
    test::TempDir scratch;
    int64_t now = 0;
    std::recursive_mutex lock;
    TSessionManager manager(nullptr, nullptr, nullptr, kMinLapMs, &lock, nullptr);
    manager.setClock([] { return kOperatorSeconds; });
    TSession* session = manager.startSession(kMinLapMs, nullptr, {}, kLaps, kNoTimeLimit, 1);
    TDataProcessor processor(nullptr, nullptr, 0, nullptr,
                             [&now] { return TDataProcessor::pcTimeAt(now); }, scratch.path() + "/");
    processor.setSessionManager(&manager);
    for (const TPassingLogLine& passing : passings) {
      now = static_cast<int64_t>(passing.pcSeconds);
      const auto record = TDataProcessor::buildRecord(
          TDataProcessor::kTypePassing, static_cast<uint16_t>(passing.transponderId),
          steps.toFirstClock(passing.timestampMs, passing.pcSeconds),
          static_cast<uint16_t>(passing.status), static_cast<uint16_t>(passing.flags));
      processor.processRecord(record.data(), record.size());
      processor.discardReplies();
    }
    return lapsOf(*session);
  }

  static std::map<int32_t, std::vector<int32_t>> lapsOf(TSession& session) {
    std::lock_guard<TSession> held(session);
    std::map<int32_t, std::vector<int32_t>> laps;
    for (int i = 0; i < session.participantCount(); ++i) {
      const TParticipant* p = session.participantAt(i, 1);
      std::vector<int32_t>& kart = laps[p->transponderId()];
      for (int32_t lap = 0; lap < p->lapCount(); ++lap) kart.push_back(p->lapTime(lap));
    }
    return laps;
  }

  std::vector<std::string> logLines() const {
    const TDataProcessor::PcTime day = utcPcTime(kStartMs);
    char name[64];
    std::snprintf(name, sizeof name, "/Logs/log_%02d_%02d_%04d.txt", day.day, day.month, day.year);
    std::vector<std::string> lines;
    const std::string text = test::readFile(home_.path() + name);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  test::TempDir home_;
  std::string savedFolder_;
  TRecordingMessageTarget window_;
  std::recursive_mutex sessionLock_;
  TSessionManager manager_;
  std::unique_ptr<TDataProcessor> processor_;
  uint64_t pcMs_ = kOperatorSeconds * 1000;
};

TEST_P(ClockStepTest, EveryKartKeepsTheLapsItDrove) {
  const ClockCase& c = GetParam();
  const std::vector<Kart> karts = heatKarts();
  for (const Arrival& arrival : arrivals(c, karts)) {
    feed(arrival);
    if (HasFatalFailure()) return;
  }
  // Without heartbeats after the drop, the resends wait out the hold.
  pcMs_ += TDataProcessor::kHoldLimitMs;
  processor_->tick();
  EXPECT_EQ(processor_->heldPassings(), 0u);

  TSession* session = manager_.displayedSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(rebuiltFromLog(), lapsOf(*session)) << "the heat rebuilt from the log is the live one";
  std::lock_guard<TSession> held(*session);
  EXPECT_EQ(session->startTime(), static_cast<int64_t>(kStartMs / 1000));
  ASSERT_EQ(session->participantCount(), kKarts);
  int32_t bestLap = 0;
  for (const Kart& kart : karts) {
    SCOPED_TRACE("transponder " + std::to_string(kart.transponderId));
    const TParticipant* p = nullptr;
    for (int i = 0; i < session->participantCount(); ++i) {
      const TParticipant* candidate = session->participantAt(i, 1);
      if (candidate->transponderId() == kart.transponderId) p = candidate;
    }
    ASSERT_NE(p, nullptr);
    std::vector<int32_t> laps;
    for (int32_t i = 0; i < p->lapCount(); ++i) laps.push_back(p->lapTime(i));
    EXPECT_EQ(laps, kart.laps) << "no fake lap, no lap lost, each as long as it was driven";
    EXPECT_EQ(p->hitTimestamp(0), kart.crossings.front()) << "on the clock the heat began with";
    const int32_t fastest = *std::min_element(kart.laps.begin(), kart.laps.end());
    bestLap = bestLap == 0 ? fastest : std::min(bestLap, fastest);
  }
  EXPECT_EQ(session->bestLap(), bestLap);

  // A step of the decoder's clock is told to the window and written to the
  // daily log, once; a resend or a step of the PC's wall clock is neither.
  const std::string stepText = toCp1251("Часы декодера 162 (192.168.77.31) шагнули примерно на ");
  std::vector<std::string> stepLines;
  for (const std::string& line : logLines()) {
    if (line.find(stepText) != std::string::npos) stepLines.push_back(line);
  }
  std::vector<int64_t> steps;
  for (const auto& m : window_.messages(kMsgDecoderEvent)) {
    if (m.wParam == TDataProcessor::kEventClockStep) steps.push_back(m.lParam);
  }
  if (c.stepMs == 0) {
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(stepLines.empty());
  } else {
    ASSERT_EQ(steps.size(), 1u);
    // A heartbeat tells whole seconds.
    EXPECT_NEAR(static_cast<double>(steps[0]), static_cast<double>(c.stepMs), 1000.0);
    ASSERT_EQ(stepLines.size(), 1u);
    EXPECT_NE(stepLines[0].find(toCp1251(" мс; его проезды пересчитаны на прежние часы")),
              std::string::npos)
        << stepLines[0];
    EXPECT_FALSE(TPassingLogLine::parse(stepLines[0])) << "a replay must not take it for a passing";
    const auto step = TLoggedClockSteps::parse(stepLines[0]);
    ASSERT_TRUE(step) << stepLines[0];
    EXPECT_EQ(step->beforeMs, 0);
    EXPECT_EQ(step->shiftMs, c.stepMs) << "the passings' arrivals make the step exact";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ClockStepTest,
    ::testing::Values(ClockCase{"stepBack30s", -30000, false, true},
                      ClockCase{"stepForward30s", 30000, false, true},
                      ClockCase{"stepBack100s", -100000, false, true},
                      ClockCase{"stepBack3s", -3000, false, true},
                      ClockCase{"resendAfterLinkDrop", 0, true, true},
                      ClockCase{"resendAfterLinkDropWithoutHeartbeats", 0, true, false},
                      ClockCase{"stepBack20s", -20000, false, true},
                      ClockCase{"stepForward20s", 20000, false, true},
                      ClockCase{"stepBack20sWithLinkDrop", -20000, true, true},
                      ClockCase{"pcClockBack5s", 0, false, true, -5000},
                      ClockCase{"pcClockBack600s", 0, false, true, -600000},
                      ClockCase{"pcClockForward600s", 0, false, true, 600000}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zz
