#include "decoder/AmbChecksum.h"

#include <array>

namespace zz {
namespace {

constexpr uint16_t kPolynomial = 0x1021;

// table[i] = CRC-16 of the byte i, most significant bit first, no reflection.
constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1;
    }
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();
static_assert(kTable[1] == 0x1021 && kTable[255] == 0x1EF0);

}  // namespace

uint16_t ambChecksum(std::string_view data) {
  uint32_t crc = 0xFFFF;
  for (const char c : data) {
    const uint32_t byte = static_cast<unsigned char>(c);
    crc = (kTable[crc >> 8] ^ (crc << 8) ^ byte) & 0xFFFF;
  }
  return static_cast<uint16_t>(crc);
}

}  // namespace zz
