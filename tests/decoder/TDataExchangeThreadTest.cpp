#include "decoder/TDataExchangeThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/AmbChecksum.h"
#include "decoder/LinkTestPeers.h"
#include "decoder/TDataProcessor.h"
#include "decoder/TPassingLogLine.h"
#include "platform/TRecordingMessageTarget.h"
#include "scoreboard/TScoreboardPlugin.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::bytesOf;
using test::passing;
using test::waitUntil;

constexpr uint32_t kHitMarker = 0x9999;  // posted by the test's hit handler, for ordering

// The PC clock when the tests start, to the second: the processor times only
// passings near its clock.
const uint64_t kT0 = static_cast<uint64_t>(TDataProcessor::systemTime().unixSeconds) * 1000;

struct Hit {
  int32_t id;
  uint64_t timestampMs;
  int32_t loop;
  bool operator==(const Hit&) const = default;
};

// A link thread with a real record processor; the processor's hits go to a
// list instead of a session manager, and each is also posted to the window
// so its order among the board messages shows.
class DataExchangeThreadTest : public ::testing::Test {
 protected:
  DataExchangeThreadTest() {
    setProgramFolder(home_.path());
    makeLink(TDataProcessor::systemTime);
  }
  ~DataExchangeThreadTest() override { link_->stopAndJoin(); }

  // A new processor with this clock, and a new link thread on it.
  void makeLink(TDataProcessor::Clock clock) {
    if (link_) link_->stopAndJoin();
    link_.reset();
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr, std::move(clock));
    processor_->setHitHandler([this](int32_t id, uint64_t ts, int32_t loop) {
      {
        std::lock_guard<std::mutex> guard(hitsMutex_);
        hits_.push_back({id, ts, loop});
      }
      window_.post(kHitMarker, static_cast<uintptr_t>(id), 0);
      return 0;
    });
    link_ = std::make_unique<TDataExchangeThread>(*processor_, &window_);
    TDataExchangeThread::Timing timing;
    timing.serialSettle = std::chrono::milliseconds(20);
    timing.firstSearch = std::chrono::hours(1);  // no search unless a test asks
    link_->setTiming(timing);
  }

  void startLink() {
    link_->start();
    ASSERT_TRUE(waitUntil([&] { return link_->dataPort() != 0 && link_->cycles() > 0; }));
  }

  std::vector<Hit> hits() {
    std::lock_guard<std::mutex> guard(hitsMutex_);
    return hits_;
  }
  size_t hitCount() { return hits().size(); }

  // Waits until the link has run `n` more cycles: whatever was waiting
  // before has been read.
  void letLinkRun(uint64_t n = 3) {
    const uint64_t until = link_->cycles() + n;
    ASSERT_TRUE(waitUntil([&] { return link_->cycles() >= until; }));
  }

  test::TempDir home_;
  TRecordingMessageTarget window_;
  std::unique_ptr<TDataProcessor> processor_;
  std::unique_ptr<TDataExchangeThread> link_;
  std::mutex hitsMutex_;  // guards hits_
  std::vector<Hit> hits_;
};

std::vector<uint8_t> ackFor(uint16_t id, uint64_t value) {
  return test::recordBytes(TDataProcessor::kTypePassingAck, id, value);
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// --- Ports -------------------------------------------------------------------

TEST_F(DataExchangeThreadTest, BindsTheFirstFreePorts) {
  startLink();
  EXPECT_EQ(link_->dataPort(), 1309);
  EXPECT_EQ(link_->discoveryPort(), 6309);
}

TEST_F(DataExchangeThreadTest, PortTakenByAnotherProgramMovesToTheNext) {
  test::UdpDecoder other(1309);
  ASSERT_TRUE(other.bound());
  startLink();
  EXPECT_EQ(link_->dataPort(), 6309);
  EXPECT_EQ(link_->discoveryPort(), 7309);
}

TEST_F(DataExchangeThreadTest, WithoutAnyFreePortTheCableStillWorks) {
  std::vector<std::unique_ptr<test::UdpDecoder>> holders;
  for (const uint16_t port : TDataExchangeThread::kUdpPorts) {
    holders.push_back(std::make_unique<test::UdpDecoder>(port));
    ASSERT_TRUE(holders.back()->bound());
  }
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  link_->setSerialPort(cable.path(), "9600");
  startLink();
  EXPECT_EQ(link_->dataPort(), -1);
  ASSERT_EQ(cable.receive(1), bytesOf("S"));
  cable.send(passing(21, kT0));
  ASSERT_TRUE(waitUntil([&] { return hitCount() == 1; }));
  EXPECT_EQ(link_->sendText("SCOREBOARD:CLEAR"), -1) << "no socket to send from";
}

// --- UDP ---------------------------------------------------------------------

TEST_F(DataExchangeThreadTest, EveryPassingIsAcknowledgedToPort1309OfItsSender) {
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();
  const int port = link_->dataPort();
  ASSERT_EQ(port, 6309);

  decoder.send(passing(101, kT0 + 1000), port);
  decoder.send(join({passing(102, kT0 + 2000), passing(103, kT0 + 3000)}), port);
  // The replies go back at the end of the link's cycle, in the records'
  // order, once the cycle's passings are in the log.
  const auto acks = decoder.receiveRecords(3);
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0], ackFor(101, kT0 + 1000));
  EXPECT_EQ(acks[1], ackFor(102, kT0 + 2000));
  EXPECT_EQ(acks[2], ackFor(103, kT0 + 3000));

  ASSERT_TRUE(waitUntil([&] { return hitCount() == 3; }));
  EXPECT_EQ(hits(), (std::vector<Hit>{{101, kT0 + 1000, 0}, {102, kT0 + 2000, 0}, {103, kT0 + 3000, 0}}));
  EXPECT_EQ(link_->decoderAddress(), (TSocketAddress{test::kLoopbackIp, 1309}));
  ASSERT_TRUE(window_.waitFor(
      [](const auto& m) {
        for (const auto& x : m)
          if (x.message == kMsgStandingsChanged && x.wParam == 1) return true;
        return false;
      },
      test::kDeadline));
}

TEST_F(DataExchangeThreadTest, RecordsFromAnyPortAreAnsweredOnPort1309) {
  test::UdpDecoder listener(1309);  // where the answers must go
  test::UdpDecoder sender(41555);   // the decoder sends from another port
  ASSERT_TRUE(listener.bound() && sender.bound());
  startLink();
  sender.send(passing(7, kT0), link_->dataPort());
  EXPECT_EQ(listener.receive(1), (std::vector<std::vector<uint8_t>>{ackFor(7, kT0)}));
  EXPECT_TRUE(sender.receiveFor(std::chrono::milliseconds(50)).empty());
}

TEST_F(DataExchangeThreadTest, DatagramIsHandledInItsOwnOrder) {
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();
  std::vector<uint8_t> compact(18, 0);
  compact[0] = 0xAA, compact[1] = 0x54, compact[2] = 18, compact[4] = 1;
  compact[5] = 33;  // transponder 33
  const uint64_t ts = kT0 + 5000;
  std::memcpy(&compact[7], &ts, 8);
  std::vector<uint8_t> text = bytesOf("SCOREBOARD:100");
  text.push_back(0);
  decoder.send(join({text, passing(22, kT0), compact}), link_->dataPort());

  ASSERT_TRUE(waitUntil([&] { return hitCount() == 2; }));
  std::vector<uint32_t> order;
  for (const auto& m : window_.messages())
    if (m.message == kMsgBoard || m.message == kHitMarker) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<uint32_t>{kMsgBoard, kHitMarker, kHitMarker}));
  EXPECT_EQ(hits(), (std::vector<Hit>{{22, kT0, 0}, {33, ts, 0}}));
  EXPECT_EQ(link_->boardText(), "SCOREBOARD:100");
  // The compact passing is acknowledged too, to the decoder that sent it.
  EXPECT_EQ(decoder.receiveRecords(2),
            (std::vector<std::vector<uint8_t>>{ackFor(22, kT0), ackFor(33, ts)}));
}

TEST_F(DataExchangeThreadTest, CommandAcknowledgementsAreDropped) {
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();
  decoder.send(join({test::recordBytes(7, 1, 2), test::recordBytes(8, 1, 2), passing(5, kT0)}),
               link_->dataPort());
  ASSERT_TRUE(waitUntil([&] { return hitCount() == 1; }));
  EXPECT_EQ(decoder.receive(1), (std::vector<std::vector<uint8_t>>{ackFor(5, kT0)}));
  EXPECT_TRUE(decoder.receiveFor(std::chrono::milliseconds(30)).empty());
}

TEST_F(DataExchangeThreadTest, CommandsGoToTheLastDecoderThatSentARecord) {
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();
  EXPECT_EQ(link_->sendCommand(TDataProcessor::kTypeVersion, 0, 0, 0, 0, 0), -1)
      << "no decoder known yet";
  decoder.send(test::recordBytes(TDataProcessor::kTypeVersion, 1, 0x010203), link_->dataPort());
  ASSERT_TRUE(waitUntil([&] { return link_->decoderAddress().port == 1309; }));

  EXPECT_EQ(link_->sendCommand(0xFD, 0x11223344, 0x55667788, 0x0102, 0xFFFE, 0x0304), 0);
  EXPECT_EQ(decoder.receive(1),
            (std::vector<std::vector<uint8_t>>{
                test::recordBytes(0xFD, 0xFFFE, 0x5566778811223344ull, 0x0304, 0x0102)}));

  EXPECT_EQ(link_->sendLightBrightness(12), 0);
  EXPECT_EQ(decoder.receive(1), (std::vector<std::vector<uint8_t>>{
                                    join({test::recordBytes(9, 1, 12), test::recordBytes(9, 2, 12)})}));

  EXPECT_EQ(link_->sendText("SCOREBOARD:CLEAR"), 0);
  EXPECT_EQ(decoder.receive(1), (std::vector<std::vector<uint8_t>>{bytesOf("SCOREBOARD:CLEAR")}));
}

TEST_F(DataExchangeThreadTest, BoardTextGoesToThePluginWithTheSenderOnPort1309) {
  std::filesystem::copy_file(ZZ_FAKE_PLUGIN_PATH, home_.path() + TScoreboardPlugin::kLibraryName);
  ::setenv("ZZ_FAKE_PLUGIN_TRACE", home_.file("calls.txt").c_str(), 1);
  TScoreboardPlugin plugin(&window_);
  ASSERT_EQ(plugin.load(), 0);
  link_->setScoreboardPlugin(&plugin);
  processor_->setScoreboardPlugin(&plugin);

  test::UdpDecoder board(41777);
  ASSERT_TRUE(board.bound());
  startLink();
  board.send(bytesOf(std::string("SCOREBOARD:ACK:5\0", 17)), link_->dataPort());
  ASSERT_TRUE(waitUntil([&] { return link_->boardText() == "SCOREBOARD:ACK:5"; }));
  link_->stopAndJoin();
  plugin.unload();
  ::unsetenv("ZZ_FAKE_PLUGIN_TRACE");
  EXPECT_EQ(test::readFile(home_.file("calls.txt")),
            "create\nboardMessage SCOREBOARD:ACK:5 127.0.0.1:1309\ndelete\ndestroyed\n");
  // With the plug-in loaded the processor leaves board texts to it.
  EXPECT_TRUE(window_.messages(kMsgBoard).size() == 1);  // the plug-in's own greeting
}

TEST_F(DataExchangeThreadTest, GarbageDoesNotStallTheLoop) {
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> noise(1 + random() % 1400);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    // Sprinkle the start bytes the scanner looks for.
    for (size_t k = 0; k + 1 < noise.size(); k += 1 + random() % 40) noise[k] = 0xAA, noise[k + 1] = 0x54 + random() % 2;
    decoder.send(noise, link_->dataPort());
    // Paced, so the socket's receive buffer never overflows.
    if (i % 10 == 9) letLinkRun(2);
  }
  decoder.send(passing(77, kT0), link_->dataPort());
  ASSERT_TRUE(waitUntil([&] {
    for (const Hit& h : hits())
      if (h.id == 77) return true;
    return false;
  }));
  letLinkRun();
}

// --- Serial ------------------------------------------------------------------

TEST_F(DataExchangeThreadTest, CablePortWakesTheDecoderAndReadsAmbLines) {
  const TDataProcessor::PcTime now = TDataProcessor::systemTime();
  makeLink([now] { return now; });
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  link_->setSerialPort(cable.path(), "9600");
  startLink();
  EXPECT_TRUE(link_->serialOpen());
  ASSERT_EQ(cable.receive(1), bytesOf("S"));

  // The decoder's own clock, 812.345 s after it was switched on.
  const char data[] = "@\t1\t2\t4711\t812.345\t1";
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%04X", ambChecksum(data));
  cable.send("\x01" + std::string(data) + "x" + checksum + "\r\n");
  ASSERT_TRUE(waitUntil([&] { return hitCount() == 1; }));
  const uint64_t nowMs = static_cast<uint64_t>(now.unixSeconds) * 1000 + now.milliseconds;
  EXPECT_EQ(hits()[0], (Hit{4711, nowMs, 0})) << "the first passing is put on the PC's clock";
  EXPECT_EQ(link_->serialBinaryMode(), 0);
}

TEST_F(DataExchangeThreadTest, ReopenCloseAndOpensTheCableAgain) {
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  link_->setSerialPort(cable.path(), "9600");
  startLink();
  ASSERT_EQ(cable.receive(1), bytesOf("S"));
  link_->reopenSerial();
  EXPECT_EQ(cable.receive(1), bytesOf("S")) << "a reopened port is woken again";
  link_->setSerialPort(" ", "9600");
  link_->reopenSerial();
  ASSERT_TRUE(waitUntil([&] { return !link_->serialOpen(); }));
}

TEST_F(DataExchangeThreadTest, BinaryRecordOnTheCableSwitchesToBinaryModeForGood) {
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  link_->setSerialPort(cable.path(), "115200");
  startLink();
  ASSERT_EQ(cable.receive(1), bytesOf("S"));

  // A record split across two reads, behind a line.
  const auto record = passing(301, kT0 + 10);
  cable.send(join({bytesOf("#\r\n"), std::vector<uint8_t>(record.begin(), record.begin() + 9)}));
  letLinkRun();
  EXPECT_EQ(link_->serialBinaryMode(), 0);
  cable.send(std::vector<uint8_t>(record.begin() + 9, record.end()));

  const std::string header = "\r\n+IPD,0,20:";
  const auto reply = cable.receive(header.size() + 20);
  EXPECT_EQ(reply, join({bytesOf(header), ackFor(301, kT0 + 10)}));
  ASSERT_TRUE(waitUntil([&] { return hitCount() == 1; }));
  EXPECT_EQ(link_->serialBinaryMode(), 1);

  // Lines are no longer read: this AMB passing is not timed.
  cable.send("$0102" "0012AB" "00001000" "000000\r\n");
  letLinkRun();
  EXPECT_EQ(hitCount(), 1u);

  // Commands now go on the cable in the same wrapping; texts go nowhere.
  EXPECT_EQ(link_->sendCommand(TDataProcessor::kTypeVersion, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(cable.receive(header.size() + 20),
            join({bytesOf(header), test::recordBytes(TDataProcessor::kTypeVersion, 0, 0)}));
  EXPECT_EQ(link_->sendText("SCOREBOARD:CLEAR"), -1);
}

TEST_F(DataExchangeThreadTest, SamePassingOnCableAndNetworkIsTimedOnce) {
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  link_->setSerialPort(cable.path(), "115200");
  startLink();
  ASSERT_EQ(cable.receive(1), bytesOf("S"));

  cable.send(passing(55, kT0 + 100));
  decoder.send(passing(55, kT0 + 101), link_->dataPort());  // 1 ms later: the same crossing
  // Both copies are acknowledged, each the way it came.
  EXPECT_EQ(cable.receive(12 + 20), join({bytesOf("\r\n+IPD,0,20:"), ackFor(55, kT0 + 100)}));
  EXPECT_EQ(decoder.receive(1), (std::vector<std::vector<uint8_t>>{ackFor(55, kT0 + 101)}));
  letLinkRun();
  ASSERT_EQ(hitCount(), 1u);
  EXPECT_EQ(hits()[0].id, 55);
}

TEST_F(DataExchangeThreadTest, CommandsFromTheMainThreadNeverInterleaveWithReplies) {
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  link_->setSerialPort(cable.path(), "115200");
  startLink();
  ASSERT_EQ(cable.receive(1), bytesOf("S"));
  cable.send(passing(1, kT0));  // binary mode: commands now go on the cable too
  ASSERT_TRUE(waitUntil([&] { return link_->serialBinaryMode() == 1; }));

  constexpr int kEach = 300;
  std::thread mainWindow([&] {
    for (int i = 0; i < kEach; ++i) link_->sendCommand(0xFE, uint32_t(i), 0, 0, 0xFFFE, 0);
  });
  std::vector<uint8_t> stream;
  for (int i = 0; i < kEach; ++i) {
    cable.send(passing(uint16_t(100 + i), kT0 + 1000 * uint64_t(i + 1)));
    // Read as we go: a cable peer that never reads would fill the line.
    auto got = cable.receive(32);
    stream.insert(stream.end(), got.begin(), got.end());
  }
  mainWindow.join();
  auto rest = cable.receive(32 * (2 * kEach + 1) - stream.size());
  stream.insert(stream.end(), rest.begin(), rest.end());

  // The stream must be whole frames: the wrapping, then one whole record.
  const std::string header = "\r\n+IPD,0,20:";
  int acks = 0, commands = 0;
  for (size_t at = 0; at < stream.size(); at += header.size() + 20) {
    ASSERT_LE(at + header.size() + 20, stream.size());
    ASSERT_EQ(std::string(stream.begin() + at, stream.begin() + at + header.size()), header) << at;
    const uint8_t* r = stream.data() + at + header.size();
    ASSERT_TRUE(r[0] == 0xAA && r[1] == 0x55 && r[18] == 0xDE && r[19] == 0xAD) << at;
    if (r[2] == TDataProcessor::kTypePassingAck) ++acks;
    if (r[2] == 0xFE) ++commands;
  }
  EXPECT_EQ(acks, kEach + 1);
  EXPECT_EQ(commands, kEach);
}

TEST_F(DataExchangeThreadTest, SearchRunsUntilTheCableCarriesBinaryRecords) {
  TDataExchangeThread::Timing timing;
  timing.serialSettle = std::chrono::milliseconds(20);
  timing.firstSearch = std::chrono::milliseconds(10);
  timing.searchInterval = std::chrono::milliseconds(20);
  link_->setTiming(timing);
  link_->setRemoteFilter(4);
  test::CableDecoder cable;
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(cable.ok() && decoder.bound());
  link_->setSerialPort(cable.path(), "115200");
  startLink();
  ASSERT_EQ(cable.receive(1), bytesOf("S"));

  // Once a decoder is known, each search tells it the remote control to obey.
  decoder.send(passing(9, kT0), link_->dataPort());
  const auto filters = decoder.receive(3);
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0], ackFor(9, kT0));
  EXPECT_EQ(filters[1], bytesOf("REMOTECONTROLFILTER:4"));
  EXPECT_EQ(filters[2], bytesOf("REMOTECONTROLFILTER:4"));

  cable.send(passing(10, kT0 + 5000));
  ASSERT_TRUE(waitUntil([&] { return link_->serialBinaryMode() == 1; }));
  decoder.receiveFor(std::chrono::milliseconds(30));  // one search may have been on its way
  EXPECT_TRUE(decoder.receiveFor(std::chrono::milliseconds(200)).empty())
      << "no search once the cable is in binary mode";
}

TEST_F(DataExchangeThreadTest, ThreadHooksRunOnTheLinkThread) {
  std::mutex hookMutex;  // guards the two ids
  std::thread::id started, ended;
  link_->setThreadHooks(
      [&] {
        std::lock_guard<std::mutex> guard(hookMutex);
        started = std::this_thread::get_id();
      },
      [&] {
        std::lock_guard<std::mutex> guard(hookMutex);
        ended = std::this_thread::get_id();
      });
  startLink();
  link_->stopAndJoin();
  std::lock_guard<std::mutex> guard(hookMutex);
  EXPECT_NE(started, std::thread::id());
  EXPECT_NE(started, std::this_thread::get_id());
  EXPECT_EQ(started, ended);
}

// --- The passing log before the acknowledgement --------------------------------

TEST_F(DataExchangeThreadTest, APassingIsAcknowledgedOnlyOnceItIsInTheLog) {
  const TDataProcessor::PcTime now = TDataProcessor::systemTime();
  makeLink([now] { return now; });
  char logName[32];
  std::snprintf(logName, sizeof logName, "log_%02d_%02d_%04d.txt", now.day, now.month, now.year);
  const std::string logPath = home_.path() + "/Logs/" + logName;
  // A folder where the day's log should be: the log cannot be written.
  ASSERT_TRUE(std::filesystem::create_directories(logPath));
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();

  const uint64_t nowMs = static_cast<uint64_t>(now.unixSeconds) * 1000;
  const auto heat = join({passing(41, nowMs - 1500), passing(42, nowMs - 700)});
  // Flags 0: the clock request is answered whatever the decoder's clock.
  const auto clockRequest =
      test::recordBytes(TDataProcessor::kTypeClockRequest, 1, static_cast<uint64_t>(now.unixSeconds));
  const std::vector<std::vector<uint8_t>> clockReply = {
      test::recordBytes(TDataProcessor::kTypeClock, 0, static_cast<uint64_t>(now.unixSeconds))};

  // The acknowledgements would share the clock reply's datagram: it comes
  // alone. The decoder keeps its passings and sends them again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    decoder.send(join({heat, clockRequest}), link_->dataPort());
    EXPECT_EQ(decoder.receive(1), clockReply);
  }
  // Nothing else was on its way before this answer.
  decoder.send(clockRequest, link_->dataPort());
  EXPECT_EQ(decoder.receive(1), clockReply);
  EXPECT_EQ(window_.messages(kMsgStorage),
            (std::vector<TRecordingMessageTarget::Message>{
                {kMsgStorage, TDataProcessor::kJournalFailed, 0}}))
      << "the window is told once";
  EXPECT_NE(processor_->journalError().find(logName), std::string::npos)
      << processor_->journalError();

  // The fault is put right; the decoder's next resend goes through.
  ASSERT_TRUE(std::filesystem::remove(logPath));
  decoder.send(heat, link_->dataPort());
  EXPECT_EQ(decoder.receiveRecords(2), (std::vector<std::vector<uint8_t>>{
                                           ackFor(41, nowMs - 1500), ackFor(42, nowMs - 700)}));
  EXPECT_EQ(window_.messages(kMsgStorage),
            (std::vector<TRecordingMessageTarget::Message>{
                {kMsgStorage, TDataProcessor::kJournalFailed, 0},
                {kMsgStorage, TDataProcessor::kJournalRestored, 0}}));
  EXPECT_EQ(processor_->journalError(), "");
  letLinkRun();
  EXPECT_EQ(hits(), (std::vector<Hit>{{41, nowMs - 1500, 0}, {42, nowMs - 700, 0}}))
      << "each passing timed once, however often it came";

  // The log holds each passing once, as a whole line.
  std::vector<std::pair<int32_t, uint64_t>> logged;
  std::istringstream log(test::readFile(logPath));
  for (std::string line; std::getline(log, line);) {
    const auto parsed = TPassingLogLine::parse(line);
    ASSERT_TRUE(parsed) << "damaged line: " << line;
    logged.emplace_back(parsed->transponderId, parsed->timestampMs);
  }
  EXPECT_EQ(logged, (std::vector<std::pair<int32_t, uint64_t>>{{41, nowMs - 1500},
                                                                {42, nowMs - 700}}));
}

TEST_F(DataExchangeThreadTest, ABurstOfPassingsIsAcknowledgedInFrameSizedDatagrams) {
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(decoder.bound());
  startLink();
  // A decoder emptying its memory after a break: two datagrams that land in
  // one cycle need more acknowledgements than one datagram can carry.
  constexpr uint16_t kPerDatagram = 1700;
  std::vector<std::vector<uint8_t>> expectedAcks;
  std::vector<uint8_t> datagrams[2];
  for (uint16_t i = 0; i < 2 * kPerDatagram; ++i) {
    const uint16_t id = static_cast<uint16_t>(1000 + i);
    const uint64_t at = kT0 - 600000 + 100ull * i;
    const auto record = passing(id, at);
    datagrams[i / kPerDatagram].insert(datagrams[i / kPerDatagram].end(), record.begin(),
                                       record.end());
    expectedAcks.push_back(ackFor(id, at));
  }
  decoder.send(datagrams[0], link_->dataPort());
  decoder.send(datagrams[1], link_->dataPort());

  std::vector<size_t> sizes;
  const auto acks = decoder.receiveRecords(expectedAcks.size(), &sizes);
  ASSERT_EQ(acks.size(), expectedAcks.size());
  EXPECT_TRUE(acks == expectedAcks) << "every passing acknowledged, in order";
  for (const size_t size : sizes) EXPECT_LE(size, 1472u) << "one Ethernet frame's payload";
  ASSERT_TRUE(waitUntil([&] { return hitCount() == expectedAcks.size(); }));
}

}  // namespace
}  // namespace zz
