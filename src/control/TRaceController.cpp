#include "control/TRaceController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "control/TBoardOutput.h"
#include "control/TPreparationList.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "net/TControlServer.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

constexpr const char* kLogStartFromProgram = "Старт заезда из программы.";
constexpr const char* kLogFinishFromProgram = "Завершение заезда из программы.";
constexpr const char* kLogAutoFinish = "Завершение заезда: автофиниш";
constexpr const char* kLogStartFromRemote = "Старт заезда с пульта.";
constexpr const char* kLogFinishFromRemote = "Завершение заезда с пульта.";
constexpr const char* kBoardAbsentText = "Табло: Отключено";
constexpr const char* kBoardPortFailedText = "Табло: порт не открывается, повтор каждые 3 с";
constexpr const char* kBoardPortOpenText = "Табло: порт открыт";

// Start-lights states (low 16 bits of code 6).
constexpr intptr_t kLightsStateIdle = 0;
constexpr intptr_t kLightsStateStarting = 1;
constexpr intptr_t kLightsStateWaiting = 4;

// Remote-control buttons of a decoder (lParam & 7 of code 3).
constexpr intptr_t kRemoteButtonMask = 7;
constexpr intptr_t kRemoteStartA = 1, kRemoteStartB = 4;
constexpr intptr_t kRemoteFinishA = 2, kRemoteFinishB = 3;

// 0x8001.
constexpr uintptr_t kStandingsRefresh = 1;
constexpr uintptr_t kFinalPassing = 0;

// 0x84B0 from the remote-control server.
constexpr uintptr_t kRemotePresets = 0, kRemoteClearList = 1, kRemoteStart = 2,
                    kRemoteFinish = 3;

// 0x8007 kind posted only by the scoreboard plug-in: the board's IPv4
// address (host order).
constexpr uintptr_t kBoardAddress = 5;

}  // namespace

TRaceController::TRaceController(TRaceControlLinks links)
    : links_(std::move(links)),
      lock_(links_.sessionLock != nullptr ? *links_.sessionLock : ownLock_),
      random_(links_.randomSeed) {}

void TRaceController::addObserver(IRaceObserver* observer) {
  if (observer != nullptr &&
      std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void TRaceController::removeObserver(IRaceObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

int64_t TRaceController::now() const {
  return links_.clock ? links_.clock() : systemUnixSeconds();
}

TSession* TRaceController::displayedSession() const {
  return links_.sessions != nullptr ? links_.sessions->displayedSession() : nullptr;
}

void TRaceController::writeSysLog(const std::string& text) {
  if (links_.provider != nullptr) links_.provider->writeSysLog(text);
}

void TRaceController::setPreference(const std::string& key, const std::string& value) {
  if (links_.provider != nullptr) links_.provider->setPreference(key, value);
}

void TRaceController::mergeBestOfDay() {
  TSession* session = displayedSession();
  if (links_.provider != nullptr && session != nullptr) {
    links_.provider->reloadTopToday(bestTimeStart_, session);
  }
}

void TRaceController::setResultsMode(int32_t mode) {
  settings_.resultsMode = mode == 1 ? 1 : 0;
  notify([this](IRaceObserver& o) { o.resultsModeChanged(settings_.resultsMode); });
  refresh(false);
}

void TRaceController::setAutoStart(bool enabled, int32_t timeoutSeconds) {
  autoStartEnabled_ = enabled;
  autoStartTimeoutSeconds_ = timeoutSeconds < 0 ? 0 : timeoutSeconds;
  updateAutoStartGate();
}

void TRaceController::setPlanner(IHeatPlanner* planner) {
  planner_ = planner;
  updateAutoStartGate();
}

int32_t TRaceController::lapsToGo(int32_t order) const {
  TSession* session = displayedSession();
  if (session == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return session->lapsToGo(order);
}

// --- Start -------------------------------------------------------------------

void TRaceController::startSession(Sender sender, int64_t startedAt) {
  if (links_.sessions == nullptr) return;
  TSession* shown = displayedSession();
  if (shown != nullptr && shown->isRunning() != 0 && planner_ != nullptr &&
      !planner_->mayCutRunningHeat()) {
    return;
  }
  links_.scheduler->arm(TControlTimer::kCloseSession);
  finishHandled_ = false;
  if (links_.boardCommands != nullptr) links_.boardCommands->clearPictureShown();
  if (shown != nullptr && shown->isRunning() != 0) {
    links_.sessions->finishSession();
    mergeBestOfDay();
  }
  links_.sessions->closeSession();
  // The feed of the closed heat ends here, whatever its karts still did.
  if (links_.boardLink != nullptr) links_.boardLink->stopFeed();
  printedAfterFinish_ = false;
  notify([](IRaceObserver& o) { o.preparationChanged(); });
  releasePause();

  THeatPlan plan;
  if (links_.preparation != nullptr) plan.pilots = links_.preparation->pilotTexts();
  plan.lapLimit = kNoLapLimit;
  plan.timeLimit = kNoTimeLimit;
  if (settings_.autoFinish) {
    if (!settings_.limitByLaps) {
      plan.timeLimit = settings_.limitMinutes * 60;
      setPreference("limit_time", std::to_string(settings_.limitMinutes));
      setPreference("limit_type", "time");
    } else {
      plan.lapLimit = settings_.limitLaps;
      setPreference("limit_laps", std::to_string(settings_.limitLaps));
      setPreference("limit_type", "laps");
    }
  }
  plan.sessionNumber = links_.provider != nullptr ? links_.provider->nextSessionNumber() : 0;
  plan.runType = pendingRunType_;
  plan.resultsMode = settings_.resultsMode;
  // A race event's planned session chooses its pilots, limits and mode.
  if (planner_ != nullptr) {
    planner_->planHeat(plan);
    settings_.resultsMode = plan.resultsMode == 1 ? 1 : 0;
  }

  links_.scheduler->stop(TControlTimer::kDecoderClockResend);
  TSession* session = links_.sessions->startSession(settings_.minLapMs, links_.boardLink,
                                                    plan.pilots, plan.lapLimit, plan.timeLimit,
                                                    plan.sessionNumber, startedAt);
  session->setRunType(plan.runType);

  if (links_.boardCommands != nullptr) {
    links_.boardCommands->sessionStarted(sender == Sender::kProcessor);
  }
  notify([&](IRaceObserver& o) { o.heatStarted(*session, plan.sessionNumber); });
  // The standings packet goes out with this refresh.
  refresh(true);
  if (links_.boardLink != nullptr) {
    links_.boardLink->startFeed(plan.sessionNumber, session->startTime(), settings_.resultsMode,
                                session->timeLimit(), lapsToGo(settings_.resultsMode));
  }

  if (sender != Sender::kNone) writeSysLog(kLogStartFromProgram);
  resetListPending_ = true;
  clockWanted_ = true;
  lastClockSeconds_ = -1;
  links_.scheduler->arm(TControlTimer::kSessionClock);

  if (startLightsTicks_ > 0) {
    if (sender == Sender::kProcessor) {
      // The karts are already on the line: the lights just go out.
      sendLights(TStartLights::off(), true);
    } else {
      std::uniform_int_distribution<size_t> pick(0, TStartLights::kStartVariants.size() - 1);
      sendLights(TStartLights::start(TStartLights::kStartVariants[pick(random_)]), true);
    }
  }
  firstSecondPending_ = true;
  updateAutoStartGate();
}

// --- Finish ------------------------------------------------------------------

void TRaceController::finishSession(Sender sender) {
  if (links_.sessions == nullptr) return;
  const auto began = std::chrono::steady_clock::now();
  const int64_t commandTime = now();
  if (links_.boardCommands != nullptr) links_.boardCommands->sessionFinished(commandTime);
  notify([&](IRaceObserver& o) { o.finishCommanded(commandTime); });
  if (finishHandled_) return;
  lastFinishTime_ = commandTime;
  finishHandled_ = true;
  firstSecondPending_ = false;
  releasePause();
  // Opened before the heat stops running, so no crossing after the finish
  // misses an automatic start it is due.
  if (autoStartEnabled_ && planner_ == nullptr) {
    autoStartFrom_.store(lastFinishTime_ + autoStartTimeoutSeconds_);
  }

  TSession* session = displayedSession();
  if (sender != Sender::kNone) {
    writeSysLog(kLogFinishFromProgram);
  } else if (session != nullptr && session->isRunning() != 0) {
    writeSysLog(kLogAutoFinish);
  }
  links_.sessions->finishSession();
  mergeBestOfDay();
  refresh(false);
  if (startLightsTicks_ > 0) sendLights(TStartLights::finish(), true);
  // The karts' finishing crossings still reach the feed, under the finish
  // flag, until the heat closes.
  if (links_.boardLink != nullptr) links_.boardLink->finishFeed();
  notify([](IRaceObserver& o) { o.preparationChanged(); });
  if (settings_.autoPrint && !printedAfterFinish_) {
    links_.scheduler->arm(TControlTimer::kAutoPrint);
    printedAfterFinish_ = true;
  }
  if (session != nullptr) {
    // A race event scores the heat and fills the next one.
    if (planner_ != nullptr) planner_->heatFinished(*session);
    notify([&](IRaceObserver& o) { o.heatFinished(*session); });
  }
  clockWanted_ = false;
  links_.scheduler->stop(TControlTimer::kSessionClock);
  links_.scheduler->arm(TControlTimer::kDecoderClockResend);
  updateAutoStartGate();
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
  debugOutput("runtime:" + std::to_string(tookMs));
}

// --- Pause -------------------------------------------------------------------

void TRaceController::setPaused(bool paused) {
  paused_ = paused;
  TSession* session = displayedSession();
  if (session != nullptr) {
    if (paused) session->pause();
    else session->resume();
  }
  if (links_.boardCommands != nullptr) links_.boardCommands->pauseChanged(paused);
  firstSecondPending_ = false;
}

void TRaceController::releasePause() {
  if (!paused_) return;
  paused_ = false;
  notify([](IRaceObserver& o) { o.pauseChanged(false); });
}

// --- Refreshing --------------------------------------------------------------

void TRaceController::refresh(bool commit) {
  TSession* session = displayedSession();
  if (session != nullptr && settings_.finishByLaps()) {
    // Outside race events the heat ends when every kart has done the limit;
    // a race event's race ends with its leader (its qualifications by laps
    // still wait for every kart).
    bool limitReached = false;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      const int32_t type = session->runType();
      const int32_t order = planner_ != nullptr && type != 2 && type != 5 ? 1 : 0;
      limitReached = session->lapsToGo(order) <= 0 && session->isRunning() != 0;
    }
    if (limitReached) finishSession(Sender::kNone);
  }
  notify([](IRaceObserver& o) { o.standingsChanged(); });

  if (resetListPending_ && settings_.resetListAtStart && session != nullptr) {
    bool rows = false;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      rows = session->participantCount() > 0;
    }
    // Only a race event's list is cleared by this option.
    if (rows) resetListPending_ = false;
  }
  if (session != nullptr && links_.boardCommands != nullptr) {
    TBoardCommands::TStandingsUpdate update;
    update.resultsMode = settings_.resultsMode;
    update.send = commit;
    update.lapLimited = settings_.finishByLaps();
    links_.boardCommands->showStandings(session, update);
  }
}

void TRaceController::refreshBoards() {
  TSession* session = displayedSession();
  if (links_.boardCommands != nullptr) {
    TBoardCommands::TStandingsUpdate update;
    update.resultsMode = settings_.resultsMode;
    update.lapLimited = settings_.finishByLaps();
    links_.boardCommands->refreshBoard(session, update);
  }
  if (links_.boardLink != nullptr) {
    links_.boardLink->refreshFeed(session != nullptr ? session->elapsedSeconds() : 0,
                                  settings_.resultsMode);
  }
}

void TRaceController::resetBoards() {
  if (links_.boardCommands != nullptr) links_.boardCommands->resetBoard();
}

void TRaceController::lightsOff() {
  sendLights(TStartLights::off(), true);
  if (links_.boardCommands != nullptr) links_.boardCommands->blankBoard();
}

void TRaceController::renameParticipant(int row, const std::string& name) {
  TSession* session = displayedSession();
  if (session == nullptr) return;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const TParticipant* edited = session->participantAt(row, settings_.resultsMode);
    if (edited == nullptr) return;
    // The session renames by best-lap place.
    for (int32_t i = 0; i < session->participantCount(); ++i) {
      if (session->participantAt(i, 0) == edited) {
        session->setPilotName(i, name);
        break;
      }
    }
  }
  refresh(false);
  mergeBestOfDay();
}

void TRaceController::renameKart(int32_t transponderId, const std::string& name) {
  TSession* session = displayedSession();
  if (session == nullptr) return;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The session renames by best-lap place.
    int32_t place = -1;
    for (int32_t i = 0; i < session->participantCount(); ++i) {
      const TParticipant* p = session->participantAt(i, 0);
      if (p != nullptr && p->transponderId() == transponderId) {
        place = i;
        break;
      }
    }
    if (place < 0) return;  // the kart left the heat meanwhile
    session->setPilotName(place, name);
  }
  refresh(false);
  mergeBestOfDay();
}

void TRaceController::clearPreparation() {
  if (links_.preparation != nullptr) links_.preparation->clearPilots();
  pendingRunType_ = -1;
  notify([](IRaceObserver& o) { o.preparationChanged(); });
}

// --- The session clock -------------------------------------------------------

void TRaceController::sessionClockTick() {
  links_.scheduler->stop(TControlTimer::kSessionClock);
  TSession* session = displayedSession();
  if (session == nullptr) return;
  const int32_t secs = session->elapsedSeconds();
  if (firstSecondPending_ && secs > 0) {
    if (links_.boards != nullptr) links_.boards->resumeTimer();
    firstSecondPending_ = false;
  }
  notify([secs](IRaceObserver& o) { o.clockTicked(secs); });

  std::string display;
  if (secs != lastClockSeconds_) {
    lastClockSeconds_ = secs;
    if (lightsMode_ >= 1) {
      if (settings_.finishByTime()) {
        const int32_t left = session->timeLimit() - secs;
        if (left > 0) display = TStartLights::timeText(left);
      } else if (settings_.autoFinish) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (lightsMode_ == 1) {
          const TParticipant* leader = session->participantAt(0, 1);
          display = TStartLights::lapCounterText(leader ? leader->lapCount() + 1 : 0,
                                                 session->lapLimit());
        } else {
          display = TStartLights::lapsToGoText(session->lapsToGo(1));
        }
      } else {
        display = TStartLights::timeText(secs);
      }
    }
  }
  const int64_t timeLeft = static_cast<int64_t>(session->timeLimit()) - secs;
  const int32_t boardTimeLeft =
      static_cast<int32_t>(timeLeft > kMaxBoardTimeLeft ? kMaxBoardTimeLeft : timeLeft);
  if (links_.boardLink != nullptr) {
    links_.boardLink->setFeedClock(secs, boardTimeLeft, lapsToGo(settings_.resultsMode));
  }
  if (links_.boards != nullptr &&
      links_.boards->pluginBoardType() == TBoardOutput::kTimerBoardType) {
    links_.boards->setTimer(settings_.finishByTime() ? boardTimeLeft : secs);
  }

  if (secs >= session->timeLimit() && session->isRunning() != 0) {
    display.clear();
    stopLightsResend();
    finishSession(Sender::kNone);
  }

  std::vector<int> ended;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (int32_t row = 0; row < session->participantCount(); ++row) {
      TParticipant* p = session->participantAt(row, settings_.resultsMode);
      if (p == nullptr || p->highlightTicks() <= 0) continue;
      p->setHighlightTicks(p->highlightTicks() - 1);
      if (p->highlightTicks() == 0) ended.push_back(row);
    }
  }
  for (int row : ended) notify([row](IRaceObserver& o) { o.highlightEnded(row); });

  if (!display.empty()) sendLights(TStartLights::display(toCp1251(display)), true);
  if (clockWanted_) links_.scheduler->arm(TControlTimer::kSessionClock);
}

// --- Timers ------------------------------------------------------------------

void TRaceController::tick(TControlTimer timer) {
  switch (timer) {
    case TControlTimer::kSessionClock: sessionClockTick(); break;
    case TControlTimer::kCloseSession: closeSessionTick(); break;
    case TControlTimer::kSecond: secondTick(); break;
    case TControlTimer::kLightsResend: lightsResendTick(); break;
    case TControlTimer::kAutoPrint: autoPrintTick(); break;
    case TControlTimer::kDecoderClockResend: decoderClockResendTick(); break;
    case TControlTimer::kBoardResend:
      if (links_.boardCommands != nullptr) links_.boardCommands->pollResend();
      break;
  }
}

void TRaceController::secondTick() {
  applyDecoderEffects(decoderSlots_.tick());
  if (links_.boardCommands != nullptr && links_.boardCommands->secondElapsed()) {
    setBoardStatus(kBoardAbsentText);
  }
  if (startLightsTicks_ > 0 && --startLightsTicks_ == 0) {
    notify([](IRaceObserver& o) { o.startLightsPresent(false); });
  }
  const int64_t second = now();
  notify([second](IRaceObserver& o) { o.secondTicked(second); });
}

void TRaceController::closeSessionTick() {
  if (links_.sessions == nullptr) return;
  // A race event's heats are closed by their finish alone.
  if (planner_ != nullptr) return;
  // Every kart has finished (or the time-out passed): the feed is done.
  if (links_.sessions->checkClose(closeTimeoutSeconds_) == 1) heatClosed();
}

void TRaceController::heatClosed() {
  // The heat's last laps, final crossings included, in the day's table once
  // more: a rebuild from the database may have run before they were stored.
  mergeBestOfDay();
  if (links_.boardLink != nullptr) links_.boardLink->stopFeed();
  notify([](IRaceObserver& o) { o.heatClosed(); });
}

void TRaceController::lightsResendTick() {
  if (lightsResendWanted_ && lightsRecord_ && links_.decoderLink != nullptr) {
    links_.decoderLink->sendRecord(lightsRecord_->data(),
                                   TDataExchangeThread::Destination::kStartLights);
  }
}

void TRaceController::decoderClockResendTick() {
  TSession* session = displayedSession();
  if ((session == nullptr || session->isRunning() == 0) && links_.processor != nullptr) {
    links_.processor->requestTimeSync();
  }
}

void TRaceController::autoPrintTick() {
  TSession* session = displayedSession();
  if (session == nullptr) return;
  const int32_t copies = settings_.printCopies > 0 ? settings_.printCopies : 1;
  notify([&](IRaceObserver& o) { o.printDue(*session, copies); });
}

// --- Messages ----------------------------------------------------------------

bool TRaceController::handleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMsgDecoderEvent: handleDecoderEvent(wParam, lParam); return true;
    case kMsgStandingsChanged: handleStandingsMessage(wParam); return true;
    case kMsgBoard: handleBoardMessage(wParam, lParam); return true;
    case kMsgRemoteControl: handleRemoteControl(wParam); return true;
    default: return false;
  }
}

void TRaceController::handleStandingsMessage(uintptr_t wParam) {
  if (wParam == kStandingsRefresh) {
    refresh(true);
  } else if (wParam == kFinalPassing) {
    finalPassingTaken();
  }
}

void TRaceController::finalPassingTaken() {
  // The finish was handled once; a final crossing changes what a lap
  // changes (the link's refresh message repaints the tables and the
  // boards), the day's best laps and a race event's scoring. The heat's
  // record, the boards' finish and the feed's flag stay as the finish left
  // them, and the session lock is held only as long as a lap holds it.
  TSession* session = displayedSession();
  const int64_t at = now();
  // The automatic start waits its time-out from the last final crossing.
  lastFinishTime_ = at;
  updateAutoStartGate();
  notify([at](IRaceObserver& o) { o.finishCommanded(at); });
  if (session != nullptr && session->isRunning() == 0) {
    mergeBestOfDay();
    if (planner_ != nullptr) planner_->heatFinished(*session);
    notify([session](IRaceObserver& o) { o.finalPassingTaken(*session); });
  }
  if (links_.sessions != nullptr && links_.sessions->checkClose(0) == 1) heatClosed();
}

void TRaceController::handleDecoderEvent(uintptr_t code, intptr_t lParam) {
  switch (code) {
    case TDataProcessor::kEventVersion:
      decoderSlots_.onVersion(lParam);
      break;
    case TDataProcessor::kEventKartsChanged:
      notify([](IRaceObserver& o) { o.kartsChanged(); });
      break;
    case TDataProcessor::kEventRemoteButton: {
      const intptr_t button = lParam & kRemoteButtonMask;
      if (button == kRemoteStartA || button == kRemoteStartB) {
        startSession(Sender::kNone);
        writeSysLog(kLogStartFromRemote);
      } else if (button == kRemoteFinishA || button == kRemoteFinishB) {
        finishSession(Sender::kNone);
        writeSysLog(kLogFinishFromRemote);
      }
      break;
    }
    case TDataProcessor::kEventAmbConnected:
      applyDecoderEffects(decoderSlots_.onAmbConnected());
      break;
    case TDataProcessor::kEventClockRequest:
      applyDecoderEffects(decoderSlots_.onHeartbeat(lParam, links_.provider != nullptr));
      break;
    case TDataProcessor::kEventStartLights: {
      if (startLightsTicks_ == 0) notify([](IRaceObserver& o) { o.startLightsPresent(true); });
      startLightsTicks_ = kStartLightsTicks;
      const intptr_t state = lParam & 0xFFFF;
      if (state == kLightsStateIdle) {
        lightsMode_ = static_cast<int32_t>(lParam >> 16);
        sendLights(TStartLights::brightness(lightsBrightness_), false);
      } else {
        if (state != kLightsStateWaiting) stopLightsResend();
        if (state == kLightsStateStarting && links_.sessions != nullptr) {
          links_.sessions->applyStartDelay(kStartLightsDelayMs);
        }
      }
      break;
    }
    case TDataProcessor::kEventDecoderInfo:
      decoderSlots_.onDecoderInfo(lParam);
      break;
    case TDataProcessor::kEventClockStep: {
      // The decoder's later passings are already re-based; the operator
      // learns why a lap may look odd.
      char text[128];
      std::snprintf(text, sizeof text, "Часы декодера сдвинулись на %+ld мс",
                    static_cast<long>(lParam));
      writeSysLog(text);
      notify([&](IRaceObserver& o) { o.notice(text); });
      break;
    }
    default:
      break;
  }
}

void TRaceController::applyDecoderEffects(const TDecoderSlots::Effects& effects) {
  if (effects.panelText) decoderStatus_ = *effects.panelText;
  for (const std::string& line : effects.sysLog) writeSysLog(line);
  if (effects.sendVersionRequest && links_.decoderLink != nullptr) {
    // To the decoder that just spoke, not whichever sent last.
    links_.decoderLink->requestVersion(effects.decoderIndex);
  }
  if (effects.resendLightBrightness && links_.decoderLink != nullptr) {
    links_.decoderLink->sendLightBrightness(static_cast<uint16_t>(lightsBrightness_));
  }
  const bool alive = decoderSlots_.slotZeroAlive();
  notify([&](IRaceObserver& o) { o.decoderStatus(decoderStatus_, alive); });
}

void TRaceController::setBoardStatus(std::string text) {
  boardStatus_ = std::move(text);
  notify([this](IRaceObserver& o) { o.boardStatus(boardStatus_); });
}

void TRaceController::handleBoardMessage(uintptr_t kind, intptr_t value) {
  TBoardCommands* boards = links_.boardCommands;
  switch (kind) {
    case TDataProcessor::kBoardType: {
      if (boards == nullptr) break;
      boards->boardReported(static_cast<int32_t>(value), boardBrightness_);
      char text[64];
      std::snprintf(text, sizeof text, "Табло: Подключено (%d)", boards->boardType());
      setBoardStatus(text);
      notify([](IRaceObserver& o) { o.boardPresent(); });
      break;
    }
    case TDataProcessor::kBoardAck:
      if (boards != nullptr) boards->acknowledged(static_cast<int32_t>(value));
      break;
    case TDataProcessor::kBoardStartAck:
      if (links_.sessions != nullptr) links_.sessions->applyStartDelay(static_cast<int32_t>(value));
      break;
    case TScoreboardExchangeThread::kBoardPortChanged:
      // The board port's own state: a port that fails is retried by the
      // link; the operator sees it is.
      if (value == TScoreboardExchangeThread::kPortFailed) {
        setBoardStatus(kBoardPortFailedText);
      } else if (value == TScoreboardExchangeThread::kPortOpen &&
                 boardStatus_ == kBoardPortFailedText) {
        setBoardStatus(kBoardPortOpenText);
      }
      break;
    case kBoardAddress: {
      const auto ip = static_cast<uint32_t>(value);
      char text[96];
      std::snprintf(text, sizeof text, "Табло: Подключено (%d) %u.%u.%u.%u",
                    boards != nullptr ? boards->boardType() : -1, ip >> 24, (ip >> 16) & 0xFF,
                    (ip >> 8) & 0xFF, ip & 0xFF);
      setBoardStatus(text);
      break;
    }
    default:
      break;
  }
}

void TRaceController::handleRemoteControl(uintptr_t command) {
  switch (command) {
    case kRemotePresets: applyRemotePresets(); break;
    case kRemoteClearList: clearPreparation(); break;
    case kRemoteStart:
      startSession(Sender::kNone);
      writeSysLog(kLogStartFromRemote);
      break;
    case kRemoteFinish:
      finishSession(Sender::kNone);
      writeSysLog(kLogFinishFromRemote);
      break;
    default: break;
  }
}

void TRaceController::applyRemotePresets() {
  if (links_.remoteControl == nullptr) return;
  const TRemotePresets presets = links_.remoteControl->presets();
  if (presets.timeLimitSeconds > 0) {
    settings_.limitMinutes = presets.timeLimitSeconds / 60;
    notify([this](IRaceObserver& o) { o.heatSettingsChanged(settings_); });
  }
  // A kart not in the list changes nothing.
  if (links_.preparation != nullptr) {
    for (const TPresetItem& item : presets.presets) {
      links_.preparation->applyPreset(item.kartNumber, item.pilotName);
    }
  }
  notify([](IRaceObserver& o) { o.preparationChanged(); });
}

// --- Start lights and brightness ---------------------------------------------

void TRaceController::sendLights(const TStartLights::Record& record, bool storeAndResend) {
  if (links_.decoderLink != nullptr) {
    links_.decoderLink->sendRecord(record.data(), TDataExchangeThread::Destination::kStartLights);
  }
  if (!storeAndResend) return;
  lightsRecord_ = record;
  lightsResendWanted_ = true;
  links_.scheduler->arm(TControlTimer::kLightsResend);
}

void TRaceController::stopLightsResend() {
  lightsResendWanted_ = false;
  links_.scheduler->stop(TControlTimer::kLightsResend);
}

void TRaceController::boardBrightnessChanged(int32_t level) {
  boardBrightness_ = level;
  setPreference("brightness", std::to_string(level));
  if (startLightsTicks_ > 0) sendLights(TStartLights::brightness(level), true);
  // Only to a present board (the plug-in's, or one that takes commands).
  if (links_.boardCommands != nullptr) links_.boardCommands->brightnessChanged(level);
}

void TRaceController::lightsBrightnessChanged(int32_t level) {
  lightsBrightness_ = level;
  if (links_.decoderLink != nullptr) {
    links_.decoderLink->sendLightBrightness(static_cast<uint16_t>(level));
  }
  if (startLightsTicks_ > 0) sendLights(TStartLights::brightness(level), false);
}

// --- The automatic start -----------------------------------------------------

void TRaceController::autoStartCheck(uint64_t passingMs) {
  if (!autoStartEnabled_ || planner_ != nullptr) return;
  TSession* session = displayedSession();
  if (session != nullptr && session->isRunning() != 0) return;
  if (now() - lastFinishTime_ < autoStartTimeoutSeconds_) return;
  // The heat starts with the crossing that starts it; a decoder that held
  // its passings while nobody listened sends the earliest first. What was
  // stamped before the last finish was the last heat's.
  const int64_t startedAt =
      passingMs == 0 ? 0 : std::max(static_cast<int64_t>(passingMs / 1000), lastFinishTime_);
  startSession(Sender::kProcessor, startedAt);
}

void TRaceController::resumeHeat() {
  if (links_.sessions == nullptr) return;
  TSession* session = displayedSession();
  if (session == nullptr || links_.sessions->currentSession() != session) return;
  const bool running = session->isRunning() != 0;
  finishHandled_ = !running;
  if (!running) lastFinishTime_ = session->finishTime();
  links_.scheduler->arm(TControlTimer::kCloseSession);
  notify([&](IRaceObserver& o) { o.heatStarted(*session, session->sessionNumber()); });
  refresh(true);
  if (links_.boardLink != nullptr) {
    links_.boardLink->startFeed(session->sessionNumber(), session->startTime(),
                                settings_.resultsMode, session->timeLimit(),
                                lapsToGo(settings_.resultsMode));
    if (!running) links_.boardLink->finishFeed();
  }
  if (running) {
    clockWanted_ = true;
    lastClockSeconds_ = -1;
    firstSecondPending_ = true;
    links_.scheduler->arm(TControlTimer::kSessionClock);
  } else {
    links_.scheduler->arm(TControlTimer::kDecoderClockResend);
    notify([&](IRaceObserver& o) { o.heatFinished(*session); });
  }
}

void TRaceController::updateAutoStartGate() {
  int64_t from = kNever;
  if (autoStartEnabled_ && planner_ == nullptr) {
    TSession* session = displayedSession();
    if (session == nullptr || session->isRunning() == 0) {
      from = lastFinishTime_ + autoStartTimeoutSeconds_;
    }
  }
  autoStartFrom_.store(from);
}

bool TRaceController::autoStartPossible() const {
  const int64_t from = autoStartFrom_.load();
  return from != kNever && now() >= from;
}

}  // namespace zz
