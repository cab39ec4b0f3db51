#pragma once

#include <cstdint>

#include "common/KartTypes.h"

namespace zz {

// The kart register as the session model sees it (the database provider's
// cached kart list). Called on the decoder link thread under the session lock.
class IKartLookup {
 public:
  virtual ~IKartLookup() = default;

  // Id of the kart that carries this transponder, -1 when none does.
  virtual int32_t findKartByTransponder(int32_t transponderId) = 0;
  // The kart record; an unknown id gives placeholderKart().
  virtual TKart getKartById(int32_t id) = 0;
};

}  // namespace zz
