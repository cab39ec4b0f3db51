#pragma once

// What every fuzz target needs: a record processor wired to a real session
// manager, with a window that forgets its messages and a program folder
// where no log can be written (the daily log would otherwise fill the disk).

#include <memory>
#include <mutex>

#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "platform/TMessageTarget.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz::fuzz {

class NullWindow : public TMessageTarget {
 public:
  void post(uint32_t, uintptr_t, intptr_t) override {}
  void callAndWait(const std::function<void()>& fn) override { fn(); }
};

// A fresh processor and session manager for one input, so memory does not
// grow across runs.
struct Harness {
  Harness() : manager(&window, nullptr, nullptr, 2000, &sessionLock, nullptr) {
    setProgramFolder("/proc/zz-fuzz-no-folder");
    processor = std::make_unique<TDataProcessor>(nullptr, &window, 0, nullptr);
    processor->setSessionManager(&manager);
  }

  NullWindow window;
  std::recursive_mutex sessionLock;  // the session lock shared by every session
  TSessionManager manager;
  std::unique_ptr<TDataProcessor> processor;
};

// Stops the fuzzer with a crash report when an invariant breaks.
inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace zz::fuzz
