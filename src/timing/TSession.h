#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/TimingTypes.h"
#include "timing/THitOutcome.h"
#include "timing/UnixClock.h"

namespace zz {

class IHitQueue;
class IKartLookup;
class IRaceFeed;
class ISessionDatabase;
class TParticipant;
class TSessionsListItem;

// Limits of a session that has none.
inline constexpr int32_t kNoLapLimit = 2147483647 - 100;
inline constexpr int32_t kNoTimeLimit = 2147483647;

// How far behind a kart's newest passing a late report may still be timed,
// ms. A decoder resends a passing the link lost, so it can arrive after the
// kart's next one, a lap behind it: a minute covers one lap of the usual
// kart track with room, while a decoder clock that steps back (a reboot or
// resync) lands its passings further back than that and would otherwise cut
// laps into fake short ones. A smaller step cannot be told from a resend.
// A passing not timed stays in the daily log.
inline constexpr uint64_t kResendWindowMs = 60'000;

// One heat: the participants, the clock and the limits. Turns passings into
// laps and keeps two standings, by best lap (order 0, "Квалификация") and by
// laps then time (order 1, "Гонка").
//
// Threads: hits arrive on the decoder link thread; windows, the data server,
// printing and the boards read on other threads. processHit, finish,
// elapsedSeconds, pause, resume, applyStartDelay, startAt, bestLap, totalLaps,
// totalLapTime, assignPilot, positionOf and loadFromDatabase take the
// session lock themselves (it is re-entrant). Every other call, and every
// use of a TParticipant it hands out, expects the caller to hold it
// (lock()/unlock()). A session built without a lock does no locking.
class TSession {
 public:
  // database and karts may be null ("without a database": participants are
  // named "TR%05u", nothing is stored; with them, a transponder in no kart
  // record is named so too). raceFeed, lock and controlServer may be null.
  // pilots are texts "competitorId;kartId;clientId:name"; entries that do
  // not parse are skipped. Everything passed must outlive the session. The
  // session starts running now (clock, default the system's).
  TSession(ISessionDatabase* database, IKartLookup* karts, int32_t minLapMs,
           int32_t nullSession, IRaceFeed* raceFeed, int32_t decimals,
           const std::vector<std::string>& pilots, int32_t lapLimit,
           int32_t timeLimitSeconds, int32_t sessionNumber,
           std::recursive_mutex* lock, IHitQueue* controlServer,
           TUnixClock clock = TUnixClock());
  ~TSession();

  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // One passing. The start signal transponder moves the start to its
  // timestamp. While running any transponder is taken (a new one becomes a
  // participant); while finishing only a participant that has not finished
  // may pass once more. A passing older than the start (an operator
  // session's; a null session has none) or more than kResendWindowMs older
  // than the participant's newest is not timed; while finishing it still
  // ends the participant's race, without a lap. Every lap is handed to the
  // database as it is timed (the session row with its first lap, then the
  // row's totals with each lap), so a heat is stored while it runs. Returns
  // 0 when the passing was taken (or, while finishing, when it ended a
  // participant's race), -1 otherwise.
  int processHit(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber);

  // Stops the race clock and completes the stored session row (its final
  // duration). Does nothing for a session already finished.
  void finish();

  // Running: seconds run so far, pauses and the start delay excluded.
  // Finished: finish - start (0 when there is no finish time).
  int32_t elapsedSeconds();
  // Moves the start by ms / 1000 seconds; only the first delay counts.
  void applyStartDelay(int32_t ms);
  // Moves the start of a heat that has no participant yet back to an
  // earlier Unix second; the race clock counts from there. A later second
  // changes nothing.
  void startAt(int64_t unixSeconds);
  void pause();
  void resume();
  int32_t paused() const { return paused_; }

  // Every participant still racing gets exactly one more passing.
  void limitFinalPassings();
  int32_t participantCount() const;
  // Order 0: best-lap order; 1: race order. Null out of range.
  TParticipant* participantAt(int32_t index, int32_t order) const;
  // No participants: the lap limit. Order 1: the race leader's passings
  // left; order 0: the most passings any participant has left.
  int32_t lapsToGo(int32_t order) const;
  // The session's best lap, ms (0 when none).
  int32_t bestLap() const;
  // Sum of every participant's lap count.
  int32_t totalLaps() const;
  // Sum of every lap of every participant, ms.
  int64_t totalLapTime() const;

  // The first participant in kart kartId gets the competitor and pilot;
  // returns it, or null when no participant drives that kart.
  TParticipant* assignPilot(int32_t kartId, int32_t competitorId, const std::string& pilotName);
  // 1-based place of the competitor in the given order; -1 when absent.
  int32_t positionOf(int32_t competitorId, int32_t order) const;
  // Renames the pilot of best-order row `index` and, with a database, on
  // that participant's stored laps. Ignores an index out of range.
  void setPilotName(int32_t index, const std::string& name);

  // Rebuilds a stored session from its laps. Call on a fresh session.
  // Returns 0, or -1 when the session is not stored (or no database).
  int loadFromDatabase(int32_t sessionId);

  void lock() const;
  void unlock() const;

  int32_t maxLaps() const { return maxLaps_; }
  int32_t isRunning() const { return running_; }
  // What became of the last passing processHit() was given.
  THitOutcome lastOutcome() const { return lastOutcome_; }
  int32_t isNullSession() const { return nullSession_; }
  int64_t startTime() const { return startTime_; }
  int64_t finishTime() const { return finishTime_; }
  int32_t lapLimit() const { return lapLimit_; }
  int32_t timeLimit() const { return timeLimit_; }
  int32_t sessionNumber() const { return sessionNumber_; }
  int32_t sessionId() const { return sessionId_; }
  void setSessionId(int32_t id) { sessionId_ = id; }
  int32_t minLapMs() const { return minLapMs_; }
  int32_t decimals() const { return decimals_; }
  void setDecimals(int32_t decimals) { decimals_ = decimals; }
  int32_t startDelaySeconds() const { return startDelaySeconds_; }
  const std::vector<TPilotName>& pilots() const { return pilots_; }
  IRaceFeed* raceFeed() const { return raceFeed_; }
  // The race event's session entry when this session belongs to a race
  // event; its run type.
  TSessionsListItem* eventSession() const { return eventSession_; }
  void setEventSession(TSessionsListItem* entry) { eventSession_ = entry; }
  int32_t runType() const { return runType_; }
  void setRunType(int32_t runType) { runType_ = runType; }

  // Parses one pilot-list text "competitorId;kartId;clientId:name"; false
  // when it does not start with three integers and a colon.
  static bool parsePilotText(const std::string& text, TPilotName& out);

 private:
  std::unique_lock<std::recursive_mutex> guard() const;
  int32_t hitWhileRunning(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber);
  int32_t hitWhileFinishing(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber);
  TParticipant* findParticipant(int32_t transponderId) const;
  // Whether a passing at timestampMs can be a lap of this heat for p (null:
  // a transponder not seen in this heat yet).
  bool timedInThisHeat(const TParticipant* p, int32_t transponderId, uint64_t timestampMs) const;
  // Builds a participant with its kart figures (kartId -2: look the kart up
  // by transponder) and joins it to both orders.
  TParticipant* addParticipant(int32_t transponderId, int32_t kartId);
  // maxLaps, both orders and every gap after an accepted passing of p.
  void updateStandings(const TParticipant& p);
  // Hands the laps of p that the database has not seen (or saw with other
  // values) to it, then the session row. Caller holds the lock.
  void storeNewLaps(const TParticipant& p);
  void storeRow();
  void reportPassing(const TParticipant& p);
  // The running clock's arithmetic; caller holds the lock.
  void advanceClock();
  int32_t passingsAllowed() const;

  IRaceFeed* const raceFeed_;        // race-monitor feed; null in a null session
  ISessionDatabase* const database_; // may be null
  IKartLookup* const karts_;         // may be null
  IHitQueue* const controlServer_;   // handed to participants; may be null
  std::recursive_mutex* const lock_; // the session lock; guards everything below
  const TUnixClock clock_;

  int32_t sessionId_ = -1;       // database id, -1 until its first lap
  // What the database was given of each participant: lap time and ending
  // passing of laps 1..n, and the best lap handed on for its client.
  struct StoredLaps {
    std::vector<std::pair<int32_t, uint64_t>> laps;
    int32_t clientBestLapMs = 0;
  };
  std::unordered_map<const TParticipant*, StoredLaps> storedLaps_;
  // Set by the const checks of a passing too, so mutable.
  mutable THitOutcome lastOutcome_ = THitOutcome::kNotTimed;
  bool rowStored_ = false;       // the session row was handed over (it has a lap)
  int32_t runningSeconds_ = 0;   // seconds run so far, pauses excluded
  int64_t lastTick_ = 0;         // Unix s of the previous clock reading
  int64_t startTime_ = 0;        // Unix s of the start
  int64_t finishTime_ = 0;       // Unix s of the finish, 0 before
  int32_t paused_ = 0;           // 1 while the operator's pause is on
  // Participants in creation order; they live as long as the session.
  std::vector<std::unique_ptr<TParticipant>> participants_;
  std::vector<TParticipant*> bestOrder_;  // by best lap
  std::vector<TParticipant*> raceOrder_;  // by laps, then time
  int32_t maxLaps_ = 0;          // highest lap count any participant reached
  const int32_t nullSession_;    // 1: collects passings between heats
  const int32_t minLapMs_;       // passings closer than this are one crossing
  int32_t running_ = 1;          // 1 until the finish begins
  const int32_t lapLimit_;       // laps of the race; kNoLapLimit when none
  const int32_t timeLimit_;      // seconds of the race; kNoTimeLimit when none
  int32_t decimals_;             // display precision, 2 or 3
  int32_t startDelaySeconds_ = 0;// 0 = no start delay yet
  std::vector<TPilotName> pilots_;
  TSessionsListItem* eventSession_ = nullptr;  // race event entry, or null
  int32_t runType_ = 0;          // the race event's run type
  const int32_t sessionNumber_;  // run number of the day; 0 in a null session
};

}  // namespace zz
