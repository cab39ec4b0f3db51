#include "scoreboard/BoardFont.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/Cp1251.h"

namespace zz {
namespace {

bool isEmpty(const TGlyph& glyph) {
  for (const uint8_t row : glyph) {
    if (row != 0) return false;
  }
  return true;
}

TEST(BoardFontTest, EveryGlyphStaysInItsFiveColumns) {
  for (int i = 0; i < kGlyphCount; ++i) {
    for (const uint8_t row : boardFont()[static_cast<size_t>(i)]) {
      EXPECT_EQ(row & 0x07, 0) << "glyph " << i << " uses the low three bits";
    }
  }
}

TEST(BoardFontTest, CodesMapToTheirGlyphsAndTheRestIsBlank) {
  EXPECT_EQ(&boardGlyph('A'), &boardFont()['A' - 0x20]);
  EXPECT_EQ(&boardGlyph(0x7F), &boardFont()[95]);
  EXPECT_EQ(&boardGlyph(0xC0), &boardFont()[96]);  // А
  EXPECT_EQ(&boardGlyph(0xFF), &boardFont()[159]); // я
  for (const int code : {0x00, 0x09, 0x0D, 0x1F, 0x80, 0xB9, 0xBF}) {
    EXPECT_TRUE(isEmpty(boardGlyph(static_cast<uint8_t>(code)))) << code;
  }
}

TEST(BoardFontTest, OnlyTheBlanksAreEmpty) {
  EXPECT_TRUE(isEmpty(boardGlyph(' ')));
  EXPECT_TRUE(isEmpty(boardGlyph('\\'))) << "the backslash is the narrow blank";
  for (int code = 0x21; code <= 0xFF; ++code) {
    if (code == '\\' || (code >= 0x80 && code < 0xC0)) continue;
    EXPECT_FALSE(isEmpty(boardGlyph(static_cast<uint8_t>(code)))) << "code " << code;
  }
}

TEST(BoardFontTest, NarrowCharactersAdvanceThreeAndFitInTwoColumns) {
  for (const uint8_t code : {'.', ',', ':', '\\'}) {
    EXPECT_EQ(boardGlyphAdvance(code), kNarrowGlyphAdvance) << code;
    for (const uint8_t row : boardGlyph(code)) {
      EXPECT_EQ(row & 0x38, 0) << "glyph " << code << " would touch the next character";
    }
  }
  for (const int code : {int('0'), int('A'), int(' '), int('+'), int('-'), 0xCA, 0xD0}) {
    EXPECT_EQ(boardGlyphAdvance(static_cast<uint8_t>(code)), kGlyphAdvance) << code;
  }
}

// Letters and digits must be told apart on the board: no two of a set may
// share a shape.
TEST(BoardFontTest, LettersAndDigitsAreDistinct) {
  const std::string sets[] = {
      "0123456789",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "abcdefghijklmnopqrstuvwxyz",
      toCp1251("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"),
      toCp1251("абвгдежзийклмнопрстуфхцчшщъыьэюя"),
      "+-:.,()/",
  };
  for (const std::string& set : sets) {
    std::set<TGlyph> shapes;
    for (const char c : set) shapes.insert(boardGlyph(static_cast<uint8_t>(c)));
    EXPECT_EQ(shapes.size(), set.size()) << "a shape repeats in " << fromCp1251(set);
  }
}

TEST(BoardFontTest, CyrillicLettersThatLookLatinShareTheLatinShape) {
  const std::string cyrillic = toCp1251("АВЕКМНОРСТХаеорсух");
  const std::string latin = "ABEKMHOPCTXaeopcyx";
  ASSERT_EQ(cyrillic.size(), latin.size());
  for (size_t i = 0; i < latin.size(); ++i) {
    EXPECT_EQ(boardGlyph(static_cast<uint8_t>(cyrillic[i])),
              boardGlyph(static_cast<uint8_t>(latin[i])))
        << latin[i];
  }
}

}  // namespace
}  // namespace zz
