#include "platform/TRecordingMessageTarget.h"

namespace zz {

void TRecordingMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back({message, wParam, lParam});
  }
  changed_.notify_all();
}

void TRecordingMessageTarget::callAndWait(const std::function<void()>& fn) {
  if (fn) fn();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++calls_;
  }
  changed_.notify_all();
}

std::vector<TRecordingMessageTarget::Message> TRecordingMessageTarget::messages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

std::vector<TRecordingMessageTarget::Message> TRecordingMessageTarget::messages(
    uint32_t message) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Message> selected;
  for (const auto& m : messages_)
    if (m.message == message) selected.push_back(m);
  return selected;
}

int TRecordingMessageTarget::callCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

void TRecordingMessageTarget::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  messages_.clear();
  calls_ = 0;
}

bool TRecordingMessageTarget::waitFor(
    const std::function<bool(const std::vector<Message>&)>& predicate,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(messages_); });
}

}  // namespace zz
