#include "control/TStartLights.h"

#include <cstdio>

#include "decoder/TDataProcessor.h"

namespace zz {

TStartLights::Record TStartLights::record(uint16_t type, const std::array<uint8_t, 8>& value) {
  uint64_t packed = 0;
  for (size_t i = 0; i < value.size(); ++i) packed |= static_cast<uint64_t>(value[i]) << (8 * i);
  return TDataProcessor::buildRecord(type, kLightsId, packed, 0, 0);
}

TStartLights::Record TStartLights::start(uint8_t variant) {
  return record(kTypeStart, {0xFE, 0x80, 0x81, 0x83, 0x87, 0x8F, 0x9F, variant});
}

TStartLights::Record TStartLights::off() { return record(kTypeOff, {0xFD}); }

TStartLights::Record TStartLights::finish() { return record(kTypeFinish, {0xFC}); }

TStartLights::Record TStartLights::brightness(int32_t level) {
  const uint64_t value = static_cast<uint64_t>(level) * 256 + kBrightnessBase;
  return TDataProcessor::buildRecord(kTypeBrightness, kLightsId, value, 0, 0);
}

TStartLights::Record TStartLights::display(const std::string& text) {
  std::array<uint8_t, 8> value{kDisplayMarker};
  for (size_t i = 0; i < kDisplayChars && i < text.size(); ++i) {
    value[i + 1] = static_cast<uint8_t>(text[i]);
  }
  return record(kTypeStart, value);
}

std::string TStartLights::timeText(int32_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string TStartLights::lapCounterText(int32_t nextLap, int32_t lapLimit) {
  char text[32];
  std::snprintf(text, sizeof text, "%3d/%d", nextLap, lapLimit);
  return text;
}

std::string TStartLights::lapsToGoText(int32_t lapsToGo) {
  char text[32];
  std::snprintf(text, sizeof text, "%4d", lapsToGo);
  return text;
}

}  // namespace zz
