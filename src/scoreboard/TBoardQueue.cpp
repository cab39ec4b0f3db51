#include "scoreboard/TBoardQueue.h"

#include <cstring>

namespace zz {

TBoardQueue::TBoardQueue() : area_(std::make_unique<uint8_t[]>(kAreaBytes)) {}

int TBoardQueue::push(const uint8_t* data, size_t length) {
  if (length == 0 || length >= kAreaBytes - end_ || entries_.size() >= kMaxEntries) return -1;
  std::memcpy(area_.get() + end_, data, length);
  entries_.push_back(Entry{end_, length});
  end_ += length;
  return 0;
}

std::span<const uint8_t> TBoardQueue::front() const {
  if (entries_.empty()) return {};
  const Entry& oldest = entries_.front();
  return {area_.get() + oldest.offset, oldest.length};
}

void TBoardQueue::pop() {
  if (entries_.empty()) return;
  entries_.pop_front();
  if (entries_.empty()) end_ = 0;
}

size_t TBoardQueue::eraseIf(const std::function<bool(std::span<const uint8_t>)>& matches) {
  const size_t before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) {
    return matches(std::span<const uint8_t>(area_.get() + e.offset, e.length));
  });
  if (entries_.empty()) end_ = 0;
  return before - entries_.size();
}

void TBoardQueue::clear() {
  entries_.clear();
  end_ = 0;
}

}  // namespace zz
