#include <gtest/gtest.h>

#include "print/PrintTexts.h"
#include "print/TemplateCodec.h"

namespace zz {
namespace {

struct LapCase {
  int64_t ms;
  int32_t decimals;
  const char* text;
};

TEST(PrintTexts, LapTimeRoundsBeforeTheMinuteTest) {
  const LapCase cases[] = {
      {59999, 3, "59.999"}, {59999, 2, "1:00.00"}, {59994, 2, "59.99"},  {7250, 2, "07.25"},
      {62345, 2, "1:02.35"}, {62345, 3, "1:02.345"}, {60000, 3, "1:00.000"}, {0, 2, ""},
      {-5, 3, "-"},           {119995, 2, "2:00.00"}, {5, 2, "00.01"},     {4, 2, ""},
  };
  for (const LapCase& c : cases) {
    EXPECT_EQ(runLapText(c.ms, c.decimals), c.text) << c.ms << " ms, " << c.decimals;
  }
}

TEST(PrintTexts, GapTexts) {
  EXPECT_EQ(runGapText(-2, 2), "+2 кр");
  EXPECT_EQ(runGapText(1254, 2), "+01.25");
  EXPECT_EQ(runGapText(61000, 3), "+1:01.000");
  EXPECT_EQ(runGapText(0, 3), "");
}

TEST(TemplateCodec, ScrambleIsReversibleAndNeverMakesALineBreak) {
  std::string everyRecordByte;
  for (int b = 0x20; b < 0x100; ++b) everyRecordByte += static_cast<char>(b);
  const std::string scrambled = scrambleLine(everyRecordByte);
  for (char c : scrambled) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b != 0x00 && b != 0x0A && b != 0x0D && b != 0x1A) << "byte " << int(b);
  }
  EXPECT_NE(scrambled, everyRecordByte);
  EXPECT_EQ(unscrambleLine(scrambled), everyRecordByte);
  std::string all;
  for (int b = 0; b < 0x100; ++b) all += static_cast<char>(b);
  EXPECT_EQ(unscrambleLine(scrambleLine(all)), all);
}

TEST(TemplateCodec, HexTextRoundTrip) {
  const std::string text = "Клуб\r\n\"A\"\x01";
  const std::string hex = hexText(text);
  EXPECT_EQ(hex.substr(0, 4), "0xD0");
  EXPECT_EQ(decodeHexText(hex), text);
  EXPECT_EQ(decodeHexText("plain"), "plain");
  EXPECT_FALSE(decodeHexText("0xABC").has_value());
  EXPECT_FALSE(decodeHexText("0xZZ").has_value());
}

}  // namespace
}  // namespace zz
