#include "net/TDataServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "events/TEventCompetitor.h"
#include "events/TZentorEvent.h"
#include "net/DataLineClient.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "timing/TParticipant.h"
#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

constexpr int32_t kTrAnn = 1001;
constexpr int32_t kTrBob = 1002;
constexpr int32_t kTrPetr = 1003;
const std::string kAnn = "Ann \"Flash\" Lee";
const std::string kPetr = "Пётр Иванов";

// A heat of three karts on the server's test port, and a clock the test
// moves for the page turns and the keep-alive.
class DataServerTest : public ::testing::Test {
 protected:
  DataServerTest() {
    karts.add(1, 3, "Sodi", kTrAnn);
    karts.add(2, 7, "Sodi", kTrBob);
    karts.add(3, 12, "Birel", kTrPetr);
  }
  ~DataServerTest() override {
    if (server) server->stopAndJoin();
  }

  void startServer() {
    server = std::make_unique<TDataServer>(&lock, &karts, 0);
    server->setClock([this] { return serverNow.load(); });
    server->start();
    ASSERT_TRUE(waitUntil([&] { return server->boundPort() != 0; }));
  }

  // Ann: 2 laps (60.000, 60.500); Bob: 1 lap (62.000); Petr: no lap yet.
  std::unique_ptr<TSession> makeHeat(int32_t lapLimit) {
    auto session = std::make_unique<TSession>(
        &db, &karts, 10000, 0, nullptr, 2,
        std::vector<std::string>{"0;1;-1:" + kAnn, "0;2;-1:Bob Smith", "0;3;-1:" + kPetr}, lapLimit,
        600, 17, &lock, nullptr, clock.clock());
    const uint64_t start = static_cast<uint64_t>(session->startTime()) * 1000;
    session->processHit(kTrAnn, start + 5000, 0);
    session->processHit(kTrBob, start + 6000, 0);
    session->processHit(kTrPetr, start + 7000, 0);
    session->processHit(kTrAnn, start + 65000, 0);
    session->processHit(kTrBob, start + 68000, 0);
    session->processHit(kTrAnn, start + 125500, 0);
    return session;
  }

  static std::string itemLine(int pos, const TParticipant& p, const std::string& wireName) {
    return "SESSION_ITEM: POS:" + std::to_string(pos) + " NUM:" + std::to_string(p.kartNumber()) +
           " NAME:\"" + wireName + "\" BESTLAP:" + std::to_string(p.bestLap()) +
           " LASTLAP:" + std::to_string(p.lastLap()) + " LAPS:" + std::to_string(p.lapCount()) +
           " DIFF:" + std::to_string(p.raceGapValue()) + " DIFFQUAL:" + std::to_string(p.gapToBestMs()) +
           "\r\n";
  }

  TempDir folder;  // the race events' files
  std::recursive_mutex lock;
  FakeDatabase db;
  FakeKarts karts;
  FakeClock clock;
  std::atomic<int64_t> serverNow{1700000000};
  std::unique_ptr<TDataServer> server;
};

TEST_F(DataServerTest, ANewClientGetsTheGreetingAndTheFullPicture) {
  startServer();
  auto heat = makeHeat(5);
  server->setSession(heat.get(), 1);
  server->lockTable();
  server->setTopRate(0, 9, "Record Holder", 58123);
  server->setTopRate(1, 3, kAnn, 60000);
  server->setTopRate(31, 1, "ignored", 1);
  server->setBestDayCount(2);
  server->unlockTable();

  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  ASSERT_NE(client.waitFor("BESTDAY_END\r\n"), std::string::npos);
  ASSERT_NE(client.waitFor("SESSION_UPDATE_END\r\n"), std::string::npos);
  const std::string& text = client.text();
  EXPECT_EQ(text.rfind("\r\nHELLO\r\nSCOREBOARD_DISPLAY_MODE:0\r\n", 0), 0u) << text;

  heat->lock();
  std::string expected = "\r\nSESSION_UPDATE_START\r\nSESSION_SORT:1\r\nSESSION_NUM:17\r\nSESSION_LAPS:3,5\r\n";
  expected += itemLine(1, *heat->participantAt(0, 1), kAnn);
  expected += itemLine(2, *heat->participantAt(1, 1), "Bob Smith");
  expected += itemLine(3, *heat->participantAt(2, 1), toCp1251(kPetr));
  expected += "SESSION_UPDATE_END\r\n";
  heat->unlock();
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The race order with the karts' numbers and laps, as a spectator reads it.
  EXPECT_NE(text.find("POS:1 NUM:3 NAME:\"Ann \"Flash\" Lee\" BESTLAP:60000 LASTLAP:60500 LAPS:2"),
            std::string::npos);
  EXPECT_NE(text.find("POS:2 NUM:7 NAME:\"Bob Smith\" BESTLAP:62000 LASTLAP:62000 LAPS:1"),
            std::string::npos);
  EXPECT_NE(text.find("POS:3 NUM:12 NAME:\"" + toCp1251(kPetr) + "\" BESTLAP:0 LASTLAP:0 LAPS:0"),
            std::string::npos);

  std::string bestDay = "\r\nBESTDAY_START\r\nBESTDAY_ITEM POS:0 NUM:9 NAME:\"Record Holder\" RESULT:58123\r\n"
                        "BESTDAY_ITEM POS:1 NUM:3 NAME:\"Ann \"Flash\" Lee\" RESULT:60000\r\n";
  for (int i = 2; i < 31; ++i) bestDay += "BESTDAY_ITEM POS:" + std::to_string(i) + " NUM:0 NAME:\"\" RESULT:0\r\n";
  bestDay += "BESTDAY_END\r\n";
  EXPECT_NE(text.find(bestDay), std::string::npos) << text;
  // No race event is open: no event messages.
  EXPECT_EQ(text.find("PREPARATION_START"), std::string::npos);
  EXPECT_EQ(text.find("EVENT_RESULTS_START"), std::string::npos);
}

TEST_F(DataServerTest, LapsAndRuntimeFollowTheLimits) {
  struct Case {
    int32_t lapLimit;
    int32_t order;
    std::string laps;
    std::string firstItem;
  };
  const std::vector<Case> cases = {
      {kNoLapLimit, 0, "SESSION_LAPS:3,0\r\n", "SESSION_ITEM: POS:1 NUM:3 "},
      {2147483547, 1, "SESSION_LAPS:3,0\r\n", "SESSION_ITEM: POS:1 NUM:3 "},
      {8, 0, "SESSION_LAPS:3,8\r\n", "SESSION_ITEM: POS:1 NUM:3 "},
  };
  startServer();
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  size_t from = client.waitFor("SESSION_UPDATE_END\r\n");
  ASSERT_NE(from, std::string::npos);
  for (const Case& c : cases) {
    auto heat = makeHeat(c.lapLimit);
    server->setSession(heat.get(), c.order);
    server->notify(3);
    const size_t end = client.waitFor("SESSION_UPDATE_END\r\n", from);
    ASSERT_NE(end, std::string::npos);
    const std::string message = client.text().substr(from, end - from);
    EXPECT_NE(message.find(c.laps), std::string::npos) << message;
    EXPECT_NE(message.find("SESSION_SORT:" + std::to_string(c.order) + "\r\n"), std::string::npos);
    EXPECT_NE(message.find(c.firstItem), std::string::npos) << message;
    from = end;
  }

  // Start, running time (elapsed, limit in seconds), end, and no session.
  auto heat = makeHeat(5);
  clock.now += 125;
  server->setSession(heat.get(), 0);
  server->notify(1);
  server->notify(4);
  server->notify(2);
  size_t end = client.waitFor("\r\nSESSION_END\r\n", from);
  ASSERT_NE(end, std::string::npos);
  std::string message = client.text().substr(from, end - from);
  const size_t start = message.find("\r\nSESSION_START:17\r\n");
  const size_t runtime = message.find("\r\nSESSION_RUNTIME:125,600\r\n");
  EXPECT_NE(start, std::string::npos) << message;
  EXPECT_NE(runtime, std::string::npos) << message;
  EXPECT_LT(start, runtime);
  from = end;
  server->setSession(nullptr, 1);
  server->notify(1);
  server->notify(3);
  end = client.waitFor("SESSION_UPDATE_END\r\n", from);
  ASSERT_NE(end, std::string::npos);
  message = client.text().substr(from, end - from);
  EXPECT_EQ(message, "\r\nSESSION_START:0\r\n\r\nSESSION_UPDATE_START\r\nSESSION_SORT:1\r\nSESSION_UPDATE_END\r\n");
}

// The event results a client received in one message: the POS numbers.
std::vector<int> positionsIn(const std::string& message) {
  std::vector<int> positions;
  for (size_t at = message.find(" POS:"); at != std::string::npos; at = message.find(" POS:", at + 1)) {
    positions.push_back(std::stoi(message.substr(at + 5)));
  }
  return positions;
}

TEST_F(DataServerTest, FortyFiveEventResultsTurnThreePagesEverySevenSeconds) {
  startServer();
  TZentorEvent event(folder.path() + "/", nullptr, nullptr);
  for (int i = 1; i <= 45; ++i) event.addCompetitor("Pilot " + std::to_string(i));
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  size_t from = client.waitFor("BESTDAY_END\r\n");
  ASSERT_NE(from, std::string::npos);

  server->setEvent(&event);
  server->setDisplayMode(1);
  server->loadEventResults(0);
  // A page: the positions it holds, read from the next message.
  auto nextPage = [&]() {
    const size_t begin = client.text().find("EVENT_RESULTS_START\r\n", from);
    const size_t end = client.waitFor("EVENT_RESULTS_END\r\n", begin == std::string::npos ? from : begin);
    if (end == std::string::npos) return std::vector<int>{};
    const size_t first = client.text().find("EVENT_RESULTS_START\r\n", from);
    const std::vector<int> positions = positionsIn(client.text().substr(first, end - first));
    from = end;
    return positions;
  };
  std::vector<int> page = nextPage();
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(page.front(), 1);
  EXPECT_EQ(page.back(), 20);
  EXPECT_NE(client.text().find("\r\nSCOREBOARD_DISPLAY_MODE:1\r\n"), std::string::npos);

  // No turn before 7 seconds.
  serverNow += 6;
  EXPECT_FALSE(waitUntil([&] { client.pump(); return client.text().find("EVENT_RESULTS_START", from) != std::string::npos; },
                         std::chrono::milliseconds(300)));
  const std::vector<std::pair<int, int>> turns = {{21, 40}, {41, 45}, {1, 20}};
  for (const auto& [first, last] : turns) {
    serverNow += 7;
    page = nextPage();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front(), first);
    EXPECT_EQ(page.back(), last);
    EXPECT_EQ(static_cast<int>(page.size()), last - first + 1);
  }
  // A change of results in between resends the page on the wire.
  server->loadEventResults(0);
  page = nextPage();
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.front(), 1);
  EXPECT_EQ(page.back(), 20);
  // A result line carries every field, in order.
  EXPECT_NE(client.text().find("EVENT_RESULT ID:1 POS:1 NAME:\"Pilot 1\" POINTS:0 PENALTY:0 QUALTIME:0 "
                               "EXTRAQUALTIME:0 BESTLAP:0 QUALDIFF:0 RUNSCOUNT:0\r\n"),
            std::string::npos);

  // The event closes: no page turns after it.
  server->setDisplayMode(0);
  server->setEvent(nullptr);
  from = client.waitFor("\r\nSCOREBOARD_DISPLAY_MODE:0\r\n", from);
  ASSERT_NE(from, std::string::npos);
  for (int turn = 0; turn < 4; ++turn) {
    serverNow += 8;
    EXPECT_FALSE(waitUntil([&] { client.pump(); return client.text().find("EVENT_RESULTS_START", from) != std::string::npos; },
                           std::chrono::milliseconds(300)))
        << turn;
  }
}

TEST_F(DataServerTest, FifteenResultsAreOnePageWithoutTurns) {
  startServer();
  TZentorEvent event(folder.path() + "/", nullptr, nullptr);
  for (int i = 1; i <= 15; ++i) event.addCompetitor("Pilot " + std::to_string(i));
  event.competitorAt(0)->penalty = -3.7;
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  size_t from = client.waitFor("BESTDAY_END\r\n");
  server->setEvent(&event);
  server->loadEventResults(0);
  from = client.waitFor("EVENT_RESULTS_END\r\n", from);
  ASSERT_NE(from, std::string::npos);
  EXPECT_NE(client.text().find("NAME:\"Pilot 1\" POINTS:0 PENALTY:-3 "), std::string::npos);
  serverNow += 30;
  EXPECT_FALSE(waitUntil([&] { client.pump(); return client.text().find("EVENT_RESULTS_START", from) != std::string::npos; },
                         std::chrono::milliseconds(300)));
}

// The operator switches the window between best lap and race order: the
// open event's results follow on the wire.
TEST_F(DataServerTest, EventResultsFollowTheResultsMode) {
  startServer();
  TZentorEvent event(folder.path() + "/", nullptr, nullptr);
  event.addCompetitor("Fast Qualifier");
  event.addCompetitor("Points Leader");
  const int32_t qualifier = event.competitorAt(0)->id;
  const int32_t leader = event.competitorAt(1)->id;
  event.setQualification(qualifier, 60000, true);
  event.setQualification(leader, 70000, true);
  event.setExtraPoints(leader, 10);
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  size_t from = client.waitFor("BESTDAY_END\r\n");
  server->setEvent(&event);
  IRaceObserver& observer = *server;
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "NAME:\"Fast Qualifier\""}, {1, "NAME:\"Points Leader\""}, {0, "NAME:\"Fast Qualifier\""}};
  for (const auto& [mode, first] : cases) {
    observer.resultsModeChanged(mode);
    const size_t begin = client.waitFor("EVENT_RESULTS_START\r\n", from);
    ASSERT_NE(begin, std::string::npos) << "mode " << mode;
    from = client.waitFor("EVENT_RESULTS_END\r\n", begin);
    ASSERT_NE(from, std::string::npos) << "mode " << mode;
    const size_t firstPlace = client.text().find("POS:1 ", begin);
    ASSERT_LT(firstPlace, from);
    EXPECT_EQ(client.text().compare(firstPlace + 6, first.size(), first), 0)
        << "mode " << mode << ": " << client.text().substr(firstPlace, 60);
  }
}

TEST_F(DataServerTest, NextSessionsCarryRunNumbersKartsAndSeats) {
  startServer();
  TZentorEvent event(folder.path() + "/", nullptr, &karts);
  TEventCompetitor* ann = event.addCompetitor(kAnn);
  event.addKart(1);
  event.addKart(2);
  for (int i = 0; i < 3; ++i) {
    event.addSession(i - 1, -1);
    event.setSessionNumber(i, 21 + i);
  }
  event.seat(1, 1, ann->id);
  event.setNext(1);
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  size_t from = client.waitFor("BESTDAY_END\r\n");
  server->setEvent(&event);
  server->loadPreparation(0);
  const size_t end = client.waitFor("PREPARATION_END\r\n", from);
  ASSERT_NE(end, std::string::npos);
  const std::string number1 = std::to_string(event.sessions[1]->number);
  const std::string number2 = std::to_string(event.sessions[2]->number);
  EXPECT_NE(client.text().find("\r\nPREPARATION_START\r\nPREPARATION_BLOCK_START:0\r\nPREPARATION_RUN_NUM:" + number1 +
                               "\r\nPREPARATION_ITEM NUM:3 NAME:\"\"\r\nPREPARATION_ITEM NUM:7 NAME:\"Ann \"Flash\" Lee\"\r\n"
                               "PREPARATION_BLOCK_END\r\nPREPARATION_BLOCK_START:1\r\nPREPARATION_RUN_NUM:" + number2 +
                               "\r\nPREPARATION_ITEM NUM:3 NAME:\"\"\r\nPREPARATION_ITEM NUM:7 NAME:\"\"\r\n"
                               "PREPARATION_BLOCK_END\r\nPREPARATION_END\r\n"),
            std::string::npos)
      << client.text();
  // The last planned session: block 1 stays empty.
  from = end;
  server->loadPreparation(1);
  ASSERT_NE(client.waitFor("PREPARATION_END\r\n", from), std::string::npos);
  EXPECT_NE(client.text().find("PREPARATION_BLOCK_START:1\r\nPREPARATION_RUN_NUM:-1\r\nPREPARATION_BLOCK_END\r\n", from),
            std::string::npos);
}

TEST_F(DataServerTest, KeepAliveEveryElevenSeconds) {
  startServer();
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  ASSERT_NE(client.waitFor("HELLO\r\n"), std::string::npos);
  serverNow += 11;
  ASSERT_NE(client.waitFor("\r\nPING\r\n"), std::string::npos);
  // A session update sent after it: every keep-alive sent before is in.
  auto settle = [&] {
    const size_t from = client.size();
    server->notify(3);
    return client.waitFor("SESSION_UPDATE_END\r\n", from) != std::string::npos;
  };
  ASSERT_TRUE(settle());
  const int pings = client.count("\r\nPING\r\n");
  serverNow += 10;
  ASSERT_TRUE(settle());
  EXPECT_EQ(client.count("\r\nPING\r\n"), pings);
  serverNow += 1;
  EXPECT_TRUE(waitUntil([&] { client.pump(); return client.count("\r\nPING\r\n") == pings + 1; }));
}

TEST_F(DataServerTest, SixteenClientsAreServedAndTheSeventeenthIsClosed) {
  startServer();
  std::vector<std::unique_ptr<DataLineClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<DataLineClient>());
    ASSERT_TRUE(clients.back()->connect(server->boundPort()));
    ASSERT_NE(clients.back()->waitFor("HELLO\r\n"), std::string::npos);
  }
  DataLineClient extra;
  ASSERT_TRUE(extra.connect(server->boundPort()));
  EXPECT_TRUE(extra.waitClosed());
  EXPECT_EQ(extra.text().find("HELLO"), std::string::npos);
  EXPECT_EQ(server->clientCount(), 16);
  // A slot set free is taken by the next client.
  clients.pop_back();
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 15; }));
  DataLineClient late;
  ASSERT_TRUE(late.connect(server->boundPort()));
  EXPECT_NE(late.waitFor("HELLO\r\n"), std::string::npos);
}

TEST_F(DataServerTest, GarbageAndABurstOfConnectionsLeaveTheSessionUpdating) {
  startServer();
  DataLineClient reader;
  ASSERT_TRUE(reader.connect(server->boundPort()));
  size_t from = reader.waitFor("SESSION_UPDATE_END\r\n");
  ASSERT_NE(from, std::string::npos);
  DataLineClient junk;
  ASSERT_TRUE(junk.connect(server->boundPort()));
  std::string garbage(60000, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
  junk.sendText(garbage);
  std::vector<std::unique_ptr<DataLineClient>> burst;
  for (int i = 0; i < 100; ++i) {
    burst.push_back(std::make_unique<DataLineClient>());
    burst.back()->connect(server->boundPort());
  }
  auto heat = makeHeat(5);
  server->setSession(heat.get(), 1);
  server->notify(3);
  from = reader.waitFor("SESSION_LAPS:3,5\r\n", from);
  EXPECT_NE(from, std::string::npos);
  EXPECT_TRUE(waitUntil([&] {
    int open = 0;
    for (auto& c : burst) open += c->pump() ? 1 : 0;
    return open == 14;  // 16 slots less the reader and the junk sender
  }));
  EXPECT_EQ(server->clientCount(), 16);
}

TEST_F(DataServerTest, AClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
  startServer();
  DataLineClient stuck;  // never pumped
  ASSERT_TRUE(stuck.connect(server->boundPort()));
  DataLineClient reader;
  ASSERT_TRUE(reader.connect(server->boundPort()));
  ASSERT_NE(reader.waitFor("SESSION_UPDATE_END\r\n"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
  // Very long names make a best-of-day message of 3 MB; it is sent until
  // the stuck client's backlog passes the bound.
  const std::string longName(100000, 'x');
  server->lockTable();
  for (int i = 0; i < 31; ++i) server->setTopRate(i, i, longName, 60000 + i);
  server->unlockTable();
  EXPECT_TRUE(waitUntil([&] {
    server->setBestDayCount(31);
    reader.pump();
    return server->clientCount() == 1;
  }));
  const size_t from = reader.size();
  auto heat = makeHeat(5);
  server->setSession(heat.get(), 1);
  server->notify(3);
  EXPECT_NE(reader.waitFor("SESSION_LAPS:3,5\r\n", from), std::string::npos);
}

}  // namespace
}  // namespace zz::test

namespace zz::test {
namespace {

// The server as the controller's observer: the start, the standings, the
// clock and the finish reach a client without the window's help.
TEST_F(DataServerTest, FollowsTheControllerAsAnObserver) {
  startServer();
  auto heat = makeHeat(5);
  TSession* displayed = heat.get();
  server->setSessionSource([&] { return displayed; }, [] { return 1; });
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  size_t from = client.waitFor("SESSION_UPDATE_END\r\n");
  ASSERT_NE(from, std::string::npos);

  IRaceObserver& observer = *server;
  observer.heatStarted(*heat, 17);
  from = client.waitFor("SESSION_UPDATE_END\r\n", from);
  ASSERT_NE(from, std::string::npos);
  EXPECT_NE(client.text().find("\r\nSESSION_START:17\r\n"), std::string::npos);
  const uint64_t start = static_cast<uint64_t>(heat->startTime()) * 1000;
  heat->processHit(kTrBob, start + 129000, 0);
  observer.standingsChanged();
  const size_t standings = client.waitFor("POS:2 NUM:7 NAME:\"Bob Smith\" BESTLAP:61000 LASTLAP:61000 LAPS:2", from);
  ASSERT_NE(standings, std::string::npos) << client.text().substr(from);
  from = standings;
  observer.clockTicked(42);
  from = client.waitFor("\r\nSESSION_RUNTIME:42,600\r\n", from);
  EXPECT_NE(from, std::string::npos);
  observer.heatFinished(*heat);
  EXPECT_NE(client.waitFor("\r\nSESSION_END\r\n", from), std::string::npos);
  // The session is discarded: later calls must not reach it.
  displayed = nullptr;
  heat.reset();
  observer.standingsChanged();
  EXPECT_NE(client.waitFor("SESSION_SORT:1\r\nSESSION_UPDATE_END\r\n", from), std::string::npos);
}

}  // namespace
}  // namespace zz::test
