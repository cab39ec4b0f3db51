#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/TMessageTarget.h"

namespace zz {

class TWorkerThread;

// The main thread of a program without windows as the worker threads see
// it: post() queues a message, callAndWait() queues a function and waits
// until the owning thread has run it. The owning thread (the one that
// created it) runs both with runFor(). It must outlive every worker that
// uses it.
class TLoopMessageTarget : public TMessageTarget {
 public:
  using Dispatcher = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  explicit TLoopMessageTarget(Dispatcher dispatcher);

  // Any thread.
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Any thread; on the owning thread `fn` runs at once.
  void callAndWait(const std::function<void()>& fn) override;

  // Owning thread: runs every waiting call and message, waiting up to
  // `maxWaitMs` for the first one when none is waiting. Messages posted
  // while it runs wait for the next turn.
  void runFor(int64_t maxWaitMs);

  // Owning thread: asks `worker` to stop and waits for it to end, running
  // the calls it makes meanwhile (it would otherwise never end). Posted
  // messages are left queued.
  void stopServing(TWorkerThread& worker);

  // Any thread: wakes a runFor() that is waiting.
  void wake();

 private:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  struct Call {
    const std::function<void()>* fn;
    bool done = false;
  };

  void serveCallsLocked(std::unique_lock<std::mutex>& lock);

  const Dispatcher dispatcher_;
  const std::thread::id owner_;
  std::mutex mutex_;                // guards every queue and Call::done
  std::condition_variable changed_; // a message or call was queued, or woken
  std::condition_variable callDone_;
  std::deque<Message> messages_;
  std::deque<Call*> calls_;
  bool woken_ = false;
};

}  // namespace zz
