#pragma once

#include <cstdint>

namespace zz {

// What became of one passing: the operator's answer to "why is this lap
// missing?".
enum class THitOutcome : uint8_t {
  kTimed,            // taken into the heat
  kBetweenHeats,     // no heat on the track: collected, not shown
  kDuplicate,        // the same crossing again (a resend, or two decoders)
  kUnderMinimumLap,  // closer to the kart's previous crossing than the minimum lap
  kAfterFinish,      // the kart had finished (or its laps were done)
  kBeforeStart,      // stamped before the heat's start
  kTooOld,           // far older than the kart's newest crossing
  kOtherLoop,        // reported by another timing loop than the kart's first
  kImplausible,      // a timestamp no decoder clock can have
  kNotTimed,         // not a kart's crossing (start signal, remote, ...)
};

// The outcome as the operator reads it ("засчитан", "дубликат", ...).
const char* hitOutcomeText(THitOutcome outcome);

}  // namespace zz
