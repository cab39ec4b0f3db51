#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz {

// One message of the remote-control protocol: a 10-character command word
// with its zero byte, then a block of L bytes:
//   [0..1] L, unsigned 16-bit little-endian, counting the whole block
//   [2]    0
//   [3..L-2] payload
//   [L-1]  checksum: makes the 8-bit sum of all L bytes 0
class TControlFrame {
 public:
  static constexpr size_t kWordLength = 10;
  static constexpr size_t kHeaderLength = kWordLength + 1;  // the word and its zero byte
  static constexpr size_t kLengthOffset = 0;                // in the block
  static constexpr size_t kPayloadOffset = 3;               // in the block
  static constexpr size_t kMinBlockLength = 4;              // length, 0, checksum
  static constexpr size_t kMaxBlockLength = 0xFFFF;
  static constexpr size_t kMaxPayloadLength = kMaxBlockLength - kMinBlockLength;
  static constexpr size_t kMaxFrameLength = kHeaderLength + kMaxBlockLength;
  // The longest block a remote really sends: "KARTSETZNT" with a whole
  // heat's drivers (a hundred karts with 60-character names take about
  // 6 700 bytes). A length above it cannot be right.
  static constexpr size_t kMaxRealBlockLength = 8192;

  // Every word starts with this; other data is not ours.
  static constexpr std::string_view kWordPrefix = "KART";

  // The remote's words.
  static constexpr std::string_view kPresets = "KARTSETZNT";
  static constexpr std::string_view kClearPresets = "KARTRSTZNT";
  static constexpr std::string_view kStart = "KARTSTTZNT";
  static constexpr std::string_view kFinish = "KARTSTPZNT";
  static constexpr std::string_view kPassingAck = "KARTDATACK";
  // The server's words.
  static constexpr std::string_view kPassing = "KARTZNTDAT";
  static constexpr std::string_view kAck = "KARTACKZNT";
  static constexpr std::string_view kNack = "KARTNCKZNT";

  TControlFrame() = default;

  // A received frame: `header` is the kHeaderLength bytes before the block,
  // `block` the whole block (its own length bytes and checksum included).
  static TControlFrame fromReceived(std::span<const uint8_t> header, std::vector<uint8_t> block);

  // A frame to send: `word` (kWordLength characters) and `payload`, with
  // the block's length and checksum filled in. nullopt when the payload is
  // longer than kMaxPayloadLength or the word is not kWordLength long.
  static std::optional<TControlFrame> make(std::string_view word, std::span<const uint8_t> payload);

  // The header's text up to its first zero byte (at most kHeaderLength
  // characters): equal to a word only when the word is followed by zero.
  const std::string& word() const { return word_; }
  bool wordIs(std::string_view word) const { return word_ == word; }

  const std::vector<uint8_t>& block() const { return block_; }
  // The bytes between the block's third byte and its checksum.
  std::span<const uint8_t> payload() const;
  // Whether the 8-bit sum of the block is 0.
  bool checksumValid() const;

  // The frame as it goes on the wire: word, zero byte, block. Meant for
  // frames built with make(); a received word may be shorter than ten.
  std::vector<uint8_t> bytes() const;
  // A reply: `replyWord`, its zero byte, then this frame's block unchanged.
  std::vector<uint8_t> replyBytes(std::string_view replyWord) const;

  // The byte that makes the 8-bit sum of `bytes` and itself 0.
  static uint8_t checksumFor(std::span<const uint8_t> bytes);

 private:
  std::string word_;
  std::vector<uint8_t> block_;  // empty, or at least kMinBlockLength bytes
};

}  // namespace zz
