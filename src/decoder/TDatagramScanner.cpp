#include "decoder/TDatagramScanner.h"

#include <cstring>

namespace zz {

void TDatagramScanner::scan(const uint8_t* data, size_t length, Handler& handler) {
  size_t at = 0;
  while (at < length) {
    const uint8_t* here = data + at;
    const size_t left = length - at;

    if (left >= kBoardPrefix.size() &&
        std::memcmp(here, kBoardPrefix.data(), kBoardPrefix.size()) == 0) {
      const void* zero = std::memchr(here, 0, left);
      const size_t textLength =
          zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - here) : left;
      handler.scoreboardText(std::string_view(reinterpret_cast<const char*>(here), textLength));
      at += zero ? textLength + 1 : textLength;
      continue;
    }

    if (left >= 2 && here[0] == 0xAA && here[1] == 0x54) {
      // A length field that is missing, 0, or longer than what arrived
      // leaves nothing of this datagram that can be trusted.
      if (left < kCompactHeaderSize) return;
      const size_t declared = static_cast<size_t>(here[2]) | static_cast<size_t>(here[3]) << 8;
      if (declared == 0 || declared > left) return;
      handler.compactRecord(here, declared);
      at += declared;
      continue;
    }

    if (left >= kBinaryRecordSize && here[0] == 0xAA && here[1] == 0x55 && here[18] == 0xDE &&
        here[19] == 0xAD) {
      handler.binaryRecord(here);
      at += kBinaryRecordSize;
      continue;
    }

    ++at;
  }
}

}  // namespace zz
