#include "scoreboard/TBoardLineAssembler.h"

#include <cstring>

namespace zz {

void TBoardLineAssembler::feed(const uint8_t* bytes, size_t count, const LineHandler& onLine) {
  for (size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\n') {
      const void* zero = std::memchr(buffer_.data(), '\0', position_);
      const size_t length =
          zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - buffer_.data())
                          : position_;
      position_ = 0;
      onLine(std::string_view(buffer_.data(), length));
    } else if (position_ < kCapacity - 1) {
      buffer_[position_++] = c;
    }
    // Past the last place further bytes are lost until the line ends.
  }
}

}  // namespace zz
