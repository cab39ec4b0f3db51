#include "common/LapTimeFormat.h"

#include <gtest/gtest.h>

#include "support/ScopedCommaLocale.h"

namespace zz {
namespace {

struct LapTimeCase {
  int32_t ms;
  unsigned decimals;
  const char* text;
};

class LapTimeFormatTest : public ::testing::TestWithParam<LapTimeCase> {};

TEST_P(LapTimeFormatTest, FormatsAsOnEveryScreen) {
  const auto& c = GetParam();
  EXPECT_EQ(formatLapTime(c.ms, c.decimals), c.text) << c.ms << " ms, " << c.decimals;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LapTimeFormatTest,
    ::testing::Values(LapTimeCase{0, 2, ""}, LapTimeCase{-1, 2, "-"},
                      LapTimeCase{-60001, 3, "-"}, LapTimeCase{7250, 2, "07.25"},
                      LapTimeCase{7250, 3, "07.250"}, LapTimeCase{1, 3, "00.001"},
                      LapTimeCase{59995, 2, "60.00"},  // rounds up but stays in seconds form
                      LapTimeCase{60000, 2, "60.00"}, LapTimeCase{60000, 3, "60.000"},
                      LapTimeCase{60001, 3, "1:00.001"}, LapTimeCase{62350, 2, "1:02.35"},
                      LapTimeCase{62350, 3, "1:02.350"}, LapTimeCase{125432, 2, "2:05.43"},
                      LapTimeCase{600000, 2, "10:00.00"},
                      // Rounding carries into the seconds and the minutes.
                      LapTimeCase{119995, 2, "2:00.00"}, LapTimeCase{119995, 3, "1:59.995"},
                      LapTimeCase{119994, 2, "1:59.99"}, LapTimeCase{179999, 2, "3:00.00"},
                      LapTimeCase{179999, 3, "2:59.999"}, LapTimeCase{60004, 2, "1:00.00"},
                      LapTimeCase{9995, 2, "10.00"},
                      // Halves round up, whatever the nearest double is
                      // (1.105 is stored as 1.10499...).
                      LapTimeCase{61105, 2, "1:01.11"}, LapTimeCase{145, 2, "00.15"}));

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// Desktop sessions run with the operator's locale; a Russian one writes
// "07,25" through printf. Lap times must keep their point.
TEST(LapTimeFormatLocaleTest, PointWhateverTheLocale) {
  test::ScopedCommaLocale russian;
  if (!russian.active()) GTEST_SKIP() << russian.why();
  EXPECT_EQ(formatLapTime(7250, 2), "07.25");
  EXPECT_EQ(formatLapTime(62350, 3), "1:02.350");
}

}  // namespace
}  // namespace zz
