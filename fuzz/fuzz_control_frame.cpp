// Feeds random bytes to the remote-control frame parser as a TCP stream cut
// into random pieces, and every frame that comes out to the payload decoders.
// Invariants: the parser never holds a whole frame's worth after draining,
// every frame's block is as long as its own length says, and a frame built
// from a decoded passing or frame payload reads back the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/TControlFrameParser.h"
#include "net/TControlPayload.h"

namespace {

inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

void checkFrame(const zz::TControlFrame& frame) {
  const auto& block = frame.block();
  require(block.size() >= zz::TControlFrame::kMinBlockLength);
  require(block.size() == (static_cast<size_t>(block[0]) | (static_cast<size_t>(block[1]) << 8)));
  require(frame.payload().size() == block.size() - zz::TControlFrame::kMinBlockLength);

  if (const auto presets = zz::TControlPayload::decodePresets(frame.payload())) {
    require(presets->timeLimitSeconds >= 0 && presets->timeLimitSeconds <= 0xFFFF);
  }
  if (const auto passing = zz::TControlPayload::decodePassing(frame.payload())) {
    const auto again = zz::TControlPayload::decodePassing(zz::TControlPayload::encodePassing(*passing));
    require(again && zz::TControlPayload::sameOnWire(*passing, *again));
  }
  if (frame.word().size() == zz::TControlFrame::kWordLength && block[2] == 0) {
    const auto rebuilt = zz::TControlFrame::make(frame.word(), frame.payload());
    require(rebuilt && rebuilt->checksumValid());
    require(rebuilt->block() == block || !frame.checksumValid());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the stream is cut into receives.
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  zz::TControlFrameParser parser;
  size_t at = 0;
  while (at < size) {
    const size_t length = piece < size - at ? piece : size - at;
    parser.append(data + at, length);
    at += length;
    while (auto item = parser.next()) {
      if (item->status != zz::TControlFrameParser::Status::kBadLength) checkFrame(item->frame);
      require((item->status == zz::TControlFrameParser::Status::kFrame) ==
              (item->status != zz::TControlFrameParser::Status::kBadLength && item->frame.checksumValid()));
    }
    require(parser.pending() < zz::TControlFrame::kMaxFrameLength);
  }
  return 0;
}
