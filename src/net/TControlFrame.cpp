#include "net/TControlFrame.h"

#include <algorithm>
#include <cstring>

namespace zz {

TControlFrame TControlFrame::fromReceived(std::span<const uint8_t> header, std::vector<uint8_t> block) {
  TControlFrame frame;
  const size_t available = std::min(header.size(), kHeaderLength);
  const auto end = std::find(header.begin(), header.begin() + available, uint8_t{0});
  frame.word_.assign(header.begin(), end);
  frame.block_ = std::move(block);
  return frame;
}

std::optional<TControlFrame> TControlFrame::make(std::string_view word,
                                                 std::span<const uint8_t> payload) {
  if (word.size() != kWordLength || payload.size() > kMaxPayloadLength) return std::nullopt;
  const size_t blockLength = payload.size() + kMinBlockLength;
  TControlFrame frame;
  frame.word_ = std::string(word);
  frame.block_.resize(blockLength);
  frame.block_[kLengthOffset] = static_cast<uint8_t>(blockLength & 0xFF);
  frame.block_[kLengthOffset + 1] = static_cast<uint8_t>(blockLength >> 8);
  frame.block_[2] = 0;
  if (!payload.empty()) std::memcpy(frame.block_.data() + kPayloadOffset, payload.data(), payload.size());
  const std::span<const uint8_t> summed(frame.block_.data(), blockLength - 1);
  frame.block_[blockLength - 1] = checksumFor(summed);
  return frame;
}

std::span<const uint8_t> TControlFrame::payload() const {
  if (block_.size() < kMinBlockLength) return {};
  return std::span<const uint8_t>(block_.data() + kPayloadOffset, block_.size() - kMinBlockLength);
}

bool TControlFrame::checksumValid() const {
  uint8_t sum = 0;
  for (const uint8_t byte : block_) sum = static_cast<uint8_t>(sum + byte);
  return sum == 0;
}

std::vector<uint8_t> TControlFrame::bytes() const { return replyBytes(word_); }

std::vector<uint8_t> TControlFrame::replyBytes(std::string_view replyWord) const {
  std::vector<uint8_t> out;
  out.reserve(replyWord.size() + 1 + block_.size());
  out.insert(out.end(), replyWord.begin(), replyWord.end());
  out.push_back(0);
  out.insert(out.end(), block_.begin(), block_.end());
  return out;
}

uint8_t TControlFrame::checksumFor(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return static_cast<uint8_t>(0x100 - sum);
}

}  // namespace zz
