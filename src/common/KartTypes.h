#pragma once

#include <cstdint>
#include <string>

namespace zz {

// One kart of the kart register (the provider's cached kart list).
struct TKart {
  int32_t id = 0;              // karts.id; -1 in the placeholder record
  int32_t kartNum = 0;         // number painted on the kart, 0 = none
  std::string name;            // model name, UTF-8, up to 63 characters
  int32_t transponderId = 0;   // 0 = carries none
  float batteryVoltage = 0.f;  // volts, 2 decimals, 0 when unknown
};

// The record returned for an unknown kart id.
inline TKart placeholderKart() { return TKart{-1, 0, "Kart", 0, 0.f}; }

// One transponder seen since start.
struct TTransponder {
  int32_t id = 0;          // transponder number
  uint64_t lastHitTs = 0;  // timestamp (ms) of its latest stored passing
};

}  // namespace zz
