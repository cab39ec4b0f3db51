// Random binary records into the record processor: the input is cut into
// 20-byte records whose magic and end mark are set, so nearly every one is
// processed; the replies are taken after each, as the link does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Harness harness;
  uint8_t replies[zz::TDataProcessor::kReplyCapacity];
  for (size_t at = 0; at + zz::TDataProcessor::kRecordSize <= size;
       at += zz::TDataProcessor::kRecordSize) {
    uint8_t record[zz::TDataProcessor::kRecordSize];
    std::memcpy(record, data + at, sizeof record);
    record[0] = 0xAA, record[1] = 0x55, record[18] = 0xDE, record[19] = 0xAD;
    const size_t waiting = harness.processor->processRecord(record, sizeof record);
    zz::fuzz::require(waiting <= zz::TDataProcessor::kReplyCapacity);
    const size_t taken = harness.processor->takeReplies(replies, sizeof replies);
    zz::fuzz::require(taken == waiting && taken % zz::TDataProcessor::kRecordSize == 0);
  }
  // The same bytes unstamped: bad magic or end must be dropped safely.
  if (size >= zz::TDataProcessor::kRecordSize)
    harness.processor->processRecord(data, zz::TDataProcessor::kRecordSize);
  harness.processor->processRecord(data, size);
  return 0;
}
