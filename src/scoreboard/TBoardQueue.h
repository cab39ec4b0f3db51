#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>

namespace zz {

// The packets waiting for the board port: one 1 MiB byte area and up to
// 1023 entries. Packets are appended behind the last waiting one; the area
// is used from its start again only once the queue has been empty, so a
// queue that never drains fills up and drops until it does.
// Not thread-safe: the scoreboard link guards it with its lock.
class TBoardQueue {
 public:
  static constexpr size_t kAreaBytes = 1024 * 1024;
  static constexpr size_t kMaxEntries = 1023;

  TBoardQueue();

  // Appends a copy of the packet. Returns 0, or -1 when it is empty, the
  // area has no room behind the last packet or every entry is taken.
  int push(const uint8_t* data, size_t length);
  // The oldest packet; empty when none waits. Valid until the next pop().
  std::span<const uint8_t> front() const;
  // Drops the oldest packet.
  void pop();
  // Drops every waiting packet `matches` holds true for; returns how many.
  // Their bytes are reused with the rest once the queue has been empty.
  size_t eraseIf(const std::function<bool(std::span<const uint8_t>)>& matches);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();

 private:
  struct Entry {
    size_t offset;  // in area_
    size_t length;
  };
  std::unique_ptr<uint8_t[]> area_;  // kAreaBytes
  std::deque<Entry> entries_;        // oldest first
  size_t end_ = 0;                   // end of the newest packet's bytes
};

}  // namespace zz
