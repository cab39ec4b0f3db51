#pragma once

#include <cstdint>
#include <vector>

namespace zz::test {

// Builds a 20-byte decoder record byte by byte, as a decoder puts it on the
// wire, without the processor's own record builder: the processor tests
// must not check the code against itself.
inline std::vector<uint8_t> wireRecord(uint16_t type, uint16_t id, uint64_t value,
                                       uint16_t status, uint16_t flags) {
  std::vector<uint8_t> bytes = {0xAA, 0x55};
  auto put16 = [&bytes](uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(type);
  put16(id);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  put16(status);
  put16(flags);
  bytes.push_back(0xDE);
  bytes.push_back(0xAD);
  return bytes;
}

}  // namespace zz::test
