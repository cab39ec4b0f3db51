#include "app/TRaceEventSteps.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "control/TPreparationList.h"
#include "control/TRaceController.h"
#include "events/EventTexts.h"
#include "events/TSessionsListItem.h"
#include "timing/TParticipant.h"
#include "net/TDataServer.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "timing/TSession.h"

namespace zz {

namespace {

// Characters (not bytes) of a UTF-8 text: the board pads and cuts names
// by what a reader sees.
std::vector<std::string> utf8Chars(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    if (i + n > text.size()) n = text.size() - i;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Cut to `width` characters, then padded with blanks to `pad`.
std::string padCut(const std::string& text, size_t pad, size_t width) {
  std::vector<std::string> chars = utf8Chars(text);
  if (chars.size() > width) chars.resize(width);
  std::string out;
  for (const std::string& ch : chars) out += ch;
  for (size_t i = chars.size(); i < pad; ++i) out += ' ';
  return out;
}

std::string placeText(int32_t place) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2u", static_cast<unsigned>(place));
  return buf;
}

}  // namespace

TRaceEventSteps::TRaceEventSteps(TRaceEventLinks links, TRaceEventHooks hooks)
    : links_(std::move(links)), hooks_(std::move(hooks)) {
  if (links_.controller != nullptr) links_.controller->addObserver(this);
}

TRaceEventSteps::~TRaceEventSteps() {
  // Nobody is left to ask: what the file lacks goes beside it if it can.
  if (event_ != nullptr) {
    const std::string lost = secureUnsaved();
    if (!lost.empty() && hooks_.unsavedNotice) hooks_.unsavedNotice(lost);
  }
  if (links_.controller != nullptr) {
    links_.controller->setPlanner(nullptr);
    links_.controller->removeObserver(this);
  }
  if (links_.dataServer != nullptr && event_ != nullptr) links_.dataServer->setEvent(nullptr);
}

// ------------------------------------------------------------------ the event's life

int TRaceEventSteps::createEvent(const std::string& name, int32_t reglament) {
  auto event = std::make_unique<TZentorEvent>(links_.programFolder, links_.database, links_.karts);
  if (event->create(name, reglament) != 0) return -1;
  return attach(std::move(event)) ? 0 : kEventKept;
}

int TRaceEventSteps::openEvent(const std::string& path, TEventFileError* error) {
  auto event = std::make_unique<TZentorEvent>(links_.programFolder, links_.database, links_.karts);
  if (event->open(path, error) != 0) return -1;
  if (!attach(std::move(event))) return kEventKept;
  loadPreparation(event_->nextSession);
  return 0;
}

bool TRaceEventSteps::attach(std::unique_ptr<TZentorEvent> event) {
  if (event_ != nullptr && !closeEvent()) return false;
  event_ = std::move(event);
  pageOffset_ = 0;
  lastScoredSessionId_ = -2;
  // A heat on the track belongs to the event that was open at its start.
  eventHeat_ = nullptr;
  eventHeatId_ = -1;
  unscoredSessionId_ = -2;
  lastRetry_ = 0;
  toldAside_.clear();
  links_.controller->setPlanner(this);
  if (links_.dataServer != nullptr) {
    links_.dataServer->setEvent(event_.get());
    links_.dataServer->setDisplayMode(1);
  }
  tellDataServerAll();
  return true;
}

bool TRaceEventSteps::closeEvent() {
  if (event_ == nullptr) return true;
  if (!letEventGo()) return false;
  // The controller forgets the planner and the list its seats filled
  // before the event goes.
  links_.controller->setPlanner(nullptr);
  links_.controller->clearPreparation();
  if (hooks_.resultsTimer) hooks_.resultsTimer(false);
  if (links_.dataServer != nullptr) {
    links_.dataServer->setDisplayMode(0);
    links_.dataServer->setEvent(nullptr);
  }
  // A live heat must not keep pointing into the event.
  unlinkLiveHeat();
  event_.reset();
  pageOffset_ = 0;
  if (hooks_.preparationChanged) hooks_.preparationChanged();
  return true;
}

// ------------------------------------------------------------------ the event file

std::string TRaceEventSteps::eventFileError() const {
  if (event_ == nullptr || !event_->hasUnsavedChanges()) return std::string();
  return event_->writeError();
}

bool TRaceEventSteps::retryEventFile(int64_t nowSeconds) {
  if (event_ == nullptr || !event_->hasUnsavedChanges()) return false;
  if (lastRetry_ != 0 && nowSeconds - lastRetry_ < kRetrySeconds && nowSeconds >= lastRetry_) return false;
  lastRetry_ = nowSeconds;
  event_->save();
  return true;
}

std::string TRaceEventSteps::secureUnsaved() {
  if (event_ == nullptr || !event_->hasUnsavedChanges() || event_->save() == 0) return std::string();
  std::string asideError;
  if (event_->saveAside(&asideError) == 0) {
    const std::string path = event_->unsavedPath();
    if (path != toldAside_ && hooks_.unsavedNotice) {
      hooks_.unsavedNotice("Файл соревнования не записывается (" + event_->writeError() +
                           ").\nНесохранённые изменения соревнования записаны в " + path +
                           ". Чтобы продолжить с ними, переименуйте его в " + event_->filePath() + ".");
    }
    toldAside_ = path;
    return std::string();
  }
  return "Изменения соревнования «" + event_->name() + "» не записаны: файл соревнования не записывается (" +
         event_->writeError() + "), и рядом с ним тоже (" + asideError + ").";
}

bool TRaceEventSteps::letEventGo() {
  const std::string lost = secureUnsaved();
  if (lost.empty() || !hooks_.dropUnsaved) return true;
  return hooks_.dropUnsaved(lost);
}

void TRaceEventSteps::tellDataServerAll() {
  if (links_.dataServer == nullptr || event_ == nullptr) return;
  links_.dataServer->loadPreparation(0);
  links_.dataServer->loadEventResults(links_.controller->resultsMode());
}

void TRaceEventSteps::setEventKarts(const std::vector<int32_t>& kartIds) {
  if (event_ == nullptr) return;
  TZentorEvent& e = *event_;
  const std::vector<int32_t> before = e.kartIds;
  std::vector<int32_t> after;
  for (const int32_t id : kartIds) {
    if (std::find(after.begin(), after.end(), id) == after.end()) after.push_back(id);
  }
  for (auto& session : e.sessions) {
    // Slot i belonged to the i-th kart before; each seat follows its kart.
    std::vector<TSessionListItemCompetitor> seats;
    for (const int32_t kartId : after) {
      TSessionListItemCompetitor seat{-1, kartId, 0};
      const auto was = std::find(before.begin(), before.end(), kartId);
      const size_t slot = static_cast<size_t>(was - before.begin());
      if (was != before.end() && slot < session->slots.size()) {
        seat = session->slots[slot];
        seat.kartId = kartId;
      }
      seats.push_back(seat);
    }
    session->slots = std::move(seats);
  }
  e.kartIds = after;
  for (auto& c : e.competitors) e.recountSeats(c->id);
  e.save();
}

void TRaceEventSteps::sessionsAboutToGo(const std::vector<int>& indices) {
  if (event_ == nullptr) return;
  const TSession* shown = links_.controller->displayedSession();
  if (shown == nullptr || shown->eventSession() == nullptr) return;
  const int linked = event_->indexOfSession(shown->eventSession());
  if (linked == -1 || std::find(indices.begin(), indices.end(), linked) != indices.end()) {
    unlinkLiveHeat();
  }
}

void TRaceEventSteps::unlinkLiveHeat() {
  if (TSession* shown = links_.controller->displayedSession(); shown != nullptr) {
    shown->setEventSession(nullptr);
  }
}

// ------------------------------------------------------------------ the preparation list

void TRaceEventSteps::applyRunTypeToSettings(int32_t runType, int32_t limit) {
  THeatSettings settings = links_.controller->heatSettings();
  if (limit > 0) {
    if (isLapLimited(runType)) settings.limitLaps = limit;
    else settings.limitMinutes = limit;
  }
  if (runType >= 0) settings.limitByLaps = isLapLimited(runType);
  links_.controller->setHeatSettings(settings);
  if (hooks_.heatSettingsChanged) hooks_.heatSettingsChanged(settings);
}

void TRaceEventSteps::loadPreparation(int32_t sessionIndex) {
  TPreparationList& list = *links_.preparation;
  list.clearPilots();
  TSessionsListItem* planned = event_ != nullptr ? event_->sessionAt(sessionIndex) : nullptr;
  if (planned == nullptr) {
    links_.controller->setPendingRunType(-1);
    if (hooks_.preparationChanged) hooks_.preparationChanged();
    return;
  }
  for (int32_t row = 0; row < list.count(); ++row) {
    const TPreparationItem* item = list.at(row);
    int32_t slot = -1;
    for (int32_t j = 0; j < event_->kartCount() && j < static_cast<int32_t>(planned->slots.size());
         ++j) {
      planned->slots[static_cast<size_t>(j)].kartId = event_->kartIdAt(j);
      if (event_->kartIdAt(j) == item->kartId) {
        slot = j;
        break;
      }
    }
    if (slot < 0) continue;
    const int32_t id = planned->slots[static_cast<size_t>(slot)].competitorId;
    const TEventCompetitor* c = id > 0 ? event_->findCompetitor(id) : nullptr;
    if (c == nullptr) continue;
    list.seatCompetitor(row, c->name, c->id, c->clientId);
  }
  links_.controller->setPendingRunType(planned->sessionType);
  applyRunTypeToSettings(planned->sessionType, planned->limit);
  if (hooks_.preparationChanged) hooks_.preparationChanged();
}

void TRaceEventSteps::makeCurrent(int32_t sessionIndex) {
  if (event_ == nullptr) return;
  TSessionsListItem* planned = event_->sessionAt(sessionIndex);
  TSession* live = links_.controller->displayedSession();
  if (planned == nullptr || live == nullptr) return;
  {
    std::unique_lock<std::recursive_mutex> lock;
    if (links_.sessionLock != nullptr) lock = std::unique_lock<std::recursive_mutex>(*links_.sessionLock);
    for (int32_t j = 0; j < event_->kartCount() && j < static_cast<int32_t>(planned->slots.size()); ++j) {
      const int32_t id = planned->slots[static_cast<size_t>(j)].competitorId;
      const TEventCompetitor* c = id > 0 ? event_->findCompetitor(id) : nullptr;
      TParticipant* p = live->assignPilot(event_->kartIdAt(j), c != nullptr ? c->id : 0,
                                          c != nullptr ? c->name : std::string());
      if (p == nullptr) continue;
      // The stored laps carry the pilot's name too.
      for (int32_t i = 0; i < live->participantCount(); ++i) {
        if (live->participantAt(i, 0) == p) {
          live->setPilotName(i, p->pilotName());
          break;
        }
      }
    }
    live->setEventSession(planned);
    // Scored as the kind of session it now is.
    live->setRunType(planned->sessionType);
    eventHeat_ = live;
    eventHeatId_ = live->sessionId();
  }
  event_->currentSession = sessionIndex;
  event_->setNext(sessionIndex + 1 < event_->sessionCount() ? sessionIndex + 1 : -1);
  event_->save();
  loadPreparation(event_->nextSession);
  if (hooks_.liveListChanged) hooks_.liveListChanged();
  tellDataServerAll();
}

// ------------------------------------------------------------------ the heat

void TRaceEventSteps::planHeat(THeatPlan& plan) {
  if (event_ == nullptr) return;
  const int32_t runType = links_.controller->pendingRunType();
  const THeatSettings& settings = links_.controller->heatSettings();
  if (runType >= 0) {
    // The planned session decides how its heat ends and how it is ordered.
    if (settings.autoFinish) {
      if (isLapLimited(runType)) {
        plan.lapLimit = settings.limitLaps;
        plan.timeLimit = kNoTimeLimit;
      } else {
        plan.timeLimit = settings.limitMinutes * 60;
        plan.lapLimit = kNoLapLimit;
      }
    }
    plan.resultsMode = isRaceKind(runType) ? 1 : 0;
  }
  event_->advance(1);
  if (event_->currentSession != -1) {
    const TSessionsListItem* current = event_->sessionAt(event_->currentSession);
    plan.sessionNumber = current != nullptr ? current->number : event_->currentSession + 1;
  }
  if (links_.dataServer != nullptr) links_.dataServer->loadPreparation(0);
}

void TRaceEventSteps::heatStarted(TSession& session, int32_t /*number*/) {
  if (event_ == nullptr) return;
  session.setEventSession(event_->sessionAt(event_->currentSession));
  eventHeat_ = &session;
  eventHeatId_ = session.sessionId();
}

bool TRaceEventSteps::belongsToEvent(const TSession& session) const {
  return eventHeat_ == &session && eventHeatId_ == session.sessionId();
}

void TRaceEventSteps::heatFinished(TSession& session) {
  // A heat of an event closed since its start scores into no other event.
  if (event_ == nullptr || !belongsToEvent(session)) return;
  lapSumCount_ = event_->qualSumLapCount;
  if (!event_->scoreFinishedSession(session, links_.controller->pendingRunType())) {
    // Each final passing runs the finish again: the director is told once,
    // and the same planned session stays next, to be run again or scored
    // as it stands.
    if (session.sessionId() == unscoredSessionId_) return;
    unscoredSessionId_ = session.sessionId();
    nextAfterUnscored_ = event_->nextSession;
    event_->setNext(event_->currentSession);
    loadPreparation(event_->nextSession);
    if (links_.dataServer != nullptr) links_.dataServer->loadPreparation(0);
    const TParticipant* leader = session.participantAt(0, 1);
    if (hooks_.heatNotScored) {
      hooks_.heatNotScored("Гонка на круги завершена до финиша лидера (" +
                           std::to_string(leader != nullptr ? leader->lapCount() : 0) + " из " +
                           std::to_string(session.lapLimit()) + " кругов): заезд не засчитан.");
    }
    return;
  }
  if (session.sessionId() == unscoredSessionId_) {
    // Its last lap came after all.
    event_->setNext(nextAfterUnscored_);
    unscoredSessionId_ = -2;
  }
  afterScoring(session);
}

int TRaceEventSteps::scoreUnfinishedHeat() {
  TSession* shown = links_.controller->displayedSession();
  if (event_ == nullptr || shown == nullptr || !belongsToEvent(*shown) ||
      shown->sessionId() != unscoredSessionId_) {
    return -1;
  }
  event_->scoreFinishedSession(*shown, links_.controller->pendingRunType(), true);
  event_->setNext(nextAfterUnscored_);
  unscoredSessionId_ = -2;
  lastScoredSessionId_ = -2;  // the next session's list is filled now
  afterScoring(*shown);
  return 0;
}

void TRaceEventSteps::afterScoring(TSession& session) {
  if (hooks_.raceTablesChanged) hooks_.raceTablesChanged();
  if (hooks_.resultsTimer) hooks_.resultsTimer(true);
  if (links_.dataServer != nullptr) {
    links_.dataServer->loadEventResults(links_.controller->resultsMode());
  }
  // Each final passing runs the finish again: the next heat's list is
  // filled once per stored session, so the operator's edits survive.
  if (session.sessionId() != lastScoredSessionId_) {
    lastScoredSessionId_ = session.sessionId();
    loadPreparation(event_->nextSession);
    if (links_.dataServer != nullptr) links_.dataServer->loadPreparation(0);
  }
}

// ------------------------------------------------------------------ the race window

void TRaceEventSteps::handleRaceMessage(int32_t wParam, int32_t lParam) {
  if (event_ == nullptr) return;
  if (wParam == 0) {
    if (lParam == 2) event_->syncCurrent();
    if (lParam == 0 || lParam == 1 || lParam == 2) {
      loadPreparation(event_->currentSession != -1 ? event_->currentSession
                                                   : event_->nextSession);
      tellDataServerAll();
    }
  } else if (wParam == 1 && lParam == 0) {
    if (links_.dataServer != nullptr) {
      links_.dataServer->loadEventResults(links_.controller->resultsMode());
    }
  } else if (wParam == 2 && lParam == 0) {
    if (hooks_.liveListChanged) hooks_.liveListChanged();
    if (links_.dataServer != nullptr) links_.dataServer->notify(3);
  } else if (wParam == 3 && lParam == 0) {
    closeEvent();
  }
}

// ------------------------------------------------------------------ text board pages

std::vector<std::string> TRaceEventSteps::nextResultsPage() {
  std::vector<std::string> lines;
  if (event_ == nullptr) return lines;
  const bool race = links_.controller->resultsMode() == 1;
  const auto& list = race ? event_->resultsList : event_->qualList;
  const int32_t total = static_cast<int32_t>(list.size());
  if (pageOffset_ >= total) pageOffset_ = 0;
  for (int32_t i = pageOffset_; i < total && i < pageOffset_ + kPageLines; ++i) {
    const TEventCompetitor* c = list[static_cast<size_t>(i)];
    std::string line = placeText(i + 1) + " ";
    if (race) {
      line += padCut(c->name, 15, 14) + " " + resultsListPointsText(*event_, i);
    } else {
      line += padCut(c->name, 12, 12) + " ";
      line += i == 0 ? " " + qualListTimeText(*event_, 0) : qualListGapText(*event_, i);
    }
    lines.push_back(line);
  }
  pageOffset_ = pageOffset_ + kPageLines < total ? pageOffset_ + kPageLines : 0;
  return lines;
}

void TRaceEventSteps::resultsTick() {
  if (event_ == nullptr || links_.boards == nullptr) return;
  if (links_.boards->boardType() != TScoreboardController::kTextBoard) return;
  const std::vector<std::string> page = nextResultsPage();
  if (page.empty()) return;
  // Between heats nothing else reaches the board, so the page is sent;
  // during a heat the standings keep the board and carry the page at most
  // once.
  bool heatRunning = false;
  {
    std::unique_lock<std::recursive_mutex> guard;
    if (links_.sessionLock != nullptr) guard = std::unique_lock<std::recursive_mutex>(*links_.sessionLock);
    const TSession* shown = links_.controller->displayedSession();
    heatRunning = shown != nullptr && shown->isRunning() != 0;
  }
  links_.boards->showResultsPage(page, !heatRunning);
}

}  // namespace zz
