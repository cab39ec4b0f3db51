#include "support/FifoWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "support/WaitUntil.h"

namespace zz::test {

FifoWatchdog::FifoWatchdog(std::string path) : path_(std::move(path)) {
  thread_ = std::thread([this] {
    if (waitUntil([this] { return done_.load(); })) return;
    fired_ = true;
    // Non-blocking: with nobody reading there is nothing to release.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
}

FifoWatchdog::~FifoWatchdog() {
  done_ = true;
  thread_.join();
}

}  // namespace zz::test
