// The board port: a pseudo-terminal plays the board (and its wireless
// module's other side).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "common/Cp1251.h"
#include "common/Messages.h"
#include "platform/TRecordingMessageTarget.h"
#include "scoreboard/FeedTestSupport.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace zz {
namespace {

using Message = TRecordingMessageTarget::Message;
using test::PtyBoard;
using test::waitFor;

std::string z(const std::string& text) { return text + std::string(1, '\0'); }

// The board's replies among the link's messages (not the port's state).
std::vector<Message> boardReplies(const std::vector<Message>& all) {
  std::vector<Message> replies;
  for (const Message& m : all) {
    if (m.wParam != TScoreboardExchangeThread::kBoardPortChanged) replies.push_back(m);
  }
  return replies;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class BoardPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.ok());
    link_ = std::make_unique<TScoreboardExchangeThread>(&window_, 0);
    TScoreboardExchangeThread::Timing timing;
    timing.cycleSleep = std::chrono::milliseconds(1);
    link_->setTiming(timing);
    link_->setBoardPort(board_.path(), "115200");
    link_->start();
    ASSERT_TRUE(waitFor([&] { return link_->boardPortOpen(); }));
  }
  void TearDown() override { link_->stopAndJoin(); }

  bool waitForMessage(const Message& message) {
    return window_.waitFor(
        [&](const std::vector<Message>& all) {
          for (const Message& m : all) {
            if (m == message) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
  }
  void identify(int type) {
    board_.send("SCOREBOARD:" + std::to_string(type) + "\r\n");
    ASSERT_TRUE(waitForMessage({kMsgBoard, TScoreboardExchangeThread::kBoardType, type}));
    ASSERT_TRUE(link_->boardIdentified());
  }
  // Lets the link run a few more turns.
  void settle() {
    const uint64_t now = link_->cycles();
    ASSERT_TRUE(waitFor([&] { return link_->cycles() > now + 20; }));
    board_.poll();
  }

  PtyBoard board_;
  TRecordingMessageTarget window_;
  std::unique_ptr<TScoreboardExchangeThread> link_;
};

TEST_F(BoardPortTest, SendRequestsAreAnsweredAndRepliesBecomeBoardMessages) {
  board_.send("AT+CIPSEND=0,14\r\n");
  ASSERT_TRUE(board_.waitForText("\r\nOK\r\n> "));
  board_.send("SCOREBOARD:100\r\n");
  board_.send("SCOREBOARD:ACK:17\r\n");
  board_.send("SCOREBOARD:ACKSTART\r\n");
  board_.send("SCOREBOARD:ACK:later\r\n");
  board_.send("SCOREBOARD:99999999999\r\n");
  board_.send("SCOREBOARD:-1\r\n");
  ASSERT_TRUE(waitForMessage({kMsgBoard, 0, -1}));
  EXPECT_EQ(boardReplies(window_.messages(kMsgBoard)),
            (std::vector<Message>{{kMsgBoard, 0, 100}, {kMsgBoard, 1, 17}, {kMsgBoard, 2, 7000},
                                  {kMsgBoard, 0, -1}}));
  EXPECT_TRUE(link_->boardIdentified());
}

TEST_F(BoardPortTest, PacketsAreFramedAndSentOnlyAfterTheBoardReportedItsType) {
  EXPECT_EQ(link_->enqueue(z("SCOREBOARD:MAKESTART")), -1);
  settle();
  EXPECT_EQ(board_.received().find("+IPD"), std::string::npos) << "a board that never identifies gets no packet";

  identify(0);
  EXPECT_EQ(link_->enqueue(z("SCOREBOARD:MAKESTART")), 0);
  EXPECT_EQ(link_->enqueue(z("SCOREBOARD:BRIGHT:16")), 0);
  ASSERT_TRUE(board_.waitForText("\r\n+IPD,0,21:" + z("SCOREBOARD:BRIGHT:16")));
  const size_t start = board_.received().find("\r\n+IPD,0,21:" + z("SCOREBOARD:MAKESTART"));
  const size_t bright = board_.received().find("\r\n+IPD,0,21:" + z("SCOREBOARD:BRIGHT:16"));
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(start, bright);

  const std::string header = "\r\n+IPD,0,4083:";
  EXPECT_EQ(link_->enqueue(std::string(4096 - header.size() + 1, 'x')), -1)
      << "a packet and its frame stay within 4 KiB";
  EXPECT_EQ(link_->enqueue(std::string(4096 - header.size(), 'x')), 0);
}

TEST_F(BoardPortTest, TheFeedAlsoGoesToTheBoardPortAsPlainText) {
  link_->startFeed(3, 1'700'000'000, 1, 600, 0);
  link_->registerCompetitor("1001", "7", 1001, "", "", "", 500);
  link_->reportPassing(1001, 0, 500, 0);
  ASSERT_TRUE(board_.waitForText("$G,1,\"1001\",0,\"00:00:00.500\"\r\n"));
  EXPECT_NE(board_.received().find("$B,3,\"Heat 3\"\r\n"), std::string::npos);
  EXPECT_EQ(board_.received().find("+IPD"), std::string::npos) << "records are not framed";
}

// The boards read cp1251 and the flag they always have, whatever the TCP
// feed sends.
TEST_F(BoardPortTest, TheBoardPortKeepsCp1251AndItsFlagText) {
  link_->setFeedCharset(TScoreboardExchangeThread::TFeedCharset::kUtf8);
  link_->startFeed(3, 1'700'000'000, 1, 600, 0);
  link_->registerCompetitor("1001", "7", 1001, "Пётр", "", "", 500);
  ASSERT_TRUE(board_.waitForText("$A,\"1001\",\"7\",1001,\"" + toCp1251("Пётр") + "\""));
  ASSERT_TRUE(board_.waitForText("\"GREEN \"\r\n"));
  link_->finishFeed();
  const size_t finishedAt = board_.received().size();
  ASSERT_TRUE(waitFor([&] {
    board_.poll();
    return board_.received().find("$F,", finishedAt) != std::string::npos &&
           board_.received().find("\r\n", board_.received().find("$F,", finishedAt)) != std::string::npos;
  }));
  const size_t flag = board_.received().find("$F,", finishedAt);
  const std::string record = board_.received().substr(flag, board_.received().find("\r\n", flag) - flag);
  EXPECT_TRUE(record.ends_with(",\"GREEN \"")) << record;
  EXPECT_EQ(board_.received().find("Finish"), std::string::npos);
}

TEST_F(BoardPortTest, AfterAReopenTheBoardMustReportAgain) {
  identify(0);
  link_->requestReopen();
  ASSERT_TRUE(waitFor([&] { return !link_->boardIdentified(); }));
  EXPECT_EQ(link_->enqueue(z("SCOREBOARD:MAKESTOP")), -1);
  // The turn that reopens the port (and drops what waited on it) is over.
  const uint64_t turn = link_->cycles();
  ASSERT_TRUE(waitFor([&] { return link_->cycles() >= turn + 2; }));
  ASSERT_TRUE(link_->boardPortOpen());
  identify(100);
  EXPECT_EQ(link_->enqueue(z("SCOREBOARD:MAKESTOP")), 0);
  EXPECT_TRUE(board_.waitForText("\r\n+IPD,0,20:" + z("SCOREBOARD:MAKESTOP")));
}

TEST_F(BoardPortTest, GarbageOverlongAndPartialLinesNeverStopTheLink) {
  std::string garbage;
  for (int i = 0; i < 20'000; ++i) garbage.push_back(static_cast<char>((i * 131) % 251 + 1));
  board_.send(garbage);  // no line end at all, over-long
  board_.send(std::string("\0\0\r\r\n", 5));
  board_.send("SCOREBO");  // a partial line...
  settle();
  board_.send("ARD:7\r\n");  // ...completed later
  ASSERT_TRUE(waitForMessage({kMsgBoard, 0, 7}));
  const uint64_t now = link_->cycles();
  EXPECT_TRUE(waitFor([&] { return link_->cycles() > now + 10; }));
  // Lines the garbage happened to form carried no board reply.
  for (const Message& m : boardReplies(window_.messages(kMsgBoard))) {
    EXPECT_EQ(m, (Message{kMsgBoard, 0, 7}));
  }
}

// The main window's steps over the real link: the board acknowledges, or
// acknowledges too late, and the one resend follows.
TEST_F(BoardPortTest, AnAcknowledgementStopsTheResendAndAnOlderOneDoesNot) {
  std::vector<std::string> decoder;
  TBoardRoutes routes;
  routes.decoder = [&](std::string_view bytes) { decoder.emplace_back(bytes); };
  routes.board = [&](std::string_view bytes) { link_->enqueue(bytes); };
  TScoreboardController controller(routes);
  int64_t nowMs = 0;
  TBoardCommands commands(controller, nullptr, [&] { return nowMs; },
                          [](std::chrono::milliseconds) {});

  identify(0);
  commands.boardReported(0, 15);
  ASSERT_TRUE(board_.waitForText("\r\n+IPD,0,21:" + z("SCOREBOARD:BRIGHT:16")));

  const std::string first = "\r\n+IPD,0,1044:SCOREBOARD:0,1,1024,";
  commands.sendStandings();
  ASSERT_TRUE(board_.waitForText(first));
  board_.send("SCOREBOARD:ACK:1\r\n");
  ASSERT_TRUE(waitForMessage({kMsgBoard, TScoreboardExchangeThread::kBoardAck, 1}));
  commands.acknowledged(1);
  nowMs += 1500;
  commands.pollResend();
  link_->enqueue("marker");
  ASSERT_TRUE(board_.waitForText("\r\n+IPD,0,6:marker"));
  EXPECT_EQ(count(board_.received(), first), 1u) << "acknowledged: no resend";
  EXPECT_EQ(decoder.size(), 2u);  // brightness and the packet

  const std::string second = "\r\n+IPD,0,1044:SCOREBOARD:0,2,1024,";
  commands.sendStandings();
  ASSERT_TRUE(board_.waitForText(second));
  window_.clear();
  board_.send("SCOREBOARD:ACK:1\r\n");  // late, for the packet before
  ASSERT_TRUE(waitForMessage({kMsgBoard, TScoreboardExchangeThread::kBoardAck, 1}));
  commands.acknowledged(1);
  nowMs += 1500;
  commands.pollResend();
  ASSERT_TRUE(waitFor([&] {
    board_.poll();
    return count(board_.received(), second) == 2;
  }));
  EXPECT_EQ(decoder.size(), 4u);
  EXPECT_EQ(decoder[2], decoder[3]);
}

// --- A slow board port ---------------------------------------------------------

// What came out of the board port, cut into frames and plain-text records.
struct BoardStream {
  std::vector<std::string> frames;   // packets, without their headers
  std::vector<std::string> records;  // "$...\r\n"
  std::vector<std::string> faults;   // what is neither
};

BoardStream cutBoardStream(const std::string& bytes) {
  const std::string header = "\r\n+IPD,0,";
  BoardStream out;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.compare(at, header.size(), header) == 0) {
      const size_t colon = bytes.find(':', at + header.size());
      if (colon == std::string::npos) {
        out.faults.push_back("header without its colon at " + std::to_string(at));
        break;
      }
      const size_t length = std::stoul(bytes.substr(at + header.size(), colon - at - header.size()));
      if (colon + 1 + length > bytes.size()) {
        out.faults.push_back("frame cut short at " + std::to_string(at));
        break;
      }
      out.frames.push_back(bytes.substr(colon + 1, length));
      at = colon + 1 + length;
    } else if (bytes[at] == '$') {
      const size_t end = bytes.find("\r\n", at);
      const size_t nextFrame = bytes.find(header, at);
      if (end == std::string::npos || (nextFrame != std::string::npos && nextFrame < end)) {
        out.faults.push_back("record cut at " + std::to_string(at));
        if (nextFrame == std::string::npos) break;
        at = nextFrame;
        continue;
      }
      out.records.push_back(bytes.substr(at, end + 2 - at));
      at = end + 2;
    } else {
      out.faults.push_back("stray byte at " + std::to_string(at));
      ++at;
    }
  }
  return out;
}

// A standings packet still waiting is replaced by a newer one: the board
// needs only the newest. Other packets keep their places.
TEST(BoardQueueingTest, ANewerStandingsPacketReplacesOneStillWaiting) {
  test::PseudoTerminal cable;
  ASSERT_TRUE(cable.ok());
  TScoreboardExchangeThread link(nullptr, 0);
  link.setBoardPort(cable.path(), "9600");
  link.openLinks();
  ASSERT_TRUE(link.boardPortOpen());
  cable.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] {
    link.runCycle();
    return link.boardIdentified();
  }));
  // Stepped by hand: nothing leaves while the packets are queued.
  ASSERT_EQ(link.enqueue("SCOREBOARD:0,1,4,aaaa"), 0);
  ASSERT_EQ(link.enqueue(z("SCOREBOARD:BRIGHT:5")), 0);
  ASSERT_EQ(link.enqueue("SCOREBOARD:0,2,4,bbbb"), 0);
  ASSERT_EQ(link.enqueue("SCOREBOARD:0,3,4,cccc"), 0);
  EXPECT_EQ(link.waitingPackets(), 2u);
  std::string received;
  ASSERT_TRUE(waitFor([&] {
    link.runCycle();
    cable.drain(received);
    return link.waitingPackets() == 0 && link.boardBacklog() == 0 &&
           received.find("cccc") != std::string::npos;
  }));
  const BoardStream stream = cutBoardStream(received);
  EXPECT_EQ(stream.faults, std::vector<std::string>{});
  EXPECT_EQ(stream.frames, (std::vector<std::string>{z("SCOREBOARD:BRIGHT:5"), "SCOREBOARD:0,3,4,cccc"}));
  link.closeLinks();
}

// A board read at the pace of a 9600-baud line (8N2: eleven bits a byte),
// on its own thread, as a real one drains the port.
class PacedBoard {
 public:
  static constexpr double kBytesPerSecond = 9600.0 / 11.0;

  PacedBoard() : reader_([this] { run(); }) {}
  ~PacedBoard() {
    stop_ = true;
    reader_.join();
  }
  bool ok() const { return cable_.ok(); }
  const std::string& path() const { return cable_.path(); }
  void send(const std::string& text) { cable_.send(text); }
  std::string received() {
    std::lock_guard<std::mutex> held(lock_);
    return received_;
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    size_t taken = 0;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const size_t due = static_cast<size_t>(seconds * kBytesPerSecond);
      if (due <= taken) continue;
      char chunk[4096];
      const ssize_t n = ::read(cable_.masterFd(), chunk, std::min(sizeof chunk, due - taken));
      if (n <= 0) {
        taken = due;  // an idle line does not save up
        continue;
      }
      taken += static_cast<size_t>(n);
      std::lock_guard<std::mutex> held(lock_);
      received_.append(chunk, static_cast<size_t>(n));
    }
  }

  test::PseudoTerminal cable_;
  std::mutex lock_;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A 40-kart heat on a 9600-baud board port: the board gets every frame and
// every record whole, and the newest standings in the end.
TEST(SlowBoardPortTest, A40KartHeatAt9600BaudGivesOnlyWholeFrames) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  PacedBoard board;
  ASSERT_TRUE(board.ok());
  TRecordingMessageTarget window;
  TScoreboardExchangeThread link(&window, 0);
  TScoreboardExchangeThread::Timing timing;
  timing.cycleSleep = std::chrono::milliseconds(20);
  link.setTiming(timing);
  link.setBoardPort(board.path(), "9600");
  link.start();
  ASSERT_TRUE(waitFor([&] { return link.boardPortOpen(); }));
  board.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return link.boardIdentified(); }));

  TBoardRoutes routes;
  routes.decoder = [](std::string_view) {};  // a decoder link is there, not watched
  routes.board = [&](std::string_view bytes) { link.enqueue(bytes); };
  TScoreboardController controller(routes);
  TBoardCommands commands(controller, nullptr);
  commands.boardReported(0, 15);

  test::FakeKarts karts;
  for (int k = 1; k <= 40; ++k) karts.add(k, k, "Kart", 1000 + k);
  test::FakeClock clock;
  TSession session(nullptr, &karts, 0, 0, &link, 2, {}, kNoLapLimit, 600, 9, nullptr, nullptr,
                   clock.clock());
  const uint64_t start = uint64_t(clock.now) * 1000;
  link.startFeed(9, clock.now, 1, 600, 0);
  // Two crossings of every kart, a passing every 25 ms: far more than the
  // line can carry, as at the start of a real heat.
  for (int lap = 0; lap < 2; ++lap) {
    for (int k = 1; k <= 40; ++k) {
      session.processHit(1000 + k, start + 1000 + lap * 30'000 + k * 250, 0);
      commands.showStandings(&session, {1, true, false});
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  const uint8_t lastSequence = commands.sequence();
  link.stopFeed();
  const std::string newest = "SCOREBOARD:0," + std::to_string(lastSequence) + ",1024,";
  // Everything has left the link and the board has read it all: the newest
  // picture is in, and what follows it ends with a whole record.
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    if (link.waitingPackets() != 0 || link.boardBacklog() != 0) return false;
    text = board.received();
    const BoardStream sofar = cutBoardStream(text);
    return sofar.faults.empty() && !sofar.frames.empty() && sofar.frames.back().starts_with(newest);
  })) << cutBoardStream(text).faults.size() << " faults";
  link.stopAndJoin();

  const BoardStream stream = cutBoardStream(text);
  EXPECT_EQ(stream.faults, std::vector<std::string>{});
  ASSERT_FALSE(stream.frames.empty());
  const std::string packetStart = "SCOREBOARD:0,";
  int standings = 0;
  for (const std::string& frame : stream.frames) {
    if (!frame.starts_with(packetStart)) continue;
    ++standings;
    const size_t comma = frame.find(',', packetStart.size());
    ASSERT_NE(comma, std::string::npos);
    EXPECT_EQ(frame.substr(comma), ",1024," + frame.substr(comma + 6)) << "a whole picture";
    EXPECT_EQ(frame.size(), comma + 6 + 1024);
  }
  EXPECT_GT(standings, 0);
  // The newest standings packet is the last one the board got.
  std::string last;
  for (const std::string& frame : stream.frames) {
    if (frame.starts_with(packetStart)) last = frame;
  }
  EXPECT_TRUE(last.starts_with(packetStart + std::to_string(lastSequence) + ",1024,"));
  for (const std::string& record : stream.records) EXPECT_TRUE(record.starts_with("$")) << record;
}

// --- A board port that fails and comes back -------------------------------------

class BoardPortRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zz-boardport-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    port_ = (folder_ / "ttyBOARD").string();
    link_ = std::make_unique<TScoreboardExchangeThread>(&window_, 0);
    TScoreboardExchangeThread::Timing timing;
    timing.cycleSleep = std::chrono::milliseconds(1);
    timing.boardRetry = std::chrono::milliseconds(100);
    link_->setTiming(timing);
    link_->setBoardPort(port_, "115200");
  }
  void TearDown() override {
    link_->stopAndJoin();
    std::filesystem::remove_all(folder_);
  }
  // The port name now leads to `cable` (a USB adapter plugged in).
  void plugIn(test::PseudoTerminal& cable) {
    std::filesystem::remove(port_);
    std::filesystem::create_symlink(cable.path(), port_);
  }
  std::vector<intptr_t> portStates() const {
    std::vector<intptr_t> states;
    for (const Message& m : window_.messages(kMsgBoard)) {
      if (m.wParam == TScoreboardExchangeThread::kBoardPortChanged) states.push_back(m.lParam);
    }
    return states;
  }
  bool waitForStates(const std::vector<intptr_t>& states) {
    return waitFor([&] { return portStates() == states; });
  }

  std::filesystem::path folder_;
  std::string port_;
  TRecordingMessageTarget window_;
  std::unique_ptr<TScoreboardExchangeThread> link_;
};

TEST_F(BoardPortRecoveryTest, APortMissingAtStartIsOpenedWhenItAppears) {
  link_->start();
  ASSERT_TRUE(waitForStates({TScoreboardExchangeThread::kPortFailed}));
  EXPECT_EQ(link_->boardPortState(), TScoreboardExchangeThread::kPortFailed);
  const uint64_t turn = link_->cycles();
  ASSERT_TRUE(waitFor([&] { return link_->cycles() > turn + 300; }));  // several retries
  EXPECT_EQ(portStates().size(), 1u) << "posted once, not at every retry";

  test::PseudoTerminal cable;
  plugIn(cable);
  ASSERT_TRUE(waitForStates({TScoreboardExchangeThread::kPortFailed,
                             TScoreboardExchangeThread::kPortOpen}));
  EXPECT_TRUE(link_->boardPortOpen());
  cable.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return link_->boardIdentified(); }));
}

TEST_F(BoardPortRecoveryTest, APortPulledOutIsReopenedAndTheBoardReportsAgain) {
  auto cable = std::make_unique<test::PseudoTerminal>();
  plugIn(*cable);
  link_->start();
  ASSERT_TRUE(waitForStates({TScoreboardExchangeThread::kPortOpen}));
  cable->send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return link_->boardIdentified(); }));

  cable.reset();  // pulled out
  ASSERT_TRUE(waitForStates({TScoreboardExchangeThread::kPortOpen,
                             TScoreboardExchangeThread::kPortFailed}));
  EXPECT_FALSE(link_->boardPortOpen());
  EXPECT_FALSE(link_->boardIdentified());
  EXPECT_EQ(link_->enqueue("SCOREBOARD:MAKESTOP"), -1);

  test::PseudoTerminal again;  // plugged in again
  plugIn(again);
  ASSERT_TRUE(waitForStates({TScoreboardExchangeThread::kPortOpen,
                             TScoreboardExchangeThread::kPortFailed,
                             TScoreboardExchangeThread::kPortOpen}));
  again.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return link_->boardIdentified(); }));
  ASSERT_EQ(link_->enqueue(z("SCOREBOARD:MAKESTOP")), 0);
  std::string received;
  ASSERT_TRUE(waitFor([&] {
    again.drain(received);
    return received.find("\r\n+IPD,0,20:" + z("SCOREBOARD:MAKESTOP")) != std::string::npos;
  }));
}

TEST_F(BoardPortRecoveryTest, NoPortSetIsNoFailure) {
  link_->setBoardPort("", "9600");
  link_->start();
  const uint64_t turn = link_->cycles();
  ASSERT_TRUE(waitFor([&] { return link_->cycles() > turn + 50; }));
  EXPECT_EQ(link_->boardPortState(), TScoreboardExchangeThread::kPortNone);
  EXPECT_TRUE(portStates().empty());
}

}  // namespace
}  // namespace zz
