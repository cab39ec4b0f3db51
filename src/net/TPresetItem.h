#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz {

// One driver handed over by the remote control for the next session.
struct TPresetItem {
  int32_t kartNumber = -1;  // the number painted on the kart; -1 = none
  std::string pilotName;    // UTF-8

  bool operator==(const TPresetItem&) const = default;
};

// What one "KARTSETZNT" hands over.
struct TRemotePresets {
  int32_t timeLimitSeconds = 0;  // session length; 0 = leave it as it is
  std::vector<TPresetItem> presets;

  bool operator==(const TRemotePresets&) const = default;
};

}  // namespace zz
