#include "decoder/AmbChecksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz {
namespace {

// The same checksum by plain polynomial long division, bit by bit: the data
// is shifted in at the bottom of a register that starts at 0xFFFF.
uint16_t longDivision(const std::string& data) {
  uint32_t reg = 0xFFFF;
  for (const char c : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = (reg & 0x8000) != 0;
      reg = ((reg << 1) | ((static_cast<unsigned char>(c) >> bit) & 1)) & 0xFFFF;
      if (top) reg ^= 0x1021;
    }
  }
  return static_cast<uint16_t>(reg);
}

TEST(AmbChecksumTest, KnownValues) {
  EXPECT_EQ(ambChecksum("123456789"), 0xA69D);
  EXPECT_EQ(ambChecksum(""), 0xFFFF);
  // Adding the byte after the table step is what sets this checksum apart
  // from the usual CRC-16/CCITT, which gives 0x29B1 for the same bytes.
  EXPECT_NE(ambChecksum("123456789"), 0x29B1);
}

TEST(AmbChecksumTest, AgreesWithLongDivision) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  const std::vector<std::string> samples = {
      "@", "#\t1\t2", "@\t44\t1234\t567\t12.345\t", std::string("\x00\xFF\x80", 3), everyByte,
      "$A0\t0001\t" + std::string(200, 'z')};
  for (const std::string& data : samples) {
    EXPECT_EQ(ambChecksum(data), longDivision(data)) << data.size() << " bytes";
  }
}

}  // namespace
}  // namespace zz
