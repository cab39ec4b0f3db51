#include "decoder/TRecordWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/TDataProcessor.h"

namespace zz {
namespace {

std::vector<uint8_t> passing(uint16_t id, uint64_t value) {
  const auto record = TDataProcessor::buildRecord(1, id, value, 0x1ABC, 0);
  return {record.begin(), record.end()};
}

// Pushes bytes and returns the records found.
std::vector<std::vector<uint8_t>> recordsIn(TRecordWindow& window, const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> found;
  for (const uint8_t b : bytes) {
    if (window.push(b)) found.emplace_back(window.record(), window.record() + TRecordWindow::kSize);
  }
  return found;
}

TEST(TRecordWindowTest, FindsRecordsAmongOtherBytes) {
  TRecordWindow window;
  const auto a = passing(101, 1700000000123ull);
  const auto b = passing(102, 1700000000456ull);
  std::vector<uint8_t> stream = {'#', 'x', '\r', '\n'};
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), {0x00, 0xAA, 0x55});
  stream.insert(stream.end(), b.begin(), b.end());
  EXPECT_EQ(recordsIn(window, stream), (std::vector<std::vector<uint8_t>>{a, b}));
}

TEST(TRecordWindowTest, RecordStraddlingTwoReadsIsFound) {
  TRecordWindow window;
  const auto a = passing(7, 42);
  for (size_t split = 1; split < a.size(); ++split) {
    const std::vector<uint8_t> firstRead(a.begin(), a.begin() + split);
    const std::vector<uint8_t> secondRead(a.begin() + split, a.end());
    EXPECT_TRUE(recordsIn(window, firstRead).empty());
    EXPECT_EQ(recordsIn(window, secondRead), (std::vector<std::vector<uint8_t>>{a}))
        << "split at " << split;
  }
}

TEST(TRecordWindowTest, NoByteBelongsToTwoRecords) {
  // A record whose last bytes, with the next record's first ones, would read
  // as a record of their own.
  TRecordWindow window;
  std::vector<uint8_t> a = passing(0x55AA, 0);  // id bytes AA 55 at offset 4
  std::vector<uint8_t> b(20, 0x11);
  b[0] = 0xAA, b[1] = 0x55, b[18] = 0xDE, b[19] = 0xAD;
  b[2] = 0xDE, b[3] = 0xAD;  // offset 2..3: would close a window opened at a[4]
  std::vector<uint8_t> stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  const auto found = recordsIn(window, stream);
  EXPECT_EQ(found, (std::vector<std::vector<uint8_t>>{a, b}));
}

}  // namespace
}  // namespace zz
