#include "platform/TLoopMessageTarget.h"

#include <atomic>
#include <chrono>

#include "platform/TWorkerThread.h"

namespace zz {

TLoopMessageTarget::TLoopMessageTarget(Dispatcher dispatcher)
    : dispatcher_(std::move(dispatcher)), owner_(std::this_thread::get_id()) {}

void TLoopMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back({message, wParam, lParam});
  changed_.notify_all();
}

void TLoopMessageTarget::callAndWait(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == owner_) {
    fn();
    return;
  }
  Call call{&fn};
  std::unique_lock<std::mutex> lock(mutex_);
  calls_.push_back(&call);
  changed_.notify_all();
  callDone_.wait(lock, [&call] { return call.done; });
}

void TLoopMessageTarget::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

void TLoopMessageTarget::serveCallsLocked(std::unique_lock<std::mutex>& lock) {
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

void TLoopMessageTarget::runFor(int64_t maxWaitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (calls_.empty() && messages_.empty() && !woken_ && maxWaitMs > 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(maxWaitMs),
                      [this] { return !calls_.empty() || !messages_.empty() || woken_; });
  }
  woken_ = false;
  serveCallsLocked(lock);
  std::deque<Message> batch;
  batch.swap(messages_);
  lock.unlock();
  for (const Message& m : batch) {
    dispatcher_(m.message, m.wParam, m.lParam);
    // A worker waiting for a call is not kept waiting behind a long batch.
    lock.lock();
    serveCallsLocked(lock);
    lock.unlock();
  }
}

void TLoopMessageTarget::stopServing(TWorkerThread& worker) {
  worker.requestStop();
  std::atomic<bool> ended{false};
  // join() blocks, so it runs on a helper thread while this one serves.
  std::thread joiner([this, &worker, &ended] {
    worker.join();
    std::lock_guard<std::mutex> lock(mutex_);
    ended.store(true);
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    serveCallsLocked(lock);
    if (ended.load()) break;
    changed_.wait(lock, [this, &ended] { return ended.load() || !calls_.empty(); });
  }
  lock.unlock();
  joiner.join();
}

}  // namespace zz
