#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zz {

// Cuts the bytes a board sends on its serial port into lines. A line ends
// at '\n'; the '\r' before it stays in the line. A line longer than
// kCapacity - 1 bytes keeps its first kCapacity - 1 bytes and loses the rest.
// A zero byte ends the line's text early (what follows it up to the '\n' is
// not part of it), as the board's firmware writes C strings.
class TBoardLineAssembler {
 public:
  static constexpr size_t kCapacity = 1024;

  using LineHandler = std::function<void(std::string_view line)>;

  // Feeds received bytes; `onLine` is called for every completed line, in
  // order, before feed() returns.
  void feed(const uint8_t* bytes, size_t count, const LineHandler& onLine);
  // Forgets a partial line (the port was reopened).
  void reset() { position_ = 0; }
  // Bytes of the line being collected.
  size_t pending() const { return position_; }

 private:
  std::array<char, kCapacity> buffer_{};
  size_t position_ = 0;  // next free place; never above kCapacity - 1
};

}  // namespace zz
