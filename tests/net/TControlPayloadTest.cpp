#include "net/TControlPayload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Cp1251.h"

namespace zz {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(TControlPayloadTest, PresetsCarryTimeLimitNumbersAndCp1251Names) {
  // 600 s, kart 5 "Иванов" (cp1251 on the wire), kart 12 "Lee".
  const std::string payload =
      std::string("\x58\x02", 2) + "5" + '\0' + toCp1251("Иванов") + '\0' + "12" + '\0' + "Lee" + '\0';
  const auto presets = TControlPayload::decodePresets(bytesOf(payload));
  ASSERT_TRUE(presets);
  EXPECT_EQ(presets->timeLimitSeconds, 600);
  const std::vector<TPresetItem> expected = {{5, "Иванов"}, {12, "Lee"}};
  EXPECT_EQ(presets->presets, expected);
}

TEST(TControlPayloadTest, PresetsWithoutPairsOnlySetTheTimeLimit) {
  const auto presets = TControlPayload::decodePresets(bytesOf(std::string("\xFF\xFF", 2)));
  ASSERT_TRUE(presets);
  EXPECT_EQ(presets->timeLimitSeconds, 65535);
  EXPECT_TRUE(presets->presets.empty());
}

struct BadPresets {
  const char* what;
  std::string payload;
};

class TControlPayloadBadPresetsTest : public ::testing::TestWithParam<BadPresets> {};

TEST_P(TControlPayloadBadPresetsTest, IsRefused) {
  EXPECT_FALSE(TControlPayload::decodePresets(bytesOf(GetParam().payload))) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TControlPayloadBadPresetsTest,
    ::testing::Values(BadPresets{"empty", ""}, BadPresets{"time limit cut", std::string("\x58", 1)},
                      BadPresets{"number without zero byte", std::string("\x58\x02" "5", 3)},
                      BadPresets{"number without name", std::string("\x58\x02" "5\0", 4)},
                      BadPresets{"name without zero byte", std::string("\x58\x02" "5\0Ivan", 8)},
                      BadPresets{"second name without zero byte",
                                 std::string("\x58\x02" "5\0Ivan\0" "6\0Pet", 14)},
                      BadPresets{"number not decimal", std::string("\x58\x02" "5a\0Ivan\0", 10)},
                      BadPresets{"number blank", std::string("\x58\x02\0Ivan\0", 8)},
                      BadPresets{"number with spaces", std::string("\x58\x02 5\0Ivan\0", 9)},
                      BadPresets{"number too long", std::string("\x58\x02" "1234567890\0I\0", 15)}));

TEST(TControlPayloadTest, PassingHasNumberTextTimeAndLaps) {
  const THitDataItem passing{17, 0x01020304, 0x12345};
  const auto payload = TControlPayload::encodePassing(passing);
  const std::vector<uint8_t> expected = {'1', '7', 0, 0x04, 0x03, 0x02, 0x01, 0x45, 0x23};
  EXPECT_EQ(payload, expected);
  // The block is 4 bytes more than the payload: L = number text + 11.
  EXPECT_EQ(payload.size() + 4, std::string("17").size() + 11);

  const auto back = TControlPayload::decodePassing(payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kartNumber, 17);
  EXPECT_EQ(back->sinceStartMs, 0x01020304u);
  EXPECT_EQ(back->lapCount, 0x2345) << "only the low 16 bits travel";
  EXPECT_TRUE(TControlPayload::sameOnWire(passing, *back));
  EXPECT_FALSE(TControlPayload::sameOnWire(THitDataItem{17, 0x01020304, 0x2346}, *back));
  EXPECT_FALSE(TControlPayload::sameOnWire(THitDataItem{17, 0x01020305, 0x2345}, *back));
  EXPECT_FALSE(TControlPayload::sameOnWire(THitDataItem{71, 0x01020304, 0x2345}, *back));
}

TEST(TControlPayloadTest, AcknowledgementOfAnyOtherShapeIsNotAPassing) {
  const std::string good("7\0\x01\x02\x03\x04\x05\x06", 8);
  EXPECT_TRUE(TControlPayload::decodePassing(bytesOf(good)));
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(TControlPayload::decodePassing(bytesOf(good.substr(0, cut)))) << "cut at " << cut;
  }
  EXPECT_FALSE(TControlPayload::decodePassing(bytesOf(good + "x"))) << "trailing byte";
  EXPECT_FALSE(TControlPayload::decodePassing(bytesOf(std::string("x7\0\1\2\3\4\5\6", 9))));
}

TEST(TControlPayloadTest, KartNumberIsStrictDecimal) {
  EXPECT_EQ(TControlPayload::parseKartNumber("0"), 0);
  EXPECT_EQ(TControlPayload::parseKartNumber("007"), 7);
  EXPECT_EQ(TControlPayload::parseKartNumber("-3"), -3);
  EXPECT_EQ(TControlPayload::parseKartNumber("999999999"), 999999999);
  for (const char* bad : {"", "-", "+5", " 5", "5 ", "5x", "1234567890", "0x10"}) {
    EXPECT_FALSE(TControlPayload::parseKartNumber(bad)) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace zz
