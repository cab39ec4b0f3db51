#include "control/TDecoderSlots.h"

#include <cstdio>

namespace zz {
namespace {

constexpr intptr_t kHeartbeatNoVersionBit = 0x80;  // low byte of the heartbeat's flags

}  // namespace

size_t TDecoderSlots::clampSlot(intptr_t index) {
  if (index < 0) return 0;
  if (index >= kSlotCount) return kSlotCount - 1;
  return static_cast<size_t>(index);
}

void TDecoderSlots::onVersion(intptr_t lParam) {
  const intptr_t index = lParam <= 0xFFFFFF ? 0 : (lParam >> 24) - 1;
  slots_[clampSlot(index)].version = static_cast<int32_t>(lParam & 0xFFFFFF);
}

TDecoderSlots::Effects TDecoderSlots::onAmbConnected() {
  Effects effects;
  effects.panelText = kAmbText;
  if (!ambLogged_) {
    ambLogged_ = true;
    effects.sysLog.push_back(kAmbConnectedLog);
  }
  Slot& slot = slots_[0];
  slot.version = 0;
  slot.number = 0;
  slot.filter = 0;
  slot.serial = 0;
  slot.timeoutSeconds = kAmbTimeoutSeconds;
  return effects;
}

std::string TDecoderSlots::statusText(const Slot& slot, intptr_t lParam) {
  std::string text = "Декодер: ";
  const bool versionKnown = slot.version != 0 && slot.version != kUnknownVersion &&
                            (lParam & kHeartbeatNoVersionBit) == 0;
  char part[64];
  if (versionKnown) {
    const auto version = static_cast<uint32_t>(slot.version);
    std::snprintf(part, sizeof part, "v%u.%02u", version >> 16, version & 0xFFFF);
    text += part;
  } else {
    text += "Ok";
  }
  if (slot.serial != 0) {
    std::snprintf(part, sizeof part, ", №%d", slot.serial);
    text += part;
  }
  if (slot.filter != 0) {
    std::snprintf(part, sizeof part, ", F:%d", slot.filter);
    text += part;
  }
  return text;
}

TDecoderSlots::Effects TDecoderSlots::onHeartbeat(intptr_t lParam, bool haveDatabase) {
  Effects effects;
  const intptr_t index = lParam <= 0xFFFF ? 0 : (lParam >> 16) - 1;
  const size_t slotIndex = clampSlot(index);
  Slot& slot = slots_[slotIndex];
  if (slotIndex == 0) effects.panelText = statusText(slot, lParam);
  slot.timeoutSeconds = kHeartbeatTimeoutSeconds;
  if (slot.connected == 0 && haveDatabase) {
    effects.sysLog.push_back(kConnectedLog);
    effects.sendVersionRequest = true;
    effects.decoderIndex = static_cast<uint16_t>(lParam >> 16);
  }
  slot.connected = 1;
  effects.resendLightBrightness = heartbeats_ % kBrightnessResendEvery == 0;
  ++heartbeats_;
  return effects;
}

void TDecoderSlots::onDecoderInfo(intptr_t lParam) {
  const intptr_t number = (lParam >> 8) & 0xFF;
  Slot& slot = slots_[clampSlot(number == 0 ? 0 : number - 1)];
  slot.number = static_cast<int32_t>(number);
  slot.serial = static_cast<int32_t>(lParam >> 16);
  slot.filter = static_cast<int32_t>(lParam & 0xFF);
}

TDecoderSlots::Effects TDecoderSlots::tick() {
  Effects effects;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.timeoutSeconds <= 0) continue;
    if (--slot.timeoutSeconds > 0) continue;
    slot.version = kUnknownVersion;
    if (i == 0) {
      if (slot.connected != 0) effects.sysLog.push_back(kLostLog);
      effects.panelText = kDisconnectedText;
    }
    slot.connected = 0;
  }
  return effects;
}

}  // namespace zz
