#include "scoreboard/TScoreboardController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "scoreboard/BoardTestSupport.h"

namespace zz {
namespace {

using test::PixelCanvas;
using test::RecordingRoutes;

std::string padded(const std::string& text) {
  std::string out = text;
  if (out.size() < 24) out.resize(24, ' ');
  return out;
}

const std::string kTwoLapsDown = "+ 2\\" + toCp1251("КР");

struct LayoutCase {
  int32_t type;
  int32_t rows, lineCount, lineHeight, top, left;
};

class BoardLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BoardLayoutTest, ReportedTypeChoosesTheLayout) {
  const LayoutCase& c = GetParam();
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(c.type);
  EXPECT_EQ(board.boardType(), c.type);
  EXPECT_EQ(board.rows(), c.rows);
  EXPECT_EQ(board.width(), 128);
  EXPECT_EQ(board.lineCount(), c.lineCount);
  EXPECT_EQ(board.lineHeight(), c.lineHeight);
  EXPECT_EQ(board.top(), c.top);
  EXPECT_EQ(board.left(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Types, BoardLayoutTest,
                         ::testing::Values(LayoutCase{0, 64, 6, 11, 1, 1},
                                           LayoutCase{99, 64, 6, 11, 1, 1},
                                           LayoutCase{100, 80, 8, 10, 1, 0},
                                           // other types keep the layout of creation
                                           LayoutCase{50, 64, 6, 11, 1, 1},
                                           LayoutCase{139, 64, 6, 11, 1, 1}));

TEST(TScoreboardControllerTest, TextLayoutStaysWhenAnOtherTypeFollows) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(100);
  board.setBoardType(120);
  EXPECT_EQ(board.rows(), 80);
  EXPECT_EQ(board.lineCount(), 8);
  EXPECT_EQ(board.boardType(), 120);
}

TEST(TScoreboardControllerTest, TextIsShiftedAcrossByteBordersAndClippedAtTheEdges) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(0);
  // "1" (top row ..#..) at x 3: its pixel at column 5 of byte 0.
  board.drawText(3, 0, "1");
  EXPECT_EQ(board.imageRow(0)[0], 0x04);
  // "0" (top row .###.) at x 6: columns 7, 8, 9 span bytes 0 and 1.
  board.drawText(6, 20, "0");
  EXPECT_EQ(board.imageRow(20)[0], 0x01);
  EXPECT_EQ(board.imageRow(20)[1], 0xC0);
  // At the right edge nothing goes past width / 8 bytes.
  board.drawText(125, 10, "0");
  EXPECT_EQ(board.imageRow(10)[15], 0x03);
  EXPECT_EQ(board.imageRow(10)[16], 0x00);
  // Rows from `rows` on are left alone.
  board.drawText(0, 60, "8");
  EXPECT_TRUE(board.pixel(1, 60));
  for (int y = 64; y < 67; ++y) EXPECT_EQ(board.imageRow(y)[0], 0) << y;
}

// The standings of a type-0 board in race order: the leader, a kart two
// laps down, short and long times, dashes, and a seventh kart that does not
// fit the six lines.
class RaceRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.setBoardType(0);
    board_.drawRaceRow(1, 7, 125'340, 12, 0);
    board_.drawRaceRow(2, 12, 118'990, 10, -2);
    board_.drawRaceRow(3, 5, 45'123, 3, 1'234);
    board_.drawRaceRow(4, 3, 6'000'000, 99, 99'995);
    board_.drawRaceRow(5, 21, 59'995, 1, 59'000);
    board_.drawRaceRow(6, 8, 1'000, 0, -1);
    board_.drawRaceRow(7, 9, 2'000, 0, -1);
  }
  RecordingRoutes routes_;
  TScoreboardController board_{routes_.routes()};
};

TEST_F(RaceRowsTest, LineTextsCarryEachPieceInItsForm) {
  const std::vector<std::string> expected = {
      padded("1 07  2:05.34 12"),
      padded("2 12  1:58.99 10 " + kTwoLapsDown),
      padded("3 05   \t45.12  3 +01.23"),
      padded("4 03 --:--.-- 99 +--.--"),
      // 59.995 s rounds to a full minute before the one-minute test.
      padded("5 21  1:00.00  1 +59.00"),
      padded("6 08   \t01.00  0 + 1\\" + toCp1251("КР")),
  };
  EXPECT_EQ(board_.textLines(), expected) << "line 7 is beyond the six lines";
}

TEST_F(RaceRowsTest, PictureHasEachPieceAtItsPlace) {
  PixelCanvas expected(128, 64);
  const auto row = [&](int line, const std::string& place, const std::string& kart, int timeX,
                       const std::string& time, const std::string& laps, const std::string& gap) {
    const int y = 1 + (line - 1) * 11;
    expected.text(0, y, place);
    expected.text(12, y, kart);
    expected.text(timeX, y, time);
    expected.text(78, y, laps);
    if (!gap.empty()) expected.text(96, y, gap);
  };
  row(1, "1", "07", 30, " 2:05.34", "12", "");
  row(2, "2", "12", 30, " 1:58.99", "10", kTwoLapsDown);
  row(3, "3", "05", 45, "45.12", " 3", "+01.23");
  row(4, "4", "03", 30, "--:--.--", "99", "+--.--");
  row(5, "5", "21", 30, " 1:00.00", " 1", "+59.00");
  row(6, "6", "08", 45, "01.00", " 0", "+ 1\\" + toCp1251("КР"));
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      ASSERT_EQ(board_.pixel(x, y), expected.lit(x, y)) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(RaceRowsTest, ImagePacketCarriesTheFirst64RowsOf16Bytes) {
  std::string copy;
  const int32_t length = board_.sendUpdate(1, copy);
  const std::string header = "SCOREBOARD:0,1,1024,";
  ASSERT_EQ(length, static_cast<int32_t>(header.size() + 1024));
  ASSERT_EQ(routes_.decoder.size(), 1u);
  ASSERT_EQ(routes_.board.size(), 1u);
  const std::string& packet = routes_.decoder[0];
  EXPECT_EQ(routes_.board[0], packet) << "both routes carry the same packet";
  EXPECT_EQ(copy, packet);
  EXPECT_EQ(packet.substr(0, header.size()), header);

  PixelCanvas expected(128, 64);
  expected.text(0, 1, "1");
  expected.text(12, 1, "07");
  expected.text(30, 1, " 2:05.34");
  expected.text(78, 1, "12");
  expected.text(0, 12, "2");
  expected.text(12, 12, "12");
  expected.text(30, 12, " 1:58.99");
  expected.text(78, 12, "10");
  expected.text(96, 12, kTwoLapsDown);
  expected.text(0, 23, "3");
  expected.text(12, 23, "05");
  expected.text(45, 23, "45.12");
  expected.text(78, 23, " 3");
  expected.text(96, 23, "+01.23");
  expected.text(0, 34, "4");
  expected.text(12, 34, "03");
  expected.text(30, 34, "--:--.--");
  expected.text(78, 34, "99");
  expected.text(96, 34, "+--.--");
  expected.text(0, 45, "5");
  expected.text(12, 45, "21");
  expected.text(30, 45, " 1:00.00");
  expected.text(78, 45, " 1");
  expected.text(96, 45, "+59.00");
  expected.text(0, 56, "6");
  expected.text(12, 56, "08");
  expected.text(45, 56, "01.00");
  expected.text(78, 56, " 0");
  expected.text(96, 56, "+ 1\\" + toCp1251("КР"));
  EXPECT_EQ(packet.substr(header.size()), expected.packed());
  // Hand-checked bytes: the top row of "1" (..#..) at x 0 on pixel row 1,
  // and "Р" ending exactly in the last byte of line 2.
  EXPECT_EQ(static_cast<uint8_t>(packet[header.size() + 16 * 1 + 0]), 0x20);
  EXPECT_EQ(static_cast<uint8_t>(packet[header.size() + 16 * 12 + 15]) & 0x1F, 0x1E)
      << "Р's top row (####.) at x 123";
}

TEST_F(RaceRowsTest, RedrawingALineClearsItsOldPixelsOnly) {
  board_.drawRaceRow(2, 12, 118'990, 10, 0);
  EXPECT_EQ(board_.textLines()[1], padded("2 12  1:58.99 10"));
  for (int y = 12; y < 23; ++y) {
    for (int x = 96; x < 128; ++x) EXPECT_FALSE(board_.pixel(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(board_.pixel(2, 1)) << "line 1 untouched";
}

TEST(TScoreboardControllerTest, QualificationRowsOnAPictureBoardStartAtLeftOne) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(0);
  board.drawQualificationRow(1, 7, 59'995, 61'234, 3);
  board.drawQualificationRow(2, 12, 45'123, 47'000, 2);
  board.drawQualificationRow(3, 5, 0, 0, 0);
  board.drawQualificationRow(4, 9, 600'000, 599'995, 1);
  board.drawQualificationRow(5, 4, 599'994, 59'994, 9);
  EXPECT_EQ(board.textLines(),
            (std::vector<std::string>{padded("1 07 1:00.00 1:01.23  3"),
                                      padded("2 12  \t45.12  \t47.00  2"),
                                      padded("3 05  \t  \t    \t  \t \t  0"),
                                      padded("4 09 -:--.-- -:--.--  1"),
                                      padded("5 04 9:59.99  \t59.99  9")}));
  PixelCanvas expected(128, 64);
  const auto row = [&](int line, const std::string& kart, int bestX, const std::string& best,
                       int lastX, const std::string& last, const std::string& laps) {
    const int y = 1 + (line - 1) * 11;
    expected.text(1, y, std::to_string(line));
    expected.text(13, y, kart);
    if (!best.empty()) expected.text(bestX, y, best);
    if (!last.empty()) expected.text(lastX, y, last);
    expected.text(115, y, laps);
  };
  row(1, "07", 31, "1:00.00", 73, "1:01.23", " 3");
  row(2, "12", 40, "45.12", 82, "47.00", " 2");
  row(3, "05", 0, "", 0, "", " 0");
  row(4, "09", 31, "-:--.--", 73, "-:--.--", " 1");
  row(5, "04", 31, "9:59.99", 82, "59.99", " 9");
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      ASSERT_EQ(board.pixel(x, y), expected.lit(x, y)) << "pixel " << x << "," << y;
    }
  }
}

// Rounding to hundredths carries into the seconds and the minutes of every
// time a board shows: race time, gap, best and last lap.
struct CarryCase {
  int32_t elapsedMs, gapMs, lapMs;
  const char* raceLine;
  const char* qualificationLine;  // lapMs as the best and the last lap
};

class BoardTimeCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(BoardTimeCarry, RoundingCarriesIntoTheMinutes) {
  const CarryCase& c = GetParam();
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(0);
  board.drawRaceRow(1, 7, c.elapsedMs, 3, c.gapMs);
  board.drawQualificationRow(2, 7, c.lapMs, c.lapMs, 3);
  EXPECT_EQ(board.textLines(),
            (std::vector<std::string>{padded(c.raceLine), padded(c.qualificationLine)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardTimeCarry,
    ::testing::Values(
        CarryCase{119'995, 9'995, 119'995, "1 07  2:00.00  3 +10.00", "2 07 2:00.00 2:00.00  3"},
        CarryCase{179'999, 1'995, 179'999, "1 07  3:00.00  3 +02.00", "2 07 3:00.00 3:00.00  3"},
        CarryCase{59'995, 59'995, 59'995, "1 07  1:00.00  3 +60.00", "2 07 1:00.00 1:00.00  3"}));

TEST(TScoreboardControllerTest, TextPacketForATextBoardGoesByTheDecoderRouteOnly) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(100);
  board.drawQualificationRow(1, 7, 59'995, 61'234, 3);
  board.drawQualificationRow(2, 12, 45'123, 47'000, 2);
  board.drawQualificationRow(3, 5, 0, 0, 0);
  std::string copy;
  const std::string expected =
      "SCOREBOARD:TEXTOUT,9,0,1,10,"
      "1 07 1:00.00 1:01.23  3 \r\n"
      "2 12  \t45.12  \t47.00  2 \r\n"
      "3 05  \t  \t    \t  \t \t  0 ";
  EXPECT_EQ(board.sendUpdate(9, copy), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(routes.decoder, std::vector<std::string>{expected});
  EXPECT_TRUE(routes.board.empty());
  EXPECT_EQ(copy, expected);

  // The resend copy of a text board is sent once more at once.
  std::string resend;
  EXPECT_EQ(board.prepareResend(9, resend), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(resend, expected);
  EXPECT_EQ(routes.decoder.size(), 2u);
  // A picture board's resend copy is only prepared.
  routes.clear();
  board.setBoardType(0);
  EXPECT_GT(board.prepareResend(10, resend), 0);
  EXPECT_TRUE(routes.decoder.empty());
  EXPECT_EQ(resend.substr(0, 21), "SCOREBOARD:0,10,1024,");
}

TEST(TScoreboardControllerTest, NothingIsSentWithoutABoardTypeOrAPictureWithoutDecoderLink) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  std::string copy = "old";
  EXPECT_EQ(board.sendUpdate(1, copy), 0);
  EXPECT_EQ(board.prepareResend(1, copy), 0);
  board.reset(true);
  EXPECT_TRUE(routes.decoder.empty()) << "no CLEAR before a board reported its type";

  RecordingRoutes noDecoder;
  noDecoder.withDecoder = false;
  TScoreboardController lonely(noDecoder.routes());
  lonely.setBoardType(0);
  EXPECT_EQ(lonely.sendUpdate(1, copy), 0);
  EXPECT_TRUE(noDecoder.board.empty()) << "no picture is built without the decoder link";
}

TEST(TScoreboardControllerTest, ResetClearsLinesAndPictureAndSendsClearWhenAsked) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(0);
  board.drawRaceRow(1, 7, 61'000, 1, 0);
  board.reset(false);
  EXPECT_TRUE(board.textLines().empty());
  for (int y = 0; y < 128; ++y) EXPECT_EQ(board.imageRow(y), TScoreboardController::TImageRow{});
  EXPECT_TRUE(routes.decoder.empty());
  board.reset(true);
  EXPECT_EQ(routes.decoder, std::vector<std::string>{"SCOREBOARD:CLEAR"});
  EXPECT_TRUE(routes.board.empty());
}

TEST(TScoreboardControllerTest, FreeTextAndRunningLineCommands) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.sendBoardText("Заезд 5\r\nСтарт\r\n");
  board.sendScroll("Добро пожаловать", 70, 10);
  board.sendDisableScroll();
  board.sendPauseTimer();
  board.sendResumeTimer();
  EXPECT_EQ(routes.decoder,
            (std::vector<std::string>{
                "SCOREBOARD:TEXTOUTCLR,0,0,0,8," + toCp1251("Заезд 5\r\nСтарт\r\n"),
                "SCOREBOARD:SCROLL,0,70,10," + toCp1251("Добро пожаловать"),
                "SCOREBOARD:DISABLESCROLL", "SCOREBOARD:PAUSETIMER", "SCOREBOARD:RESUMETIMER"}));
  EXPECT_TRUE(routes.board.empty());
}

TEST(TScoreboardControllerTest, AddedTextLinesMakeTheTextPacket) {
  RecordingRoutes routes;
  TScoreboardController board(routes.routes());
  board.setBoardType(100);
  board.addTextLine(" 1 Петров         25");
  board.addTextLine(" 2 Ivanov         18");
  std::string copy;
  board.sendUpdate(3, copy);
  EXPECT_EQ(copy, "SCOREBOARD:TEXTOUT,3,0,1,10," + toCp1251(" 1 Петров         25") +
                      "\r\n 2 Ivanov         18");
}

}  // namespace
}  // namespace zz
