#include "net/TDataClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "common/Messages.h"
#include "net/TDataLineReader.h"
#include "net/TDataServer.h"
#include "platform/TRecordingMessageTarget.h"
#include "platform/TTcpListener.h"
#include "support/WaitUntil.h"
#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

using Message = TRecordingMessageTarget::Message;

// ---------------------------------------------------------------- lines

TEST(DataLineReaderTest, CutsLinesAcrossReadsAndTrimsTheirEnds) {
  std::vector<std::string> lines;
  TDataLineReader reader([&](std::string_view line) { lines.emplace_back(line); });
  const std::string part1 = "\r\nHEL";
  const std::string part2 = "LO\r\nPING\t\r\n\r\nSESSION_NUM:4";
  reader.feed(reinterpret_cast<const uint8_t*>(part1.data()), part1.size());
  EXPECT_EQ(lines, std::vector<std::string>{""});
  reader.feed(reinterpret_cast<const uint8_t*>(part2.data()), part2.size());
  EXPECT_EQ(lines, (std::vector<std::string>{"", "HELLO", "PING", ""}));
  // A line too long for the protocol is dropped whole; the next one counts.
  const std::string longLine = std::string(5000, 'A') + "\r\nPING\r\n";
  reader.reset();
  lines.clear();
  reader.feed(reinterpret_cast<const uint8_t*>(longLine.data()), longLine.size());
  EXPECT_EQ(lines, std::vector<std::string>{"PING"});
  // A line of 1023 bytes is taken.
  const std::string longest = std::string(1023, 'B') + "\n";
  lines.clear();
  reader.feed(reinterpret_cast<const uint8_t*>(longest.data()), longest.size());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 1023u);
}

TEST(DataLineReaderTest, FindsFieldsAndNamesWithBlanksAndQuotes) {
  struct Case {
    std::string line;
    std::string name;
    std::optional<int32_t> pos;
    std::optional<int32_t> laps;
  };
  const std::vector<Case> cases = {
      {"SESSION_ITEM: POS:3 NUM:7 NAME:\"Bob Smith\" BESTLAP:1 LAPS:4", "Bob Smith", 3, 4},
      {"SESSION_ITEM: POS:1 NAME:\"Ann \"Flash\" Lee\" LAPS:2", "Ann \"Flash\" Lee", 1, 2},
      {"SESSION_ITEM: POS:1 NAME:\"x LAPS:9 y\" LAPS:5", "x LAPS:9 y", 1, 5},
      {"SESSION_ITEM: POS:2 NAME:\"no closing quote LAPS:7", "no closing quote LAPS:7", 2, std::nullopt},
      {"SESSION_ITEM: POS:-4 NAME:\"\" LAPS:", "", -4, std::nullopt},
      {"SESSION_ITEM: POS:99999999999 NAME:\"", "", std::nullopt, std::nullopt},
      {"SESSION_ITEM: NAME:\"" + std::string(300, 'n') + "\" POS:6", std::string(127, 'n'), 6, std::nullopt},
      {"junk without fields", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TDataLineReader::nameField(c.line), c.name);
    EXPECT_EQ(TDataLineReader::intField(c.line, "POS"), c.pos);
    EXPECT_EQ(TDataLineReader::intField(c.line, "LAPS"), c.laps);
  }
}

// ---------------------------------------------------------------- rules

class DataClientRulesTest : public ::testing::Test {
 protected:
  DataClientRulesTest() { client.setServer("127.0.0.1", &window); }
  void lines(const std::vector<std::string>& text) {
    for (const std::string& line : text) client.handleLine(line);
  }
  TRecordingMessageTarget window;
  TDataClient client{1};  // never started
};

TEST_F(DataClientRulesTest, RunningTimeAndLapsFollowTheirLimits) {
  struct Case {
    std::string line;
    int32_t timeValue, currentLap, lapLimit;
  };
  const std::vector<Case> cases = {
      {"SESSION_RUNTIME:125,600", 475, 0, 0},
      {"SESSION_RUNTIME:125,2147483647", 125, 0, 0},
      {"SESSION_RUNTIME:700,600", 0, 0, 0},
      {"SESSION_LAPS:7,5", 0, 5, 5},
      {"SESSION_LAPS:7,0", 0, 0, 0},
      {"SESSION_LAPS:3,10", 0, 3, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    lines({"SESSION_START:0", c.line});
    const TSessionData data = client.copySessionData();
    EXPECT_EQ(data.timeValue, c.timeValue);
    EXPECT_EQ(data.currentLap, c.currentLap);
    EXPECT_EQ(data.lapLimit, c.lapLimit);
  }
  const auto posted = window.messages(kMsgDataClient);
  ASSERT_EQ(posted.size(), 9u);  // a start for each case, and the three running times
  EXPECT_EQ(posted[1], (Message{kMsgDataClient, 4, 0}));
}

TEST_F(DataClientRulesTest, SessionRowsTakeTheirFieldsAndKeepLapsOnZero) {
  lines({"SESSION_START:12", "SESSION_UPDATE_START", "SESSION_SORT:1", "SESSION_NUM:14",
         "SESSION_ITEM: POS:1 NUM:3 NAME:\"Ann \"Flash\" Lee\" BESTLAP:60000 LASTLAP:60500 LAPS:2 DIFF:0 DIFFQUAL:0",
         "SESSION_ITEM: POS:2 NUM:7 NAME:\"Bob Smith\" BESTLAP:62000 LASTLAP:62000 LAPS:1 DIFF:-1 DIFFQUAL:2000",
         "SESSION_ITEM: POS:2 NUM:7 NAME:\"Bob Smith\" BESTLAP:62000 LASTLAP:62000 LAPS:0 DIFF:-1 DIFFQUAL:2000",
         "SESSION_ITEM: POS:41 NUM:9 NAME:\"Out\" LAPS:1", "SESSION_ITEM: POS:0 NUM:9 NAME:\"Out\" LAPS:1",
         "SESSION_ITEM: POS:3 NUM:12 NAME:\"" + toCp1251("Пётр Иванов") + "\" BESTLAP:0 LASTLAP:0 LAPS:0 DIFF:0 DIFFQUAL:0",
         "SESSION_UPDATE_END"});
  TSessionData data = client.copySessionData();
  EXPECT_EQ(data.sort, 1);
  EXPECT_EQ(data.sessionNumber, 14);
  EXPECT_EQ(data.rows[0].name, "Ann \"Flash\" Lee");
  EXPECT_EQ(data.rows[0].kartNumber, 3);
  EXPECT_EQ(data.rows[0].laps, 2);
  EXPECT_EQ(data.rows[0].lastLap, 60500);
  EXPECT_EQ(data.rows[1].name, "Bob Smith");
  EXPECT_EQ(data.rows[1].laps, 1);  // LAPS:0 kept the earlier value
  EXPECT_EQ(data.rows[1].gap, -1);
  EXPECT_EQ(data.rows[1].qualGap, 2000);
  EXPECT_EQ(data.rows[2].name, "Пётр Иванов");
  EXPECT_EQ(data.rows[3].kartNumber, 0);
  // SESSION_UPDATE_START clears the rows: laps start from 0 again.
  lines({"SESSION_UPDATE_START", "SESSION_ITEM: POS:2 NUM:7 NAME:\"Bob\" LAPS:0", "SESSION_UPDATE_END"});
  data = client.copySessionData();
  EXPECT_EQ(data.rows[1].laps, 0);
  EXPECT_EQ(data.rows[0].kartNumber, 0);
  EXPECT_EQ(data.sessionNumber, 14);  // the rows only
  const auto posted = window.messages(kMsgDataClient);
  ASSERT_EQ(posted.size(), 3u);
  for (const Message& m : posted) EXPECT_EQ(m.wParam, 0u);
}

TEST_F(DataClientRulesTest, BestDayEventResultsPreparationAndDisplayMode) {
  lines({"BESTDAY_START", "BESTDAY_ITEM POS:0 NUM:9 NAME:\"Record Holder\" RESULT:58123",
         "BESTDAY_ITEM POS:30 NUM:4 NAME:\"Last\" RESULT:70000", "BESTDAY_ITEM POS:31 NUM:4 NAME:\"Out\" RESULT:1",
         "BESTDAY_END", "SCOREBOARD_DISPLAY_MODE:7", "EVENT_RESULTS_START",
         "EVENT_RESULT ID:4 POS:21 NAME:\"Ann Lee\" POINTS:10 PENALTY:-3 QUALTIME:61000 EXTRAQUALTIME:0 "
         "BESTLAP:60000 QUALDIFF:500 RUNSCOUNT:2",
         "EVENT_RESULT ID:-1 POS:22 NAME:\"\" POINTS:0 PENALTY:0 QUALTIME:0 EXTRAQUALTIME:0 BESTLAP:0 QUALDIFF:0 RUNSCOUNT:0",
         "EVENT_RESULTS_END", "PREPARATION_START", "PREPARATION_BLOCK_START:0", "PREPARATION_RUN_NUM:5",
         "PREPARATION_ITEM NUM:3 NAME:\"Ann Lee\"", "PREPARATION_ITEM NUM:7 NAME:\"\"", "PREPARATION_BLOCK_END",
         "PREPARATION_BLOCK_START:1", "PREPARATION_RUN_NUM:-1", "PREPARATION_BLOCK_END",
         "PREPARATION_BLOCK_START:5", "PREPARATION_ITEM NUM:1 NAME:\"Out\"", "PREPARATION_END"});
  const TBestDayResults best = client.copyBestDay();
  EXPECT_EQ(best.items[0].name, "Record Holder");
  EXPECT_EQ(best.items[0].result, 58123);
  EXPECT_EQ(best.items[30].kartNumber, 4);
  const TEventResults results = client.copyEventResults();
  ASSERT_EQ(results.items.size(), 2u);
  EXPECT_EQ(results.items[0].place, 21);
  EXPECT_EQ(results.items[0].penalty, -3);
  EXPECT_EQ(results.items[0].qualGap, 500);
  EXPECT_EQ(results.items[0].runs, 2);
  EXPECT_EQ(results.items[1].id, -1);
  const TEventPreparation prep = client.copyPreparation();
  EXPECT_EQ(prep.blocks[0].runNumber, 5);
  ASSERT_EQ(prep.blocks[0].items.size(), 2u);
  EXPECT_EQ(prep.blocks[0].items[0].name, "Ann Lee");
  EXPECT_EQ(prep.blocks[1].runNumber, -1);
  EXPECT_TRUE(prep.blocks[1].items.empty());
  EXPECT_EQ(window.messages(kMsgDataClient),
            (std::vector<Message>{{kMsgDataClient, 3, 0}, {kMsgDataClient, 5, 1}, {kMsgDataClient, 6, 0},
                                  {kMsgDataClient, 7, 0}}));
}

// ---------------------------------------------------------------- wire

// The program's own picture: a heat on a real data server read by a real
// client over loopback.
TEST(DataClientWireTest, ReadsTheServerAndReconnectsEverySecond) {
  FakeKarts karts;
  karts.add(1, 3, "Sodi", 1001);
  karts.add(2, 7, "Sodi", 1002);
  std::recursive_mutex lock;
  uint16_t port = 0;
  {
    TDataServer probe(&lock, &karts, 0);  // finds a free port
    probe.start();
    ASSERT_TRUE(waitUntil([&] { return probe.boundPort() != 0; }));
    port = probe.boundPort();
  }
  TRecordingMessageTarget window;
  TDataClient client(port);
  client.setServer("127.0.0.1", &window);
  client.start();
  // No server: an attempt each second.
  ASSERT_TRUE(window.waitFor([](const std::vector<Message>& m) { return m.size() >= 2; }, kTestDeadline));
  for (const Message& m : window.messages()) EXPECT_EQ(m, (Message{kMsgDataClient, 2, 0}));

  FakeDatabase db;
  FakeClock clock;
  TSession heat(&db, &karts, 10000, 0, nullptr, 2,
                {"0;1;-1:Ann \"Flash\" Lee", "0;2;-1:Пётр Иванов"}, 10, 600, 8, &lock, nullptr,
                clock.clock());
  const uint64_t start = static_cast<uint64_t>(heat.startTime()) * 1000;
  heat.processHit(1001, start + 1000, 0);
  heat.processHit(1002, start + 2000, 0);
  heat.processHit(1001, start + 61000, 0);
  TDataServer server(&lock, &karts, port);
  server.setSession(&heat, 1);
  server.start();
  ASSERT_TRUE(window.waitFor(
      [](const std::vector<Message>& m) {
        for (const Message& x : m) if (x.wParam == 0) return true;
        return false;
      },
      kTestDeadline));
  const TSessionData data = client.copySessionData();
  EXPECT_EQ(data.sessionNumber, 8);
  EXPECT_EQ(data.sort, 1);
  EXPECT_EQ(data.currentLap, 2);
  EXPECT_EQ(data.lapLimit, 10);
  EXPECT_EQ(data.rows[0].name, "Ann \"Flash\" Lee");
  EXPECT_EQ(data.rows[0].kartNumber, 3);
  EXPECT_EQ(data.rows[0].laps, 1);
  EXPECT_EQ(data.rows[0].bestLap, 60000);
  EXPECT_EQ(data.rows[1].name, "Пётр Иванов");
  EXPECT_EQ(data.rows[1].kartNumber, 7);
  const auto posted = window.messages(kMsgDataClient);
  bool connected = false;
  bool greetedMode = false;
  for (const Message& m : posted) {
    connected = connected || m.wParam == 1;
    greetedMode = greetedMode || (m.wParam == 5 && m.lParam == 0);
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(greetedMode);

  // The running time reaches the client as time left.
  clock.now += 100;
  server.setSession(&heat, 1);
  server.notify(4);
  EXPECT_TRUE(waitUntil([&] { return client.copySessionData().timeValue == 500; }));
  // The display mode of a race event.
  server.setDisplayMode(1);
  EXPECT_TRUE(waitUntil([&] { return client.displayMode() == 1; }));
}

// A server that sends junk, half lines and a name without its closing
// quote: the client keeps reading and takes the good lines after it.
TEST(DataClientWireTest, SurvivesAServerSendingJunk) {
  TTcpListener listener;
  const int port = listener.listen(0, 0x7F000001);
  ASSERT_GT(port, 0);
  TRecordingMessageTarget window;
  TDataClient client(static_cast<uint16_t>(port));
  client.setServer("127.0.0.1", &window);
  client.start();
  TTcpConnection peer;
  ASSERT_TRUE(waitUntil([&] {
    peer = listener.accept();
    return peer.isOpen();
  }));
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<char>((i * 37 + 11) % 256));
  junk += "\nSESSION_ITEM: POS:1 NAME:\"never closed\r\nSESSION_ITEM: POS:\r\nBESTDAY_ITEM POS:-1\r\n";
  junk += "SESSION_UPDATE_START\r\nSESSION_ITEM: POS:2 NUM:5 NAME:\"Half ";
  ASSERT_EQ(peer.send(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), static_cast<int>(junk.size()));
  const std::string rest = "Line\" LAPS:3\r\nSESSION_UPDATE_END\r\n";
  ASSERT_TRUE(waitUntil([&] { return client.copySessionData().rows[1].laps == 0; }));
  ASSERT_EQ(peer.send(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()), static_cast<int>(rest.size()));
  ASSERT_TRUE(waitUntil([&] { return client.copySessionData().rows[1].laps == 3; }));
  EXPECT_EQ(client.copySessionData().rows[1].name, "Half Line");
  // The server goes away: the client tries again and connects again.
  peer.shutdownAndClose();
  TTcpConnection again;
  EXPECT_TRUE(waitUntil([&] {
    again = listener.accept();
    return again.isOpen();
  }));
}

}  // namespace
}  // namespace zz::test
