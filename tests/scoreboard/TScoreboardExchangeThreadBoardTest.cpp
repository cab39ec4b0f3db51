// The board port: a pseudo-terminal plays the board (and its wireless
// module's other side).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "platform/TRecordingMessageTarget.h"
#include "scoreboard/FeedTestSupport.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "scoreboard/TScoreboardExchangeThread.h"

namespace zz {
namespace {

using Message = TRecordingMessageTarget::Message;
using test::PtyBoard;
using test::waitFor;

std::string z(const std::string& text) { return text + std::string(1, '\0'); }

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
  EXPECT_EQ(window_.messages(kMsgBoard),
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
  for (const Message& m : window_.messages(kMsgBoard)) EXPECT_EQ(m, (Message{kMsgBoard, 0, 7}));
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

}  // namespace
}  // namespace zz
