#include "decoder/TPassingLogLine.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

TEST(TPassingLogLineTest, ReadsTheLoggedFields) {
  const auto line = TPassingLogLine::parse(
      "14.12.2026 10:15:42\t  123\t1781432142\t1781432142345 12345\t0a\n");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->transponderId, 123);
  EXPECT_EQ(line->pcSeconds, 1781432142u);
  EXPECT_EQ(line->timestampMs, 1781432142345u);
  EXPECT_EQ(line->status, 12345u);
  EXPECT_EQ(line->loopNumber(), 3);  // 12345 = 0x3039
  EXPECT_EQ(line->flags, 0x0Au);
}

TEST(TPassingLogLineTest, DamagedLinesGiveNothing) {
  for (const char* text : {
           "",
           "garbage",
           "14.12.2026 10:15:42\t123\t1781432142\t1781432142345\t00",       // status missing
           "14.12.2026 10:15:42\t12x\t1781432142\t1781432142345 0\t00",     // id not a number
           "14.12.2026 10:15:42\t123\t1781432142\t1781432142345 0\tzz",     // flags not hex
           "14.12.2026 10:15:42\t70000\t1781432142\t1781432142345 0\t00",   // id beyond 16 bits
           "14.12.2026 10:15:42\t123\t1781432142\t1781432142345 -1\t00",    // negative status
           "14.12.2026 10:15:42\t123\t1781432142\t1781432142345 0\t00\tx",  // extra field
           "10:15:42\t123\t1781432142\t1781432142345 0\t00",                // no date
       }) {
    EXPECT_FALSE(TPassingLogLine::parse(text)) << text;
  }
}

}  // namespace
}  // namespace zz
