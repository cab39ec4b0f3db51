#pragma once

#include <array>
#include <cstdint>

namespace zz {

// The boards' 5 x 7 dot font: 160 glyphs, the codes 0x20-0x7F followed by
// the cp1251 letters 0xC0-0xFF (А to я). A glyph is 7 bytes, one per pixel
// row from the top; its pixels sit in the high five bits, the leftmost in
// the most significant bit.
inline constexpr int kGlyphCount = 160;
inline constexpr int kGlyphRows = 7;
inline constexpr int kGlyphAdvance = 6;        // pixels from one character to the next
inline constexpr int kNarrowGlyphAdvance = 3;  // ".", ",", ":" and the narrow blank "\"
inline constexpr uint8_t kNarrowBlank = '\\';  // an empty glyph three pixels wide

using TGlyph = std::array<uint8_t, kGlyphRows>;

// The glyph of a cp1251 code; an empty glyph for codes the font lacks
// (below 0x20 and 0x80-0xBF).
const TGlyph& boardGlyph(uint8_t code);

// How far the next character starts, in pixels.
int boardGlyphAdvance(uint8_t code);

// The whole table, glyph i for code 0x20 + i (i < 96) or 0xC0 + i - 96.
const std::array<TGlyph, kGlyphCount>& boardFont();

}  // namespace zz
