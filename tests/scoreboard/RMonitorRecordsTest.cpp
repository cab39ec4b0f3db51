#include "scoreboard/RMonitorRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/Cp1251.h"

namespace zz {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kWallMs = 1'700'000'000'000;

class RMonitorRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TCompetitor kart7() {
  TCompetitor c;
  c.registration = "1001";
  c.number = "7";
  c.transponderId = 1001;
  c.firstName = toCp1251("Иван");
  c.lastName = toCp1251("Петров");
  c.laps = 12;
  c.totalTime = 3'723'456;  // 1:02:03.456
  c.racePosition = 2;
  c.bestPosition = 3;
  c.bestLapNumber = 9;
  c.bestLap = 59'995;
  c.lastLap = 61'002;
  return c;
}

TEST_F(RMonitorRecordsTest, TimesInMillisecondsAndSeconds) {
  EXPECT_EQ(rmonitorMsText(0), "00:00:00.000");
  EXPECT_EQ(rmonitorMsText(59'995), "00:00:59.995");
  EXPECT_EQ(rmonitorMsText(3'723'456), "01:02:03.456");
  EXPECT_EQ(rmonitorMsText(360'000'000 + 1), "100:00:00.001");
  EXPECT_EQ(rmonitorSecondsText(0), "00:00:00");
  EXPECT_EQ(rmonitorSecondsText(359'999), "99:59:59");
  EXPECT_EQ(rmonitorSecondsText(3'661), "01:01:01");
  EXPECT_EQ(rmonitorSecondsText(-1), "00:00:00");
}

TEST_F(RMonitorRecordsTest, HeaderRecords) {
  EXPECT_EQ(rmonitorInit(kWallMs + 789), "$I,\"22:13:20.000\",\"14 Nov 23\"\r\n");
  EXPECT_EQ(rmonitorFlag(9, 539, kWallMs, 61),
            "$F,9,\"00:08:59\",\"22:13:20\",\"00:01:01\",\"GREEN \"\r\n");
  EXPECT_EQ(rmonitorFlag(-3, -20, kWallMs, 0),
            "$F,-3,\"00:00:00\",\"22:13:20\",\"00:00:00\",\"GREEN \"\r\n");
  EXPECT_EQ(rmonitorRun(7), "$B,7,\"Heat 7\"\r\n");
}

TEST_F(RMonitorRecordsTest, CompetitorRecords) {
  const TCompetitor c = kart7();
  EXPECT_EQ(rmonitorCompetitor(c),
            "$A,\"1001\",\"7\",1001,\"" + toCp1251("Иван") + "\",\"" + toCp1251("Петров") +
                "\",\"\",0\r\n");
  EXPECT_EQ(rmonitorPassing(c), "$J,\"1001\",\"00:01:01.002\",\"01:02:03.456\"\r\n");
  EXPECT_EQ(rmonitorRacePosition(c), "$G,2,\"1001\",12,\"01:02:03.456\"\r\n");
  EXPECT_EQ(rmonitorBestPosition(c), "$H,3,\"1001\",9,\"00:00:59.995\"\r\n");
  EXPECT_EQ(rmonitorBoardRace(c), "$SR,2,\"7\",12,\"00:01:01.002\",0\r\n");
  EXPECT_EQ(rmonitorBoardBest(c), "$SP,3,\"7\",9,\"00:00:59.995\",0\r\n");
}

}  // namespace
}  // namespace zz
