#include "scoreboard/RMonitorRecords.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include <unistd.h>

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
  c.firstName = "Иван";
  c.lastName = "Петров";
  c.classNumber = kRMonitorClass;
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
  EXPECT_EQ(rmonitorInit(kWallMs + 789), "$I,\"22:13:20.000\",\"14 nov 23\"\r\n");
  EXPECT_EQ(rmonitorFlag(9, 539, kWallMs, 61, rmonitorFlagText(TFeedFlag::kGreen)),
            "$F,9,\"00:08:59\",\"22:13:20\",\"00:01:01\",\"Green \"\r\n");
  EXPECT_EQ(rmonitorFlag(0, -20, kWallMs, 0, kBoardFlagText),
            "$F,0,\"00:00:00\",\"22:13:20\",\"00:00:00\",\"GREEN \"\r\n");
  EXPECT_EQ(rmonitorRun(7), "$B,7,\"Heat 7\"\r\n");
}

// Every month, English and lower case.
TEST_F(RMonitorRecordsTest, InitDateHasTheEnglishMonthInLowerCase) {
  const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                          "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int month = 0; month < 12; ++month) {
    std::tm day{};
    day.tm_year = 126;  // 2026
    day.tm_mon = month;
    day.tm_mday = 5;
    day.tm_hour = 12;
    const int64_t ms = static_cast<int64_t>(::timegm(&day)) * 1000;
    EXPECT_EQ(rmonitorInit(ms),
              std::string("$I,\"12:00:00.000\",\"05 ") + months[month] + " 26\"\r\n");
  }
}

// The flag as the public document spells it, six characters each.
TEST_F(RMonitorRecordsTest, FlagTexts) {
  const std::pair<TFeedFlag, std::string> cases[] = {{TFeedFlag::kNone, "      "},
                                                     {TFeedFlag::kGreen, "Green "},
                                                     {TFeedFlag::kYellow, "Yellow"},
                                                     {TFeedFlag::kRed, "Red   "},
                                                     {TFeedFlag::kFinish, "Finish"}};
  for (const auto& [flag, text] : cases) {
    EXPECT_EQ(rmonitorFlagText(flag), text);
    EXPECT_EQ(rmonitorFlag(1, 1, kWallMs, 1, rmonitorFlagText(flag)),
              "$F,1,\"00:00:01\",\"22:13:20\",\"00:00:01\",\"" + text + "\"\r\n");
  }
}

TEST_F(RMonitorRecordsTest, LapsToGoStayWithinFourDigits) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0}, {9, 9}, {9999, 9999}, {10000, 9999}, {2147483547, 9999}, {2147483647, 9999}, {-3, 0}};
  for (const auto& [given, sent] : cases) {
    EXPECT_EQ(rmonitorFlag(given, 0, kWallMs, 0, kBoardFlagText),
              "$F," + std::to_string(sent) + ",\"00:00:00\",\"22:13:20\",\"00:00:00\",\"GREEN \"\r\n")
        << given;
  }
}

TEST_F(RMonitorRecordsTest, RunNumbersGoRoundWithinOneTo99) {
  const std::pair<int32_t, int32_t> cases[] = {{1, 1},   {7, 7},    {99, 99}, {100, 1},
                                               {198, 99}, {199, 1},  {1234, 46}, {0, 99},
                                               {-1, 98}, {2147483647, 1}};
  for (const auto& [session, run] : cases) {
    EXPECT_EQ(rmonitorRun(session),
              "$B," + std::to_string(run) + ",\"Heat " + std::to_string(session) + "\"\r\n")
        << session;
  }
}

struct TextCase {
  std::string in;
  size_t maxChars;
  std::string out;
};

TEST_F(RMonitorRecordsTest, FieldTextsCannotBreakARecordAndAreCut) {
  const TextCase cases[] = {
      {"Ivanov, Jr", 15, "Ivanov Jr"},
      {",,,", 15, ""},
      {"Jo\"hn", 8, "Jo'hn"},
      {"a\r\nb\tc", 15, "a  b c"},
      {"Константинопольский", 15, "Константинопол"
                                  "ь"},
      {"Александр", 8, "Александ"},
      {"ab\xD0", 8, "ab?"},            // a cut character
      {"\x80x", 8, "?x"},              // a stray continuation byte
      {"№ 5", 5, "№ 5"},
      {"", 8, ""}};
  for (const TextCase& c : cases) EXPECT_EQ(rmonitorText(c.in, c.maxChars), c.out) << c.in;
}

TEST_F(RMonitorRecordsTest, CompetitorRecords) {
  const TCompetitor c = kart7();
  EXPECT_EQ(rmonitorCompetitor(c), "$A,\"1001\",\"7\",1001,\"Иван\",\"Петров\",\"\",1\r\n");
  EXPECT_EQ(rmonitorPassing(c), "$J,\"1001\",\"00:01:01.002\",\"01:02:03.456\"\r\n");
  EXPECT_EQ(rmonitorRacePosition(c), "$G,2,\"1001\",12,\"01:02:03.456\"\r\n");
  EXPECT_EQ(rmonitorBestPosition(c), "$H,3,\"1001\",9,\"00:00:59.995\"\r\n");
  EXPECT_EQ(rmonitorBoardRace(c), "$SR,2,\"7\",12,\"00:01:01.002\",0\r\n");
  EXPECT_EQ(rmonitorBoardBest(c), "$SP,3,\"7\",9,\"00:00:59.995\",0\r\n");
}

TEST_F(RMonitorRecordsTest, ATransponderWithoutAKartIsNamedAsTheKartListsNameIt) {
  EXPECT_EQ(rmonitorUnknownRegistration(123), "TR000123");
  EXPECT_EQ(rmonitorUnknownRegistration(65535), "TR065535");
  EXPECT_EQ(rmonitorUnknownNumber(123), "TR123");
  EXPECT_EQ(rmonitorUnknownNumber(65535), "TR535");
  EXPECT_EQ(rmonitorUnknownNumber(7), "TR007");
}

// The date does not follow the desktop's language: under a Russian locale,
// whose short month names are Cyrillic, it is still "nov".
TEST_F(RMonitorRecordsTest, InitDateUnderARussianLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  bool russian = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
  if (!russian) {
    // The system has no Russian locale installed: build one for the test.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zz-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string command = "localedef -i ru_RU -f UTF-8 '" + (folder / "ru_RU.UTF-8").string() +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      ::setenv("LOCPATH", folder.c_str(), 1);
      russian = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
    }
  }
  if (!russian) GTEST_SKIP() << "no Russian locale on this system and localedef failed";
  // The precondition: this locale's month is not the English one.
  std::tm day{};
  day.tm_mon = 10;
  char month[64] = {};
  std::strftime(month, sizeof month, "%b", &day);
  EXPECT_NE(std::string(month), "Nov");
  EXPECT_NE(std::string(month), "nov");

  const std::string init = rmonitorInit(kWallMs);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(init, "$I,\"22:13:20.000\",\"14 nov 23\"\r\n");
}

}  // namespace
}  // namespace zz
