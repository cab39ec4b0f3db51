#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/TimingTypes.h"
#include "net/TPresetItem.h"

namespace zz {

// The payloads of the remote-control words. Texts on the wire are
// zero-terminated cp1251; numbers little-endian. Decoding never reads past
// the payload it is given and refuses anything that does not fill it
// exactly.
class TControlPayload {
 public:
  // "KARTSETZNT": time limit in seconds (unsigned 16-bit), then pairs of
  // texts (kart number in decimal, pilot name) up to the end. nullopt when
  // the time limit is cut, a text lacks its zero byte, a pair lacks its
  // name, or a kart number is not a decimal number.
  static std::optional<TRemotePresets> decodePresets(std::span<const uint8_t> payload);

  // "KARTZNTDAT" (and the "KARTDATACK" that echoes it): kart number text
  // with its zero byte, ms since the session start (32-bit), lap count (low
  // 16 bits).
  static std::vector<uint8_t> encodePassing(const THitDataItem& passing);
  // nullopt unless the payload is exactly that form. The lap count comes
  // back as its low 16 bits.
  static std::optional<THitDataItem> decodePassing(std::span<const uint8_t> payload);

  // Whether an acknowledged passing is this queued one: same kart number,
  // time and (low 16 bits of the) lap count.
  static bool sameOnWire(const THitDataItem& queued, const THitDataItem& acknowledged);

  // A kart number as decimal text: optional "-", 1 to 9 digits. nullopt for
  // anything else (blank, signs alone, spaces, letters, too many digits).
  static std::optional<int32_t> parseKartNumber(std::string_view text);
};

}  // namespace zz
