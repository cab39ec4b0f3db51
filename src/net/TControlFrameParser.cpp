#include "net/TControlFrameParser.h"

#include <algorithm>
#include <cstring>

namespace zz {

namespace {

// Below this many consumed bytes the buffer is not compacted: moving the
// rest costs more than it saves.
constexpr size_t kCompactThreshold = 64 * 1024;

}  // namespace

void TControlFrameParser::append(const uint8_t* data, size_t length) {
  if (length == 0) return;
  buffer_.insert(buffer_.end(), data, data + length);
}

void TControlFrameParser::clear() {
  consumedTotal_ += buffer_.size() - start_;
  buffer_.clear();
  start_ = 0;
}

void TControlFrameParser::dropFront() {
  if (pending() == 0) return;
  const size_t skipped = std::min(pending(), TControlFrame::kWordPrefix.size());
  skipped_ += skipped;
  consume(skipped);
}

void TControlFrameParser::consume(size_t count) {
  start_ += count;
  consumedTotal_ += count;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= kCompactThreshold) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

bool TControlFrameParser::skipToWordStart() {
  const std::string_view prefix = TControlFrame::kWordPrefix;
  const uint8_t* const first = buffer_.data() + start_;
  const size_t available = pending();
  size_t at = 0;
  for (; at < available; ++at) {
    const size_t compared = std::min(prefix.size(), available - at);
    if (std::memcmp(first + at, prefix.data(), compared) == 0) break;
  }
  skipped_ += at;
  consume(at);
  return pending() >= prefix.size();
}

std::optional<TControlFrameParser::Item> TControlFrameParser::next() {
  constexpr size_t kLengthEnd = TControlFrame::kHeaderLength + 2;
  if (!skipToWordStart()) return std::nullopt;
  if (pending() < kLengthEnd) return std::nullopt;

  const uint8_t* const front = buffer_.data() + start_;
  const uint8_t* const lengthBytes = front + TControlFrame::kHeaderLength;
  const size_t blockLength = static_cast<size_t>(lengthBytes[0]) | (static_cast<size_t>(lengthBytes[1]) << 8);
  if (blockLength < TControlFrame::kMinBlockLength || blockLength > maxBlockLength_) {
    // Not a frame: look for the next word after this "KART".
    const size_t skippedHere = TControlFrame::kWordPrefix.size();
    skipped_ += skippedHere;
    consume(skippedHere);
    return Item{Status::kBadLength, {}};
  }
  const size_t frameLength = TControlFrame::kHeaderLength + blockLength;
  if (pending() < frameLength) return std::nullopt;

  std::vector<uint8_t> block(lengthBytes, lengthBytes + blockLength);
  Item item;
  item.frame = TControlFrame::fromReceived(
      std::span<const uint8_t>(front, TControlFrame::kHeaderLength), std::move(block));
  if (item.frame.checksumValid()) {
    item.status = Status::kFrame;
    consume(frameLength);
  } else {
    item.status = Status::kBadChecksum;
    skipped_ += TControlFrame::kWordPrefix.size();
    consume(TControlFrame::kWordPrefix.size());
  }
  return item;
}

}  // namespace zz
