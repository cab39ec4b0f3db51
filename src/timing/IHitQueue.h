#pragma once

#include "common/TimingTypes.h"

namespace zz {

// The remote-control server's queue of passings. Both calls take the queue's
// own lock, which comes after the session lock in the lock order.
class IHitQueue {
 public:
  virtual ~IHitQueue() = default;

  // Queues one accepted passing of an operator session.
  virtual void queueHit(const THitDataItem& hit) = 0;
  // Empties the queue; called when a new session starts.
  virtual void clearHits() = 0;
};

}  // namespace zz
