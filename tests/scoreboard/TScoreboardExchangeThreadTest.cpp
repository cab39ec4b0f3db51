#include "scoreboard/TScoreboardExchangeThread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <optional>
#include <utility>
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

const std::string kInit = "$I,\"22:13:20.000\",\"14 nov 23\"\r\n";
// "$I" a second earlier: sent by collect() to mark the end of what came before.
const std::string kMarker = "$I,\"22:13:19.000\",\"14 nov 23\"\r\n";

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

// A scripted heat from the start through the finish to its close, record by
// record: the finishing crossings are there, "$F" carries the finish flag
// from the finish on, and nothing follows the close.
TEST_F(FeedTest, ScriptedHeatThroughTheFinishGivesTheExactRecordsInOrder) {
  test::FakeDatabase database;
  test::FakeKarts karts;
  karts.add(1, 7, "Kart", 1001);
  karts.add(2, 12, "Kart", 1002);
  test::FakeClock clock;
  clock.now = kStartSeconds;
  TSession session(&database, &karts, 0, 0, feed_.get(), 2, {"0;1;-1:Иван Петров"}, kNoLapLimit,
                   600, 7, nullptr, nullptr, clock.clock());
  const uint64_t start = uint64_t(kWallMs);

  feed_->startFeed(7, kStartSeconds, 1, 600, 2147483547);
  feed_->runCycle();
  session.processHit(1001, start + 1'000, 0);
  feed_->runCycle();
  session.processHit(1002, start + 1'500, 0);
  feed_->runCycle();
  session.processHit(1001, start + 61'000, 0);
  feed_->runCycle();
  wallMs_ = kWallMs + 61'000;
  feed_->setFeedClock(61, 539, 2147483547);
  session.processHit(1002, start + 62'500, 0);
  feed_->runCycle();
  // The finish: both karts are still out and cross once more.
  session.finish();
  feed_->finishFeed();
  wallMs_ = kWallMs + 62'000;
  feed_->runCycle();
  session.processHit(1002, start + 120'000, 0);
  feed_->runCycle();
  session.processHit(1001, start + 125'000, 0);
  // Every kart has finished: the heat closes, with the last crossing still
  // waiting in the feed.
  feed_->stopFeed();
  feed_->runCycle();
  const std::string flag = "$F,9999,\"00:10:00\",\"22:13:20\",\"00:00:00\",\"Green \"\r\n";
  const std::string expected =
      flag + kInit + "$B,7,\"Heat 7\"\r\n" + flag +
      // The first crossings register the karts.
      "$A,\"1001\",\"7\",1001,\"" + toCp1251("Иван") + "\",\"" + toCp1251("Петров") +
      "\",\"\",1\r\n"
      "$J,\"1001\",\"00:00:00.000\",\"00:00:01.000\"\r\n"
      "$G,1,\"1001\",0,\"00:00:01.000\"\r\n"
      "$H,1,\"1001\",0,\"00:00:00.000\"\r\n"
      "$A,\"1002\",\"12\",1002,\"\",\"\",\"\",1\r\n"
      "$J,\"1002\",\"00:00:00.000\",\"00:00:01.500\"\r\n"
      "$G,2,\"1002\",0,\"00:00:01.500\"\r\n"
      "$H,2,\"1002\",0,\"00:00:00.000\"\r\n"
      // Only the places that changed, and the kart that passed.
      "$J,\"1001\",\"00:01:00.000\",\"00:01:01.000\"\r\n"
      "$G,1,\"1001\",1,\"00:01:01.000\"\r\n"
      "$H,1,\"1001\",1,\"00:01:00.000\"\r\n"
      // A new second brings "$F" with the clock the main window handed in.
      "$F,9999,\"00:08:59\",\"22:14:21\",\"00:01:01\",\"Green \"\r\n"
      "$J,\"1002\",\"00:01:01.000\",\"00:01:02.500\"\r\n"
      "$G,2,\"1002\",1,\"00:01:02.500\"\r\n"
      "$H,2,\"1002\",1,\"00:01:01.000\"\r\n"
      // The finish.
      "$F,9999,\"00:08:59\",\"22:14:22\",\"00:01:01\",\"Finish\"\r\n"
      // Kart 12's finishing crossing: a second lap, the lead and the best lap.
      "$J,\"1002\",\"00:00:57.500\",\"00:02:00.000\"\r\n"
      "$G,1,\"1002\",2,\"00:02:00.000\"\r\n"
      "$G,2,\"1001\",1,\"00:01:01.000\"\r\n"
      "$H,1,\"1002\",2,\"00:00:57.500\"\r\n"
      "$H,2,\"1001\",1,\"00:01:00.000\"\r\n"
      // Kart 7's, reported before the close.
      "$J,\"1001\",\"00:01:04.000\",\"00:02:05.000\"\r\n"
      "$G,2,\"1001\",2,\"00:02:05.000\"\r\n"
      "$H,2,\"1001\",1,\"00:01:00.000\"\r\n";
  EXPECT_EQ(collect(), expected);

  // Closed: new seconds, passings and competitors bring nothing.
  for (int second = 1; second <= 3; ++second) {
    wallMs_ = kWallMs + 62'000 + second * 1000;
    feed_->reportPassing(1001, 60'000, 185'000, 3);
    feed_->registerCompetitor("1003", "3", 1003, "", "", "", 1000);
    feed_->runCycle();
  }
  EXPECT_EQ(collect(), "");
  EXPECT_FALSE(feed_->feedActive());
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
  const std::string flag = "$F,0,\"00:05:00\",\"22:13:20\",\"00:00:05\",\"Green \"\r\n";
  const std::string a = "$A,\"1001\",\"7\",1001,\"Ann\",\"Lee\",\"\",1\r\n";
  const std::string refreshFlag = "$F,0,\"00:05:00\",\"22:13:20\",\"00:00:31\",\"Green \"\r\n";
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
                // The full refresh: header, every entry, every place of both
                // orders; no "$J", which clients would count as a passing.
                + kInit + "$B,2,\"Heat 2\"\r\n" + refreshFlag + a +
                "$G,1,\"1001\",1,\"00:00:31.250\"\r\n"
                "$SR,1,\"7\",1,\"00:00:30.250\",0\r\n"
                "$H,1,\"1001\",1,\"00:00:30.250\"\r\n"
                "$SP,1,\"7\",1,\"00:00:30.250\",0\r\n");
}

// A refresh is no passing: it sends no "$J", and the passings still waiting
// go out after it, once each.
TEST_F(FeedTest, ARefreshSendsNoPassingAndKeepsThoseWaiting) {
  feed_->startFeed(2, kStartSeconds, 1, 300, 0);
  feed_->runCycle();
  feed_->registerCompetitor("1001", "7", 1001, "", "", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  feed_->runCycle();
  collect();
  feed_->reportPassing(1001, 30'250, 31'250, 1);
  feed_->reportPassing(1001, 30'000, 61'250, 2);
  feed_->refreshFeed(61, 1);
  feed_->runCycle();  // the refresh, then one passing
  EXPECT_EQ(feed_->waitingPassings(), 1u);
  const std::string turn = collect();
  const size_t refreshAt = turn.find(kInit);
  const size_t firstPassing = turn.find("$J");
  ASSERT_NE(refreshAt, std::string::npos);
  ASSERT_NE(firstPassing, std::string::npos);
  ASSERT_LT(refreshAt, firstPassing);
  const std::string refresh = turn.substr(refreshAt, firstPassing - refreshAt);
  EXPECT_EQ(recordsOf(refresh, "$A").size(), 1u);
  EXPECT_EQ(recordsOf(refresh, "$G"), std::vector<std::string>{"$G,1,\"1001\",2,\"00:01:01.250\""});
  drain();
  feed_->stopFeed();
  // Both waiting passings follow it, each once.
  EXPECT_EQ(recordsOf(turn + collect(), "$J").size(), 2u);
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
  std::string lastThird;
  for (const std::string& g : recordsOf(live, "$G")) {
    if (g.starts_with("$G,3,")) lastThird = g;
  }
  EXPECT_EQ(lastThird, "$G,3,\"1003\",0,\"00:00:01.200\"");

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
  EXPECT_EQ(feed_->waitingPassings(), 0u) << "after the close the feed takes nothing";
  feed_->runCycle();
  const std::string sent = collect();
  EXPECT_EQ(sent.find("4242"), std::string::npos);
  EXPECT_EQ(recordsOf(sent, "$J"),
            std::vector<std::string>{"$J,\"1001\",\"00:00:00.000\",\"00:00:01.000\""});
  EXPECT_EQ(recordsOf(sent, "$G").size(), 1u);
  EXPECT_EQ(recordsOf(sent, "$H").size(), 1u);
}

// A client that connects mid-heat gets the whole picture at once, on its
// own; the clients already there get nothing extra.
TEST_F(FeedTest, ALateClientGetsTheWholePictureAtOnce) {
  feed_->startFeed(4, kStartSeconds, 1, 600, 0);
  feed_->registerCompetitor("1001", "7", 1001, "Ann", "Lee", "", 1000);
  feed_->reportPassing(1001, 0, 1000, 0);
  feed_->registerCompetitor("1002", "12", 1002, "", "", "", 1500);
  feed_->reportPassing(1002, 0, 1500, 0);
  feed_->reportPassing(1002, 40'000, 41'500, 1);
  drain();
  ASSERT_TRUE(client_->waitForText("$H,1,\"1002\",1,\"00:00:40.000\"\r\n"));
  client_->received().clear();

  FeedClient late(feed_->feedPort());
  ASSERT_TRUE(waitFor([&] {
    feed_->runCycle();
    return feed_->clientCount() == 2;
  }));
  const std::string flag = "$F,0,\"00:10:00\",\"22:13:20\",\"00:00:00\",\"Green \"\r\n";
  const std::string picture = kInit + "$B,4,\"Heat 4\"\r\n" + flag +
                              "$A,\"1001\",\"7\",1001,\"Ann\",\"Lee\",\"\",1\r\n"
                              "$A,\"1002\",\"12\",1002,\"\",\"\",\"\",1\r\n"
                              "$G,1,\"1002\",1,\"00:00:41.500\"\r\n"
                              "$G,2,\"1001\",0,\"00:00:01.000\"\r\n"
                              "$H,1,\"1002\",1,\"00:00:40.000\"\r\n"
                              "$H,2,\"1001\",0,\"00:00:00.000\"\r\n";
  ASSERT_TRUE(late.waitForTail(picture));
  EXPECT_EQ(late.received(), picture) << "the picture comes first, and no \"$J\"";
  feed_->stopFeed();
  client_->poll();
  EXPECT_EQ(client_->received(), "") << "the others got nothing new";

  // After the close a new client gets nothing.
  FeedClient afterClose(feed_->feedPort());
  ASSERT_TRUE(waitFor([&] {
    feed_->runCycle();
    return feed_->clientCount() == 3;
  }));
  feed_->runCycle();
  afterClose.poll();
  EXPECT_EQ(afterClose.received(), "");
}

// A comma in a name would split the record for every strict reader.
TEST_F(FeedTest, ACommaInANameDoesNotSplitTheRecord) {
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  feed_->registerCompetitor("1001", "1", 1001, "Ivanov,", "Ivanov, Jr", "R,U", 1000);
  feed_->runCycle();
  feed_->stopFeed();
  const auto records = recordsOf(collect(), "$A");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "$A,\"1001\",\"1\",1001,\"Ivanov\",\"Ivanov Jr\",\"RU\",1");
  EXPECT_EQ(std::count(records[0].begin(), records[0].end(), ','), 7) << "eight fields";
}

// Names are cut to the lengths the protocol document gives.
TEST_F(FeedTest, NamesAreCutToThePublicLengths) {
  feed_->startFeed(1, kStartSeconds, 1, 600, 0);
  feed_->registerCompetitor("123456789", "123456", 1001, "Александра", "Константинопольский",
                            "RUSSIA", 1000);
  feed_->runCycle();
  feed_->stopFeed();
  EXPECT_EQ(recordsOf(collect(), "$A"),
            std::vector<std::string>{"$A,\"12345678\",\"12345\",1001,\"" + toCp1251("Александ") +
                                     "\",\"" + toCp1251("Константинополь") + "\",\"RUS\",1"});
}

// Transponders in no kart record are told apart by their numbers, as the
// kart lists show them.
TEST_F(FeedTest, TranspondersWithoutAKartAreNamedByTheirNumbers) {
  test::FakeDatabase database;
  test::FakeKarts karts;
  karts.add(1, 7, "Kart", 1001);
  test::FakeClock clock;
  clock.now = kStartSeconds;
  TSession session(&database, &karts, 0, 0, feed_.get(), 2, {}, kNoLapLimit, 600, 3, nullptr,
                   nullptr, clock.clock());
  feed_->startFeed(3, kStartSeconds, 1, 600, 0);
  session.processHit(1001, uint64_t(kWallMs) + 1000, 0);
  session.processHit(123, uint64_t(kWallMs) + 1200, 0);
  session.processHit(45678, uint64_t(kWallMs) + 1400, 0);
  drain();
  feed_->stopFeed();
  const std::string sent = collect();
  EXPECT_EQ(recordsOf(sent, "$A"),
            (std::vector<std::string>{"$A,\"1001\",\"7\",1001,\"\",\"\",\"\",1",
                                      "$A,\"TR000123\",\"TR123\",123,\"\",\"\",\"\",1",
                                      "$A,\"TR045678\",\"TR678\",45678,\"\",\"\",\"\",1"}));
  EXPECT_EQ(recordsOf(sent, "$J").at(1), "$J,\"TR000123\",\"00:00:00.000\",\"00:00:01.200\"");
  EXPECT_EQ(sent.find("\"0\""), std::string::npos);
}

// The clients' charset follows the preference; names go out whole in both.
TEST_F(FeedTest, NamesGoOutInTheChosenCharset) {
  const std::string utf8 = "$A,\"1001\",\"7\",1001,\"Пётр\",\"Иванов\",\"\",1";
  struct Case {
    TScoreboardExchangeThread::TFeedCharset charset;
    std::string record;
  };
  for (const Case& c : {Case{TScoreboardExchangeThread::TFeedCharset::kCp1251, toCp1251(utf8)},
                        Case{TScoreboardExchangeThread::TFeedCharset::kUtf8, utf8}}) {
    feed_->setFeedCharset(c.charset);
    feed_->startFeed(1, kStartSeconds, 1, 600, 0);
    feed_->registerCompetitor("1001", "7", 1001, "Пётр", "Иванов", "", 1000);
    feed_->runCycle();
    feed_->stopFeed();
    EXPECT_EQ(recordsOf(collect(), "$A"), std::vector<std::string>{c.record});
  }
}

TEST(FeedCharsetTest, ThePreferenceTextIsRead) {
  using Charset = TScoreboardExchangeThread::TFeedCharset;
  const std::pair<std::string, std::optional<Charset>> cases[] = {
      {"", Charset::kCp1251},     {"cp1251", Charset::kCp1251}, {"CP1251", Charset::kCp1251},
      {"utf8", Charset::kUtf8},   {"UTF-8", Charset::kUtf8},    {"koi8-r", std::nullopt},
      {"utf 8", std::nullopt}};
  for (const auto& [text, charset] : cases) {
    EXPECT_EQ(TScoreboardExchangeThread::parseFeedCharset(text), charset) << text;
  }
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
  EXPECT_EQ(flags[0], "$F,0,\"" + c.startText + "\",\"22:13:20\",\"00:00:00\",\"Green \"");
  EXPECT_EQ(flags[2], "$F,0,\"" + c.secondText + "\",\"22:13:21\",\"00:00:01\",\"Green \"");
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
            std::vector<std::string>{"$A,\"1001\",\"1\",1001,\"Jo'hn\",\"Smi  $B9'x'\",\"\",1"});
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
    EXPECT_TRUE(client->waitForText("$I,\"22:13:25.000\",\"14 nov 23\"\r\n"));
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
