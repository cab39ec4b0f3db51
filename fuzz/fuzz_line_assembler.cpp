// Random bytes on the serial cable, through the link's byte path: the
// record window, the AMB line assembler, and the processor for every record
// and line they hand over.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzHarness.h"
#include "decoder/TAmbLineAssembler.h"
#include "decoder/TRecordWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Harness harness;
  zz::TRecordWindow window;
  zz::TAmbLineAssembler assembler;
  uint8_t replies[zz::TDataProcessor::kReplyCapacity];
  bool binaryMode = false;
  for (size_t i = 0; i < size; ++i) {
    if (window.push(data[i])) {
      const uint8_t* record = window.record();
      zz::fuzz::require(record[0] == 0xAA && record[1] == 0x55 && record[18] == 0xDE &&
                        record[19] == 0xAD);
      binaryMode = true;
      harness.processor->processRecord(record, zz::TRecordWindow::kSize);
      harness.processor->takeReplies(replies, sizeof replies);
      continue;
    }
    // Both modes are fuzzed: the first half of the input keeps line mode.
    if ((!binaryMode || i < size / 2) && assembler.push(data[i])) {
      const std::string_view line = assembler.line();
      zz::fuzz::require(line.size() <= zz::TAmbLineAssembler::kMaxLineLength);
      zz::fuzz::require(line.find('\r') == std::string_view::npos &&
                        line.find('\n') == std::string_view::npos &&
                        line.find('\x01') == std::string_view::npos);
      const size_t hash = line.find_last_of("#$");
      zz::fuzz::require(hash == std::string_view::npos || hash == 0);
      harness.processor->processAmbLine(line);
    }
  }
  return 0;
}
