#include "scoreboard/TBoardCommands.h"

#include <charconv>
#include <cstdio>
#include <thread>

#include "common/Cp1251.h"
#include "scoreboard/TBoardPicture.h"
#include "scoreboard/TScoreboardController.h"
#include "scoreboard/scoreboardcontroller.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {
namespace {

// Commands that carry their terminating zero byte.
constexpr std::string_view kMakeStart("SCOREBOARD:MAKESTART\0", 21);
constexpr std::string_view kMakeStop("SCOREBOARD:MAKESTOP\0", 20);
constexpr std::string_view kClearWithZero("SCOREBOARD:CLEAR\0", 17);
constexpr const char* kTextBoardTimer = ":SCOREBOARD:SETTIMER,0,0,0,1,1,71,ВРЕМЯ ЗАЕЗДА:";
constexpr const char* kBrightnessFormat = "SCOREBOARD:BRIGHT:%d";
constexpr std::string_view kBootPrefix = "SCOREBOARD:BOOT:";
constexpr int32_t kPluginTextArgs[3] = {0, 0, 1};  // showText's fixed arguments

int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A transponder in no kart record, as the kart lists name it.
std::string transponderLabel(int32_t transponderId) {
  char text[16];
  std::snprintf(text, sizeof text, "TR%06u", static_cast<unsigned>(transponderId));
  return text;
}

void sleepOnThisThread(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

// UTF-8 to the plug-in's UTF-16; a malformed sequence becomes "?".
std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i]);
    uint32_t code = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      extra = 3;
    } else {
      out.push_back(u'?');
      ++i;
      continue;
    }
    bool valid = i + extra < utf8.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const uint8_t next = static_cast<uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (next & 0x3F);
      }
    }
    if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(u'?');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Holds the session lock for a scope.
class SessionLockGuard {
 public:
  explicit SessionLockGuard(TSession& session) : session_(session) { session_.lock(); }
  ~SessionLockGuard() { session_.unlock(); }
  SessionLockGuard(const SessionLockGuard&) = delete;
  SessionLockGuard& operator=(const SessionLockGuard&) = delete;

 private:
  TSession& session_;
};

}  // namespace

TBoardCommands::TBoardCommands(TScoreboardController& controller,
                               ScoreboardControllerInterface* plugin, TMonotonicMs clock,
                               TPause pause)
    : controller_(controller),
      plugin_(plugin),
      clock_(clock ? std::move(clock) : TMonotonicMs(steadyNowMs)),
      pause_(pause ? std::move(pause) : TPause(sleepOnThisThread)) {}

bool TBoardCommands::takesCommands(int32_t type) {
  return (type >= 0 && type <= kLastCommandBoardType) ||
         type == TScoreboardController::kTextBoard;
}

void TBoardCommands::sendBothRoutes(std::string_view bytes) const {
  controller_.sendByDecoder(bytes);
  controller_.sendByBoard(bytes);
}

void TBoardCommands::sendBrightness(int32_t position) {
  if (plugin_ != nullptr) {
    plugin_->setBrightness(position + 1);
    return;
  }
  if (!takesCommands(boardType_)) return;
  char command[48];
  const int length = std::snprintf(command, sizeof command, kBrightnessFormat, position + 1);
  sendBothRoutes(std::string_view(command, static_cast<size_t>(length) + 1));
}

// --- Replies and the one-second timer -------------------------------------------------

void TBoardCommands::boardReported(int32_t type, int32_t brightnessPosition) {
  boardType_ = type;
  boardTicks_ = kBoardPresentSeconds;
  if (plugin_ == nullptr) controller_.setBoardType(type);
  sendBrightness(brightnessPosition);
}

void TBoardCommands::acknowledged(int32_t sequence) {
  if (sequence == sequence_) resendAtMs_.reset();
}

bool TBoardCommands::secondElapsed() {
  if (boardTicks_ <= 0) return false;
  --boardTicks_;
  if (boardTicks_ > 0) return false;
  boardType_ = -1;
  return true;
}

// --- Standings ---------------------------------------------------------------------------

void TBoardCommands::drawStandings(TSession& session, int32_t resultsMode) {
  controller_.reset(false);
  const int32_t count = session.participantCount();
  for (int32_t k = 0; k < count; ++k) {
    const TParticipant* p = session.participantAt(k, resultsMode == 1 ? 1 : 0);
    if (p == nullptr) continue;
    const std::string kart =
        TScoreboardController::kartText(p->kartNumber(), p->kartId(), p->transponderId());
    if (resultsMode == 1) {
      controller_.drawRaceRow(k + 1, kart, p->elapsedMs(), p->lapCount(), p->raceGapValue());
    } else {
      controller_.drawQualificationRow(k + 1, kart, p->bestLap(), p->lastLap(), p->lapCount());
    }
  }
}

void TBoardCommands::showStandingsOnPlugin(TSession& session, const TStandingsUpdate& update) {
  plugin_->setSessionNumber(session.sessionNumber());
  plugin_->clear(kClearBeforeRows);
  const int32_t count = session.participantCount();
  if (update.lapLimited) {
    const TParticipant* leader = session.participantAt(0, 1);
    plugin_->setLapCounter(0, 0);
    plugin_->setLapCounter(leader != nullptr ? leader->lapCount() + 1 : 1, session.lapLimit());
  }
  for (int32_t order = 0; order <= 1; ++order) {
    for (int32_t k = 0; k < count; ++k) {
      const TParticipant* p = session.participantAt(k, order);
      if (p == nullptr) continue;
      const int32_t gap = order == 0 ? p->gapToBestMs() : p->raceGapValue();
      const int32_t gap2 = order == 0 ? p->gapToBestMs() : p->gapToLeaderMs();
      // The plug-in takes the kart as a number: a transponder in no kart
      // record is named in the pilot's place, as the kart lists name it.
      const std::string name = p->kartId() == -1 && p->pilotName().empty()
                                   ? transponderLabel(p->transponderId())
                                   : p->pilotName();
      const std::u16string pilot = utf16(name);
      plugin_->setRow(order, k + 1, p->kartNumber(), p->bestLap(), p->lastLap(), p->lapCount(),
                      p->elapsedMs(), gap, gap2, pilot.c_str());
    }
  }
  if (update.send && session.isRunning() != 0) {
    plugin_->commit(pictureShown_, update.resultsMode);
    // A live update has replaced the picture.
    pictureShown_ = 0;
  }
}

void TBoardCommands::showStandings(TSession* session, const TStandingsUpdate& update) {
  if (session == nullptr) {
    if (plugin_ == nullptr) controller_.reset(false);
    return;
  }
  SessionLockGuard held(*session);
  if (plugin_ != nullptr) {
    showStandingsOnPlugin(*session, update);
    return;
  }
  drawStandings(*session, update.resultsMode);
  if (update.send && session->isRunning() != 0) sendStandings();
}

void TBoardCommands::sendStandings() {
  resendAtMs_.reset();
  sequence_ = static_cast<uint8_t>(sequence_ + 1);
  controller_.sendUpdate(sequence_, resendCopy_);
  resendAtMs_ = clock_() + kResendDelay.count();
  resendLength_ = controller_.prepareResend(sequence_, resendCopy_);
}

void TBoardCommands::pollResend() {
  if (!resendAtMs_ || clock_() < *resendAtMs_) return;
  // One resend at most per packet.
  resendAtMs_.reset();
  if (resendLength_ > 0) {
    sendBothRoutes(std::string_view(resendCopy_).substr(0, static_cast<size_t>(resendLength_)));
  }
}

std::optional<int64_t> TBoardCommands::resendDueInMs() const {
  if (!resendAtMs_) return std::nullopt;
  const int64_t left = *resendAtMs_ - clock_();
  return left > 0 ? left : 0;
}

// --- The operator's steps ---------------------------------------------------------------

void TBoardCommands::sessionStarted(bool fromDecoder) {
  pictureShown_ = 0;
  if (plugin_ != nullptr) {
    if (fromDecoder) {
      plugin_->remoteStarted(1);
    } else {
      plugin_->sessionStarted();
    }
    return;
  }
  if (boardType_ >= 0 && boardType_ <= kLastCommandBoardType) {
    sendBothRoutes(kMakeStart);
  } else if (boardType_ == TScoreboardController::kTextBoard) {
    // The start and the text board's timer in one packet.
    std::string packet(kMakeStart.substr(0, kMakeStart.size() - 1));
    packet += toCp1251(kTextBoardTimer);
    packet.push_back('\0');
    controller_.sendByDecoder(packet);
    controller_.sendByDecoder(packet);
    controller_.sendByBoard(packet);
  }
}

void TBoardCommands::sessionFinished(int64_t nowSeconds) {
  finishedAtSeconds_ = nowSeconds;
  if (plugin_ != nullptr) {
    plugin_->sessionFinished();
    return;
  }
  if (!takesCommands(boardType_) || !boardPresent()) return;
  resendAtMs_.reset();
  controller_.sendByDecoder(kClearWithZero);
  pause_(kFinishPause);
  sendBothRoutes(kMakeStop);
}

void TBoardCommands::pauseChanged(bool paused) {
  if (plugin_ != nullptr) {
    if (paused) {
      plugin_->pauseTimer();
    } else {
      plugin_->resumeTimer();
    }
    return;
  }
  if (paused) {
    controller_.sendPauseTimer();
  } else {
    controller_.sendResumeTimer();
  }
}

void TBoardCommands::brightnessChanged(int32_t position) {
  if (!boardPresent()) return;
  sendBrightness(position);
}

void TBoardCommands::resetBoard() {
  if (plugin_ != nullptr) {
    plugin_->clear(kClearBlank);
    return;
  }
  if (!takesCommands(boardType_)) return;
  controller_.reset(true);
  sendStandings();
}

void TBoardCommands::blankBoard() {
  if (!boardPresent()) return;
  if (plugin_ != nullptr) {
    plugin_->clear(kClearBlank);
    return;
  }
  controller_.reset(true);
  sendStandings();
}

void TBoardCommands::refreshBoard(TSession* session, const TStandingsUpdate& update) {
  if (plugin_ != nullptr) {
    plugin_->clear(kClearBeforeRefresh);
    if (session != nullptr) {
      SessionLockGuard held(*session);
      showStandingsOnPlugin(*session, update);
    }
    return;
  }
  controller_.reset(true);
  if (session != nullptr) {
    SessionLockGuard held(*session);
    drawStandings(*session, update.resultsMode);
  }
  sendStandings();
}

void TBoardCommands::bootBoard() {
  if (plugin_ != nullptr) {
    plugin_->boot(kPluginBootMode);
    return;
  }
  std::string command(kBootPrefix);
  command += kBootCode;
  command.push_back('\0');
  sendBothRoutes(command);
}

// --- Free content --------------------------------------------------------------------------

void TBoardCommands::showText(const std::vector<std::string>& lines) {
  const std::string text = joinLines(lines);
  if (plugin_ != nullptr) {
    const std::u16string wide = utf16(text);
    plugin_->showText(wide.c_str(), kPluginTextArgs[0], kPluginTextArgs[1], kPluginTextArgs[2]);
    return;
  }
  controller_.sendBoardText(text);
}

int TBoardCommands::showRunningLine(const std::string& text, const std::string& rowText,
                                    const std::string& speedText) {
  const std::optional<int32_t> row = parseWholeNumber(rowText);
  const std::optional<int32_t> speed = parseWholeNumber(speedText);
  if (!row || !speed) return -1;
  if (runningLineShown_) {
    if (plugin_ != nullptr) {
      plugin_->stopScroll();
    } else {
      controller_.sendDisableScroll();
      pause_(kScrollPause);
    }
  }
  if (plugin_ != nullptr) {
    const std::u16string wide = utf16(text);
    plugin_->scroll(wide.c_str(), *row, *speed);
  } else {
    controller_.sendScroll(text, *row, *speed);
  }
  runningLineShown_ = true;
  return 0;
}

void TBoardCommands::hideRunningLine() {
  if (plugin_ != nullptr) {
    plugin_->stopScroll();
  } else {
    controller_.sendDisableScroll();
  }
}

void TBoardCommands::showResultsPage(const std::vector<std::string>& lines, bool send) {
  if (plugin_ != nullptr) {
    if (plugin_->boardType() == TScoreboardController::kTextBoard) {
      const std::u16string wide = utf16(joinLines(lines));
      plugin_->showText(wide.c_str(), kPluginTextArgs[0], kPluginTextArgs[1], kPluginTextArgs[2]);
    }
    return;
  }
  controller_.reset(false);
  for (const std::string& line : lines) controller_.addTextLine(line);
  if (send && controller_.boardType() >= TScoreboardController::kTextBoard) sendStandings();
}

int TBoardCommands::showPicture(const TBoardPicture& picture) {
  if (plugin_ == nullptr || picture.empty()) return -1;
  const TBoardPicture::Packed packed = picture.pack();
  if (packed.bytes.empty()) return -1;
  pictureShown_ = 1;
  plugin_->clear(kClearBlank);
  plugin_->showPicture(packed.bytes.data(), packed.width, packed.height, 0, 0);
  return 0;
}

int TBoardCommands::clearPicture() {
  if (plugin_ == nullptr) return -1;
  plugin_->clear(kClearBlank);
  return 0;
}

// --- Idle display ----------------------------------------------------------------------------

bool TBoardCommands::idleDue(int64_t nowSeconds, bool showIdle, const std::string& timeoutText) {
  if (!finishedAtSeconds_ || !showIdle) return false;
  const std::optional<int32_t> timeout = parseWholeNumber(timeoutText);
  if (!timeout) return false;
  if (nowSeconds - *finishedAtSeconds_ < *timeout) return false;
  finishedAtSeconds_.reset();
  return true;
}

int TBoardCommands::runIdleAction(int32_t type, const std::vector<std::string>& textLines,
                                  const TBoardPicture& picture) {
  if (plugin_ == nullptr) return -1;
  switch (type) {
    case kIdleClear:
      plugin_->clear(kClearBlank);
      return 0;
    case kIdleText: {
      const std::u16string wide = utf16(joinLines(textLines));
      plugin_->showText(wide.c_str(), kPluginTextArgs[0], kPluginTextArgs[1], kPluginTextArgs[2]);
      return 0;
    }
    case kIdlePicture: {
      plugin_->clear(kClearBlank);
      const TBoardPicture::Packed packed = picture.pack();
      if (!packed.bytes.empty()) {
        plugin_->showPicture(packed.bytes.data(), packed.width, packed.height, 0, 0);
      }
      return 0;
    }
    default:
      return -1;
  }
}

std::optional<int32_t> TBoardCommands::parseWholeNumber(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  if (first == last) return std::nullopt;
  const char* begin = text.data() + first;
  const char* end = text.data() + last;
  if (*begin == '+') ++begin;
  if (begin == end || *begin == '+') return std::nullopt;
  int32_t value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace zz
