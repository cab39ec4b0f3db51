#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

// What the main window knows of each decoder from message 0x8000: its
// number, version, filter and serial number, and whether its heartbeat is
// still coming. Turns the decoder events and the one-second timeout tick
// into the status bar's text and colour and the syslog lines. Main thread
// only.
class TDecoderSlots {
 public:
  static constexpr int32_t kSlotCount = 16;
  static constexpr int32_t kHeartbeatTimeoutSeconds = 4;
  static constexpr int32_t kAmbTimeoutSeconds = 25;
  static constexpr int32_t kBrightnessResendEvery = 6;  // heartbeats
  static constexpr int32_t kUnknownVersion = -1;

  static constexpr const char* kDisconnectedText = "Декодер: Отключен";
  static constexpr const char* kAmbText = "Декодер 1: AMB";
  static constexpr const char* kConnectedLog = "Связь с декодером установлена.";
  static constexpr const char* kAmbConnectedLog = "Связь с декодером AMB установлена.";
  static constexpr const char* kLostLog = "Нет связи с декодером.";

  struct Slot {
    int32_t number = 0;
    int32_t version = 0;         // (major << 16) | minor; 0 or -1 = unknown
    int32_t filter = 0;
    int32_t serial = 0;
    int32_t timeoutSeconds = 0;  // heartbeat countdown; 0 = not heard
    int32_t connected = 0;
  };

  // What the window must do after an event or a tick.
  struct Effects {
    std::optional<std::string> panelText;  // new text of status panel 0
    std::vector<std::string> sysLog;       // lines for the system log
    bool sendVersionRequest = false;       // type-6 record to the decoder
    uint16_t decoderIndex = 0;             // the decoder the request is for
    bool resendLightBrightness = false;    // the two type-9 records again
  };

  // Code 1: lParam = (decoder << 24) | version.
  void onVersion(intptr_t lParam);
  // Code 4: an AMB decoder answered on the serial port.
  Effects onAmbConnected();
  // Code 5: a heartbeat, lParam = (decoder << 16) | flags. `haveDatabase`:
  // the connection is logged and the version asked for only with one.
  Effects onHeartbeat(intptr_t lParam, bool haveDatabase);
  // Code 9: lParam = (serial << 16) | (number << 8) | filter.
  void onDecoderInfo(intptr_t lParam);
  // Once a second: the heartbeat countdowns.
  Effects tick();

  // Panel 0 is drawn light green while slot 0 is heard, red otherwise.
  bool slotZeroAlive() const { return slots_[0].timeoutSeconds > 0; }
  const Slot& slot(int32_t index) const { return slots_[static_cast<size_t>(index)]; }

  // "Декодер: v2.17, №12, F:3" and its shorter forms.
  static std::string statusText(const Slot& slot, intptr_t lParam);

 private:
  static size_t clampSlot(intptr_t index);

  std::array<Slot, kSlotCount> slots_{};
  int32_t heartbeats_ = 0;     // heartbeats seen since start
  bool ambLogged_ = false;     // the AMB connection is logged once per run
};

}  // namespace zz
