#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zz {

// A worker thread with one loop. The owner starts it, requests its stop and
// joins it. A derived class must call stopAndJoin() in its own destructor:
// by the time this base destructor runs, execute() can no longer be called
// safely.
class TWorkerThread {
 public:
  TWorkerThread() = default;
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Starts execute() on a new thread. Does nothing when already started.
  void start();
  // Asks the loop to end after its current cycle; wakes sleepFor().
  void requestStop();
  // Waits for the thread to end. Does nothing when it never started.
  void join();
  // requestStop() then join().
  void stopAndJoin();

  bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
  bool running() const { return thread_.joinable(); }

 protected:
  // The thread's body: loops until stopRequested().
  virtual void execute() = 0;

  // Sleeps for `duration` or until a stop is requested, whichever is first.
  // Returns false when the stop was requested.
  bool sleepFor(std::chrono::microseconds duration);

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex sleepMutex_;              // pairs with wake_
  std::condition_variable wake_;       // signalled by requestStop
};

}  // namespace zz
