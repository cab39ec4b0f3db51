#include "net/TWebState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/TWebPublisher.h"
#include "net/TWebServer.h"
#include "timing/TParticipant.h"
#include "timing/TStandingsRow.h"
#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

using nlohmann::json;

constexpr int32_t kTrQuote = 2001;
constexpr int32_t kTrSlash = 2002;
constexpr int32_t kTrControl = 2003;
constexpr int32_t kTrCyrillic = 2004;
const std::string kQuoteName = "Ann \"Flash\" Lee";
const std::string kSlashName = "C:\\karts\\Bob";
const std::string kControlName = std::string("Tab\there\x01 bell\x07 line\nend");
const std::string kCyrillicName = "Пётр Иванов";

// A heat of four karts whose pilots' names are what a keyboard or a paste
// can bring: quotes, backslashes, control characters and Cyrillic.
class WebStateTest : public ::testing::Test {
 protected:
  WebStateTest() : server(TWebServer::Options{}) {
    karts.add(1, 3, "Sodi", kTrQuote);
    karts.add(2, 7, "Sodi", kTrSlash);
    karts.add(3, 12, "Birel", kTrControl);
    karts.add(4, 21, "Birel", kTrCyrillic);
  }

  std::unique_ptr<TSession> makeHeat(int32_t lapLimit, int32_t timeLimit) {
    auto session = std::make_unique<TSession>(
        &db, &karts, 10000, 0, nullptr, 2,
        std::vector<std::string>{"0;1;-1:" + kQuoteName, "0;2;-1:" + kSlashName, "0;3;-1:" + kControlName,
                                 "0;4;-1:" + kCyrillicName},
        lapLimit, timeLimit, 17, &lock, nullptr, clock.clock());
    start = static_cast<uint64_t>(session->startTime()) * 1000;
    session->processHit(kTrQuote, start + 5000, 0);
    session->processHit(kTrSlash, start + 6000, 0);
    session->processHit(kTrControl, start + 7000, 0);
    session->processHit(kTrCyrillic, start + 8000, 0);
    session->processHit(kTrQuote, start + 65000, 0);    // 60.00
    session->processHit(kTrSlash, start + 68000, 0);    // 62.00
    session->processHit(kTrCyrillic, start + 67500, 0); // 59.50, the heat's best
    session->processHit(kTrControl, start + 70000, 0);  // 63.00, passed last
    return session;
  }

  TWebPublisher publisher(TWebPublisher::Sources sources = {}) {
    return TWebPublisher(&lock, server, std::move(sources));
  }

  std::recursive_mutex lock;
  FakeDatabase db;
  FakeKarts karts;
  FakeClock clock;
  TWebServer server;  // never started: the publisher only needs its address
  uint64_t start = 0;
};

TEST_F(WebStateTest, NamesWithQuotesBackslashesControlsAndCyrillicReadBackEqual) {
  auto heat = makeHeat(kNoLapLimit, 600);
  TWebPublisher web = publisher();
  const std::string text = web.capture(heat.get()).toJson();

  // One line: an event's data must not be cut by a line break.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_TRUE(json::accept(text)) << text;
  const json doc = json::parse(text);

  // The window's results order (best lap) with the window's texts.
  std::lock_guard<std::recursive_mutex> guard(lock);
  ASSERT_EQ(doc["standings"].size(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    const TParticipant& p = *heat->participantAt(i, 0);
    const auto cells = TStandingsRow::cells(p, i, 0, 2, 0);
    const json& row = doc["standings"][static_cast<size_t>(i)];
    EXPECT_EQ(row["place"], i + 1);
    EXPECT_EQ(row["kart"], cells[TStandingsRow::kNumber]);
    EXPECT_EQ(row["pilot"], p.pilotName());
    EXPECT_EQ(row["laps"], p.lapCount());
    EXPECT_EQ(row["bestLap"], cells[TStandingsRow::kBestLap]);
    EXPECT_EQ(row["lastLap"], cells[TStandingsRow::kLastLap]);
    EXPECT_EQ(row["gap"], cells[TStandingsRow::kGap]);
  }
  // Every name as it was given, byte for byte.
  std::vector<std::string> names;
  for (const json& row : doc["standings"]) names.push_back(row["pilot"]);
  const std::vector<std::string> expected = {kCyrillicName, kQuoteName, kSlashName, kControlName};
  EXPECT_EQ(names, expected);
}

TEST_F(WebStateTest, TheHeatsBestThePassedKartAndTheClockAreMarked) {
  auto heat = makeHeat(kNoLapLimit, 600);
  clock.now += 95;
  TWebPublisher web = publisher();
  const json doc = json::parse(web.capture(heat.get()).toJson());
  EXPECT_EQ(doc["heat"], 17);
  EXPECT_EQ(doc["state"], "running");
  EXPECT_EQ(doc["stateText"], "Заезд идёт");
  EXPECT_EQ(doc["timeLimitSeconds"], 600);
  EXPECT_EQ(doc["elapsedSeconds"], 95);
  EXPECT_EQ(doc["clock"], "-00:08:25");
  EXPECT_TRUE(doc["lapsToGo"].is_null());
  EXPECT_EQ(doc["passings"], 8);
  EXPECT_EQ(doc["passed"], kTrControl);
  int marked = 0;
  for (const json& row : doc["standings"]) {
    if (row["heatBest"].get<bool>()) {
      ++marked;
      EXPECT_EQ(row["transponder"], kTrCyrillic);
    }
  }
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(doc["captions"]["bestLap"], "Лучший круг");
  EXPECT_EQ(doc["captions"]["gap"], "Отставание");
}

// The state line and laps to go under each limit and phase.
TEST_F(WebStateTest, PhaseAndLapsToGoFollowTheHeat) {
  struct Case {
    int32_t lapLimit;
    bool paused;
    bool finish;
    bool finishing;
    std::string state;
    json lapsToGo;
  };
  const std::vector<Case> cases = {
      {kNoLapLimit, false, false, false, "running", nullptr},
      {5, false, false, false, "running", 4},   // the leader has done one of five
      {5, true, false, false, "paused", 4},
      {5, false, true, true, "finishing", nullptr},
      {5, false, true, false, "finished", nullptr},
  };
  for (const Case& c : cases) {
    auto heat = makeHeat(c.lapLimit, kNoTimeLimit);
    if (c.finish) heat->finish();
    TWebPublisher::Sources sources;
    sources.paused = [&] { return c.paused; };
    sources.finishing = [&](TSession*) { return c.finishing; };
    TWebPublisher web = publisher(std::move(sources));
    const json doc = json::parse(web.capture(heat.get()).toJson());
    EXPECT_EQ(doc["state"], c.state) << c.state;
    EXPECT_EQ(doc["lapsToGo"], c.lapsToGo) << c.state;
    EXPECT_TRUE(doc["timeLimitSeconds"].is_null());
  }
  TWebPublisher web = publisher();
  const json none = json::parse(web.capture(nullptr).toJson());
  EXPECT_EQ(none["state"], "none");
  EXPECT_EQ(none["stateText"], "Нет заезда");
  EXPECT_EQ(none["heat"], 0);
  EXPECT_TRUE(none["standings"].empty());
}

TEST_F(WebStateTest, BestLapsOfTheDayAndTheRecordComeFromTheTable) {
  TTopTodayItem first{"Ann \"Flash\" Lee", "3", "59.50", "Sodi", kTrQuote, 59500, 5, 1, ""};
  TTopTodayItem second{"Пётр", "TR002004", "01:00.10", "", kTrCyrillic, 60100, 5, 2, ""};
  TTopTodayItem record{"Old Hand", "9", "57.12", "Birel", 77, 57120, 2, 0, "03.05.26"};
  // Grouped by heat in the table: the second fastest comes first.
  std::vector<TTopTodayItem> table = {second, first, record};
  TWebPublisher::Sources sources;
  sources.bestOfDay = [&] { return table; };
  TWebPublisher web = publisher(std::move(sources));

  json doc = json::parse(web.capture(nullptr).toJson());
  ASSERT_EQ(doc["bestOfDay"].size(), 2u);
  EXPECT_EQ(doc["bestOfDay"][0]["pilot"], first.pilotName);
  EXPECT_EQ(doc["bestOfDay"][0]["lapTime"], "59.50");
  EXPECT_EQ(doc["bestOfDay"][1]["kart"], "TR002004");
  EXPECT_EQ(doc["bestOfDay"][1]["place"], 2);
  EXPECT_EQ(doc["record"]["pilot"], "Old Hand");
  EXPECT_EQ(doc["record"]["date"], "03.05.26");

  // A table without a record yet ends with an empty row.
  table = {first, TTopTodayItem{}};
  doc = json::parse(web.capture(nullptr).toJson());
  EXPECT_EQ(doc["bestOfDay"].size(), 1u);
  EXPECT_TRUE(doc["record"].is_null());
}

// Bytes that are no UTF-8 still give valid JSON.
TEST(WebStateJsonTest, InvalidUtf8IsReplacedNotFatal) {
  TWebState state;
  TWebState::Row row;
  row.pilot = std::string("\xcf\xb8\xf2\xf0") + " cp1251";
  state.standings.push_back(row);
  const std::string text = state.toJson();
  ASSERT_TRUE(json::accept(text)) << text;
  EXPECT_NE(json::parse(text)["standings"][0]["pilot"].get<std::string>().find("cp1251"), std::string::npos);
}

}  // namespace
}  // namespace zz::test
