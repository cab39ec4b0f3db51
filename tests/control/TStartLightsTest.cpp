#include "control/TStartLights.h"

#include <gtest/gtest.h>

#include <vector>

namespace zz {
namespace {

std::vector<uint8_t> valueBytes(const TStartLights::Record& r) {
  return {r.begin() + 6, r.begin() + 14};
}

uint16_t field(const TStartLights::Record& r, size_t offset) {
  return static_cast<uint16_t>(r[offset] | r[offset + 1] << 8);
}

TEST(TStartLightsTest, EveryCommandIsAFramedRecordForTheLights) {
  for (const TStartLights::Record& r :
       {TStartLights::start(0x80), TStartLights::off(), TStartLights::finish(),
        TStartLights::brightness(3), TStartLights::display("1:00")}) {
    EXPECT_EQ(field(r, 0), 0x55AA);
    EXPECT_EQ(field(r, 4), 0xFFFE);
    EXPECT_EQ(field(r, 14), 0);
    EXPECT_EQ(field(r, 16), 0);
    EXPECT_EQ(field(r, 18), 0xADDE);
  }
}

TEST(TStartLightsTest, StartOffAndFinish) {
  EXPECT_EQ(field(TStartLights::start(0xA0), 2), 0xFE);
  EXPECT_EQ(valueBytes(TStartLights::start(0xA0)),
            (std::vector<uint8_t>{0xFE, 0x80, 0x81, 0x83, 0x87, 0x8F, 0x9F, 0xA0}));
  EXPECT_EQ(field(TStartLights::off(), 2), 0xFD);
  EXPECT_EQ(valueBytes(TStartLights::off()), (std::vector<uint8_t>{0xFD, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(field(TStartLights::finish(), 2), 0xFC);
  EXPECT_EQ(valueBytes(TStartLights::finish()), (std::vector<uint8_t>{0xFC, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TStartLightsTest, BrightnessCarriesLevelPlusOne) {
  const TStartLights::Record r = TStartLights::brightness(15);
  EXPECT_EQ(field(r, 2), 0xFB);
  EXPECT_EQ(valueBytes(r), (std::vector<uint8_t>{0xFB, 16, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(valueBytes(TStartLights::brightness(0))[1], 1);
}

TEST(TStartLightsTest, DisplayTakesSevenCharacters) {
  EXPECT_EQ(valueBytes(TStartLights::display("0:09:59")),
            (std::vector<uint8_t>{0xF8, '0', ':', '0', '9', ':', '5', '9'}));
  EXPECT_EQ(valueBytes(TStartLights::display("12:34:567")),
            (std::vector<uint8_t>{0xF8, '1', '2', ':', '3', '4', ':', '5'}));
  EXPECT_EQ(valueBytes(TStartLights::display("  3/10")),
            (std::vector<uint8_t>{0xF8, ' ', ' ', '3', '/', '1', '0', 0}));
}

TEST(TStartLightsTest, DisplayTexts) {
  EXPECT_EQ(TStartLights::timeText(599), "0:09:59");
  EXPECT_EQ(TStartLights::timeText(3723), "1:02:03");
  EXPECT_EQ(TStartLights::lapCounterText(3, 10), "  3/10");
  EXPECT_EQ(TStartLights::lapsToGoText(7), "   7");
}

}  // namespace
}  // namespace zz
