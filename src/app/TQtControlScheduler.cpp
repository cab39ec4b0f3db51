#include "app/TQtControlScheduler.h"

#include <QTimer>

namespace zz {

TQtControlScheduler::TQtControlScheduler(bool run, QObject* parent) : QObject(parent), run_(run) {
  for (size_t i = 0; i < kControlTimerCount; ++i) {
    const auto timer = static_cast<TControlTimer>(i);
    const TControlTimerSpec spec = controlTimerSpec(timer);
    auto* qt = new QTimer(this);
    qt->setInterval(spec.intervalMs);
    qt->setSingleShot(spec.singleShot);
    connect(qt, &QTimer::timeout, this, [this, i, timer, spec] {
      if (spec.singleShot) armed_[i] = false;
      if (fire_) fire_(timer);
    });
    timers_[i] = qt;
  }
}

void TQtControlScheduler::arm(TControlTimer timer) {
  const auto i = static_cast<size_t>(timer);
  armed_[i] = true;
  if (run_) timers_[i]->start();
}

void TQtControlScheduler::stop(TControlTimer timer) {
  const auto i = static_cast<size_t>(timer);
  armed_[i] = false;
  timers_[i]->stop();
}

bool TQtControlScheduler::armed(TControlTimer timer) const {
  return armed_[static_cast<size_t>(timer)];
}

}  // namespace zz
