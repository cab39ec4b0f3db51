#pragma once

#include <cstdint>
#include <functional>

namespace zz {

// The main window as the core sees it. Worker threads post numbered messages
// to it; the one call the other way round is callAndWait.
class TMessageTarget {
 public:
  virtual ~TMessageTarget() = default;

  // Queues a message for the UI thread and returns at once. Any thread.
  virtual void post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

  // Runs `fn` on the UI thread and returns when it has run. Called from a
  // worker thread; the UI thread must keep serving these calls even while it
  // waits for that worker to end, or shutdown deadlocks. Called on the UI
  // thread itself, `fn` runs at once.
  virtual void callAndWait(const std::function<void()>& fn) = 0;
};

}  // namespace zz
