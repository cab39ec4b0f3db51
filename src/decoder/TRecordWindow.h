#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zz {

// Finds 20-byte binary records in a serial byte stream: a sliding window
// over the last 20 bytes, kept across reads, so a record split between two
// reads is still found. One thread at a time.
class TRecordWindow {
 public:
  static constexpr size_t kSize = 20;

  // Takes one byte. Returns true when the window now starts with AA 55 and
  // ends with DE AD; record() then holds the 20 bytes. The window starts
  // afresh after a record, so no byte is read as part of two records.
  bool push(uint8_t byte);

  const uint8_t* record() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kSize> bytes_{};  // the last `filled_` bytes, oldest first
  size_t filled_ = 0;                   // bytes in the window, up to kSize
};

}  // namespace zz
