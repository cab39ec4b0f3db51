#pragma once

#include <cstdint>
#include <string_view>

namespace zz {

// The checksum an AMB decoder appends to its checked text lines (after the
// "x"): a CRC-16 over the polynomial 0x1021, started at 0xFFFF, where each
// data byte is added after the table step rather than before it. The bytes
// "123456789" give 0xA69D.
uint16_t ambChecksum(std::string_view data);

}  // namespace zz
