#include "platform/TWorkerThread.h"

namespace zz {

TWorkerThread::~TWorkerThread() { stopAndJoin(); }

void TWorkerThread::start() {
  if (thread_.joinable()) return;
  stop_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { execute(); });
}

void TWorkerThread::requestStop() {
  {
    std::lock_guard<std::mutex> guard(sleepMutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void TWorkerThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWorkerThread::stopAndJoin() {
  requestStop();
  join();
}

bool TWorkerThread::sleepFor(std::chrono::microseconds duration) {
  std::unique_lock<std::mutex> lock(sleepMutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopRequested(); });
}

}  // namespace zz
