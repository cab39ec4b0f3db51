#include "common/Cp1251.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

TEST(Cp1251Test, CyrillicAndSignsRoundTrip) {
  const std::string utf8 = "Пилот №7 — Ёжик ё, «кр»";
  const std::string bytes = toCp1251(utf8);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xCF);  // П
  EXPECT_NE(bytes.find('\xB9'), std::string::npos);        // №
  EXPECT_EQ(fromCp1251(bytes), utf8);
}

TEST(Cp1251Test, AsciiIsUnchanged) {
  const std::string text = "TR00123 O'Brien \\ x\t1";
  EXPECT_EQ(toCp1251(text), text);
  EXPECT_EQ(fromCp1251(text), text);
}

TEST(Cp1251Test, MissingCharactersBecomeQuestionMarks) {
  EXPECT_EQ(toCp1251("a\xE2\x82\xBD" "b"), "a?b");   // ₽ is not in cp1251
  EXPECT_EQ(toCp1251("日本"), "??");
  EXPECT_EQ(toCp1251("x\xC3"), "x?");                // cut sequence
  EXPECT_EQ(toCp1251("\xFF\xFEz"), "??z");           // bytes that never start UTF-8
  EXPECT_EQ(fromCp1251("\x98"), "?");                // the unassigned byte
}

TEST(Cp1251Test, EveryByteDecodes) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = fromCp1251(all);
  std::string back = toCp1251(utf8);
  ASSERT_EQ(back.size(), all.size());
  back[0x98 - 1] = '\x98';  // 0x98 has no character; it came back as "?"
  EXPECT_EQ(back, all);
}

TEST(Cp1251Test, TheLettersCp1251LacksAreNamedOnce) {
  struct Case {
    const char* text;
    const char* lacking;
  };
  const Case cases[] = {
      {"Пётр Иванов №7 — «Ё»", ""},
      {"Jürgen Müller", "ü"},
      {"Łukasz Żurek, Łódź", "Ł, Ż, ó, ź"},
      {"emoji 🏁 and ü", "🏁, ü"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lacking, charactersOutsideCp1251(c.text)) << c.text;
}

}  // namespace
}  // namespace zz
