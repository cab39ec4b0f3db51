// The main window with a board on its board port (a pseudo-terminal playing
// the board) and an RMonitor client on the feed: what the operator's start,
// finish and board buttons send, and the feed of a session timed through the
// real decoder link.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <optional>
#include <string>

#include "AppTestSupport.h"
#include "platform/TTcpConnection.h"
#include "scoreboard/TBoardCommands.h"
#include "support/PseudoTerminal.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;
using test::waitFor;

constexpr uint16_t kSodi = 1001, kBirel = 1002;  // transponders of karts 7 and 8
constexpr size_t kImageBytes = 64 * 128 / 8;     // a 128 x 64 picture board

// The board's end of the board cable.
class BoardCable {
 public:
  bool ok() const { return cable_.ok(); }
  const std::string& path() const { return cable_.path(); }
  void send(const std::string& line) { cable_.send(line); }
  // Everything the program wrote to the board so far.
  const std::string& received() {
    cable_.drain(received_);
    return received_;
  }
  // Waits (serving the window) until `bytes` arrived after `from`; returns
  // where they start.
  std::optional<size_t> waitFor(const std::string& bytes, size_t from = 0) {
    std::optional<size_t> at;
    test::waitFor([&] {
      const size_t found = received().find(bytes, from);
      if (found != std::string::npos) at = found;
      return at.has_value();
    });
    return at;
  }

 private:
  test::PseudoTerminal cable_;
  std::string received_;
};

// A command as the board receives it: wrapped as network data.
std::string framed(const std::string& packet) {
  return "\r\n+IPD,0," + std::to_string(packet.size()) + ":" + packet;
}
// The start of a framed picture packet, up to its picture.
std::string framedImageHead(int sequence) {
  const std::string head = "SCOREBOARD:0," + std::to_string(sequence) + "," +
                           std::to_string(kImageBytes) + ",";
  return "\r\n+IPD,0," + std::to_string(head.size() + kImageBytes) + ":" + head;
}
std::string withZero(const char* command) { return std::string(command) + '\0'; }

// The board's bytes for a failure message: long zero runs shortened.
std::string printable(const std::string& bytes) {
  std::string out;
  size_t zeros = 0;
  for (const char c : bytes) {
    if (c == '\0') {
      ++zeros;
      continue;
    }
    if (zeros > 0) out += "<" + std::to_string(zeros) + "x0>";
    zeros = 0;
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  if (zeros > 0) out += "<" + std::to_string(zeros) + "x0>";
  return out;
}

class TmainFormBoardLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
    ASSERT_TRUE(board.ok());
    AppTestHome::createDatabase();
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 1001, 7), ('Birel', 1002, 8)"),
              0);
    ASSERT_EQ(AppTestHome::execute("REPLACE INTO preferences (vkey, value) VALUES "
                                   "('board_port', '" + board.path() + "'), "
                                   "('board_baudrate', '115200')"),
              0);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(waitFor([&] { return form().boardLink()->boardPortOpen(); }));
  }

  TmainForm& form() { return h.form(); }
  QPushButton* button(const char* caption) {
    for (QPushButton* b : form().findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(caption).replace("\r\n", "\n")) return b;
    }
    ADD_FAILURE() << "no button " << caption;
    return nullptr;
  }

  BoardCable board;
  FormHarness h;
};

TEST_F(TmainFormBoardLinkTest, ABoardGetsItsBrightnessTheStartTheStandingsAndTheStop) {
  EXPECT_EQ(form().boardPanelText(), "Табло: Отключено");
  // Nothing reaches a board that has not said what it is.
  form().startSession(TmainForm::Sender::kButton);
  form().finishSession(TmainForm::Sender::kButton);
  EXPECT_EQ(board.received().find("SCOREBOARD:MAKESTART"), std::string::npos);

  board.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return form().boardPanelText() == "Табло: Подключено (0)"; }));
  EXPECT_EQ(form().boardCommands()->boardType(), 0);
  // The brightness bar stands at 15: level 16.
  ASSERT_TRUE(board.waitFor(framed(withZero("SCOREBOARD:BRIGHT:16"))));

  form().startSession(TmainForm::Sender::kButton);
  const auto start = board.waitFor(framed(withZero("SCOREBOARD:MAKESTART")));
  ASSERT_TRUE(start);
  // The start's refresh sends the (empty) standings as a picture packet
  // with the next sequence number.
  const int sequence = form().boardCommands()->sequence();
  const std::string emptyPacket = "SCOREBOARD:0," + std::to_string(sequence) + "," +
                                  std::to_string(kImageBytes) + "," + std::string(kImageBytes, '\0');
  const auto packet = board.waitFor(framed(emptyPacket), *start);
  ASSERT_TRUE(packet) << printable(board.received().substr(*start));
  ASSERT_TRUE(form().boardCommands()->resendDueInMs().has_value());
  board.send("SCOREBOARD:ACK:" + std::to_string(sequence) + "\r\n");
  ASSERT_TRUE(waitFor([&] { return !form().boardCommands()->resendDueInMs().has_value(); }))
      << "the acknowledgement did not stop the resend";

  // A passing: the next refresh draws kart 7 and sends packet 2.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  const auto second = board.waitFor(framedImageHead(sequence + 1), *packet);
  ASSERT_TRUE(second) << printable(board.received().substr(*packet));
  const std::string image =
      board.received().substr(*second + framedImageHead(sequence + 1).size(), kImageBytes);
  EXPECT_NE(image, std::string(kImageBytes, '\0')) << "kart 7's row is not drawn";

  form().finishSession(TmainForm::Sender::kButton);
  ASSERT_TRUE(board.waitFor(framed(withZero("SCOREBOARD:MAKESTOP")), *second));
}

TEST_F(TmainFormBoardLinkTest, TheBoardButtonsSendAndASilentBoardCountsAsGoneAfter30Seconds) {
  board.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return form().boardCommands()->boardPresent(); }));
  for (const char* caption : {"Сбросить\r\nтабло", "Обновить\r\nтабло"}) {
    QPushButton* b = button(caption);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isEnabled()) << caption;
  }
  const uint8_t before = form().boardCommands()->sequence();
  button("Обновить\r\nтабло")->click();
  ASSERT_TRUE(board.waitFor(framedImageHead(before + 1))) << printable(board.received());
  button("Сбросить\r\nтабло")->click();
  ASSERT_TRUE(board.waitFor(framedImageHead(before + 2))) << printable(board.received());

  // Reports keep the board present; 30 silent seconds do not.
  for (int second = 0; second < 29; ++second) form().timeoutTick();
  EXPECT_EQ(form().boardPanelText(), "Табло: Подключено (0)");
  form().timeoutTick();
  EXPECT_EQ(form().boardPanelText(), "Табло: Отключено");
  EXPECT_EQ(form().boardCommands()->boardType(), -1);
}

TEST_F(TmainFormBoardLinkTest, AStartAcknowledgedByTheBoardWaitsSevenSeconds) {
  board.send("SCOREBOARD:0\r\n");
  ASSERT_TRUE(waitFor([&] { return form().boardCommands()->boardPresent(); }));
  form().startSession(TmainForm::Sender::kButton);
  TSession* session = form().sessionManager()->displayedSession();
  ASSERT_NE(session, nullptr);
  const int64_t startedAt = session->startTime();
  board.send("SCOREBOARD:ACKSTART\r\n");
  // The session's start moves by the board's start delay.
  ASSERT_TRUE(waitFor([&] { return session->startTime() != startedAt; }));
  EXPECT_EQ(session->startTime(), startedAt + 7);
}

// An RMonitor client on the feed.
class FeedClient {
 public:
  explicit FeedClient(int port)
      : connection_(TTcpConnection::connectTo({0x7F000001, static_cast<uint16_t>(port)})) {}
  bool connected() const { return connection_.isOpen(); }
  const std::string& received() {
    uint8_t chunk[4096];
    int n = 0;
    while ((n = connection_.receive(chunk, sizeof chunk)) > 0) {
      received_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    }
    return received_;
  }
  bool waitForText(const std::string& text) {
    return waitFor([&] { return received().find(text) != std::string::npos; });
  }

 private:
  TTcpConnection connection_;
  std::string received_;
};

TEST_F(TmainFormBoardLinkTest, TheFeedCarriesTheSessionTimedThroughTheDecoderLink) {
  ASSERT_TRUE(waitFor([&] { return form().boardLink()->feedPort() > 0; }));
  FeedClient client(form().boardLink()->feedPort());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(waitFor([&] { return form().boardLink()->clientCount() == 1; }));

  form().startSession(TmainForm::Sender::kButton);
  ASSERT_TRUE(client.waitForText("$B,1,\"Heat 1\"\r\n")) << client.received();
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(1500)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(30000)));
  // Kart 7 (transponder 1001) registered, then its 29-second lap.
  ASSERT_TRUE(client.waitForText("$A,\"1001\",\"7\",1001,")) << client.received();
  ASSERT_TRUE(client.waitForText("$A,\"1002\",\"8\",1002,")) << client.received();
  ASSERT_TRUE(client.waitForText("$J,\"1001\",\"00:00:29.000\",")) << client.received();
  const std::string& feed = client.received();
  EXPECT_LT(feed.find("$A,\"1001\""), feed.find("$J,\"1001\",\"00:00:29.000\""));

  // After the finish the feed takes the finishing crossings under the
  // finish flag; once every kart has crossed, the heat closes and the feed
  // stops.
  form().finishSession(TmainForm::Sender::kButton);
  EXPECT_TRUE(form().boardLink()->feedActive());
  EXPECT_TRUE(form().boardLink()->feedFinishing());
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(61000)));
  ASSERT_TRUE(client.waitForText("$J,\"1001\",\"00:00:31.000\",")) << client.received();
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(33500)));
  ASSERT_TRUE(client.waitForText("$J,\"1002\",\"00:00:32.000\",")) << client.received();
  EXPECT_FALSE(form().boardLink()->feedActive());
}

}  // namespace
}  // namespace zz
