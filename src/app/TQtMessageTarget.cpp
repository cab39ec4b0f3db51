#include "app/TQtMessageTarget.h"

#include <QCoreApplication>

#include <atomic>

#include "platform/TWorkerThread.h"

namespace zz {
namespace {

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kCallWaiting = static_cast<QEvent::Type>(QEvent::registerEventType());

class TPostedMessage : public QEvent {
 public:
  TPostedMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(kPostedMessage), message(message), wParam(wParam), lParam(lParam) {}
  const uint32_t message;
  const uintptr_t wParam;
  const intptr_t lParam;
};

}  // namespace

TQtMessageTarget::TQtMessageTarget(Dispatcher dispatcher)
    : dispatcher_(std::move(dispatcher)), uiThread_(std::this_thread::get_id()) {}

TQtMessageTarget::~TQtMessageTarget() = default;

void TQtMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Qt takes ownership of the event.
  QCoreApplication::postEvent(this, new TPostedMessage(message, wParam, lParam));
}

void TQtMessageTarget::callAndWait(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == uiThread_) {
    fn();
    return;
  }
  Call call{&fn};
  std::unique_lock<std::mutex> lock(callMutex_);
  calls_.push_back(&call);
  callWaiting_.notify_all();
  QCoreApplication::postEvent(this, new QEvent(kCallWaiting));
  callDone_.wait(lock, [&call] { return call.done; });
}

void TQtMessageTarget::serveCalls() {
  std::unique_lock<std::mutex> lock(callMutex_);
  while (!calls_.empty()) {
    Call* call = calls_.front();
    calls_.pop_front();
    lock.unlock();
    (*call->fn)();
    lock.lock();
    call->done = true;
    callDone_.notify_all();
  }
}

size_t TQtMessageTarget::waitingCalls() {
  std::lock_guard<std::mutex> lock(callMutex_);
  return calls_.size();
}

void TQtMessageTarget::stopServing(TWorkerThread& worker) {
  worker.requestStop();
  std::atomic<bool> ended{false};
  // join() blocks, so it runs on a helper thread while this one keeps
  // serving; the helper is joined before we return.
  std::thread joiner([this, &worker, &ended] {
    worker.join();
    std::lock_guard<std::mutex> lock(callMutex_);
    ended.store(true);
    callWaiting_.notify_all();
  });
  while (true) {
    serveCalls();
    std::unique_lock<std::mutex> lock(callMutex_);
    callWaiting_.wait(lock, [this, &ended] { return ended.load() || !calls_.empty(); });
    if (ended.load() && calls_.empty()) break;
  }
  joiner.join();
}

void TQtMessageTarget::customEvent(QEvent* event) {
  if (event->type() == kCallWaiting) {
    serveCalls();
  } else if (event->type() == kPostedMessage) {
    const auto* message = static_cast<TPostedMessage*>(event);
    if (dispatcher_) dispatcher_(message->message, message->wParam, message->lParam);
  }
}

}  // namespace zz
