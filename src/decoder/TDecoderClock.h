#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zz {

// What the program knows of one decoder's clock: the offset between it and
// the PC's steady clock (one that an NTP step of the PC's wall clock does
// not move, so that such a step is never taken for the decoder's), read from
// the decoder's heartbeats (clock requests, whole seconds) and refined by its
// passings (milliseconds), and every step that clock made while the program
// ran (a reboot, a resync). A step starts a new
// era of the clock; each passing is mapped back onto the clock of the first
// era, so a lap across a step keeps its real length. An era's shift (what
// its passings are moved by) is fixed when a passing is first mapped with
// it, from that passing's own arrival when it came live: one number per
// step, which the daily log records so a replay of the log moves the same
// passings by the same amount.
//
// Why a passing is not enough to see a step: a decoder resends the passings
// that were not acknowledged after a link drop, so a passing that reads
// older than the clock is normal. Only a heartbeat says what the clock
// reads now. A passing that is not on the current clock is therefore held
// by the caller until the next heartbeat has said which it is.
//
// Not thread-safe: the decoder link thread owns it.
class TDecoderClock {
 public:
  // A heartbeat carries whole seconds, so two readings of a steady clock
  // differ by up to one second, plus the network's jitter (a few hundred ms
  // on a busy radio link). Two seconds stay clear of that; a smaller step is
  // not followed and can leave one lap that much off, far from a fake lap.
  static constexpr int64_t kToleranceMs = 2000;
  // A reading lower than the clock may be a heartbeat that waited in the
  // network; it counts as a step once a later heartbeat, at least this much
  // later, reads the same. A step forward cannot come from a delay and
  // counts at once.
  static constexpr int64_t kConfirmAfterMs = 500;
  // Eras kept; the first (the clock every passing is mapped onto) is never
  // dropped.
  static constexpr size_t kMaxEras = 8;
  // Recent passings whose arrival refines an era's offset.
  static constexpr size_t kFineSamples = 16;

  // What one heartbeat changed.
  struct Reading {
    bool stepped = false;  // a new era began
    int64_t stepMs = 0;    // its offset minus the previous era's
    bool restarted = false;  // another decoder answers here: the model began anew
  };

  // An era's shift, fixed by the passing just mapped (see toFirstClock).
  struct FixedShift {
    int64_t beforeMs = 0;  // the shift of the era before it
    int64_t shiftMs = 0;   // its own: its clock minus the first era's
    int64_t offsetMs = 0;  // its clock minus the PC's steady clock
  };

  // Every `pcMs` below is the PC's steady clock in ms (any origin).
  // A heartbeat: the decoder's clock read `decoderSeconds` (Unix seconds)
  // when the PC's clock read `pcMs`. `identity` is the decoder's number and
  // serial as the heartbeat gives them; a new identity means another
  // decoder took this address, and the model starts over without a step.
  Reading heartbeat(uint32_t identity, uint32_t decoderSeconds, int64_t pcMs);

  // True once a heartbeat was read.
  bool known() const { return !eras_.empty(); }
  // True while a lower reading waits for its confirmation: passings that
  // are not on the current clock must stay held meanwhile.
  bool deciding() const { return pending_.has_value(); }
  // True when a passing stamped `timestampMs` that arrived at `pcMs` is on
  // the current clock as its heartbeats tell it (arrived live, within
  // kToleranceMs).
  bool onCurrentClock(uint64_t timestampMs, int64_t pcMs) const;
  // The passing's timestamp on the first era's clock: the era it belongs
  // to is the newest whose clock puts it within that era and not after its
  // arrival. A passing that arrived live refines its era's offset. When
  // this passing fixed its era's shift, `fixed` (if given) tells it.
  uint64_t toFirstClock(uint64_t timestampMs, int64_t pcMs,
                        std::optional<FixedShift>* fixed = nullptr);

  // The current era's clock minus the first's (what its passings are moved
  // back by): fixed once used, an estimate before; 0 before a heartbeat.
  int64_t shiftMs() const;
  size_t eraCount() const { return eras_.size(); }
  // The decoder's number and serial as its heartbeats give them.
  uint32_t identity() const { return identity_; }

 private:
  struct Era {
    int64_t coarseMs = 0;  // decoder minus PC from the latest heartbeat, ms
    std::array<int64_t, kFineSamples> fineMs{};  // decoder minus PC from live passings
    size_t fineCount = 0;  // samples in fineMs (up to kFineSamples)
    size_t fineNext = 0;   // where the next sample goes
    int64_t fromPcMs = 0;  // PC ms after which the clock may have been this era's
    int64_t toPcMs = 0;    // PC ms until which it may have been; INT64_MAX for the current
    std::optional<int64_t> shiftMs;  // fixed at the era's first passing; the first era's is 0
  };
  struct Pending {
    int64_t readingMs = 0;  // the lower reading
    int64_t pcMs = 0;       // when it first came
  };

  // The era's offset: the largest recent (timestamp - arrival) of a live
  // passing, network delay only lowers it; the heartbeat's until then.
  static int64_t offsetOf(const Era& era);
  void beginEra(int64_t readingMs, int64_t firstSeenPcMs, int64_t pcMs);

  std::vector<Era> eras_;           // oldest first; empty before a heartbeat
  std::optional<Pending> pending_;  // a lower reading not yet confirmed
  uint32_t identity_ = 0;
  int64_t lastSteadyPcMs_ = 0;  // the last heartbeat that read the current era
};

}  // namespace zz
