#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/TMessageTarget.h"

namespace zz {

// A message target without a window: it records every posted message and
// runs call-and-wait requests at once on the calling thread. Used by tests,
// the console replay and tools.
class TRecordingMessageTarget : public TMessageTarget {
 public:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Message&) const = default;
  };

  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void callAndWait(const std::function<void()>& fn) override;

  // A copy of every message posted so far, oldest first.
  std::vector<Message> messages() const;
  // The messages with this number, oldest first.
  std::vector<Message> messages(uint32_t message) const;
  // Number of call-and-wait requests served.
  int callCount() const;
  void clear();

  // Waits until `predicate(messages())` holds or `timeout` passes; returns
  // whether it held.
  bool waitFor(const std::function<bool(const std::vector<Message>&)>& predicate,
               std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;  // guards messages_ and calls_
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
  int calls_ = 0;
};

}  // namespace zz
