#pragma once

#include <cstdint>

namespace zz {

// One seat of a planned session: slot i always belongs to the i-th kart of
// the event.
struct TSessionListItemCompetitor {
  int32_t competitorId = -1;  // -1 = empty; 0 = a grid place that resolved to nobody
  int32_t kartId = -1;
  int32_t startPosition = 0;  // 0 = none
};

}  // namespace zz
