#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/TControlFrame.h"

namespace zz {

// Cuts the remote's byte stream into frames. TCP may deliver a frame in
// pieces or several frames at once, so bytes are kept until a whole frame
// is there. Bytes before a "KART" are not ours and are skipped; a block
// length below the minimum or above maxBlockLength cannot be a frame, so its
// "KART" is skipped and the search goes on after it, at once. A whole frame
// whose checksum fails loses only its "KART" too: its length may have been
// wrong and swallowed the frames behind it, which are then still found.
// Nothing here trusts a length beyond the bytes that arrived.
//
// Use: after each append(), call next() until it returns nullopt; the parser
// then holds less than one frame (at most TControlFrame::kMaxFrameLength - 1
// bytes). Not thread-safe: one thread owns it.
class TControlFrameParser {
 public:
  enum class Status {
    kFrame,        // a whole frame with a valid checksum
    kBadChecksum,  // a whole frame whose block does not sum to 0: dropped
    kBadLength,    // a block length below the minimum or above the maximum:
                   // its "KART" is skipped
  };

  // maxBlockLength: the longest block taken as a frame.
  explicit TControlFrameParser(size_t maxBlockLength = TControlFrame::kMaxBlockLength)
      : maxBlockLength_(maxBlockLength) {}

  struct Item {
    Status status = Status::kFrame;
    TControlFrame frame;  // with kFrame and kBadChecksum
  };

  void append(const uint8_t* data, size_t length);

  // The next frame or fault at the front; nullopt when more bytes are
  // needed (the bytes of an unfinished frame stay).
  std::optional<Item> next();

  // Bytes held: the start of an unfinished frame.
  size_t pending() const { return buffer_.size() - start_; }
  // Drops what is held.
  void clear();
  // Gives up the unfinished frame at the front (it waited too long): its
  // "KART" is skipped and the bytes after it are searched again by next().
  void dropFront();
  // Bytes consumed since the start: the stream position of the front. An
  // unfinished frame keeps its position until it completes or is dropped.
  uint64_t frontPosition() const { return consumedTotal_; }
  // Bytes skipped so far because they did not start a frame.
  uint64_t skippedBytes() const { return skipped_; }

 private:
  // Drops bytes up to the next place where "KART" (or a start of it at the
  // very end) stands. Returns whether the front now begins with "KART".
  bool skipToWordStart();
  void consume(size_t count);

  const size_t maxBlockLength_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;      // bytes before this are consumed
  uint64_t consumedTotal_ = 0;  // bytes consumed or cleared since the start
  uint64_t skipped_ = 0;  // bytes dropped by skipToWordStart and bad lengths
};

}  // namespace zz
