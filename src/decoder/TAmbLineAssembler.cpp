#include "decoder/TAmbLineAssembler.h"

namespace zz {

bool TAmbLineAssembler::push(uint8_t byte) {
  switch (byte) {
    case kStartOfLine:
      line_.clear();
      return false;
    case '#':
    case '$':
      line_.clear();
      line_.push_back(static_cast<char>(byte));
      return false;
    case '\r':
      return false;
    case '\n':
      return true;
    default:
      if (line_.size() < kMaxLineLength) line_.push_back(static_cast<char>(byte));
      return false;
  }
}

}  // namespace zz
