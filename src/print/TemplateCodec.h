#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zz {

// The text forms of a print template file's records.

// The byte scramble of a record line (the line without its ending): XOR
// with kScrambleXor, then add kScrambleAdd. The constants are chosen so
// that only control bytes (below 0x20) turn into 0x00, 0x0A, 0x0D or 0x1A;
// records hold no control bytes, so a scrambled line is one text line.
inline constexpr uint8_t kScrambleXor = 0x47;
inline constexpr uint8_t kScrambleAdd = 0xBB;
std::string scrambleLine(std::string_view line);
std::string unscrambleLine(std::string_view line);

// "0x" and two upper-case hexadecimal digits per byte: any text, line
// breaks included, in one record.
std::string hexText(std::string_view bytes);
// The bytes of a hexText form; nothing when `value` starts with "0x" but is
// not an even run of hexadecimal digits after it. A value without "0x" is
// taken unchanged.
std::optional<std::string> decodeHexText(std::string_view value);

}  // namespace zz
