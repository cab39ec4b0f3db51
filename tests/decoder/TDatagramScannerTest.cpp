#include "decoder/TDatagramScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/TDataProcessor.h"

namespace zz {
namespace {

// Writes down what the scanner hands over, one line per item.
class Recorder : public TDatagramScanner::Handler {
 public:
  void scoreboardText(std::string_view text) override { seen.push_back("text " + std::string(text)); }
  void compactRecord(const uint8_t* record, size_t length) override {
    std::string item = "compact " + std::to_string(length);
    if (length >= 7) item += " id " + std::to_string(record[5] | record[6] << 8);
    seen.push_back(item);
  }
  void binaryRecord(const uint8_t* record) override {
    seen.push_back("binary id " + std::to_string(record[4] | record[5] << 8));
  }
  std::vector<std::string> seen;
};

std::vector<uint8_t> binary(uint16_t id) {
  const auto r = TDataProcessor::buildRecord(1, id, 1700000000000ull, 0, 0);
  return {r.begin(), r.end()};
}

std::vector<uint8_t> compact(uint16_t id, uint16_t length = 18) {
  std::vector<uint8_t> r(length < 18 ? 18 : length, 0);
  r[0] = 0xAA, r[1] = 0x54, r[2] = uint8_t(length), r[3] = uint8_t(length >> 8);
  r[4] = 1, r[5] = uint8_t(id), r[6] = uint8_t(id >> 8);
  return r;
}

std::vector<uint8_t> text(const std::string& t, bool zero = true) {
  std::vector<uint8_t> r(t.begin(), t.end());
  if (zero) r.push_back(0);
  return r;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> scan(const std::vector<uint8_t>& datagram) {
  Recorder recorder;
  TDatagramScanner::scan(datagram.data(), datagram.size(), recorder);
  return recorder.seen;
}

TEST(TDatagramScannerTest, HandsOverInTheOrderOfTheDatagram) {
  EXPECT_EQ(scan(join({text("SCOREBOARD:100"), binary(11), compact(12)})),
            (std::vector<std::string>{"text SCOREBOARD:100", "binary id 11", "compact 18 id 12"}));
  EXPECT_EQ(scan(join({compact(12), binary(11), text("SCOREBOARD:ACK:3")})),
            (std::vector<std::string>{"compact 18 id 12", "binary id 11", "text SCOREBOARD:ACK:3"}));
}

TEST(TDatagramScannerTest, StrayBytesAreSkippedOneByOne) {
  EXPECT_EQ(scan(join({{0x00, 0xAA, 0x13}, binary(5), {0xAA, 0x55, 0xDE}, binary(6), {0xAA}})),
            (std::vector<std::string>{"binary id 5", "binary id 6"}));
  EXPECT_EQ(scan(text("SCOREBOAR")), std::vector<std::string>{}) << "ten characters are compared";
}

TEST(TDatagramScannerTest, BoardTextEndsAtItsZeroOrTheDatagram) {
  EXPECT_EQ(scan(join({text("SCOREBOARD:1"), text("SCOREBOARD:2", false)})),
            (std::vector<std::string>{"text SCOREBOARD:1", "text SCOREBOARD:2"}));
  // A record inside an unterminated text is part of the text.
  EXPECT_EQ(scan(join({text("SCOREBOARDxx", false), binary(5)})).size(), 1u);
}

TEST(TDatagramScannerTest, CompactLengthFieldRulesTheScan) {
  // Length 0 ends the scan; the record behind it is not read.
  EXPECT_EQ(scan(join({compact(1, 0), binary(5)})), std::vector<std::string>{});
  // A longer record is skipped whole, its padding included.
  EXPECT_EQ(scan(join({compact(1, 24), binary(5)})),
            (std::vector<std::string>{"compact 24 id 1", "binary id 5"}));
  // A length past the end of the datagram ends the scan without a record.
  auto cut = compact(1);
  cut[2] = 200;
  EXPECT_EQ(scan(join({binary(4), cut})), (std::vector<std::string>{"binary id 4"}));
  // A header cut short.
  EXPECT_EQ(scan({0xAA, 0x54, 0x12}), std::vector<std::string>{});
  // A record too short for a passing is still handed over by its length
  // (the processor skips it) and the scan goes on after it.
  EXPECT_EQ(scan(join({{0xAA, 0x54, 0x05, 0x00, 0x01}, binary(9)})),
            (std::vector<std::string>{"compact 5", "binary id 9"}));
}

}  // namespace
}  // namespace zz
