#pragma once

#include <cstddef>

namespace zz {

// The timers of the heat's control. The controller arms and stops them; the
// host (the window's Qt timers, the headless program's loop, a test's fake
// clock) runs TRaceController::tick(timer) when one is due.
enum class TControlTimer {
  kSessionClock,        // 250 ms while a heat runs
  kCloseSession,        // every second after a start: closes a finished heat
  kSecond,              // every second: decoder and board presence, lights
  kLightsResend,        // 200 ms while a lights command waits for the lights
  kAutoPrint,           // once, 3 s after a finish
  kDecoderClockResend,  // once, 5 minutes after a finish
  kBoardResend,         // every 100 ms: the board packet's single resend
};

inline constexpr size_t kControlTimerCount = 7;

struct TControlTimerSpec {
  int intervalMs;
  bool singleShot;
};

inline constexpr TControlTimerSpec controlTimerSpec(TControlTimer timer) {
  switch (timer) {
    case TControlTimer::kSessionClock: return {250, false};
    case TControlTimer::kCloseSession: return {1000, false};
    case TControlTimer::kSecond: return {1000, false};
    case TControlTimer::kLightsResend: return {200, false};
    case TControlTimer::kAutoPrint: return {3000, true};
    case TControlTimer::kDecoderClockResend: return {300000, true};
    case TControlTimer::kBoardResend: return {100, false};
  }
  return {1000, false};
}

// Arms and stops the control's timers. An armed timer fires after its
// interval (and again after each interval unless single-shot) until it is
// stopped; arming an armed timer starts its interval again. Used on the
// controller's thread only.
class IControlScheduler {
 public:
  virtual ~IControlScheduler() = default;
  virtual void arm(TControlTimer timer) = 0;
  virtual void stop(TControlTimer timer) = 0;
  virtual bool armed(TControlTimer timer) const = 0;
};

}  // namespace zz
