#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "timing/THitOutcome.h"

namespace zz {

// The last few hundred passings as they arrived, each with what became of
// it, so the operator can see why a lap is missing. Written by the decoder
// link thread, read by the window; thread-safe.
class TPassingMonitor {
 public:
  static constexpr size_t kCapacity = 500;

  struct Entry {
    uint64_t sequence = 0;     // 1 for the first passing recorded, then +1
    int64_t arrivedMs = 0;     // PC clock, Unix ms
    int32_t transponderId = 0;
    uint64_t timestampMs = 0;  // as timed (the decoder's clock, re-based)
    uint64_t source = 0;       // TDataProcessor's source of the record
    THitOutcome outcome = THitOutcome::kNotTimed;
  };

  // Any thread. The oldest entry goes when kCapacity are kept.
  void record(Entry entry);
  // Up to `count` entries, newest first. Any thread.
  std::vector<Entry> newestFirst(size_t count = kCapacity) const;
  // Entries recorded so far (a reader repaints when it changed).
  uint64_t recorded() const;

  // The source as the operator reads it: the decoder's IPv4 address,
  // "кабель", or "" when unknown.
  static std::string sourceText(uint64_t source);

 private:
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  uint64_t recorded_ = 0;
};

}  // namespace zz
