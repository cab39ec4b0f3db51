#pragma once

#include <QObject>

#include <array>
#include <functional>

#include "control/IControlScheduler.h"

class QTimer;

namespace zz {

// The control's timers as Qt timers of the UI thread. A timer that fires
// runs `fire`. With `run` false the timers never run by themselves (tests
// run the ticks when their clock says so), but what is armed is still
// known.
class TQtControlScheduler : public QObject, public IControlScheduler {
 public:
  using Fire = std::function<void(TControlTimer)>;

  TQtControlScheduler(bool run, QObject* parent = nullptr);

  // Set once, before the first timer is armed.
  void setFire(Fire fire) { fire_ = std::move(fire); }

  void arm(TControlTimer timer) override;
  void stop(TControlTimer timer) override;
  bool armed(TControlTimer timer) const override;

 private:
  const bool run_;
  Fire fire_;
  std::array<QTimer*, kControlTimerCount> timers_{};  // children of this
  std::array<bool, kControlTimerCount> armed_{};
};

}  // namespace zz
