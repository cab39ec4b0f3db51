#include <gtest/gtest.h>

#include <fstream>

#include "PrintTestSupport.h"
#include "common/Cp1251.h"
#include "print/TTicketPrintout.h"
#include "support/TempDir.h"

namespace zz {
namespace {

TEST(TTicketPrintout, FreeTextLinesNeedThreeNumbersAndCommas) {
  const std::string content = toCp1251(
      "10,500,12,Спасибо за заезд\r\n"
      "junk line\n"
      "1,2,3\n"
      "1,2,x,text\n"
      "-5, 7,9,  padded, with comma\n"
      "\n"
      "0,0,10,\n"
      "3,4,0,no font\n");
  const auto texts = TTicketPrintout::parseAddTexts(content);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].x, 10);
  EXPECT_EQ(texts[0].y, 500);
  EXPECT_EQ(texts[0].fontSize, 12);
  EXPECT_EQ(texts[0].text, "Спасибо за заезд");
  EXPECT_EQ(texts[1].x, -5);
  EXPECT_EQ(texts[1].y, 7);
  EXPECT_EQ(texts[1].text, "  padded, with comma");
  EXPECT_EQ(texts[2].text, "");

  const std::string longLine = "1,1,8," + std::string(600, 'a') + "\n";
  const auto cut = TTicketPrintout::parseAddTexts(longLine);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].text.size(), 511u - 6);

  test::TempDir dir;
  EXPECT_TRUE(TTicketPrintout::readAddTexts(dir.file("ticket.fmt")).empty());
  std::ofstream(dir.file("ticket.fmt"), std::ios::binary) << content;
  EXPECT_EQ(TTicketPrintout::readAddTexts(dir.file("ticket.fmt")).size(), 3u);
}

const TTicketLine* lineOf(const std::vector<TTicketLine>& lines, const QString& text) {
  for (const auto& l : lines) {
    if (l.text == text) return &l;
  }
  return nullptr;
}

TEST(TTicketPrintout, TheTicketReadsTopToBottom) {
  test::TempDir dir;
  TTicketData ticket;
  ticket.date = "14.12.2026";
  ticket.clientName = "Петров Иван";
  ticket.sessionNumber = 12;
  ticket.kartType = "Rotax";
  ticket.addTexts = {{12, 10, 500, "Хорошей гонки"}};
  std::vector<TTicketLine> lines;
  ASSERT_EQ(TTicketPrintout::renderToPdf(ticket, dir.file("t.pdf"), &lines), 0);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].text, "14.12.2026");
  EXPECT_EQ(lines[1].text, "Петров Иван");
  EXPECT_EQ(lines[2].text, "ЗАЕЗД");
  EXPECT_EQ(lines[3].text, "12");
  EXPECT_EQ(lines[4].text, "Rotax");
  EXPECT_EQ(lines[5].text, "Хорошей гонки");
  EXPECT_EQ(lines[6].text, "zedu-ziduvi.ru");
  for (size_t i = 1; i < 5; ++i) EXPECT_GE(lines[i].box.top(), lines[i - 1].box.bottom()) << i;
  // The free text stands where the file puts it, 10 and 500 device units in.
  EXPECT_EQ(lines[5].box.topLeft(), QPoint(10, 500));
  EXPECT_EQ(lines[5].fontPixels, 12 * 203 / 72);
  // "000" fills the width, the date two thirds of it.
  EXPECT_GT(lines[3].fontPixels, lines[0].fontPixels);
  EXPECT_EQ(lines[1].fontPixels, lines[0].fontPixels);

  const auto pages = test::pdfPages(dir.file("t.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  for (const char* word : {"14.12.2026", "ЗАЕЗД", "12", "Rotax", "Хорошей"}) {
    EXPECT_TRUE(test::hasWord(pages[0], word)) << word << "\n" << pages[0];
  }
}

TEST(TTicketPrintout, ShortKartNamesShareOneSizeAndNoClientLeavesABlankLine) {
  test::TempDir dir;
  TTicketData ticket;
  ticket.date = "14.12.2026";
  ticket.sessionNumber = 3;
  int sizes[3] = {};
  const char* names[3] = {"Sodi", "Birel77", "Very long kart model"};
  for (int i = 0; i < 3; ++i) {
    ticket.kartType = names[i];
    std::vector<TTicketLine> lines;
    ASSERT_EQ(TTicketPrintout::renderToPdf(ticket, dir.file("k.pdf"), &lines), 0);
    EXPECT_EQ(lines[1].text, " ");
    const TTicketLine* kart = lineOf(lines, names[i]);
    ASSERT_NE(kart, nullptr);
    sizes[i] = kart->fontPixels;
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  EXPECT_LT(sizes[2], sizes[1]);

  ticket.clientName = "Очень-очень длинная фамилия Константинопольский";
  std::vector<TTicketLine> lines;
  ASSERT_EQ(TTicketPrintout::renderToPdf(ticket, dir.file("n.pdf"), &lines), 0);
  EXPECT_LT(lines[1].fontPixels, lines[0].fontPixels);
  EXPECT_EQ(lines[2].fontPixels, lines[0].fontPixels);  // "ЗАЕЗД" back at the date's size
}

}  // namespace
}  // namespace zz
