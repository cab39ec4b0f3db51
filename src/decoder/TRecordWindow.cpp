#include "decoder/TRecordWindow.h"

#include <cstring>

namespace zz {

bool TRecordWindow::push(uint8_t byte) {
  if (filled_ == kSize) {
    std::memmove(bytes_.data(), bytes_.data() + 1, kSize - 1);
    bytes_[kSize - 1] = byte;
  } else {
    bytes_[filled_++] = byte;
  }
  const bool isRecord = filled_ == kSize && bytes_[0] == 0xAA && bytes_[1] == 0x55 &&
                        bytes_[kSize - 2] == 0xDE && bytes_[kSize - 1] == 0xAD;
  if (isRecord) filled_ = 0;  // record() stays readable until the next push
  return isRecord;
}

}  // namespace zz
