#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zz {

// Walks one UDP datagram from the decoders' network from its start and
// hands over, in the order they come: scoreboard texts, compact passing
// records and 20-byte binary records; any other byte is skipped alone.
class TDatagramScanner {
 public:
  static constexpr std::string_view kBoardPrefix = "SCOREBOARD";  // compared on 10 characters
  static constexpr size_t kBinaryRecordSize = 20;
  static constexpr size_t kCompactHeaderSize = 4;  // magic and length field

  // What the scanner finds. Each pointer is valid only during the call.
  class Handler {
   public:
    virtual ~Handler() = default;
    // A text starting with "SCOREBOARD", up to (without) the next zero byte
    // or the end of the datagram.
    virtual void scoreboardText(std::string_view text) = 0;
    // A compact record (AA 54) whose length field, `length`, fits in the
    // datagram; the record may still be too short for its kind.
    virtual void compactRecord(const uint8_t* record, size_t length) = 0;
    // AA 55 with DE AD at offset 18.
    virtual void binaryRecord(const uint8_t* record) = 0;
  };

  // Scans `length` bytes. A compact record with a length field of 0, or one
  // that runs past the end of the datagram, ends the scan. Never reads
  // outside [data, data + length).
  static void scan(const uint8_t* data, size_t length, Handler& handler);
};

}  // namespace zz
