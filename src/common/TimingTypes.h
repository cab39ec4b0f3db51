#pragma once

#include <cstdint>
#include <string>

namespace zz {

// Transponder ids with a meaning of their own.
inline constexpr int32_t kStartSignalTransponder = 0xFFFE;  // start lights: the session starts
inline constexpr int32_t kRemoteControlTransponder = 0xFFFF;  // never timed

// One passing kept by a participant.
struct THitListItem {
  uint64_t timestampMs = 0;  // ms since the Unix epoch on the decoder's clock
};

// One passing queued for the remote control.
struct THitDataItem {
  int32_t kartNumber = 0;
  uint32_t sinceStartMs = 0;  // ms since the session start (low 32 bits)
  int32_t lapCount = 0;
};

// A pilot assignment handed to a new session.
struct TPilotName {
  int32_t competitorId = 0;  // 0 = none
  int32_t kartId = -1;       // database id of the kart the pilot drives
  int32_t clientId = -1;     // -1 = none
  std::string pilotName;     // UTF-8
};

}  // namespace zz
