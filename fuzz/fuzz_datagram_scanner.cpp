// Random UDP datagrams through the link's scanner into the processor, with
// every item checked to lie inside the datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzHarness.h"
#include "decoder/TDatagramScanner.h"

namespace {

class Checker : public zz::TDatagramScanner::Handler {
 public:
  Checker(const uint8_t* data, size_t size, zz::TDataProcessor& processor)
      : begin_(data), end_(data + size), processor_(processor) {}

  void scoreboardText(std::string_view text) override {
    inside(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    zz::fuzz::require(text.substr(0, 10) == "SCOREBOARD");
    zz::fuzz::require(text.find('\0') == std::string_view::npos);
    processor_.processScoreboardText(text);
  }
  void compactRecord(const uint8_t* record, size_t length) override {
    inside(record, length);
    zz::fuzz::require(length >= 1);
    processor_.processCompactRecord(record, length);
    processor_.takeReplies(replies_, sizeof replies_);
  }
  void binaryRecord(const uint8_t* record) override {
    inside(record, 20);
    processor_.processRecord(record, 20);
    processor_.takeReplies(replies_, sizeof replies_);
  }

 private:
  void inside(const uint8_t* p, size_t n) {
    zz::fuzz::require(p >= begin_ && p + n <= end_ && p + n >= p);
  }
  const uint8_t* begin_;
  const uint8_t* end_;
  zz::TDataProcessor& processor_;
  uint8_t replies_[zz::TDataProcessor::kReplyCapacity];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Harness harness;
  // A copy of exactly `size` bytes, so AddressSanitizer sees any read past it.
  std::vector<uint8_t> datagram(data, data + size);
  auto checker = std::make_unique<Checker>(datagram.data(), datagram.size(), *harness.processor);
  zz::TDatagramScanner::scan(datagram.data(), datagram.size(), *checker);
  return 0;
}
