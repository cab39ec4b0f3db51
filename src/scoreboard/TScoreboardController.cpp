#include "scoreboard/TScoreboardController.h"

#include <algorithm>
#include <cstdio>

#include "common/Cp1251.h"
#include "scoreboard/BoardFont.h"

namespace zz {
namespace {

// Where the pieces of a line go, in pixels from the left.
constexpr int kPlaceX = 0;
constexpr int kKartX = 12;
constexpr int kRaceTimeX = 30;       // minutes and seconds
constexpr int kRaceShortTimeX = 45;  // seconds alone
constexpr int kRaceLapsX = 78;
constexpr int kRaceGapX = 96;
constexpr int kBestLapX = 30;        // from `left`
constexpr int kBestLapShortX = 39;
constexpr int kLastLapX = 72;
constexpr int kLastLapShortX = 81;
constexpr int kQualificationLapsX = 114;

constexpr int32_t kRoundingMs = 5;           // times are rounded to hundredths
constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kRaceTimeLimitMs = 6'000'000;  // 100 minutes: shown as dashes
constexpr int64_t kLapTimeLimitMs = 600'000;     // 10 minutes: shown as dashes
constexpr int64_t kGapLimitMs = 100'000;

// Texts for a lap that is not there: blanks and tabs where the time would be.
constexpr std::string_view kNoBestLapText = " \t  \t  ";
constexpr std::string_view kNoLastLapText = " \t  \t \t";

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[128];
  const int length = std::snprintf(text, sizeof text, pattern, args...);
  if (length <= 0) return "";
  return std::string(text, std::min<size_t>(static_cast<size_t>(length), sizeof text - 1));
}

// " 2\КР": laps behind, a narrow blank and "КР" (laps).
const std::string& lapsBehindSuffix() {
  static const std::string suffix = "\\" + toCp1251("КР");
  return suffix;
}

// Collects a line's pieces, one blank between them.
class LineText {
 public:
  void add(std::string_view piece) {
    if (!text_.empty()) text_ += ' ';
    text_ += piece;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

TScoreboardController::TScoreboardController(TBoardRoutes routes) : routes_(std::move(routes)) {}

void TScoreboardController::reset(bool sendClear) {
  textLines_.clear();
  if (boardType_ >= 0 && sendClear) sendByDecoder(kClearCommand);
  for (TImageRow& row : image_) row.fill(0);
}

void TScoreboardController::setBoardType(int32_t type) {
  boardType_ = type;
  if (type == kPictureBoard || type == kQuietPictureBoard) {
    rows_ = 64;
    width_ = 128;
    lineCount_ = 6;
    lineHeight_ = 11;
    top_ = 1;
    left_ = 1;
  } else if (type == kTextBoard) {
    rows_ = 80;
    width_ = 128;
    lineCount_ = 8;
    lineHeight_ = 10;
    top_ = 1;
    left_ = 0;
  }
}

bool TScoreboardController::pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= kImageRowBytes * 8 || y >= kImageRows) return false;
  return (image_[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] & (0x80 >> (x % 8))) != 0;
}

void TScoreboardController::drawText(int32_t x, int32_t y, std::string_view cp1251) {
  const int32_t rowBytes = std::min(width_ / 8, kImageRowBytes);
  for (int32_t r = y; r < y + kGlyphRows && r < rows_ && r < kImageRows; ++r) {
    if (r < 0) continue;
    TImageRow& row = image_[static_cast<size_t>(r)];
    int32_t cx = x;
    for (const char ch : cp1251) {
      const uint8_t code = static_cast<uint8_t>(ch);
      const uint8_t bits = boardGlyph(code)[static_cast<size_t>(r - y)];
      if (cx >= 0) {
        const int32_t byte = cx / 8;
        const int32_t shift = cx % 8;
        if (byte < rowBytes) row[static_cast<size_t>(byte)] |= static_cast<uint8_t>(bits >> shift);
        if (shift != 0 && byte + 1 < rowBytes) {
          row[static_cast<size_t>(byte + 1)] |= static_cast<uint8_t>(bits << (8 - shift));
        }
      }
      cx += boardGlyphAdvance(code);
    }
  }
}

void TScoreboardController::clearLine(int32_t line) {
  const int32_t first = top_ + (line - 1) * lineHeight_;
  for (int32_t r = std::max(first, 0); r < first + lineHeight_ && r < kImageRows; ++r) {
    image_[static_cast<size_t>(r)].fill(0);
  }
}

void TScoreboardController::storeLineText(int32_t line, const std::string& text) {
  std::string padded = text;
  if (padded.size() < kLineTextWidth) padded.resize(kLineTextWidth, ' ');
  const size_t index = static_cast<size_t>(line - 1);
  if (textLines_.size() <= index) textLines_.resize(index + 1);
  textLines_[index] = std::move(padded);
}

std::string TScoreboardController::kartText(int32_t kartNumber, int32_t kartId,
                                            int32_t transponderId) {
  if (kartId != -1) return format("%02d", kartNumber);
  return format("T%u", static_cast<unsigned>(transponderId) % 10);
}

void TScoreboardController::drawRaceRow(int32_t line, int32_t kartNumber, int32_t elapsedMs,
                                        int32_t lapCount, int32_t raceGapValue) {
  drawRaceRow(line, format("%02d", kartNumber), elapsedMs, lapCount, raceGapValue);
}

void TScoreboardController::drawQualificationRow(int32_t line, int32_t kartNumber,
                                                 int32_t bestLapMs, int32_t lastLapMs,
                                                 int32_t lapCount) {
  drawQualificationRow(line, format("%02d", kartNumber), bestLapMs, lastLapMs, lapCount);
}

void TScoreboardController::drawRaceRow(int32_t line, const std::string& kart, int32_t elapsedMs,
                                        int32_t lapCount, int32_t raceGapValue) {
  if (line < 1 || line > lineCount_) return;
  clearLine(line);
  const int32_t y = top_ + (line - 1) * lineHeight_;
  LineText text;

  const std::string place = format("%d", line);
  drawText(kPlaceX, y, place);
  text.add(place);

  drawText(kKartX, y, kart);
  text.add(kart);

  // The rounding comes before the one-minute test.
  const int64_t t = static_cast<int64_t>(elapsedMs) + kRoundingMs;
  const std::string time =
      t >= kRaceTimeLimitMs
          ? std::string("--:--.--")
          : format("%2d:%02d.%02d", static_cast<int>(t / kMinuteMs),
                   static_cast<int>(t % kMinuteMs / 1000), static_cast<int>(t % 1000 / 10));
  if (t >= kMinuteMs) {
    drawText(kRaceTimeX, y, time);
    text.add(time);
  } else if (t > 0) {
    const std::string seconds = time.substr(3);
    drawText(kRaceShortTimeX, y, seconds);
    text.add("  \t" + seconds);
  } else {
    text.add(time);
  }

  const std::string laps = format("%2d", lapCount);
  drawText(kRaceLapsX, y, laps);
  text.add(laps);

  if (raceGapValue != 0) {
    std::string gap;
    if (raceGapValue < 0) {
      const long long lapsBehind = -static_cast<long long>(raceGapValue);
      gap = format("+%2lld", lapsBehind) + lapsBehindSuffix();
    } else {
      const int64_t g = static_cast<int64_t>(raceGapValue) + kRoundingMs;
      gap = g < kGapLimitMs ? format("+%02d.%02d", static_cast<int>(g / 1000),
                                     static_cast<int>(g % 1000 / 10))
                            : std::string("+--.--");
    }
    drawText(kRaceGapX, y, gap);
    text.add(gap);
  }
  storeLineText(line, text.text());
}

void TScoreboardController::drawQualificationRow(int32_t line, const std::string& kart,
                                                 int32_t bestLapMs, int32_t lastLapMs,
                                                 int32_t lapCount) {
  if (line < 1 || line > lineCount_) return;
  clearLine(line);
  const int32_t y = top_ + (line - 1) * lineHeight_;
  const int32_t x0 = left_;
  LineText text;

  const std::string place = format("%d", line);
  drawText(x0 + kPlaceX, y, place);
  text.add(place);

  drawText(x0 + kKartX, y, kart);
  text.add(kart);

  const auto lap = [&](int32_t ms, int32_t longX, int32_t shortX, std::string_view missing) {
    if (ms <= 0) {
      text.add(missing);
      return;
    }
    // The rounding comes before the one-minute test: 59.995 s is 1:00.00.
    const int64_t b = static_cast<int64_t>(ms) + kRoundingMs;
    const std::string shown =
        b >= kLapTimeLimitMs
            ? std::string("-:--.--")
            : format("%d:%02d.%02d", static_cast<int>(b / kMinuteMs),
                     static_cast<int>(b % kMinuteMs / 1000), static_cast<int>(b % 1000 / 10));
    if (b >= kMinuteMs) {
      drawText(longX, y, shown);
      text.add(shown);
    } else {
      const std::string seconds = shown.substr(2);
      drawText(shortX, y, seconds);
      text.add(" \t" + seconds);
    }
  };
  lap(bestLapMs, x0 + kBestLapX, x0 + kBestLapShortX, kNoBestLapText);
  lap(lastLapMs, x0 + kLastLapX, x0 + kLastLapShortX, kNoLastLapText);

  const std::string laps = format("%2d", lapCount);
  drawText(x0 + kQualificationLapsX, y, laps);
  text.add(laps);
  storeLineText(line, text.text());
}

void TScoreboardController::addTextLine(const std::string& text) {
  textLines_.push_back(toCp1251(text));
}

std::string TScoreboardController::buildPacket(uint8_t seq) const {
  if (boardType_ < 0) return "";
  if (isPictureBoard()) {
    if (!hasDecoderRoute()) return "";
    const int32_t rowBytes = std::min(width_ / 8, kImageRowBytes);
    const int32_t rowCount = std::min(rows_, kImageRows);
    std::string packet = format(kImagePacketFormat, seq, rowCount * rowBytes);
    packet.reserve(packet.size() + static_cast<size_t>(rowCount * rowBytes));
    for (int32_t r = 0; r < rowCount; ++r) {
      const TImageRow& row = image_[static_cast<size_t>(r)];
      packet.append(reinterpret_cast<const char*>(row.data()), static_cast<size_t>(rowBytes));
    }
    return packet;
  }
  std::string packet = format(kTextPacketFormat, seq, left_, top_, lineHeight_);
  for (size_t i = 0; i < textLines_.size(); ++i) {
    if (i > 0) packet += "\r\n";
    packet += textLines_[i];
  }
  return packet;
}

int32_t TScoreboardController::sendUpdate(uint8_t seq, std::string& resendCopy) {
  const std::string packet = buildPacket(seq);
  if (packet.empty()) return 0;
  sendByDecoder(packet);
  if (isPictureBoard()) sendByBoard(packet);
  resendCopy = packet.size() <= kResendCapacity ? packet : std::string();
  return static_cast<int32_t>(packet.size());
}

int32_t TScoreboardController::prepareResend(uint8_t seq, std::string& resendCopy) {
  std::string packet = buildPacket(seq);
  if (packet.empty()) return 0;
  if (!isPictureBoard()) sendByDecoder(packet);
  if (packet.size() > kResendCapacity) {
    resendCopy.clear();
    return 0;
  }
  resendCopy = std::move(packet);
  return static_cast<int32_t>(resendCopy.size());
}

void TScoreboardController::sendBoardText(const std::string& text) {
  sendByDecoder(format(kBoardTextFormat, 0, 0, 0, 8) + toCp1251(text));
}

void TScoreboardController::sendScroll(const std::string& text, int32_t row, int32_t speed) {
  sendByDecoder(format(kScrollFormat, 0, row, speed) + toCp1251(text));
}

void TScoreboardController::sendDisableScroll() { sendByDecoder(kDisableScrollCommand); }
void TScoreboardController::sendPauseTimer() { sendByDecoder(kPauseTimerCommand); }
void TScoreboardController::sendResumeTimer() { sendByDecoder(kResumeTimerCommand); }

void TScoreboardController::sendByDecoder(std::string_view bytes) const {
  if (routes_.decoder) routes_.decoder(bytes);
}

void TScoreboardController::sendByBoard(std::string_view bytes) const {
  if (routes_.board) routes_.board(bytes);
}

}  // namespace zz
