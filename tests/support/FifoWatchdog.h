#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zz::test {

// For tests that put a FIFO where a file is read: once the deadline has
// passed it opens the FIFO's other end and closes it again, so a reader
// blocked on it gets end-of-file and the test fails instead of hanging.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path);
  ~FifoWatchdog();
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // True when the deadline passed: somebody was blocked on the FIFO.
  bool fired() const { return fired_; }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace zz::test
