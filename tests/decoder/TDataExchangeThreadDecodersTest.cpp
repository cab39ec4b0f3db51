// Several of the track's decoders on one network. Loopback stands in for
// it: every 127/8 address is local, so one decoder lives at 127.0.0.2 and
// another at 127.0.0.3, each on port 1309 where the link answers. Each
// record is answered at its own sender, the search table follows decoders
// that swap addresses, and each command reaches the decoder it is meant for.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/LinkTestPeers.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::bytesOf;
using test::passing;
using test::waitUntil;
using Destination = TDataExchangeThread::Destination;
using Records = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kHostA = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kHostB = 0x7F000003;  // 127.0.0.3
constexpr int32_t kNumberA = 3;          // the decoder first at host A
constexpr int32_t kNumberB = 5;          // the decoder first at host B

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The link's window. It can hold the link between two cycles: the link
// tells the window of new standings at the end of a cycle, and that call
// waits while the gate is shut, so whatever arrives meanwhile is read in
// one cycle.
class CycleGate : public TMessageTarget {
 public:
  void post(uint32_t message, uintptr_t, intptr_t) override {
    if (message != kMsgStandingsChanged) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!shut_) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !shut_; });
    holding_ = false;
  }
  void callAndWait(const std::function<void()>& fn) override { fn(); }

  void shut() {
    std::lock_guard<std::mutex> guard(mutex_);
    shut_ = true;
  }
  // True once the link waits at the gate.
  bool waitHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, test::kTestDeadline, [this] { return holding_; });
  }
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    shut_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards shut_ and holding_
  std::condition_variable changed_;
  bool shut_ = false;
  bool holding_ = false;
};

// A link thread with a real record processor whose PC clock stands still,
// so clock replies are known in advance. The search is left to the test:
// its decoders answer unasked, as a decoder's answer is taken whenever it
// comes.
class SeveralDecodersTest : public ::testing::Test {
 protected:
  SeveralDecodersTest() : now_(TDataProcessor::systemTime()) {
    setProgramFolder(home_.path());
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr,
                                                  [this] { return now_; });
    processor_->setHitHandler([this](int32_t id, uint64_t, int32_t) {
      std::lock_guard<std::mutex> guard(hitsMutex_);
      hits_.push_back(id);
      return 0;
    });
    link_ = std::make_unique<TDataExchangeThread>(*processor_, &gate_);
    TDataExchangeThread::Timing timing;
    timing.firstSearch = std::chrono::hours(1);
    link_->setTiming(timing);
  }
  ~SeveralDecodersTest() override {
    gate_.open();
    link_->stopAndJoin();
  }

  // The decoders bind 1309 on their own addresses first; the link then
  // takes the next ports.
  void startLink() {
    link_->start();
    ASSERT_TRUE(waitUntil([&] { return link_->dataPort() != 0 && link_->cycles() > 0; }));
    ASSERT_EQ(link_->dataPort(), 6309);
  }

  // The decoder at `ip` answers the search with its number.
  void answerSearch(test::UdpDecoder& decoder, int32_t number, uint32_t ip) {
    decoder.send(bytesOf("DURIVUDOZIZIZ:" + std::to_string(number)),
                 static_cast<uint16_t>(link_->discoveryPort()));
    ASSERT_TRUE(waitUntil([&] {
      const auto address = link_->discovery().addressOf(number);
      return address && address->ip == ip;
    }));
  }

  void send(test::UdpDecoder& decoder, const std::vector<uint8_t>& datagram) {
    decoder.send(datagram, static_cast<uint16_t>(link_->dataPort()));
  }

  std::vector<int32_t> hits() {
    std::lock_guard<std::mutex> guard(hitsMutex_);
    return hits_;
  }

  uint64_t nowMs() const { return static_cast<uint64_t>(now_.unixSeconds) * 1000; }
  std::vector<uint8_t> ackFor(uint16_t id, uint64_t value) const {
    return test::recordBytes(TDataProcessor::kTypePassingAck, id, value);
  }
  // Flags 0: answered whatever the decoder's clock says.
  std::vector<uint8_t> clockRequest() const {
    return test::recordBytes(TDataProcessor::kTypeClockRequest, 1,
                             static_cast<uint64_t>(now_.unixSeconds));
  }
  std::vector<uint8_t> clockReply() const {
    return test::recordBytes(TDataProcessor::kTypeClock, 0,
                             static_cast<uint64_t>(now_.unixSeconds));
  }

  const TDataProcessor::PcTime now_;
  test::TempDir home_;
  TRecordingMessageTarget window_;  // the processor's
  CycleGate gate_;                  // the link's
  std::unique_ptr<TDataProcessor> processor_;
  std::unique_ptr<TDataExchangeThread> link_;
  std::mutex hitsMutex_;  // guards hits_
  std::vector<int32_t> hits_;
};

// --- Replies -----------------------------------------------------------------

TEST_F(SeveralDecodersTest, EveryReplyGoesToTheDecoderWhoseRecordItAnswers) {
  // Decoder 3 and decoder 5, then the two swap addresses.
  struct Layout {
    const char* name;
    uint32_t threeAt, fiveAt;
  };
  const Layout layouts[] = {{"before the swap", kHostA, kHostB},
                            {"after the swap", kHostB, kHostA}};
  auto three = std::make_unique<test::UdpDecoder>(1309, layouts[0].threeAt);
  auto five = std::make_unique<test::UdpDecoder>(1309, layouts[0].fiveAt);
  ASSERT_TRUE(three->bound() && five->bound());
  startLink();

  std::vector<int32_t> sent;
  for (int round = 0; round < 2; ++round) {
    const Layout& layout = layouts[round];
    SCOPED_TRACE(layout.name);
    if (round > 0) {
      three.reset();
      five.reset();
      three = std::make_unique<test::UdpDecoder>(1309, layout.threeAt);
      five = std::make_unique<test::UdpDecoder>(1309, layout.fiveAt);
      ASSERT_TRUE(three->bound() && five->bound());
    }
    const uint16_t base = static_cast<uint16_t>(100 * round);
    // Stamped on the clock the clock requests tell (the PC's): a passing
    // far off it would wait for the decoder's next heartbeat.
    const uint64_t at = nowMs() - 1000 + 200 * static_cast<uint64_t>(round);
    const auto p = [&](uint16_t id, uint64_t ms) { return passing(base + id, at + ms); };
    // The link stops after the cycle that times this passing...
    gate_.shut();
    send(*three, p(300, 0));
    ASSERT_TRUE(gate_.waitHolding());
    // ...so these are read in one cycle, and its replies go out together.
    send(*three, join({p(301, 10), clockRequest()}));
    send(*five, p(501, 20));
    send(*three, p(302, 30));
    send(*five, join({clockRequest(), p(502, 40)}));
    send(*five, p(503, 50));
    gate_.open();
    for (const uint16_t id : {300, 301, 501, 302, 502, 503}) sent.push_back(base + id);

    EXPECT_EQ(three->receiveRecords(4),
              (Records{ackFor(base + 300, at), ackFor(base + 301, at + 10), clockReply(),
                       ackFor(base + 302, at + 30)}));
    EXPECT_EQ(five->receiveRecords(4),
              (Records{ackFor(base + 501, at + 20), clockReply(), ackFor(base + 502, at + 40),
                       ackFor(base + 503, at + 50)}));
  }
  std::vector<int32_t> timed = hits();
  std::sort(timed.begin(), timed.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(timed, sent) << "no record dropped";
}

// --- The search table and the bound decoder ------------------------------------

TEST_F(SeveralDecodersTest, ABoundDecoderIsHeardAtTheAddressItTookOver) {
  link_->setBoundDecoder(kNumberB);
  auto three = std::make_unique<test::UdpDecoder>(1309, kHostA);
  auto five = std::make_unique<test::UdpDecoder>(1309, kHostB);
  ASSERT_TRUE(three->bound() && five->bound());
  startLink();
  answerSearch(*three, kNumberA, kHostA);
  answerSearch(*five, kNumberB, kHostB);
  const uint64_t at = nowMs() - 1000;  // on the clock the clock request tells

  send(*three, passing(301, at));
  send(*five, passing(501, at + 1));
  EXPECT_EQ(five->receiveRecords(1), (Records{ackFor(501, at + 1)}));

  // The two swap addresses; decoder 5 answers the next search first.
  three.reset();
  five.reset();
  five = std::make_unique<test::UdpDecoder>(1309, kHostA);
  three = std::make_unique<test::UdpDecoder>(1309, kHostB);
  ASSERT_TRUE(three->bound() && five->bound());
  answerSearch(*five, kNumberB, kHostA);
  EXPECT_EQ(link_->discovery().numberAt(kHostA), kNumberB)
      << "decoder 3's entry left with the address it held";
  EXPECT_FALSE(link_->discovery().addressOf(kNumberA));

  send(*five, join({passing(502, at + 2), clockRequest()}));
  send(*three, passing(302, at + 3));
  send(*five, passing(503, at + 4));
  EXPECT_EQ(five->receiveRecords(3),
            (Records{ackFor(502, at + 2), clockReply(), ackFor(503, at + 4)}));

  answerSearch(*three, kNumberA, kHostB);
  send(*three, passing(303, at + 5));
  send(*five, passing(504, at + 6));
  EXPECT_EQ(five->receiveRecords(1), (Records{ackFor(504, at + 6)}));
  EXPECT_EQ(hits(), (std::vector<int32_t>{501, 502, 503, 504}))
      << "every record of the bound decoder timed, none of the other";

  // Decoder 3 was never answered: unbound, the first thing it hears is the
  // acknowledgement of its next passing.
  link_->setBoundDecoder(0);
  send(*three, passing(304, at + 7));
  EXPECT_EQ(three->receiveRecords(1), (Records{ackFor(304, at + 7)}));
}

// --- Commands ------------------------------------------------------------------

// What a decoder reports before the command is sent.
// A heartbeat carries decoder index 1 from host A, 2 from host B.
enum class Report {
  kPassing,
  kStartLights,
  kStartLightsCompact,
  kBoardText,
  kSearchAnswer,
  kHeartbeat
};
// What the main window sends.
enum class Command {
  kBoardText,
  kLightsRecord,
  kLightBrightness,
  kVersionRequest,
  kVersionRequestDecoder1,
  kVersionRequestDecoder2
};

struct Step {
  char host;  // 'A' (decoder 3) or 'B' (decoder 5)
  Report report;
};

struct RouteCase {
  const char* name;
  std::vector<Step> steps;
  int32_t boundAfter;  // decoder number bound after the steps, 0 = none
  Command command;
  char expectedHost;
};

class CommandRouteTest : public SeveralDecodersTest,
                         public ::testing::WithParamInterface<RouteCase> {
 protected:
  test::UdpDecoder& decoder(char host) { return host == 'A' ? *hostA_ : *hostB_; }

  // Sends one report and waits until the link has taken it.
  void report(const Step& step, uint16_t id) {
    test::UdpDecoder& from = decoder(step.host);
    const uint64_t at = nowMs() - 20000 + id;
    switch (step.report) {
      case Report::kPassing:
        send(from, passing(id, at));
        ASSERT_EQ(from.receiveRecords(1), (Records{ackFor(id, at)}));
        break;
      case Report::kStartLights:  // state 0: the lights are there
        send(from, test::recordBytes(TDataProcessor::kTypePassing, 0xFFFE, at));
        ASSERT_EQ(from.receiveRecords(1), (Records{ackFor(0xFFFE, at)}));
        break;
      case Report::kStartLightsCompact: {
        std::vector<uint8_t> compact(TDataProcessor::kCompactPassingSize, 0);
        compact[0] = 0xAA, compact[1] = 0x54;
        compact[2] = TDataProcessor::kCompactPassingSize;
        compact[4] = TDataProcessor::kCompactKindPassing;
        compact[5] = 0xFE, compact[6] = 0xFF;
        for (int i = 0; i < 8; ++i) compact[7 + i] = static_cast<uint8_t>(at >> (8 * i));
        send(from, compact);
        ASSERT_EQ(from.receiveRecords(1), (Records{ackFor(0xFFFE, at)}));
        break;
      }
      case Report::kBoardText: {
        const std::string text = "SCOREBOARD:" + std::to_string(id);
        send(from, bytesOf(text + '\0'));
        ASSERT_TRUE(waitUntil([&] { return link_->boardText() == text; }));
        break;
      }
      case Report::kSearchAnswer:
        answerSearch(from, step.host == 'A' ? kNumberA : kNumberB,
                     step.host == 'A' ? kHostA : kHostB);
        break;
      case Report::kHeartbeat: {
        // Flags bit 2 and a clock in time: no reply, only the message.
        const uint16_t index = step.host == 'A' ? 1 : 2;
        const intptr_t heard = (intptr_t{index} << 16) | 0x04;
        const auto heartbeats = [heard](const std::vector<TRecordingMessageTarget::Message>& all) {
          return std::count_if(all.begin(), all.end(), [heard](const auto& m) {
            return m.message == kMsgDecoderEvent &&
                   m.wParam == TDataProcessor::kEventClockRequest && m.lParam == heard;
          });
        };
        const auto before = heartbeats(window_.messages());
        send(from, test::recordBytes(TDataProcessor::kTypeClockRequest, index,
                                     static_cast<uint64_t>(now_.unixSeconds), 0, 0x04));
        ASSERT_TRUE(window_.waitFor([&](const auto& all) { return heartbeats(all) > before; },
                                    test::kTestDeadline));
        break;
      }
    }
  }

  std::unique_ptr<test::UdpDecoder> hostA_ = std::make_unique<test::UdpDecoder>(1309, kHostA);
  std::unique_ptr<test::UdpDecoder> hostB_ = std::make_unique<test::UdpDecoder>(1309, kHostB);
};

TEST_P(CommandRouteTest, TheCommandReachesItsDecoderAlone) {
  const RouteCase& c = GetParam();
  ASSERT_TRUE(hostA_->bound() && hostB_->bound());
  startLink();
  uint16_t id = 1;
  for (const Step& step : c.steps) {
    report(step, id++);
    if (HasFatalFailure()) return;
  }
  link_->setBoundDecoder(c.boundAfter);

  const auto lightsOff = test::recordBytes(0xFD, 0xFFFE, 0xFD);
  std::vector<uint8_t> expected;
  switch (c.command) {
    case Command::kBoardText:
      expected = bytesOf(std::string("SCOREBOARD:CLEAR\0", 17));
      EXPECT_EQ(link_->sendText(std::string_view("SCOREBOARD:CLEAR\0", 17), Destination::kBoard),
                0);
      break;
    case Command::kLightsRecord:
      expected = lightsOff;
      EXPECT_EQ(link_->sendRecord(lightsOff.data(), Destination::kStartLights), 0);
      break;
    case Command::kLightBrightness:
      expected = join({test::recordBytes(TDataProcessor::kTypeLightBrightness, 1, 7),
                       test::recordBytes(TDataProcessor::kTypeLightBrightness, 2, 7)});
      EXPECT_EQ(link_->sendLightBrightness(7), 0);
      break;
    case Command::kVersionRequest:
      expected = test::recordBytes(TDataProcessor::kTypeVersion, 0, 0);
      EXPECT_EQ(link_->sendCommand(TDataProcessor::kTypeVersion, 0, 0, 0, 0, 0), 0);
      break;
    case Command::kVersionRequestDecoder1:
    case Command::kVersionRequestDecoder2:
      expected = test::recordBytes(TDataProcessor::kTypeVersion, 0, 0);
      EXPECT_EQ(link_->requestVersion(c.command == Command::kVersionRequestDecoder1 ? 1 : 2), 0);
      break;
  }
  EXPECT_EQ(decoder(c.expectedHost).receive(1), (Records{expected}));

  // The other decoder got nothing: unbound, the first thing it hears is the
  // acknowledgement of its next passing.
  link_->setBoundDecoder(0);
  test::UdpDecoder& other = decoder(c.expectedHost == 'A' ? 'B' : 'A');
  const uint64_t at = nowMs() - 1000;
  send(other, passing(999, at));
  EXPECT_EQ(other.receive(1), (Records{ackFor(999, at)}));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CommandRouteTest,
    ::testing::Values(
        RouteCase{"boardCommandThroughTheDecoderTheBoardReportedThrough",
                  {{'A', Report::kBoardText}, {'B', Report::kPassing}}, 0, Command::kBoardText,
                  'A'},
        RouteCase{"boardCommandFollowsTheBoardsLatestText",
                  {{'A', Report::kBoardText}, {'B', Report::kBoardText}, {'A', Report::kPassing}},
                  0, Command::kBoardText, 'B'},
        RouteCase{"boardCommandBeforeAnyBoardTextToTheLastSender",
                  {{'A', Report::kPassing}, {'B', Report::kPassing}}, 0, Command::kBoardText, 'B'},
        RouteCase{"lightsCommandToTheDecoderTheLightsReportedThrough",
                  {{'A', Report::kStartLights}, {'B', Report::kPassing}}, 0,
                  Command::kLightsRecord, 'A'},
        RouteCase{"lightsReportInACompactRecord",
                  {{'A', Report::kStartLightsCompact}, {'B', Report::kPassing}}, 0,
                  Command::kLightsRecord, 'A'},
        RouteCase{"lightBrightnessToTheDecoderTheLightsReportedThrough",
                  {{'A', Report::kStartLights}, {'B', Report::kPassing}}, 0,
                  Command::kLightBrightness, 'A'},
        RouteCase{"lightsCommandBeforeAnyLightsReportToTheLastSender",
                  {{'A', Report::kPassing}, {'B', Report::kPassing}}, 0, Command::kLightsRecord,
                  'B'},
        RouteCase{"lightsCommandToTheBoundDecoder",
                  {{'B', Report::kSearchAnswer}, {'A', Report::kStartLights}}, kNumberB,
                  Command::kLightsRecord, 'B'},
        RouteCase{"lightBrightnessToTheBoundDecoder",
                  {{'B', Report::kSearchAnswer}, {'A', Report::kStartLights}}, kNumberB,
                  Command::kLightBrightness, 'B'},
        RouteCase{"versionRequestToTheLastSender",
                  {{'A', Report::kStartLights}, {'A', Report::kBoardText}, {'B', Report::kPassing}},
                  0, Command::kVersionRequest, 'B'},
        RouteCase{"versionRequestToTheDecoderWhoseHeartbeatCarriedItsIndex",
                  {{'A', Report::kHeartbeat}, {'B', Report::kHeartbeat}, {'B', Report::kPassing}},
                  0, Command::kVersionRequestDecoder1, 'A'},
        RouteCase{"versionRequestForTheSecondDecoder",
                  {{'B', Report::kHeartbeat}, {'A', Report::kHeartbeat}, {'A', Report::kPassing}},
                  0, Command::kVersionRequestDecoder2, 'B'},
        RouteCase{"versionRequestForAnIndexNoHeartbeatCarriedToTheLastSender",
                  {{'A', Report::kHeartbeat}, {'B', Report::kPassing}}, 0,
                  Command::kVersionRequestDecoder2, 'B'}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// --- The search's remote-control filter -------------------------------------

struct FilterCase {
  const char* name;
  int32_t bound;  // decoder number bound, 0 = none
  bool toA, toB;  // who must hear the filter
};

class RemoteFilterTest : public SeveralDecodersTest,
                         public ::testing::WithParamInterface<FilterCase> {};

TEST_P(RemoteFilterTest, TheFilterGoesToEachDecoderWhoseRecordsAreTaken) {
  const FilterCase& c = GetParam();
  TDataExchangeThread::Timing timing;
  timing.firstSearch = std::chrono::milliseconds(100);
  timing.searchInterval = std::chrono::milliseconds(50);
  link_->setTiming(timing);
  link_->setRemoteFilter(4);
  link_->setBoundDecoder(c.bound);
  test::UdpDecoder three(1309, kHostA);
  test::UdpDecoder five(1309, kHostB);
  ASSERT_TRUE(three.bound() && five.bound());
  startLink();
  answerSearch(three, kNumberA, kHostA);
  answerSearch(five, kNumberB, kHostB);
  // Host B sends last: before, the filter went to the last sender alone.
  const uint64_t at = nowMs() - 5000;
  send(three, passing(301, at));
  send(five, passing(501, at + 1));

  // Reads both decoders until each one meant for the filter has had it from
  // two searches, so the others had as many chances to get it by mistake.
  const std::vector<uint8_t> filter = bytesOf("REMOTECONTROLFILTER:4");
  int filtersA = 0, filtersB = 0;
  const auto deadline = std::chrono::steady_clock::now() + test::kTestDeadline;
  while (std::chrono::steady_clock::now() < deadline &&
         ((c.toA && filtersA < 2) || (c.toB && filtersB < 2))) {
    for (const auto& datagram : three.receiveFor(std::chrono::milliseconds(20)))
      filtersA += datagram == filter;
    for (const auto& datagram : five.receiveFor(std::chrono::milliseconds(20)))
      filtersB += datagram == filter;
  }
  EXPECT_EQ(filtersA >= 2, c.toA) << filtersA;
  EXPECT_EQ(filtersB >= 2, c.toB) << filtersB;
  if (!c.toA) {
    EXPECT_EQ(filtersA, 0);
  }
  if (!c.toB) {
    EXPECT_EQ(filtersB, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RemoteFilterTest,
    ::testing::Values(FilterCase{"unboundEveryDecoderThatSendsRecords", 0, true, true},
                      FilterCase{"boundToTheFirstOnlyIt", kNumberA, true, false},
                      FilterCase{"boundToTheLastSenderOnlyIt", kNumberB, false, true}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zz
