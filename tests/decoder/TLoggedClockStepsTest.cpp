// The decoder clock steps of the daily log: their line, and the replay of
// logged passings onto the clock the live program timed them on.
#include "decoder/TLoggedClockSteps.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Cp1251.h"
#include "decoder/TPassingLogLine.h"

namespace zz {
namespace {

constexpr uint64_t kStepSecond = 1781000100;  // when the step line was written
constexpr int64_t kStepMs = 20000;

TEST(LoggedClockSteps, TheLineReadsBackAndIsNeverAPassing) {
  TLoggedClockSteps::Step step;
  step.pcSeconds = kStepSecond;
  step.beforeMs = -3000;
  step.shiftMs = kStepMs - 3000;
  step.offsetMs = 16993;
  const std::string line =
      toCp1251(TLoggedClockSteps::formatLine("09.06.2026 10:15:00", 162, "192.168.77.31", step));
  EXPECT_NE(line.find(toCp1251("Часы декодера 162 (192.168.77.31) шагнули примерно на +20000 мс")),
            std::string::npos)
      << line;
  const auto parsed = TLoggedClockSteps::parse(line);
  ASSERT_TRUE(parsed) << line;
  EXPECT_EQ(parsed->pcSeconds, kStepSecond);
  EXPECT_EQ(parsed->beforeMs, -3000);
  EXPECT_EQ(parsed->shiftMs, kStepMs - 3000);
  EXPECT_EQ(parsed->offsetMs, 16993);
  EXPECT_FALSE(TPassingLogLine::parse(line));

  const std::string passing = "09.06.2026 10:15:00\t 7001\t1781000100\t1781000099993 12238\t00\n";
  EXPECT_TRUE(TPassingLogLine::parse(passing));
  EXPECT_FALSE(TLoggedClockSteps::parse(passing));
  EXPECT_FALSE(TLoggedClockSteps::parse(line.substr(0, line.rfind('\t'))))
      << "a line cut short is skipped";
}

struct Mapped {
  const char* what;
  int64_t stampedMs;  // after kStepSecond, by the decoder
  int64_t arrivedS;   // after kStepSecond, the PC second logged
  int64_t expectedMs; // after kStepSecond, on the first clock
};

// One step forward of 20 s, told by a line written at kStepSecond: the
// decoder stood 7 ms ahead of the PC's wall clock before it.
TEST(LoggedClockSteps, EachLoggedPassingIsMovedAsItWasLive) {
  TLoggedClockSteps steps;
  const int64_t base = static_cast<int64_t>(kStepSecond) * 1000;
  EXPECT_EQ(steps.toFirstClock(base + 123, kStepSecond), uint64_t(base + 123)) << "no step, no move";

  TLoggedClockSteps::Step step;
  step.pcSeconds = kStepSecond;
  step.shiftMs = kStepMs;
  step.offsetMs = kStepMs + 7;
  steps.add(step);
  const Mapped passings[] = {
      {"live before the step", -30000 + 7, -30, -30000 + 7},
      {"live after the step", 5000 + kStepMs + 7, 5, 5000 + 7},
      {"on the new clock, logged before the line", -2000 + kStepMs + 7, -2, -2000 + 7},
      {"resent after the step, stamped before it", -60000, 3, -60000},
      {"resent, stamped on the new clock", -1000 + kStepMs, 30, -1000},
  };
  for (const Mapped& p : passings) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(steps.toFirstClock(static_cast<uint64_t>(base + p.stampedMs),
                                 static_cast<uint64_t>(static_cast<int64_t>(kStepSecond) + p.arrivedS)),
              static_cast<uint64_t>(base + p.expectedMs));
  }
}

}  // namespace
}  // namespace zz
