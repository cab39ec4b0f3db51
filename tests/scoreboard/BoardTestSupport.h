#pragma once

// Helpers shared by the board tests: routes that record what they carry,
// a plug-in that records its calls, and a reference drawing of board text
// done pixel by pixel.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scoreboard/BoardFont.h"
#include "scoreboard/TBoardRoutes.h"
#include "scoreboard/scoreboardcontroller.h"

namespace zz::test {

struct RecordingRoutes {
  std::vector<std::string> decoder;
  std::vector<std::string> board;
  bool withDecoder = true;

  TBoardRoutes routes() {
    TBoardRoutes r;
    if (withDecoder) r.decoder = [this](std::string_view bytes) { decoder.emplace_back(bytes); };
    r.board = [this](std::string_view bytes) { board.emplace_back(bytes); };
    return r;
  }
  void clear() {
    decoder.clear();
    board.clear();
  }
};

// Texts the plug-in receives are narrowed: non-ASCII as "?".
inline std::string narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

class RecordingPlugin : public ScoreboardControllerInterface {
 public:
  std::vector<std::string> calls;
  int32_t reportedType = 0;

  void open(int32_t, const char* port, int32_t baud) override {
    calls.push_back("open " + std::string(port) + " " + std::to_string(baud));
  }
  void clear(int32_t mode) override { calls.push_back("clear " + std::to_string(mode)); }
  void commit(int32_t picture, int32_t mode) override {
    calls.push_back("commit " + std::to_string(picture) + " " + std::to_string(mode));
  }
  void showText(const char16_t* text, int32_t a, int32_t b, int32_t c) override {
    lastText = text;
    calls.push_back("showText " + narrow(text) + "|" + std::to_string(a) + std::to_string(b) +
                    std::to_string(c));
  }
  void sessionStarted() override { calls.push_back("sessionStarted"); }
  void sessionFinished() override { calls.push_back("sessionFinished"); }
  void setBrightness(int32_t level) override {
    calls.push_back("setBrightness " + std::to_string(level));
  }
  void pauseTimer() override { calls.push_back("pauseTimer"); }
  void resumeTimer() override { calls.push_back("resumeTimer"); }
  void stopScroll() override { calls.push_back("stopScroll"); }
  void scroll(const char16_t* text, int32_t row, int32_t speed) override {
    calls.push_back("scroll " + narrow(text) + " " + std::to_string(row) + " " +
                    std::to_string(speed));
  }
  void setTimer(int32_t seconds) override { calls.push_back("setTimer " + std::to_string(seconds)); }
  void showPicture(const uint8_t* bitmap, int32_t width, int32_t height, int32_t a,
                   int32_t b) override {
    calls.push_back("showPicture " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(a) + std::to_string(b));
    picture.assign(bitmap, bitmap + width / 8 * height);
  }
  void setSessionNumber(int32_t number) override {
    calls.push_back("setSessionNumber " + std::to_string(number));
  }
  void setLapCounter(int32_t laps, int32_t limit) override {
    calls.push_back("setLapCounter " + std::to_string(laps) + " " + std::to_string(limit));
  }
  void remoteStarted(int32_t fromDecoder) override {
    calls.push_back("remoteStarted " + std::to_string(fromDecoder));
  }
  int32_t boardType() override { return reportedType; }
  void setRow(int32_t order, int32_t position, int32_t kart, int32_t best, int32_t last,
              int32_t laps, int32_t since, int32_t gap, int32_t gap2,
              const char16_t* pilot) override {
    calls.push_back("setRow " + std::to_string(order) + " " + std::to_string(position) + " " +
                    std::to_string(kart) + " " + std::to_string(best) + " " +
                    std::to_string(last) + " " + std::to_string(laps) + " " +
                    std::to_string(since) + " " + std::to_string(gap) + " " +
                    std::to_string(gap2) + " " + narrow(pilot));
  }
  void boardMessage(const char*, const sockaddr_in*) override { calls.push_back("boardMessage"); }
  void setNetwork(const char16_t*, const char16_t*) override { calls.push_back("setNetwork"); }
  void boot(int32_t mode) override { calls.push_back("boot " + std::to_string(mode)); }

  std::vector<uint8_t> picture;  // the bytes of the last showPicture
  std::u16string lastText;       // the text of the last showText
};

// A reference picture: text drawn pixel by pixel from the font, clipped to
// width x rows. Independent of the byte shifting the controller does.
class PixelCanvas {
 public:
  PixelCanvas(int width, int rows) : width_(width), rows_(rows), lit_(width * rows, 0) {}

  void text(int x, int y, std::string_view cp1251) {
    for (const char ch : cp1251) {
      const uint8_t code = static_cast<uint8_t>(ch);
      const TGlyph& glyph = boardGlyph(code);
      for (int r = 0; r < kGlyphRows; ++r) {
        for (int c = 0; c < 5; ++c) {
          if ((glyph[static_cast<size_t>(r)] & (0x80 >> c)) != 0) set(x + c, y + r);
        }
      }
      x += boardGlyphAdvance(code);
    }
  }
  bool lit(int x, int y) const { return lit_[static_cast<size_t>(y * width_ + x)] != 0; }
  // Rows top to bottom, width / 8 bytes each, MSB leftmost.
  std::string packed() const {
    std::string bytes(static_cast<size_t>(width_ / 8 * rows_), '\0');
    for (int y = 0; y < rows_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (lit(x, y)) bytes[static_cast<size_t>(y * (width_ / 8) + x / 8)] |= char(0x80 >> (x % 8));
      }
    }
    return bytes;
  }

 private:
  void set(int x, int y) {
    if (x >= 0 && y >= 0 && x < width_ && y < rows_) lit_[static_cast<size_t>(y * width_ + x)] = 1;
  }
  int width_, rows_;
  std::vector<uint8_t> lit_;
};

}  // namespace zz::test
