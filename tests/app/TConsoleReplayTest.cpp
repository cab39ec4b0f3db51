#include "app/TConsoleReplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/Cp1251.h"
#include "decoder/TLoggedClockSteps.h"
#include "support/TempDir.h"

namespace zz {
namespace {

// Writes a log line exactly as the record processor does.
std::string logLine(int id, uint64_t pcSeconds, uint64_t value, int status, int flags) {
  char text[160];
  std::snprintf(text, sizeof text, "14.12.2026 10:%02d:%02d\t%5d\t%lu\t%llu %d\t%02x\n",
                static_cast<int>((pcSeconds / 60) % 60), static_cast<int>(pcSeconds % 60), id,
                static_cast<unsigned long>(pcSeconds), static_cast<unsigned long long>(value),
                status, flags);
  return text;
}

class TConsoleReplayTest : public ::testing::Test {
 protected:
  std::string writeLog(const std::string& content) {
    const std::string path = dir.file("log_14_12_2026.txt");
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  test::TempDir dir;
};

TEST_F(TConsoleReplayTest, RebuildsBothStandingsFromTheLog) {
  const uint64_t t0 = 1781432100000;  // ms
  std::string log;
  // Kart 11: laps 30.000 and 29.500; kart 22: laps 31.000 and 28.000.
  // A duplicate of kart 11's second passing 1 ms later (cable and network),
  // a 5555 status record and a remote button never count.
  log += logLine(11, t0 / 1000, t0, 0x0C80, 0);
  log += logLine(22, t0 / 1000, t0 + 500, 0x0C80, 0);
  log += logLine(11, t0 / 1000 + 30, t0 + 30000, 0x0C80, 0);
  log += logLine(11, t0 / 1000 + 30, t0 + 30001, 0x0C80, 0);
  log += logLine(22, t0 / 1000 + 31, t0 + 31500, 0x0C80, 0);
  log += logLine(33, t0 / 1000 + 40, t0 + 40000, 5555, 0);
  log += logLine(0xFFFF, t0 / 1000 + 41, 1, 0, 0);
  log += logLine(11, t0 / 1000 + 59, t0 + 59500, 0x0C80, 0);
  log += logLine(22, t0 / 1000 + 59, t0 + 59500, 0x0C80, 0);
  log += "damaged line\n";

  std::ostringstream out, err;
  TConsoleReplay::Options options;
  options.logFile = writeLog(log);
  ASSERT_EQ(TConsoleReplay::run(options, out, err), 0) << err.str();
  const std::string text = out.str();

  // Qualification: kart 22 (28.00) before kart 11 (29.50), gap 01.50.
  const size_t qualification = text.find("Квалификация");
  const size_t race = text.find("Гонка");
  ASSERT_NE(qualification, std::string::npos);
  ASSERT_NE(race, std::string::npos);
  const std::string best = text.substr(qualification, race - qualification);
  EXPECT_LT(best.find("TR00022"), best.find("TR00011"));
  EXPECT_NE(best.find("28.00"), std::string::npos);
  EXPECT_NE(best.find("01.50"), std::string::npos);
  EXPECT_EQ(best.find("TR00033"), std::string::npos);
  // Race: two laps each; kart 11's laps are 30.00 and 29.50 (average 29.75),
  // the duplicate 1 ms later changed nothing.
  const std::string raceTable = text.substr(race);
  const size_t kart11 = raceTable.find("TR00011");
  ASSERT_NE(kart11, std::string::npos);
  const std::string kart11Row = raceTable.substr(kart11, raceTable.find('\n', kart11) - kart11);
  EXPECT_NE(kart11Row.find("29.75"), std::string::npos) << kart11Row;
  EXPECT_NE(kart11Row.find("59.50"), std::string::npos) << kart11Row;
  EXPECT_NE(text.find("1 damaged lines skipped"), std::string::npos);
}

TEST_F(TConsoleReplayTest, TimeWindowSelectsOneHeat) {
  const uint64_t t0 = 1781432100000;
  std::string log;
  log += logLine(5, t0 / 1000, t0, 0, 0);
  log += logLine(5, t0 / 1000 + 30, t0 + 30000, 0, 0);
  log += logLine(6, t0 / 1000 + 600, t0 + 600000, 0, 0);  // next heat
  log += logLine(6, t0 / 1000 + 630, t0 + 630000, 0, 0);
  std::ostringstream out, err;
  TConsoleReplay::Options options;
  options.logFile = writeLog(log);
  options.to = logLine(5, t0 / 1000 + 30, 0, 0, 0).substr(11, 8);
  ASSERT_EQ(TConsoleReplay::run(options, out, err), 0);
  EXPECT_NE(out.str().find("TR00005"), std::string::npos);
  EXPECT_EQ(out.str().find("TR00006"), std::string::npos);
}

TEST_F(TConsoleReplayTest, ADecoderClockStepInTheLogIsReplayedAsItWasTimedLive) {
  const uint64_t t0 = 1781432100000;
  // Kart 11 laps 30 s four times; the decoder's clock steps back 20 s before
  // its third crossing. Live, that passing was held until the heartbeats
  // told the step, so the step line follows it.
  TLoggedClockSteps::Step step;
  step.pcSeconds = t0 / 1000 + 61;
  step.shiftMs = -20000;
  step.offsetMs = -20000;
  std::string log;
  log += logLine(11, t0 / 1000, t0, 0x0C80, 0);
  log += logLine(11, t0 / 1000 + 30, t0 + 30000, 0x0C80, 0);
  log += logLine(11, t0 / 1000 + 60, t0 + 60000 - 20000, 0x0C80, 0);
  log += toCp1251(TLoggedClockSteps::formatLine("14.12.2026 10:56:01", 162, "192.168.77.31", step));
  log += logLine(11, t0 / 1000 + 90, t0 + 90000 - 20000, 0x0C80, 0);
  log += logLine(11, t0 / 1000 + 120, t0 + 120000 - 20000, 0x0C80, 0);

  std::ostringstream out, err;
  TConsoleReplay::Options options;
  options.logFile = writeLog(log);
  ASSERT_EQ(TConsoleReplay::run(options, out, err), 0) << err.str();
  const std::string text = out.str();
  EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
  const std::string raceTable = text.substr(text.find("Гонка"));
  const size_t kart11 = raceTable.find("TR00011");
  ASSERT_NE(kart11, std::string::npos) << text;
  const std::string row = raceTable.substr(kart11, raceTable.find('\n', kart11) - kart11);
  EXPECT_NE(row.find("2:00.00"), std::string::npos) << "four laps of 30 s: " << row;
  EXPECT_EQ(row.find("10.00"), std::string::npos) << "no 10 s lap: " << row;
}

TEST_F(TConsoleReplayTest, MissingOrEmptyLogIsAnError) {
  std::ostringstream out, err;
  TConsoleReplay::Options options;
  options.logFile = dir.file("none.txt");
  EXPECT_EQ(TConsoleReplay::run(options, out, err), 1);
  options.logFile = writeLog("nothing here\n");
  EXPECT_EQ(TConsoleReplay::run(options, out, err), 2);
}

}  // namespace
}  // namespace zz
