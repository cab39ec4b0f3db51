#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scoreboard/TBoardRoutes.h"

namespace zz {

// Builds what an LED board shows of the live standings, in the boards'
// command language ("SCOREBOARD:..."): a 1-bit picture for picture boards
// (128 x 64) and text lines for text boards (8 lines), and sends the
// packets and the small commands by the decoder route and the board route.
// One instance, created by the main window; every call on the UI thread.
// Texts handed in are UTF-8; everything sent is cp1251.
class TScoreboardController {
 public:
  static constexpr int kImageRows = 128;
  static constexpr int kImageRowBytes = 64;
  static constexpr int32_t kNoBoard = -1;
  static constexpr int32_t kPictureBoard = 0;        // 128 x 64 picture
  static constexpr int32_t kQuietPictureBoard = 99;  // 128 x 64 picture, takes no commands
  static constexpr int32_t kTextBoard = 100;         // 8 text lines
  static constexpr int32_t kFirstTextBoardType = 100;  // this and above get text packets
  static constexpr size_t kLineTextWidth = 24;       // a line's text is padded to this
  static constexpr size_t kResendCapacity = 64 * 1024;

  static constexpr std::string_view kClearCommand = "SCOREBOARD:CLEAR";
  static constexpr std::string_view kDisableScrollCommand = "SCOREBOARD:DISABLESCROLL";
  static constexpr std::string_view kPauseTimerCommand = "SCOREBOARD:PAUSETIMER";
  static constexpr std::string_view kResumeTimerCommand = "SCOREBOARD:RESUMETIMER";
  static constexpr const char* kImagePacketFormat = "SCOREBOARD:0,%d,%d,";
  static constexpr const char* kTextPacketFormat = "SCOREBOARD:TEXTOUT,%d,%d,%d,%d,";
  static constexpr const char* kBoardTextFormat = "SCOREBOARD:TEXTOUTCLR,%d,%d,%d,%d,";
  static constexpr const char* kScrollFormat = "SCOREBOARD:SCROLL,%d,%d,%d,";

  using TImageRow = std::array<uint8_t, kImageRowBytes>;

  // The routes are kept; an empty decoder route means there is no decoder
  // link (then no picture packet is built).
  explicit TScoreboardController(TBoardRoutes routes);

  // Empties the text lines and clears the whole picture. With sendClear and
  // a known board type, "SCOREBOARD:CLEAR" goes by the decoder route in
  // between.
  void reset(bool sendClear);
  // A board reported its type: 0 and 99 choose the picture layout, 100 the
  // text layout; other types keep the layout.
  void setBoardType(int32_t type);

  // The kart field of a standings line: the kart number as "%02d"; for a
  // transponder in no kart record (kartId -1) "T" and the last digit of the
  // transponder number ("T3"), since the field holds two characters before
  // the time and "00" would not tell two of them apart.
  static std::string kartText(int32_t kartNumber, int32_t kartId, int32_t transponderId);

  // One standings line (1 to lineCount(); others draw nothing) in race
  // order: place, kart (kartText, ASCII), time since the start, laps, gap
  // (negative: laps behind). Redraws the line's pixel rows and sets its text.
  void drawRaceRow(int32_t line, const std::string& kart, int32_t elapsedMs, int32_t lapCount,
                   int32_t raceGapValue);
  void drawRaceRow(int32_t line, int32_t kartNumber, int32_t elapsedMs, int32_t lapCount,
                   int32_t raceGapValue);
  // The same in best-lap order: place, kart, best lap, last lap, laps.
  void drawQualificationRow(int32_t line, const std::string& kart, int32_t bestLapMs,
                            int32_t lastLapMs, int32_t lapCount);
  void drawQualificationRow(int32_t line, int32_t kartNumber, int32_t bestLapMs, int32_t lastLapMs,
                            int32_t lapCount);
  // Appends one text line (UTF-8) for a text board.
  void addTextLine(const std::string& text);

  // Sends the standings packet with sequence number `seq`: the picture by
  // both routes (picture boards, types 0-99), or the text lines by the
  // decoder route (types 100 and above), and copies it to `resendCopy`.
  // Returns its length; 0 when nothing was sent (no board type, or a
  // picture without a decoder link).
  int32_t sendUpdate(uint8_t seq, std::string& resendCopy);
  // Builds the same packet into `resendCopy` without sending it, except
  // that a text board gets it once more by the decoder route. Returns its
  // length, 0 when there is nothing to resend (or it is longer than
  // kResendCapacity).
  int32_t prepareResend(uint8_t seq, std::string& resendCopy);

  // Decoder route, without a zero byte.
  void sendBoardText(const std::string& text);
  void sendScroll(const std::string& text, int32_t row, int32_t speed);
  void sendDisableScroll();
  void sendPauseTimer();
  void sendResumeTimer();

  // Sends bytes by one route; nothing when the route does not exist.
  void sendByDecoder(std::string_view bytes) const;
  void sendByBoard(std::string_view bytes) const;
  bool hasDecoderRoute() const { return static_cast<bool>(routes_.decoder); }

  // --- State ---------------------------------------------------------------------
  int32_t boardType() const { return boardType_; }
  int32_t rows() const { return rows_; }
  int32_t width() const { return width_; }
  int32_t top() const { return top_; }
  int32_t left() const { return left_; }
  int32_t lineCount() const { return lineCount_; }
  int32_t lineHeight() const { return lineHeight_; }
  // One text per standings line (cp1251), index = line - 1.
  const std::vector<std::string>& textLines() const { return textLines_; }
  const TImageRow& imageRow(int32_t row) const { return image_[static_cast<size_t>(row)]; }
  // Whether pixel (x, y) of the picture is lit.
  bool pixel(int32_t x, int32_t y) const;

  // Draws cp1251 text with its top-left corner at (x, y): glyph rows are
  // ORed into the picture; rows at or below rows() and bytes at or beyond
  // width() / 8 are not touched.
  void drawText(int32_t x, int32_t y, std::string_view cp1251);

 private:
  // Clears the pixel rows of `line` (up to the next line's top).
  void clearLine(int32_t line);
  // Stores a line's text padded to kLineTextWidth.
  void storeLineText(int32_t line, const std::string& text);
  // The standings packet for `seq`; empty when there is none.
  std::string buildPacket(uint8_t seq) const;
  bool isPictureBoard() const { return boardType_ >= 0 && boardType_ < kFirstTextBoardType; }

  std::array<TImageRow, kImageRows> image_{};  // 1 = lit, MSB = leftmost pixel
  TBoardRoutes routes_;
  int32_t rows_ = 64;        // picture rows sent to the board
  int32_t width_ = 128;      // pixels per row
  int32_t top_ = 1;          // first pixel row of line 1
  int32_t left_ = 1;         // x of a qualification row
  int32_t boardType_ = kNoBoard;  // the last type a board reported
  int32_t lineCount_ = 6;    // standings lines shown
  int32_t lineHeight_ = 11;  // pixel rows per line
  std::vector<std::string> textLines_;  // cp1251, index = line - 1
};

}  // namespace zz
