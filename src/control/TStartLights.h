#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zz {

// The commands the program sends to the track's start lights (20-byte
// records with the start-signal id), and the texts of their timer display.
class TStartLights {
 public:
  using Record = std::array<uint8_t, 20>;

  static constexpr uint16_t kLightsId = 0xFFFE;
  static constexpr uint16_t kTypeBrightness = 0xFB;
  static constexpr uint16_t kTypeFinish = 0xFC;
  static constexpr uint16_t kTypeOff = 0xFD;
  static constexpr uint16_t kTypeStart = 0xFE;   // also the timer display
  static constexpr uint8_t kDisplayMarker = 0xF8;
  static constexpr size_t kDisplayChars = 7;
  static constexpr uint64_t kBrightnessBase = 507;  // byte 0 = 0xFB, byte 1 = level + 1
  // The last byte of the start sequence is one of these, at random.
  static constexpr std::array<uint8_t, 3> kStartVariants = {0x60, 0x80, 0xA0};

  // The start sequence FE 80 81 83 87 8F 9F and `variant`.
  static Record start(uint8_t variant);
  static Record off();
  static Record finish();
  // level 0-15.
  static Record brightness(int32_t level);
  // The first seven bytes of `text` (zero bytes after a shorter one).
  static Record display(const std::string& text);

  // "h:mm:ss".
  static std::string timeText(int32_t seconds);
  // "%3d/%d": the leader's next lap and the lap limit.
  static std::string lapCounterText(int32_t nextLap, int32_t lapLimit);
  // "%4d": laps to go.
  static std::string lapsToGoText(int32_t lapsToGo);

 private:
  static Record record(uint16_t type, const std::array<uint8_t, 8>& value);
};

}  // namespace zz
