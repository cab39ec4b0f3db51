#include "decoder/TDecoderClock.h"

#include <algorithm>
#include <limits>

namespace zz {
namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// Timestamps beyond this are garbage; they are left as they are.
constexpr uint64_t kLargestTimestamp = uint64_t{1} << 60;
// A heartbeat's whole second covers the half second before and after this.
constexpr int64_t kHalfSecondMs = 500;

}  // namespace

int64_t TDecoderClock::offsetOf(const Era& era) {
  if (era.fineCount == 0) return era.coarseMs;
  return *std::max_element(era.fineMs.begin(),
                           era.fineMs.begin() + static_cast<std::ptrdiff_t>(era.fineCount));
}

TDecoderClock::Reading TDecoderClock::heartbeat(uint32_t identity, uint32_t decoderSeconds,
                                                int64_t pcMs) {
  Reading result;
  if (!eras_.empty() && identity != identity_) {
    eras_.clear();
    pending_.reset();
    result.restarted = true;
  }
  identity_ = identity;
  // The decoder's second runs on for up to a second after it read it.
  const int64_t readingMs = static_cast<int64_t>(decoderSeconds) * 1000 + kHalfSecondMs - pcMs;
  if (eras_.empty()) {
    Era first;
    first.coarseMs = readingMs;
    first.fromPcMs = std::numeric_limits<int64_t>::min();
    first.toPcMs = kNoLimit;
    eras_.push_back(first);
    lastSteadyPcMs_ = pcMs;
    return result;
  }

  // Heartbeats are compared with heartbeats only: passings may say what
  // they like (a simulator's, a faulty decoder's), they never make a step.
  Era& current = eras_.back();
  const int64_t previousMs = offsetOf(current);
  const int64_t differenceMs = readingMs - current.coarseMs;
  if (differenceMs <= kToleranceMs && differenceMs >= -kToleranceMs) {
    current.coarseMs = readingMs;
    lastSteadyPcMs_ = pcMs;
    pending_.reset();
    return result;
  }
  if (differenceMs > kToleranceMs) {
    beginEra(readingMs, pcMs, pcMs);
  } else if (pending_ && readingMs - pending_->readingMs <= kToleranceMs &&
             pending_->readingMs - readingMs <= kToleranceMs) {
    // Network delay only lowers a reading: the higher of the two is nearer.
    const int64_t confirmedMs = std::max(readingMs, pending_->readingMs);
    if (pcMs - pending_->pcMs < kConfirmAfterMs) {
      pending_->readingMs = confirmedMs;
      return result;
    }
    beginEra(confirmedMs, pending_->pcMs, pcMs);
  } else {
    pending_ = Pending{readingMs, pcMs};
    return result;
  }
  result.stepped = true;
  result.stepMs = offsetOf(eras_.back()) - previousMs;
  return result;
}

void TDecoderClock::beginEra(int64_t readingMs, int64_t firstSeenPcMs, int64_t pcMs) {
  // The step came between the last heartbeat on the old clock and the first
  // on the new one; passings of that span may be on either.
  eras_.back().toPcMs = firstSeenPcMs;
  Era next;
  next.coarseMs = readingMs;
  next.fromPcMs = lastSteadyPcMs_;
  next.toPcMs = kNoLimit;
  eras_.push_back(next);
  if (eras_.size() > kMaxEras) eras_.erase(eras_.begin() + 1);
  lastSteadyPcMs_ = pcMs;
  pending_.reset();
}

bool TDecoderClock::onCurrentClock(uint64_t timestampMs, int64_t pcMs) const {
  if (eras_.empty() || timestampMs > kLargestTimestamp) return false;
  const int64_t leadMs = static_cast<int64_t>(timestampMs) - pcMs - eras_.back().coarseMs;
  return leadMs <= kToleranceMs && leadMs >= -kToleranceMs;
}

uint64_t TDecoderClock::toFirstClock(uint64_t timestampMs, int64_t pcMs,
                                     std::optional<FixedShift>* fixed) {
  if (eras_.empty() || timestampMs > kLargestTimestamp) return timestampMs;
  const int64_t timestamp = static_cast<int64_t>(timestampMs);
  size_t chosen = eras_.size() - 1;
  for (size_t i = eras_.size(); i-- > 0;) {
    const Era& era = eras_[i];
    // The PC's moment of the passing if it was stamped by this era's clock.
    const int64_t onPcMs = timestamp - offsetOf(era);
    if (onPcMs > pcMs + kToleranceMs) continue;  // it would have arrived before it happened
    if (era.fromPcMs != std::numeric_limits<int64_t>::min() &&
        onPcMs < era.fromPcMs - kToleranceMs)
      continue;
    if (era.toPcMs != kNoLimit && onPcMs > era.toPcMs + kToleranceMs) continue;
    chosen = i;
    break;
  }
  // Only a passing that arrived live, as the era's heartbeats put it,
  // refines the era: the refinement stays near what the heartbeats say.
  Era& era = eras_[chosen];
  const int64_t leadMs = timestamp - pcMs;
  if (leadMs <= era.coarseMs + kToleranceMs && leadMs >= era.coarseMs - kToleranceMs) {
    era.fineMs[era.fineNext] = leadMs;
    era.fineNext = (era.fineNext + 1) % kFineSamples;
    era.fineCount = std::min(era.fineCount + 1, kFineSamples);
  }
  if (chosen == 0) return timestampMs;
  if (!era.shiftMs) {
    // Later refinements move the era's offset by a network delay or so;
    // a fixed shift keeps the era's laps as they were timed, and the one
    // number the log records replays them.
    Era& before = eras_[chosen - 1];
    if (chosen > 1 && !before.shiftMs) before.shiftMs = offsetOf(before) - offsetOf(eras_.front());
    era.shiftMs = offsetOf(era) - offsetOf(eras_.front());
    if (fixed != nullptr) {
      *fixed = FixedShift{chosen > 1 ? *before.shiftMs : 0, *era.shiftMs, offsetOf(era)};
    }
  }
  return static_cast<uint64_t>(timestamp - *era.shiftMs);
}

int64_t TDecoderClock::shiftMs() const {
  if (eras_.size() < 2) return 0;
  const Era& current = eras_.back();
  return current.shiftMs ? *current.shiftMs : offsetOf(current) - offsetOf(eras_.front());
}

}  // namespace zz
