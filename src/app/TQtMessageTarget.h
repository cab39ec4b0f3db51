#pragma once

#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/TMessageTarget.h"

namespace zz {

class TWorkerThread;

// The main window as the worker threads see it. post() queues a Qt event
// that the UI thread hands to the dispatcher; callAndWait() runs a function
// on the UI thread while the calling worker waits. Create it on the UI
// thread; it must outlive every worker that uses it.
class TQtMessageTarget : public QObject, public TMessageTarget {
 public:
  using Dispatcher = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  // `dispatcher` runs on the UI thread for every posted message.
  explicit TQtMessageTarget(Dispatcher dispatcher);
  ~TQtMessageTarget() override;

  // Any thread.
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Any thread; on the UI thread `fn` runs at once.
  void callAndWait(const std::function<void()>& fn) override;

  // UI thread: asks `worker` to stop and waits for it to end, running every
  // call-and-wait request it makes meanwhile (a worker waiting for the UI
  // thread would otherwise never end). Nothing else of the UI runs.
  void stopServing(TWorkerThread& worker);

  // UI thread: runs the call-and-wait requests waiting now.
  void serveCalls();

  // Call-and-wait requests not yet run. Any thread.
  size_t waitingCalls();

 protected:
  void customEvent(QEvent* event) override;

 private:
  struct Call {
    const std::function<void()>* fn;
    bool done = false;
  };

  const Dispatcher dispatcher_;
  const std::thread::id uiThread_;
  std::mutex callMutex_;             // guards calls_ and every Call::done
  std::condition_variable callDone_; // a call finished
  std::condition_variable callWaiting_;  // a call was queued (wakes stopServing)
  std::deque<Call*> calls_;          // requests not yet run, oldest first
};

}  // namespace zz
