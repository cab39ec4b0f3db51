/*
 * Polls the condition before checking the clock, so a condition that already holds returns true
 * without sleeping.
 */
#include "support/WaitUntil.h"

#include <thread>

namespace zz::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zz::test
