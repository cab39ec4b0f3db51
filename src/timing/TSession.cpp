#include "timing/TSession.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "common/DebugOutput.h"
#include "common/KartTypes.h"
#include "timing/IHitQueue.h"
#include "timing/IKartLookup.h"
#include "timing/IRaceFeed.h"
#include "timing/ISessionDatabase.h"
#include "timing/TParticipant.h"

namespace zz {

namespace {

// addParticipant(): find the kart by the transponder.
constexpr int32_t kLookUpKart = -2;
// Every lap the session model stores is valid; the best-times log marks
// laps later.
constexpr int32_t kLapValid = 1;

// Best-lap order: laps before no laps, then the faster best lap, then the
// smaller kart number, then the smaller transponder id.
bool bestBefore(const TParticipant* a, const TParticipant* b) {
  const int32_t bestA = a->bestLap();
  const int32_t bestB = b->bestLap();
  if (bestA == 0 || bestB == 0) return bestA != 0 && bestB == 0;
  if (bestA != bestB) return bestA < bestB;
  if (a->kartNumber() != b->kartNumber()) return a->kartNumber() < b->kartNumber();
  return a->transponderId() < b->transponderId();
}

// Race order: more laps first; with equal laps the one that completed its
// lap earlier.
bool raceBefore(const TParticipant* a, const TParticipant* b) {
  if (a->lapCount() != b->lapCount()) return a->lapCount() > b->lapCount();
  return a->elapsedMs() < b->elapsedMs();
}

// a - b of two figures in ms, held within the int32 range: garbage
// timestamps make figures whose plain difference overflows.
int32_t differenceMs(int64_t a, int64_t b) {
  const int64_t difference = a - b;
  return static_cast<int32_t>(std::clamp<int64_t>(difference, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Only one participant changes per passing, so the orders are nearly sorted
// and an insertion sort costs about one pass.
template <typename Before>
void insertionSort(std::vector<TParticipant*>& order, Before before) {
  for (size_t i = 1; i < order.size(); ++i) {
    TParticipant* const moving = order[i];
    size_t j = i;
    while (j > 0 && before(moving, order[j - 1])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = moving;
  }
}

// The first and second blank-separated words of a pilot name.
void splitName(const std::string& name, std::string& first, std::string& second) {
  first.clear();
  second.clear();
  size_t pos = 0;
  std::string* const words[] = {&first, &second};
  for (std::string* word : words) {
    while (pos < name.size() && (name[pos] == ' ' || name[pos] == '\t')) ++pos;
    const size_t begin = pos;
    while (pos < name.size() && name[pos] != ' ' && name[pos] != '\t') ++pos;
    *word = name.substr(begin, pos - begin);
  }
}

// One integer of a pilot text at `pos`: blanks, an optional sign, digits.
bool parseInt32(const std::string& text, size_t& pos, size_t end, int32_t& out) {
  while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  size_t digits = 0;
  while (pos < end && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

TSession::TSession(ISessionDatabase* database, IKartLookup* karts, int32_t minLapMs,
                   int32_t nullSession, IRaceFeed* raceFeed, int32_t decimals,
                   const std::vector<std::string>& pilots, int32_t lapLimit,
                   int32_t timeLimitSeconds, int32_t sessionNumber,
                   std::recursive_mutex* lock, IHitQueue* controlServer, TUnixClock clock)
    : raceFeed_(raceFeed),
      database_(database),
      karts_(karts),
      controlServer_(controlServer),
      lock_(lock),
      clock_(clock ? std::move(clock) : TUnixClock(systemUnixSeconds)),
      nullSession_(nullSession),
      minLapMs_(minLapMs),
      lapLimit_(lapLimit),
      timeLimit_(timeLimitSeconds),
      decimals_(decimals),
      sessionNumber_(sessionNumber) {
  startTime_ = clock_();
  lastTick_ = startTime_;
  for (const std::string& text : pilots) {
    TPilotName pilot;
    if (parsePilotText(text, pilot)) pilots_.push_back(std::move(pilot));
  }
}

TSession::~TSession() = default;

std::unique_lock<std::recursive_mutex> TSession::guard() const {
  if (lock_ == nullptr) return std::unique_lock<std::recursive_mutex>();
  return std::unique_lock<std::recursive_mutex>(*lock_);
}

void TSession::lock() const {
  if (lock_ != nullptr) lock_->lock();
}

void TSession::unlock() const {
  if (lock_ != nullptr) lock_->unlock();
}

bool TSession::parsePilotText(const std::string& text, TPilotName& out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  int32_t numbers[3] = {0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (!parseInt32(text, pos, colon, numbers[i])) return false;
    if (i < 2) {
      if (pos >= colon || text[pos] != ';') return false;
      ++pos;
    }
  }
  if (pos != colon) return false;
  out.competitorId = numbers[0];
  out.kartId = numbers[1];
  out.clientId = numbers[2];
  out.pilotName = text.substr(colon + 1);
  return true;
}

int32_t TSession::passingsAllowed() const {
  // The first crossing plus lapLimit laps; an unlimited limit must not wrap.
  if (lapLimit_ >= std::numeric_limits<int32_t>::max()) return lapLimit_;
  return lapLimit_ + 1;
}

int TSession::processHit(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber) {
  auto held = guard();
  lastOutcome_ = THitOutcome::kNotTimed;
  if (transponderId == kStartSignalTransponder) {
    startTime_ = static_cast<int64_t>(timestampMs / 1000);
    return -1;
  }
  if (transponderId == kRemoteControlTransponder) return -1;
  if (running_ != 0) return hitWhileRunning(transponderId, timestampMs, loopNumber);
  return hitWhileFinishing(transponderId, timestampMs, loopNumber);
}

bool TSession::timedInThisHeat(const TParticipant* p, int32_t transponderId,
                               uint64_t timestampMs) const {
  // A null session is created by the passing it gets first, which is older
  // than that moment: it has no start to hold passings against.
  const uint64_t startMs = startTime_ > 0 ? static_cast<uint64_t>(startTime_) * 1000u : 0;
  if (nullSession_ == 0 && timestampMs < startMs) {
    lastOutcome_ = THitOutcome::kBeforeStart;
    debugOutput("passing of transponder " + std::to_string(transponderId) + " at " +
                std::to_string(timestampMs) + " is older than the heat's start: not timed");
    return false;
  }
  if (p == nullptr || p->hitCount() == 0) return true;
  const uint64_t newest = p->hitTimestamp(p->hitCount() - 1);
  if (timestampMs >= newest || newest - timestampMs <= kResendWindowMs) return true;
  lastOutcome_ = THitOutcome::kTooOld;
  debugOutput("passing of transponder " + std::to_string(transponderId) + " at " +
              std::to_string(timestampMs) + " is " + std::to_string(newest - timestampMs) +
              " ms older than its newest: not timed");
  return false;
}

TParticipant* TSession::findParticipant(int32_t transponderId) const {
  for (TParticipant* p : bestOrder_) {
    if (p->transponderId() == transponderId) return p;
  }
  return nullptr;
}

TParticipant* TSession::addParticipant(int32_t transponderId, int32_t kartId) {
  const uint64_t startMs = startTime_ > 0 ? static_cast<uint64_t>(startTime_) * 1000u : 0;
  auto participant = std::make_unique<TParticipant>(transponderId, startMs, minLapMs_,
                                                    passingsAllowed(), nullSession_,
                                                    controlServer_);
  if (karts_ != nullptr) {
    const int32_t id = kartId == kLookUpKart ? karts_->findKartByTransponder(transponderId) : kartId;
    const TKart kart = karts_->getKartById(id);
    // No kart record (none carries the transponder, or its kart was
    // deleted): the placeholder's name would be the same for every such
    // transponder, so the participant is named by its transponder.
    if (kart.id == -1) {
      participant->setKart(id, 0, std::string());
    } else {
      participant->setKart(id, kart.kartNum, kart.name);
    }
  } else if (kartId != kLookUpKart) {
    participant->setKart(kartId, 0, std::string());
  }
  TParticipant* const p = participant.get();
  participants_.push_back(std::move(participant));
  bestOrder_.push_back(p);
  raceOrder_.push_back(p);
  return p;
}

int32_t TSession::hitWhileRunning(int32_t transponderId, uint64_t timestampMs,
                                  int32_t loopNumber) {
  TParticipant* p = findParticipant(transponderId);
  if (!timedInThisHeat(p, transponderId, timestampMs)) return -1;
  if (p == nullptr) {
    // A participant that could not take even its first passing would be a
    // row without passings.
    if (passingsAllowed() <= 0) {
      lastOutcome_ = THitOutcome::kAfterFinish;
      return -1;
    }
    p = addParticipant(transponderId, kLookUpKart);
    // A transponder in no kart record has no kart to match a pilot by.
    if (p->kartId() != -1) {
      for (const TPilotName& pilot : pilots_) {
        if (pilot.kartId != p->kartId()) continue;
        p->setPilotName(pilot.pilotName);
        p->setCompetitorId(pilot.competitorId);
        p->setClientId(pilot.clientId);
      }
    }
    if (raceFeed_ != nullptr) {
      std::string firstName;
      std::string lastName;
      splitName(p->pilotName(), firstName, lastName);
      const uint64_t sinceStart = timestampMs - p->sessionStartMs();
      // The registration is the transponder code: the kart record carries the
      // same one, and karts without a record still get a distinct one.
      raceFeed_->registerCompetitor(std::to_string(transponderId),
                                    std::to_string(p->kartNumber()), transponderId,
                                    firstName, lastName, std::string(),
                                    static_cast<uint32_t>(sinceStart));
      raceFeed_->reportPassing(transponderId, 0, static_cast<int64_t>(sinceStart), 0);
    }
  }
  if (p->addHit(timestampMs, loopNumber) != 0) {
    lastOutcome_ = p->lastRejection();
    return -1;
  }
  lastOutcome_ = nullSession_ != 0 ? THitOutcome::kBetweenHeats : THitOutcome::kTimed;
  updateStandings(*p);
  reportPassing(*p);
  storeNewLaps(*p);
  return 0;
}

int32_t TSession::hitWhileFinishing(int32_t transponderId, uint64_t timestampMs,
                                    int32_t loopNumber) {
  TParticipant* p = nullptr;
  for (TParticipant* candidate : bestOrder_) {
    if (candidate->transponderId() == transponderId && candidate->finished() == 0) {
      p = candidate;
      break;
    }
  }
  if (p == nullptr) {
    lastOutcome_ = THitOutcome::kAfterFinish;
    return -1;
  }
  // Its race is over with this crossing, whether or not it makes a lap: a
  // crossing stamped by a clock that stepped back is still a crossing.
  p->setFinished(1);
  if (!timedInThisHeat(p, transponderId, timestampMs)) return 0;
  if (p->addHit(timestampMs, loopNumber) != 0) {
    lastOutcome_ = p->lastRejection();
    return 0;
  }
  lastOutcome_ = THitOutcome::kTimed;
  updateStandings(*p);
  reportPassing(*p);
  storeNewLaps(*p);
  return 0;
}

void TSession::storeNewLaps(const TParticipant& p) {
  if (database_ == nullptr || p.lapCount() == 0) return;
  if (sessionId_ == -1) sessionId_ = database_->reserveSessionId();
  if (sessionId_ == -1) return;
  StoredLaps& stored = storedLaps_[&p];
  // Usually only the newest lap is new; a late passing slipped in between
  // changes the laps from there on. Timestamps rise strictly, so the walk
  // back stops at the first lap the database already has.
  int32_t first = p.lapCount();
  while (first > 1) {
    const size_t index = static_cast<size_t>(first - 2);
    const std::pair<int32_t, uint64_t> lap{p.lapTime(first - 2), p.hitTimestamp(first - 1)};
    if (index < stored.laps.size() && stored.laps[index] == lap) break;
    --first;
  }
  for (int32_t n = first; n <= p.lapCount(); ++n) {
    const size_t index = static_cast<size_t>(n - 1);
    const std::pair<int32_t, uint64_t> lap{p.lapTime(n - 1), p.hitTimestamp(n)};
    if (index < stored.laps.size() && stored.laps[index] == lap) continue;
    TLapRow row;
    row.sessionId = sessionId_;
    row.lapNumber = n;
    row.lapTimeMs = lap.first;
    row.kartId = p.kartId();
    row.transponderId = p.transponderId();
    row.pilotName = p.pilotName();
    row.hitTimestampMs = lap.second;
    row.clientId = p.clientId();
    row.valid = kLapValid;
    row.nullSession = nullSession_;
    row.replaces = index < stored.laps.size();
    database_->storeLap(row);
    if (index < stored.laps.size()) {
      stored.laps[index] = lap;
    } else {
      stored.laps.push_back(lap);
    }
  }
  if (p.clientId() != -1 && p.bestLap() != stored.clientBestLapMs) {
    stored.clientBestLapMs = p.bestLap();
    database_->updateClientBestLap(p.clientId(), p.bestLap());
  }
  storeRow();
}

void TSession::storeRow() {
  TSessionRow row;
  row.sessionId = sessionId_;
  row.startSeconds = startTime_;
  row.nullSession = nullSession_;
  row.durationSeconds = elapsedSeconds();
  row.karts = participantCount();
  row.bestLapMs = bestLap();
  row.totalLaps = totalLaps();
  row.sessionNumber = sessionNumber_;
  row.lapTimeSumMs = totalLapTime();
  database_->storeSessionRow(row);
  rowStored_ = true;
}

void TSession::reportPassing(const TParticipant& p) {
  if (p.lapCount() > 0 && database_ != nullptr && raceFeed_ != nullptr) {
    raceFeed_->reportPassing(p.transponderId(), p.lastLap(), p.elapsedMs(), p.lapCount());
  }
}

void TSession::updateStandings(const TParticipant& p) {
  maxLaps_ = std::max(maxLaps_, p.lapCount());
  insertionSort(bestOrder_, bestBefore);
  insertionSort(raceOrder_, raceBefore);
  if (raceOrder_.empty()) return;

  const int32_t leaderLaps = raceOrder_.front()->lapCount();
  const int32_t leaderElapsed = raceOrder_.front()->elapsedMs();
  const int32_t sessionBest = bestOrder_.front()->bestLap();
  for (TParticipant* q : raceOrder_) {
    q->setLapsBehind(leaderLaps - q->lapCount());
    const int32_t gap = differenceMs(q->elapsedMs(), leaderElapsed);
    // A negative gap (someone behind on laps but later on the clock) keeps
    // the previous value.
    if (gap >= 0) q->setGapToLeaderMs(gap);
    q->setGapToBestMs(differenceMs(q->bestLap(), sessionBest));
  }
}

void TSession::finish() {
  auto held = guard();
  if (running_ == 0) return;
  running_ = 0;
  finishTime_ = clock_();
  // A session without a lap has no row to complete.
  if (database_ != nullptr && rowStored_) storeRow();
}

void TSession::advanceClock() {
  const int64_t now = clock_();
  // A clock set back must not take running time away.
  if (paused_ == 0 && now > lastTick_) runningSeconds_ += static_cast<int32_t>(now - lastTick_);
  lastTick_ = now;
}

int32_t TSession::elapsedSeconds() {
  auto held = guard();
  if (running_ != 0) {
    advanceClock();
    return std::max(0, runningSeconds_ - startDelaySeconds_);
  }
  if (finishTime_ == 0) return 0;
  return static_cast<int32_t>(std::max<int64_t>(0, finishTime_ - startTime_));
}

void TSession::applyStartDelay(int32_t ms) {
  auto held = guard();
  const int32_t seconds = ms / 1000;
  // Only the first delay counts; a delay below a second is no delay.
  if (startDelaySeconds_ != 0 || seconds <= 0) return;
  startDelaySeconds_ = seconds;
  startTime_ += seconds;
}

void TSession::startAt(int64_t unixSeconds) {
  auto held = guard();
  if (unixSeconds <= 0 || unixSeconds >= startTime_ || !participants_.empty()) return;
  runningSeconds_ += static_cast<int32_t>(startTime_ - unixSeconds);
  startTime_ = unixSeconds;
}

void TSession::pause() {
  auto held = guard();
  // Count the running time up to now, so the pause starts exactly here.
  if (running_ != 0) advanceClock();
  paused_ = 1;
}

void TSession::resume() {
  auto held = guard();
  // With the pause still on this only moves lastTick: the pause is not counted.
  if (running_ != 0) advanceClock();
  paused_ = 0;
}

void TSession::limitFinalPassings() {
  for (TParticipant* p : bestOrder_) {
    if (p->passingsLeft() > 1) p->setPassingsLeft(1);
  }
}

int32_t TSession::participantCount() const {
  return static_cast<int32_t>(bestOrder_.size());
}

TParticipant* TSession::participantAt(int32_t index, int32_t order) const {
  const std::vector<TParticipant*>& list = order == 0 ? bestOrder_ : raceOrder_;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<size_t>(index)];
}

int32_t TSession::lapsToGo(int32_t order) const {
  if (bestOrder_.empty()) return lapLimit_;
  if (order == 1) return raceOrder_.front()->passingsLeft();
  int32_t most = bestOrder_.front()->passingsLeft();
  for (const TParticipant* p : bestOrder_) most = std::max(most, p->passingsLeft());
  return most;
}

int32_t TSession::bestLap() const {
  auto held = guard();
  return bestOrder_.empty() ? 0 : bestOrder_.front()->bestLap();
}

int32_t TSession::totalLaps() const {
  auto held = guard();
  int32_t laps = 0;
  for (const TParticipant* p : bestOrder_) laps += p->lapCount();
  return laps;
}

int64_t TSession::totalLapTime() const {
  auto held = guard();
  int64_t sum = 0;
  for (const TParticipant* p : bestOrder_) sum += p->lapSum(0);
  return sum;
}

TParticipant* TSession::assignPilot(int32_t kartId, int32_t competitorId,
                                    const std::string& pilotName) {
  auto held = guard();
  for (TParticipant* p : bestOrder_) {
    if (p->kartId() != kartId) continue;
    p->setCompetitorId(competitorId);
    p->setPilotName(pilotName);
    return p;
  }
  return nullptr;
}

int32_t TSession::positionOf(int32_t competitorId, int32_t order) const {
  auto held = guard();
  const std::vector<TParticipant*>& list = order == 0 ? bestOrder_ : raceOrder_;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->competitorId() == competitorId) return static_cast<int32_t>(i + 1);
  }
  return -1;
}

void TSession::setPilotName(int32_t index, const std::string& name) {
  TParticipant* const p = participantAt(index, 0);
  if (p == nullptr) return;
  p->setPilotName(name);
  // Laps still to come carry the new name themselves.
  if (database_ != nullptr && sessionId_ != -1) {
    database_->setSessionPilotName(sessionId_, p->kartId(), p->transponderId(), name);
  }
}

int TSession::loadFromDatabase(int32_t sessionId) {
  if (database_ == nullptr) return -1;
  auto held = guard();
  sessionId_ = database_->loadSessionLaps(sessionId);
  if (sessionId_ == -1) return -1;
  startTime_ = database_->getSessionStart(sessionId_);
  finishTime_ = database_->getSessionEnd(sessionId_);

  TStoredLap lap;
  for (int32_t row = 0; database_->getSessionLap(row, sessionId_, lap) == 0; ++row) {
    const uint64_t lapMs = lap.lapTimeMs > 0 ? static_cast<uint64_t>(lap.lapTimeMs) : 0;
    TParticipant* p = findParticipant(lap.transponderId);
    if (p != nullptr) {
      // Old records have no timestamps: the lap ends one lap after the last.
      const uint64_t ts = lap.hitTimestampMs != 0 ? lap.hitTimestampMs : p->lastHitMs() + lapMs;
      if (p->addHit(ts, 0) == 0) updateStandings(*p);
      continue;
    }
    if (lap.hitTimestampMs == 0) startTime_ = 0;
    if (passingsAllowed() <= 0) continue;
    // The stored kart is the one that carried the transponder then; renaming
    // the pilot of these laps later looks them up by it.
    p = addParticipant(lap.transponderId, lap.kartId);
    p->setPilotName(lap.pilotName);
    const uint64_t ts = lap.hitTimestampMs != 0 ? lap.hitTimestampMs : lapMs;
    if (lap.lapNumber == 1) p->addHit(ts >= lapMs ? ts - lapMs : 0, 0);
    if (lap.lapTimeMs > 0) p->addHit(ts, 0);
    updateStandings(*p);
  }
  return 0;
}

}  // namespace zz
