#pragma once

#include <cstdint>
#include <string>

namespace zz {

// What the decoder record processor needs from the database: the
// transponders table and the system log. The database provider implements
// it; the processor works without one (nothing is then recorded).
class IPassingStore {
 public:
  virtual ~IPassingStore() = default;

  // Records one passing of a transponder: inserts the transponder or updates
  // its pass count, battery voltage and last passing time. voltage is in
  // volts (0 when unknown). Returns 0 when stored or deliberately ignored,
  // 1 on failure. Called on the decoder link thread.
  virtual int storeTransponderPass(int32_t transponderId, uint64_t timestampMs,
                                   float voltage) = 0;

  // Appends one line to the system log. Called on the decoder link thread.
  virtual void writeSysLog(const std::string& utf8Text) = 0;
};

}  // namespace zz
