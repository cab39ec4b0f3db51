#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/TimingTypes.h"
#include "timing/THitOutcome.h"

namespace zz {

class IHitQueue;

// One transponder in one session: its passings and the lap figures derived
// from them. Created by its session on its first passing.
//
// Threads: every call, read or write, expects the caller to hold the session
// lock of the session it belongs to (if that session has one).
class TParticipant {
 public:
  // sessionStartMs is the session's start (ms) at creation; passingsLeft the
  // passings it may make (the session's lap limit + 1). controlServer may be
  // null; it is fed only when nullSession is 0.
  TParticipant(int32_t transponderId, uint64_t sessionStartMs, int32_t minLapMs,
               int32_t passingsLeft, int32_t nullSession, IHitQueue* controlServer);

  TParticipant(const TParticipant&) = delete;
  TParticipant& operator=(const TParticipant&) = delete;

  // Offers one passing. Returns 0 when it is taken, -1 when no passings are
  // left, it comes from another loop than the first passing, or it lies
  // closer than the minimum lap time to a neighbouring passing. A taken
  // passing is inserted in time order (late ones too) and queued for the
  // remote control.
  int addHit(uint64_t timestampMs, int32_t loopNumber);

  int32_t lapCount() const { return lapCount_; }
  // Lap i in ms (laps[i] = passing i+1 - passing i, held at the int32
  // maximum); 0 outside the laps.
  int32_t lapTime(int32_t i) const;
  // Passing i in ms; 0 outside the passings.
  uint64_t hitTimestamp(int32_t i) const;
  int32_t hitCount() const { return static_cast<int32_t>(hits_.size()); }
  // Time from the session start to the passing accepted last, ms, never
  // below 0 and held at the int32 maximum.
  int32_t elapsedMs() const;
  // Mean lap in ms; 0 without laps.
  int32_t averageLap() const;
  // n = 0: all laps summed; n > 0: the n fastest laps summed, 0 when there
  // are fewer than n laps. ms.
  int64_t lapSum(int32_t n) const;
  // -lapsBehind when behind by laps, else gapToLeaderMs.
  int32_t raceGapValue() const;
  // The time behind the leader, "01.23"; a kart a lap or more down shows
  // its laps alone, "+2 кр"; "" for the leader.
  std::string raceGapText() const;
  // Own best minus the session's best, "01.234" (3 decimals) or "01.23";
  // "" when not behind.
  std::string bestGapText(int32_t decimals) const;

  int32_t finished() const { return finished_; }
  // Why the last refused addHit() refused.
  THitOutcome lastRejection() const { return lastRejection_; }
  void setFinished(int32_t finished) { finished_ = finished; }
  int32_t transponderId() const { return transponderId_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& pilotName() const { return pilotName_; }
  void setPilotName(const std::string& name) { pilotName_ = name; }
  const std::string& kartName() const { return kartName_; }
  int32_t kartId() const { return kartId_; }
  int32_t kartNumber() const { return kartNumber_; }
  // Sets the kart figures; an empty display name becomes transponderText().
  void setKart(int32_t kartId, int32_t kartNumber, const std::string& kartName);
  // How every list names a transponder that is in no kart record: "TR" and
  // the number, five digits at least ("TR00042").
  static std::string transponderText(int32_t transponderId);
  int32_t competitorId() const { return competitorId_; }
  void setCompetitorId(int32_t id) { competitorId_ = id; }
  int32_t clientId() const { return clientId_; }
  void setClientId(int32_t id) { clientId_ = id; }
  int32_t bestLap() const { return bestLap_; }
  int32_t lastLap() const { return lastLap_; }
  uint64_t lastHitMs() const { return lastHitMs_; }
  uint64_t sessionStartMs() const { return sessionStartMs_; }
  int32_t loopNumber() const { return loopNumber_; }
  int32_t passingsLeft() const { return passingsLeft_; }
  void setPassingsLeft(int32_t left) { passingsLeft_ = left; }
  int32_t lapsBehind() const { return lapsBehind_; }
  int32_t gapToLeaderMs() const { return gapToLeaderMs_; }
  int32_t gapToBestMs() const { return gapToBestMs_; }
  // Set by the session's standings.
  void setLapsBehind(int32_t laps) { lapsBehind_ = laps; }
  void setGapToLeaderMs(int32_t ms) { gapToLeaderMs_ = ms; }
  void setGapToBestMs(int32_t ms) { gapToBestMs_ = ms; }
  // Counted down by the main window once per 250 ms tick.
  int32_t highlightTicks() const { return highlightTicks_; }
  void setHighlightTicks(int32_t ticks) { highlightTicks_ = ticks; }
  int32_t nullSession() const { return nullSession_; }

 private:
  // Rebuilds laps_, lapCount_, bestLap_ and lastLap_ from hits_.
  void recomputeLaps();

  int32_t finished_ = 0;           // 1 once it has passed after the finish
  const int32_t transponderId_;
  std::string displayName_;        // "name №number", or "TR%05u"
  std::string pilotName_;
  const uint64_t sessionStartMs_;  // the session's start when this was created
  std::vector<THitListItem> hits_; // accepted passings, ascending
  std::vector<int32_t> laps_;      // laps_[i] = hits_[i+1] - hits_[i], ms
  int32_t bestLap_ = 0;            // ms, 0 = no lap yet
  int32_t lastLap_ = 0;            // lap between the two latest passings, ms
  THitOutcome lastRejection_ = THitOutcome::kNotTimed;
  int32_t lapCount_ = 0;           // passings - 1 (0 before the first)
  int32_t kartId_ = -1;            // -1: the transponder is in no kart record
  uint64_t lastHitMs_ = 0;         // passing accepted last, 0 before the first
  const int32_t minLapMs_;         // passings closer than this are one crossing
  int32_t lapsBehind_ = 0;         // laps behind the race leader
  int32_t gapToLeaderMs_ = 0;      // time behind the race leader
  int32_t gapToBestMs_ = 0;        // own best minus the session's best
  int32_t kartNumber_ = 0;         // 0 = none
  int32_t competitorId_ = 0;       // 0 = none
  int32_t clientId_ = -1;          // -1 = none
  int32_t loopNumber_ = -1;        // loop of the first passing, -1 before it
  IHitQueue* const controlServer_; // remote control, may be null
  const int32_t nullSession_;      // 1 in a null session
  std::string kartName_;           // as in the kart record, without number
  int32_t highlightTicks_ = 0;     // 6 after each passing, counted down
  int32_t passingsLeft_;           // passings it may still make
};

}  // namespace zz
