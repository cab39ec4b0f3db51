#include "control/TLoopScheduler.h"

#include <algorithm>
#include <utility>

namespace zz {

TLoopScheduler::TLoopScheduler(Clock clock) : clock_(std::move(clock)) {}

void TLoopScheduler::arm(TControlTimer timer) {
  deadlines_[static_cast<size_t>(timer)] = clock_() + controlTimerSpec(timer).intervalMs;
}

void TLoopScheduler::stop(TControlTimer timer) {
  deadlines_[static_cast<size_t>(timer)].reset();
}

bool TLoopScheduler::armed(TControlTimer timer) const {
  return deadlines_[static_cast<size_t>(timer)].has_value();
}

void TLoopScheduler::runDue(const Fire& fire) {
  const int64_t now = clock_();
  // Collected first: a fired timer may arm or stop others.
  std::array<std::pair<int64_t, size_t>, kControlTimerCount> due{};
  size_t count = 0;
  for (size_t i = 0; i < kControlTimerCount; ++i) {
    if (deadlines_[i] && *deadlines_[i] <= now) due[count++] = {*deadlines_[i], i};
  }
  // Oldest deadline first; a handful of entries.
  for (size_t k = 1; k < count; ++k) {
    for (size_t j = k; j > 0 && due[j] < due[j - 1]; --j) std::swap(due[j], due[j - 1]);
  }
  for (size_t k = 0; k < count; ++k) {
    const size_t i = due[k].second;
    // Stopped or re-armed by an earlier one of this turn.
    if (!deadlines_[i] || *deadlines_[i] != due[k].first) continue;
    const auto timer = static_cast<TControlTimer>(i);
    const TControlTimerSpec spec = controlTimerSpec(timer);
    if (spec.singleShot) {
      deadlines_[i].reset();
    } else {
      // The next interval counts from now: late turns are not made up.
      deadlines_[i] = now + spec.intervalMs;
    }
    fire(timer);
  }
}

std::optional<int64_t> TLoopScheduler::msToNext() const {
  std::optional<int64_t> next;
  for (const auto& deadline : deadlines_) {
    if (deadline && (!next || *deadline < *next)) next = *deadline;
  }
  if (!next) return std::nullopt;
  return std::max<int64_t>(0, *next - clock_());
}

}  // namespace zz
