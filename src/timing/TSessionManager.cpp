/*
 * Keeps at most one current session, routes each passing to it, and starts, finishes and closes
 * heats. displayedOwner_ owns the started heat and collectingOwner_ owns the null session that
 * gathers passings between heats. current_ and displayed_ are plain pointers into those two. Every
 * public call takes the shared recursive lock, which the sessions take too, so their own locking
 * nests inside the manager's. When a running-heat record is set, it is told of each start, finish
 * and close.
 */
#include "timing/TSessionManager.h"

#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "timing/IHitQueue.h"
#include "timing/ISessionDatabase.h"
#include "timing/TParticipant.h"
#include "timing/TRunningHeatFile.h"
#include "timing/TSession.h"

namespace zz {

namespace {

// wParam of the standings message.
constexpr uintptr_t kStandingsRefresh = 1;   // the tables changed
constexpr uintptr_t kFinalPassingTaken = 0;  // a passing after the finish was recorded

}  // namespace

TSessionManager::TSessionManager(TMessageTarget* window, ISessionDatabase* database,
                                 IKartLookup* karts, int32_t minLapMs,
                                 std::recursive_mutex* lock, IHitQueue* controlServer)
    : window_(window),
      database_(database),
      karts_(karts),
      lock_(lock),
      controlServer_(controlServer),
      clock_(systemUnixSeconds),
      minLapMs_(minLapMs) {}

// The record is closed only for the displayed heat. The raw pointers are cleared before the owners
// free the sessions.
TSessionManager::~TSessionManager() {
  auto held = guard();
  if (current_ != nullptr) current_->finish();
  if (current_ != nullptr && current_ == displayed_) closeRecord();
  current_ = nullptr;
  displayed_ = nullptr;
  collectingOwner_.reset();
  displayedOwner_.reset();
}

std::unique_lock<std::recursive_mutex> TSessionManager::guard() const {
  // With no lock, an empty unique_lock is returned, so guarding costs nothing and locks nothing.
  if (lock_ == nullptr) return std::unique_lock<std::recursive_mutex>();
  return std::unique_lock<std::recursive_mutex>(*lock_);
}

void TSessionManager::setClock(TUnixClock clock) {
  auto held = guard();
  // A null clock falls back to system seconds.
  clock_ = clock ? std::move(clock) : TUnixClock(systemUnixSeconds);
}

TUnixClock TSessionManager::clock() const {
  auto held = guard();
  return clock_;
}

std::unique_ptr<TSession> TSessionManager::createSession(
    int32_t nullSession, IRaceFeed* raceFeed, const std::vector<std::string>& pilots,
    int32_t lapLimit, int32_t timeLimitSeconds, int32_t sessionNumber) {
  // Each session gets the manager's current decimals and minimum lap and a copy of the clock. A
  // later setClock does not reach a session already built.
  return std::make_unique<TSession>(database_, karts_, minLapMs_, nullSession, raceFeed,
                                    decimals_, pilots, lapLimit, timeLimitSeconds,
                                    sessionNumber, lock_, controlServer_, clock_);
}

TSession* TSessionManager::startSession(int32_t minLapMs, IRaceFeed* raceFeed,
                                        const std::vector<std::string>& pilots,
                                        int32_t lapLimit, int32_t timeLimitSeconds,
                                        int32_t sessionNumber, int64_t startedAt) {
  auto held = guard();
  minLapMs_ = minLapMs;
  // Whatever is still current (a collecting null session too) is stored
  // before it goes; finish() does nothing for a session already stored.
  if (current_ != nullptr) current_->finish();
  // Both owners are reset, so the previous heat, displayed or collecting, is freed here.
  current_ = nullptr;
  displayed_ = nullptr;
  collectingOwner_.reset();
  displayedOwner_.reset();
  if (controlServer_ != nullptr) controlServer_->clearHits();
  displayedOwner_ = createSession(0, raceFeed, pilots, lapLimit, timeLimitSeconds, sessionNumber);
  current_ = displayedOwner_.get();
  displayed_ = current_;
  // A startedAt of 0 or less leaves the start at the moment of creation.
  if (startedAt > 0) current_->startAt(startedAt);
  // The heat has its id from the start, so a record of it can name its rows.
  if (database_ != nullptr) current_->setSessionId(database_->reserveSessionId());
  if (runningHeat_ != nullptr) runningHeat_->heatStarted(*current_);
  if (window_ != nullptr) window_->post(kMsgStandingsChanged, kStandingsRefresh, 0);
  return displayed_;
}

int TSessionManager::processHit(int32_t transponderId, uint64_t timestampMs,
                                int32_t loopNumber) {
  auto held = guard();
  if (current_ == nullptr) {
    // Passings between heats are collected, never shown.
    collectingOwner_ = createSession(1, nullptr, {}, kNoLapLimit, kNoTimeLimit, 0);
    current_ = collectingOwner_.get();
  }
  TSession* const session = current_;
  // A finished heat with a nonzero time limit gets only final passings. The result is then always
  // 0, and with noLastPass set the passing is not even offered and stays marked kAfterFinish. A
  // heat with time limit 0 passes every hit straight through.
  if (session->isRunning() == 0 && session->timeLimit() != 0) {
    lastOutcome_ = THitOutcome::kAfterFinish;
    if (noLastPass_ == 0) {
      const int taken = session->processHit(transponderId, timestampMs, loopNumber);
      lastOutcome_ = session->lastOutcome();
      if (taken == 0 && window_ != nullptr) window_->post(kMsgStandingsChanged, kFinalPassingTaken, 0);
    }
    return 0;
  }
  const int taken = session->processHit(transponderId, timestampMs, loopNumber);
  lastOutcome_ = session->lastOutcome();
  return taken;
}

void TSessionManager::finishCurrent() {
  // limitFinalPassings must come before finish, so that each participant still racing gets one
  // more passing.
  current_->limitFinalPassings();
  current_->finish();
  if (runningHeat_ != nullptr && current_ == displayed_) runningHeat_->heatFinished(*current_);
  // A session without a lap is not stored; this drops whatever may be.
  if (current_->maxLaps() == 0 && database_ != nullptr) {
    // The id was reserved at start, so a heat without a lap still has one to delete.
    database_->deleteSession(current_->sessionId());
  }
}

void TSessionManager::closeRecord() {
  if (runningHeat_ == nullptr) return;
  // Its laps may still wait in the database's queue: a crash before they
  // are stored must find the heat to rebuild.
  const bool unstoredWrites = database_ != nullptr && current_->maxLaps() > 0;
  const std::string kept = runningHeat_->heatClosed(*current_, unstoredWrites);
  // A non-empty name means the record file is kept until the database has stored its queue, and is
  // then removed.
  if (!kept.empty()) database_->whenStored([kept] { TRunningHeatFile::removeRecord(kept); });
}

void TSessionManager::dropCurrent() {
  if (current_ == displayed_) closeRecord();
  // A displayed heat stays owned by displayedOwner_ and remains displayed after it stops being
  // current.
  if (current_ == collectingOwner_.get()) collectingOwner_.reset();
  current_ = nullptr;
}

void TSessionManager::finishSession() {
  auto held = guard();
  if (current_ == nullptr) return;
  finishCurrent();
  // Without noLastPass the finished heat stays current, so final passings still reach it until
  // checkClose or closeSession.
  if (noLastPass_ != 0) dropCurrent();
}

void TSessionManager::closeSession() {
  auto held = guard();
  if (current_ == nullptr) return;
  finishCurrent();
  dropCurrent();
}

int TSessionManager::checkClose(int32_t timeoutSeconds) {
  auto held = guard();
  // Returns 1 when it closed the heat.
  if (current_ == nullptr || current_->isRunning() != 0) return 0;
  bool allFinished = true;
  for (int32_t i = 0; i < current_->participantCount(); ++i) {
    if (current_->participantAt(i, 0)->finished() == 0) {
      allFinished = false;
      break;
    }
  }
  const bool timedOut =
      timeoutSeconds > 0 && clock_() - current_->finishTime() > timeoutSeconds;
  if (!allFinished && !timedOut) return 0;
  closeSession();
  return 1;
}

void TSessionManager::applyStartDelay(int32_t ms) {
  auto held = guard();
  if (current_ != nullptr) current_->applyStartDelay(ms);
}

void TSessionManager::setDecimals(int32_t decimals) {
  auto held = guard();
  decimals_ = decimals;
  if (current_ != nullptr) current_->setDecimals(decimals);
}

void TSessionManager::setNoLastPass(int32_t noLastPass) {
  auto held = guard();
  noLastPass_ = noLastPass;
}

TSession* TSessionManager::displayedSession() const {
  auto held = guard();
  return displayed_;
}

TSession* TSessionManager::currentSession() const {
  auto held = guard();
  return current_;
}

}  // namespace zz
