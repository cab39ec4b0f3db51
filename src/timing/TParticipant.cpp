#include "timing/TParticipant.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "timing/IHitQueue.h"

namespace zz {

namespace {

// A fresh passing stays highlighted for this many 250 ms window ticks.
constexpr int32_t kHighlightTicks = 6;

// The largest time a lap or elapsed figure can hold (24.8 days).
constexpr uint64_t kLongestLapMs = std::numeric_limits<int32_t>::max();

// Gaps are shown in hundredths, rounded half up.
std::string hundredthsText(int32_t ms) {
  const int64_t hundredths = (static_cast<int64_t>(ms) + 5) / 10;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld.%02lld",
                static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

}  // namespace

TParticipant::TParticipant(int32_t transponderId, uint64_t sessionStartMs,
                           int32_t minLapMs, int32_t passingsLeft,
                           int32_t nullSession, IHitQueue* controlServer)
    : transponderId_(transponderId),
      sessionStartMs_(sessionStartMs),
      minLapMs_(minLapMs),
      controlServer_(controlServer),
      nullSession_(nullSession),
      passingsLeft_(passingsLeft) {
  setKart(-1, 0, std::string());
}

void TParticipant::setKart(int32_t kartId, int32_t kartNumber,
                           const std::string& kartName) {
  kartId_ = kartId;
  kartNumber_ = kartNumber;
  kartName_ = kartName;
  displayName_ = kartName;
  if (kartNumber > 0) displayName_ += " №" + std::to_string(kartNumber);
  if (displayName_.empty()) displayName_ = transponderText(transponderId_);
}

std::string TParticipant::transponderText(int32_t transponderId) {
  char text[32];
  std::snprintf(text, sizeof text, "TR%05u", static_cast<unsigned>(transponderId));
  return text;
}

int TParticipant::addHit(uint64_t timestampMs, int32_t loopNumber) {
  if (passingsLeft_ <= 0) {
    lastRejection_ = THitOutcome::kAfterFinish;
    return -1;
  }
  if (!hits_.empty() && loopNumber != loopNumber_) {
    lastRejection_ = THitOutcome::kOtherLoop;
    return -1;
  }

  // hits_ is ascending, so walking back from the newest checks every later
  // passing and then the nearest earlier one, which is where the walk ends.
  const uint64_t minLap = minLapMs_ > 0 ? static_cast<uint64_t>(minLapMs_) : 0;
  size_t insertAt = hits_.size();
  while (insertAt > 0) {
    const uint64_t stored = hits_[insertAt - 1].timestampMs;
    const uint64_t distance = stored > timestampMs ? stored - timestampMs : timestampMs - stored;
    if (distance < minLap) {
      lastRejection_ = distance == 0 ? THitOutcome::kDuplicate : THitOutcome::kUnderMinimumLap;
      return -1;
    }
    if (stored < timestampMs) break;
    --insertAt;
  }

  if (hits_.empty()) loopNumber_ = loopNumber;
  highlightTicks_ = kHighlightTicks;
  // Equal timestamps (possible only with no minimum lap) go after the stored
  // one, as a stable sort of the appended passing would put them.
  while (insertAt < hits_.size() && hits_[insertAt].timestampMs <= timestampMs) ++insertAt;
  hits_.insert(hits_.begin() + static_cast<std::ptrdiff_t>(insertAt), THitListItem{timestampMs});
  --passingsLeft_;
  recomputeLaps();
  lastHitMs_ = timestampMs;

  if (controlServer_ != nullptr && nullSession_ == 0) {
    THitDataItem item;
    item.kartNumber = kartNumber_;
    item.sinceStartMs = static_cast<uint32_t>(timestampMs - sessionStartMs_);
    item.lapCount = lapCount_;
    controlServer_->queueHit(item);
  }
  return 0;
}

void TParticipant::recomputeLaps() {
  const size_t passings = hits_.size();
  lapCount_ = static_cast<int32_t>(passings) - 1;
  laps_.resize(passings > 0 ? passings - 1 : 0);
  bestLap_ = 0;
  lastLap_ = 0;
  for (size_t i = 0; i + 1 < passings; ++i) {
    // hits_ is ascending, so the difference is never negative. Wrapped to 32
    // bits, a lap of garbage timestamps could turn negative and lead the
    // standings; held at the largest lap instead, it trails them.
    const uint64_t span = hits_[i + 1].timestampMs - hits_[i].timestampMs;
    const int32_t lap = static_cast<int32_t>(std::min<uint64_t>(span, kLongestLapMs));
    laps_[i] = lap;
    if (bestLap_ == 0 || lap < bestLap_) bestLap_ = lap;
    lastLap_ = lap;
  }
}

int32_t TParticipant::lapTime(int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= laps_.size()) return 0;
  return laps_[static_cast<size_t>(i)];
}

uint64_t TParticipant::hitTimestamp(int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= hits_.size()) return 0;
  return hits_[static_cast<size_t>(i)].timestampMs;
}

int32_t TParticipant::elapsedMs() const {
  if (hits_.empty() || lastHitMs_ <= sessionStartMs_) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(lastHitMs_ - sessionStartMs_, kLongestLapMs));
}

int32_t TParticipant::averageLap() const {
  if (laps_.empty()) return 0;
  return static_cast<int32_t>(lapSum(0) / static_cast<int64_t>(laps_.size()));
}

int64_t TParticipant::lapSum(int32_t n) const {
  if (n < 0) return 0;
  if (n == 0) {
    int64_t sum = 0;
    for (const int32_t lap : laps_) sum += lap;
    return sum;
  }
  const size_t wanted = static_cast<size_t>(n);
  if (laps_.size() < wanted) return 0;
  std::vector<int32_t> fastest(laps_);
  std::partial_sort(fastest.begin(), fastest.begin() + static_cast<std::ptrdiff_t>(wanted),
                    fastest.end());
  int64_t sum = 0;
  for (size_t i = 0; i < wanted; ++i) sum += fastest[i];
  return sum;
}

int32_t TParticipant::raceGapValue() const {
  return lapsBehind_ > 0 ? -lapsBehind_ : gapToLeaderMs_;
}

std::string TParticipant::raceGapText() const {
  // A lapped kart's time gap dates from when it last had the leader's lap
  // count (a negative gap is not written): stale, so the laps stand alone.
  if (lapsBehind_ > 0) {
    char laps[48];
    std::snprintf(laps, sizeof laps, "+%d кр", lapsBehind_);
    return laps;
  }
  if (gapToLeaderMs_ > 0) return hundredthsText(gapToLeaderMs_);
  return std::string();
}

std::string TParticipant::bestGapText(int32_t decimals) const {
  if (gapToBestMs_ < 1) return std::string();
  if (decimals == 3) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d.%03d", gapToBestMs_ / 1000, gapToBestMs_ % 1000);
    return text;
  }
  return hundredthsText(gapToBestMs_);
}

}  // namespace zz
