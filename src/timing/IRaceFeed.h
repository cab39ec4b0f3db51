#pragma once

#include <cstdint>
#include <string>

namespace zz {

// The race-monitor timing feed of the scoreboard link. Only operator sessions
// have one. Called on the decoder link thread under the session lock; an
// implementation queues and returns.
class IRaceFeed {
 public:
  virtual ~IRaceFeed() = default;

  // A competitor seen for the first time in this session. Texts are UTF-8.
  virtual void registerCompetitor(const std::string& registration,
                                  const std::string& number,
                                  int32_t transponderId,
                                  const std::string& firstName,
                                  const std::string& lastName,
                                  const std::string& className,
                                  uint32_t sinceStartMs) = 0;

  // One accepted passing.
  virtual void reportPassing(int32_t transponderId, int64_t lastLapMs,
                             int64_t sinceStartMs, int32_t lapCount) = 0;
};

}  // namespace zz
