#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "control/IControlScheduler.h"

namespace zz {

// The control's timers without an event loop: each armed timer has a
// deadline on a millisecond clock the owner passes in, and runDue() fires
// the ones that are due. The headless program runs it in its loop with the
// steady clock; tests run it with a clock of their own.
class TLoopScheduler : public IControlScheduler {
 public:
  using Fire = std::function<void(TControlTimer)>;
  using Clock = std::function<int64_t()>;

  // `clock`: "now" in milliseconds, never going back.
  explicit TLoopScheduler(Clock clock);

  void arm(TControlTimer timer) override;
  void stop(TControlTimer timer) override;
  bool armed(TControlTimer timer) const override;

  // Fires every timer whose deadline has come, oldest deadline first; a
  // repeating timer fires once per call even when several intervals went
  // by (as a window timer would). `fire` may arm and stop timers.
  void runDue(const Fire& fire);

  // Milliseconds until the next deadline (0 when one is due); empty when
  // nothing is armed.
  std::optional<int64_t> msToNext() const;

 private:
  Clock clock_;
  std::array<std::optional<int64_t>, kControlTimerCount> deadlines_;
};

}  // namespace zz
