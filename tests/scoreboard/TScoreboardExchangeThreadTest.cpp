#include "scoreboard/TScoreboardExchangeThread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "platform/TRecordingMessageTarget.h"
#include "scoreboard/FeedTestSupport.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace zz {
namespace {

using test::FeedClient;
using test::waitFor;

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kWallMs = 1'700'000'000'000;
constexpr int64_t kStartSeconds = kWallMs / 1000;

const std::string kInit = "$I,\"22:13:20.000\",\"14 Nov 23\"\r\n";
// "$I" a second earlier: sent by collect() to mark the end of what came before.
const std::string kMarker = "$I,\"22:13:19.000\",\"14 Nov 23\"\r\n";

std::vector<std::string> recordsOf(const std::string& text, const std::string& type) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, type.size() + 1, type + ",") == 0) out.push_back(line);
    at = end + 2;
  }
  return out;
}

// The feed stepped by hand on the test's thread, with one client connected
// and a fixed wall clock.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    feed_ = std::make_unique<TScoreboardExchangeThread>(&window_, 0,
                                                        [this] { return wallMs_.load(); });
    feed_->openLinks();
    ASSERT_GT(feed_->feedPort(), 0);
    client_ = std::make_unique<FeedClient>(feed_->feedPort());
    ASSERT_TRUE(client_->connected());
    ASSERT_TRUE(waitFor([&] {
      feed_->runCycle();
      return feed_->clientCount() == 1;
    }));
    collect();
  }
  void TearDown() override { feed_->closeLinks(); }

  // Everything the client received up to now (while the feed is stopped,
  // so the marker's own clock brings no "$F").
  std::string collect() {
    const int64_t now = wallMs_.load();
    wallMs_ = kWallMs - 1000;
    feed_->requestInit();
    feed_->runCycle();
    wallMs_ = now;
    EXPECT_TRUE(client_->waitForTail(kMarker));
    std::string text = client_->received().substr(0, client_->received().size() - kMarker.size());
    client_->received().clear();
    return text;
  }
  // Turns until every passing is sent.
  void drain() {
    while (feed_->waitingPassings() > 0) feed_->runCycle();
    feed_->runCycle();
  }

  TRecordingMessageTarget window_;
  std::atomic<int64_t> wallMs_{kWallMs};
  std::unique_ptr<TScoreboardExchangeThread> feed_;
  std::unique_ptr<FeedClient> client_;
};

TEST_F(FeedTest, ScriptedSessionGivesTheExactRecordsInOrder) {
  test::FakeDatabase database;
  test::FakeKarts karts;
  karts.add(1, 7, "Kart", 1001);
  karts.add(2, 12, "Kart", 1002);
  test::FakeClock clock;
  clock.now = kStartSeconds;
  TSession session(&database, &karts, 0, 0, feed_.get(), 2, {"0;1;-1:Иван Петров"}, kNoLapLimit,
                   600, 7, nullptr, nullptr, clock.clock());
  const uint64_t start = uint64_t(kWallMs);

  feed_->startFeed(7, kStartSeconds, 1, 600, 10);
  feed_->runCycle();
  session.processHit(1001, start + 1'000, 0);
  feed_->runCycle();
  session.processHit(1002, start + 1'500, 0);
  feed_->runCycle();
  session.processHit(1001, start + 61'000, 0);
  feed_->runCycle();
  wallMs_ = kWallMs + 61'000;
  feed_->setFeedClock(61, 539, 9);
  session.processHit(1002, start + 62'500, 0);
  feed_->runCycle();
  session.processHit(1002, start + 120'000, 0);
  feed_->runCycle();
  feed_->stopFeed();
  session.finish();
  session.processHit(1001, start + 125'000, 0);  // the last passing after the finish
  feed_->runCycle();

  const std::string flag = "$F,10,\"00:10:00\",\"22:13:20\",\"00:00:00\",\"GREEN \"\r\n";
  const std::string expected =
      flag + kInit + "$B,7,\"Heat 7\"\r\n" + flag +
      // The first crossings register the karts.
      "$A,\"1001\",\"7\",1001,\"" + toCp1251("Иван") + "\",\"" + toCp1251("Петров") +
      "\",\"\",0\r\n"
      "$J,\"1001\",\"00:00:00.000\",\"00:00:01.000\"\r\n"
      "$G,1,\"1001\",0,\"00:00:01.000\"\r\n"
      "$H,1,\"1001\",0,\"00:00:00.000\"\r\n"
      "$A,\"1002\",\"12\",1002,\"\",\"\",\"\",0\r\n"
      "$J,\"1002\",\"00:00:00.000\",\"00:00:01.500\"\r\n"
      "$G,2,\"1002\",0,\"00:00:01.500\"\r\n"
      "$H,2,\"1002\",0,\"00:00:00.000\"\r\n"
      // Only the places that changed, and the kart that passed.
      "$J,\"1001\",\"00:01:00.000\",\"00:01:01.000\"\r\n"
      "$G,1,\"1001\",1,\"00:01:01.000\"\r\n"
      "$H,1,\"1001\",1,\"00:01:00.000\"\r\n"
      // A new second brings "$F" with the clock the main window handed in.
      "$F,9,\"00:08:59\",\"22:14:21\",\"00:01:01\",\"GREEN \"\r\n"
      "$J,\"1002\",\"00:01:01.000\",\"00:01:02.500\"\r\n"
      "$G,2,\"1002\",1,\"00:01:02.500\"\r\n"
      "$H,2,\"1002\",1,\"00:01:01.000\"\r\n"
      // Kart 12 takes the lead with a second lap and the best lap.
      "$J,\"1002\",\"00:00:57.500\",\"00:02:00.000\"\r\n"
      "$G,1,\"1002\",2,\"00:02:00.000\"\r\n"
      "$G,2,\"1001\",1,\"00:01:01.000\"\r\n"
      "$H,1,\"1002\",2,\"00:00:57.500\"\r\n"
      "$H,2,\"1001\",1,\"00:01:00.000\"\r\n";
  EXPECT_EQ(collect(), expected);
}

TEST_F(FeedTest, WithDarktronicsEachPlaceIsFollowedByItsBoardRecord) {
  feed_->setDarktr(true);
  feed_->startFeed(2, kStartSeconds - 5, 1, 300, 0);
  feed_->runCycle();
  feed_->registerCompetitor("1001", "7", 1001, "Ann", "Lee", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  feed_->runCycle();
  feed_->reportPassing(1001, 30'250, 31'250, 1);
  feed_->runCycle();
  feed_->refreshFeed(31, 1);
  feed_->runCycle();
  feed_->stopFeed();
  const std::string flag = "$F,0,\"00:05:00\",\"22:13:20\",\"00:00:05\",\"GREEN \"\r\n";
  const std::string a = "$A,\"1001\",\"7\",1001,\"Ann\",\"Lee\",\"\",0\r\n";
  const std::string refreshFlag = "$F,0,\"00:05:00\",\"22:13:20\",\"00:00:31\",\"GREEN \"\r\n";
  EXPECT_EQ(collect(),
            flag + kInit + "$B,2,\"Heat 2\"\r\n" + flag + a +
                "$J,\"1001\",\"00:00:00.000\",\"00:00:01.000\"\r\n"
                "$G,1,\"1001\",0,\"00:00:01.000\"\r\n"
                "$SR,1,\"7\",0,\"00:00:00.000\",0\r\n"
                "$H,1,\"1001\",0,\"00:00:00.000\"\r\n"
                "$SP,1,\"7\",0,\"00:00:00.000\",0\r\n"
                "$J,\"1001\",\"00:00:30.250\",\"00:00:31.250\"\r\n"
                "$G,1,\"1001\",1,\"00:00:31.250\"\r\n"
                "$SR,1,\"7\",1,\"00:00:30.250\",0\r\n"
                "$H,1,\"1001\",1,\"00:00:30.250\"\r\n"
                "$SP,1,\"7\",1,\"00:00:30.250\",0\r\n"
                // The full refresh: header, every entry, every place of both orders.
                + kInit + "$B,2,\"Heat 2\"\r\n" + refreshFlag + a +
                "$J,\"1001\",\"00:00:30.250\",\"00:00:31.250\"\r\n"
                "$G,1,\"1001\",1,\"00:00:31.250\"\r\n"
                "$SR,1,\"7\",1,\"00:00:30.250\",0\r\n"
                "$H,1,\"1001\",1,\"00:00:30.250\"\r\n"
                "$SP,1,\"7\",1,\"00:00:30.250\",0\r\n");
}

TEST_F(FeedTest, AFullRefreshDropsThePassingsStillWaiting) {
  feed_->startFeed(2, kStartSeconds, 1, 300, 0);
  feed_->runCycle();
  feed_->registerCompetitor("1001", "7", 1001, "", "", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  feed_->reportPassing(1001, 30'250, 31'250, 1);
  feed_->refreshFeed(31, 1);
  feed_->runCycle();
  EXPECT_EQ(feed_->waitingPassings(), 0u);
  feed_->stopFeed();
  // The one passing taken in that turn shows the entry as it is now; the
  // refresh then carries the rest.
  EXPECT_EQ(recordsOf(collect(), "$J"),
            (std::vector<std::string>{"$J,\"1001\",\"00:00:30.250\",\"00:00:31.250\"",
                                      "$J,\"1001\",\"00:00:30.250\",\"00:00:31.250\""}));
}

TEST_F(FeedTest, ByBestLapCompetitorsWithoutALapComeLastInBothOrders) {
  feed_->startFeed(3, kStartSeconds, 0, 600, 0);
  feed_->registerCompetitor("1001", "1", 1001, "", "", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  feed_->registerCompetitor("1003", "3", 1003, "", "", "", 1200);
  feed_->reportPassing(1003, 0, 1200, 0);
  feed_->registerCompetitor("1002", "2", 1002, "", "", "", 1500);
  feed_->reportPassing(1002, 0, 1500, 0);
  feed_->reportPassing(1001, 62'000, 63'000, 1);
  feed_->reportPassing(1002, 60'000, 61'500, 1);
  feed_->reportPassing(1001, 63'000, 126'000, 2);
  drain();
  const std::string live = collect();
  // 1003 has the fewest laps but came first; by best lap it ends last.
  const auto lastG = recordsOf(live, "$G");
  ASSERT_FALSE(lastG.empty());
  EXPECT_EQ(lastG.back(), "$G,3,\"1003\",0,\"00:00:01.200\"");

  feed_->refreshFeed(126, 0);
  feed_->runCycle();
  const std::string refresh = collect();
  EXPECT_EQ(recordsOf(refresh, "$G"),
            (std::vector<std::string>{"$G,1,\"1002\",1,\"00:01:01.500\"",
                                      "$G,2,\"1001\",2,\"00:02:06.000\"",
                                      "$G,3,\"1003\",0,\"00:00:01.200\""}));
  EXPECT_EQ(recordsOf(refresh, "$H"),
            (std::vector<std::string>{"$H,1,\"1002\",1,\"00:01:00.000\"",
                                      "$H,2,\"1001\",1,\"00:01:02.000\"",
                                      "$H,3,\"1003\",0,\"00:00:00.000\""}));
  // The same karts in race order: laps first.
  feed_->refreshFeed(126, 1);
  feed_->runCycle();
  EXPECT_EQ(recordsOf(collect(), "$H"),
            (std::vector<std::string>{"$H,1,\"1001\",1,\"00:01:02.000\"",
                                      "$H,2,\"1002\",1,\"00:01:00.000\"",
                                      "$H,3,\"1003\",0,\"00:00:00.000\""}));
}

TEST_F(FeedTest, PassingsOfUnknownTranspondersOrOutsideTheFeedChangeNothing) {
  feed_->registerCompetitor("1001", "1", 1001, "", "", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  EXPECT_EQ(feed_->competitorCount(), 0) << "the feed is not active before the start";
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  feed_->runCycle();
  feed_->registerCompetitor("1001", "1", 1001, "", "", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  drain();

  // A transponder that was never registered (it passed before the feed was
  // active) changes nothing.
  feed_->reportPassing(4242, 55'000, 56'000, 1);
  EXPECT_EQ(feed_->waitingPassings(), 0u);
  feed_->runCycle();
  feed_->stopFeed();
  feed_->reportPassing(1001, 55'000, 56'000, 1);
  EXPECT_EQ(feed_->waitingPassings(), 0u) << "after the finish the feed takes nothing";
  feed_->runCycle();
  const std::string sent = collect();
  EXPECT_EQ(sent.find("4242"), std::string::npos);
  EXPECT_EQ(recordsOf(sent, "$J"),
            std::vector<std::string>{"$J,\"1001\",\"00:00:00.000\",\"00:00:01.000\""});
  EXPECT_EQ(recordsOf(sent, "$G").size(), 1u);
  EXPECT_EQ(recordsOf(sent, "$H").size(), 1u);
}

struct TimeToGoCase {
  int32_t atStart;     // handed to startFeed
  int32_t perSecond;   // handed to setFeedClock
  std::string startText, secondText;
};

class FeedTimeToGoTest : public FeedTest, public ::testing::WithParamInterface<TimeToGoCase> {};

TEST_P(FeedTimeToGoTest, TimeToGoIsCappedAndNeverNegative) {
  const TimeToGoCase& c = GetParam();
  feed_->startFeed(1, kStartSeconds, 1, c.atStart, 0);
  feed_->runCycle();
  wallMs_ = kWallMs + 1000;
  feed_->setFeedClock(1, c.perSecond, 0);
  feed_->runCycle();
  feed_->stopFeed();
  const auto flags = recordsOf(collect(), "$F");
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0], "$F,0,\"" + c.startText + "\",\"22:13:20\",\"00:00:00\",\"GREEN \"");
  EXPECT_EQ(flags[2], "$F,0,\"" + c.secondText + "\",\"22:13:21\",\"00:00:01\",\"GREEN \"");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FeedTimeToGoTest,
    ::testing::Values(TimeToGoCase{600, 599, "00:10:00", "00:09:59"},
                      TimeToGoCase{356400, 359999, "99:00:00", "99:59:59"},
                      TimeToGoCase{356401, 360000, "99:59:59", "99:59:59"},
                      TimeToGoCase{2147483647, 2147483000, "99:59:59", "99:59:59"},
                      TimeToGoCase{0, -1, "00:00:00", "00:00:00"},
                      TimeToGoCase{-20, -3600, "00:00:00", "00:00:00"}));

TEST_F(FeedTest, AtMost511PassingsWaitAndTheOldestAreDropped) {
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  feed_->runCycle();
  feed_->registerCompetitor("1001", "1", 1001, "", "", "", 1000);
  for (int lap = 0; lap <= 600; ++lap) feed_->reportPassing(1001, lap == 0 ? 0 : 1000, 1000 + lap * 1000, lap);
  EXPECT_EQ(feed_->waitingPassings(), 511u);
  feed_->runCycle();
  EXPECT_EQ(feed_->waitingPassings(), 510u) << "one passing per turn";
  drain();
  feed_->stopFeed();
  EXPECT_EQ(recordsOf(collect(), "$J").size(), 511u);
}

TEST_F(FeedTest, The513thCompetitorIsNotTaken) {
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  for (int i = 1; i <= 513; ++i) {
    const std::string id = std::to_string(10000 + i);
    feed_->registerCompetitor(id, std::to_string(i), 10000 + i, "", "", "", 1000);
  }
  EXPECT_EQ(feed_->competitorCount(), 512);
  feed_->reportPassing(10513, 0, 1000, 0);
  EXPECT_EQ(feed_->waitingPassings(), 0u);
  feed_->reportPassing(10512, 0, 1000, 0);
  EXPECT_EQ(feed_->waitingPassings(), 1u);
}

TEST_F(FeedTest, QuotesAndLineBreaksInNamesCannotBreakARecord) {
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  feed_->runCycle();
  feed_->registerCompetitor("1001", "1", 1001, "Jo\"hn", "Smi\r\n$B,9,\"x\"", "", 1000);
  feed_->runCycle();
  feed_->stopFeed();
  EXPECT_EQ(recordsOf(collect(), "$A"),
            std::vector<std::string>{"$A,\"1001\",\"1\",1001,\"Jo'hn\",\"Smi  $B,9,'x'\",\"\",0"});
}

TEST_F(FeedTest, AClientThatStopsReadingIsDroppedAndTheOthersGetEverything) {
  FeedClient stalled(feed_->feedPort());
  const int small = 4096;
  ::setsockopt(stalled.connection().descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(waitFor([&] {
    feed_->runCycle();
    return feed_->clientCount() == 2;
  }));
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  for (int i = 1; i <= 512; ++i) {
    feed_->registerCompetitor(std::to_string(10000 + i), std::to_string(i), 10000 + i,
                              "Firstname", "Lastname", "", 1000);
  }
  feed_->runCycle();
  // Full feeds until the stalled client owes too much.
  ASSERT_TRUE(waitFor([&] {
    feed_->refreshFeed(0, 1);
    feed_->runCycle();
    client_->poll();
    return feed_->clientCount() == 1;
  }));
  feed_->stopFeed();
  collect();
  EXPECT_TRUE(stalled.waitForClose()) << "the stalled client was closed";
}

// The feed on its own thread, as the program runs it.
class FeedThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    feed_ = std::make_unique<TScoreboardExchangeThread>(&window_, 0,
                                                        [this] { return wallMs_.load(); });
    TScoreboardExchangeThread::Timing timing;
    timing.cycleSleep = std::chrono::milliseconds(1);
    feed_->setTiming(timing);
    feed_->start();
    ASSERT_TRUE(waitFor([&] { return feed_->feedPort() != 0; }));
    ASSERT_GT(feed_->feedPort(), 0);
  }
  void TearDown() override { feed_->stopAndJoin(); }

  TRecordingMessageTarget window_;
  std::atomic<int64_t> wallMs_{kWallMs};
  std::unique_ptr<TScoreboardExchangeThread> feed_;
};

TEST_F(FeedThreadTest, The33rdClientIsClosedAtOnceAndTheOthersStay) {
  std::vector<std::unique_ptr<FeedClient>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<FeedClient>(feed_->feedPort()));
    ASSERT_TRUE(clients.back()->connected());
  }
  ASSERT_TRUE(waitFor([&] { return feed_->clientCount() == 32; }));
  FeedClient extra(feed_->feedPort());
  EXPECT_TRUE(extra.waitForClose());
  EXPECT_EQ(extra.received(), "") << "the 33rd gets nothing before it is closed";
  EXPECT_EQ(feed_->clientCount(), 32);

  wallMs_ = kWallMs + 5000;
  feed_->requestInit();
  for (auto& client : clients) {
    EXPECT_TRUE(client->waitForText("$I,\"22:13:25.000\",\"14 Nov 23\"\r\n"));
    EXPECT_FALSE(client->closedByPeer());
  }
}

TEST_F(FeedThreadTest, AClientThatDisappearsDoesNotDisturbTheOthers) {
  FeedClient first(feed_->feedPort());
  FeedClient leaving(feed_->feedPort());
  FeedClient third(feed_->feedPort());
  ASSERT_TRUE(waitFor([&] { return feed_->clientCount() == 3; }));
  // It leaves abruptly, with bytes it never read.
  feed_->requestInit();
  ASSERT_TRUE(leaving.waitForText(kInit));
  leaving.close();
  ASSERT_TRUE(waitFor([&] { return feed_->clientCount() == 2; }));

  feed_->startFeed(4, kStartSeconds, 1, 600, 0);
  feed_->registerCompetitor("1001", "1", 1001, "", "", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  const std::string last = "$H,1,\"1001\",0,\"00:00:00.000\"\r\n";
  ASSERT_TRUE(first.waitForText(last));
  ASSERT_TRUE(third.waitForText(last));
  EXPECT_EQ(first.received().substr(first.received().find("$F")),
            third.received().substr(third.received().find("$F")));
}

TEST_F(FeedThreadTest, GarbageFromAClientIsIgnoredAndTheFeedGoesOn) {
  FeedClient noisy(feed_->feedPort());
  FeedClient quiet(feed_->feedPort());
  ASSERT_TRUE(waitFor([&] { return feed_->clientCount() == 2; }));
  std::string garbage;
  for (int i = 0; i < 200'000; ++i) garbage.push_back(static_cast<char>(i * 7919 % 256));
  noisy.send(garbage);
  noisy.send("$I,partial line without end");
  const uint64_t before = feed_->cycles();
  ASSERT_TRUE(waitFor([&] { return feed_->cycles() > before + 50; })) << "the loop never stalls";
  feed_->startFeed(5, kStartSeconds, 1, 600, 0);
  ASSERT_TRUE(noisy.waitForText("$B,5,\"Heat 5\"\r\n"));
  ASSERT_TRUE(quiet.waitForText("$B,5,\"Heat 5\"\r\n"));
  EXPECT_EQ(feed_->clientCount(), 2);
}

TEST(FeedPortTest, APortThatIsTakenLeavesTheFeedWithoutClients) {
  TTcpListener holder;
  const int port = holder.listen(0);
  ASSERT_GT(port, 0);
  TRecordingMessageTarget window;
  TScoreboardExchangeThread feed(&window, static_cast<uint16_t>(port));
  feed.openLinks();
  EXPECT_EQ(feed.feedPort(), -1);
  feed.startFeed(1, kStartSeconds, 1, 600, 0);
  feed.runCycle();  // records go nowhere, and nothing breaks
  feed.closeLinks();
}

}  // namespace
}  // namespace zz
