#include "clients/TWindowMessageTarget.h"

#include <QMetaObject>
#include <QThread>

namespace zz {

TWindowMessageTarget::TWindowMessageTarget(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

void TWindowMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Queued with this object as the context: dropped if it is gone by then.
  QMetaObject::invokeMethod(
      this, [this, message, wParam, lParam] { handler_(message, wParam, lParam); }, Qt::QueuedConnection);
}

void TWindowMessageTarget::callAndWait(const std::function<void()>& fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(this, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

}  // namespace zz
