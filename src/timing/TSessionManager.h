#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "timing/THitOutcome.h"
#include "timing/UnixClock.h"

namespace zz {

class IHitQueue;
class IKartLookup;
class IRaceFeed;
class ISessionDatabase;
class TMessageTarget;
class TRunningHeatFile;
class TSession;

// Owns the current session and routes hits to it. One instance, created by
// the main window at start-up.
//
// Threads: processHit() runs on the decoder link thread; every other
// operation on the main window's thread. The manager changes and reads its
// current and displayed sessions under the session lock, so a hit is never
// routed to a session that is being discarded.
class TSessionManager {
 public:
  // window receives the standings messages (may be null). database and karts
  // may both be null: then participants are named "TR%05u" and nothing is
  // stored. lock is the session lock shared by every session (null: no
  // locking; only for single-threaded use). controlServer may be null.
  // Everything passed must outlive the manager.
  TSessionManager(TMessageTarget* window, ISessionDatabase* database,
                  IKartLookup* karts, int32_t minLapMs,
                  std::recursive_mutex* lock, IHitQueue* controlServer);
  // Finishes (and so stores) the current session and discards every session.
  ~TSessionManager();

  TSessionManager(const TSessionManager&) = delete;
  TSessionManager& operator=(const TSessionManager&) = delete;

  // Starts an operator session and makes it current and displayed. A session
  // still current is finished first; the previous sessions are discarded.
  // pilots are texts "competitorId;kartId;clientId:name". raceFeed may be
  // null and must outlive the session. Posts the standings message (wParam
  // 1). The result stays valid until the next startSession() or the
  // manager's end.
  // `startedAt` (Unix seconds, 0: now) moves the start back to an earlier
  // moment: a heat started by a passing starts when that passing was made,
  // so passings the decoder held back and sends later are not refused.
  TSession* startSession(int32_t minLapMs, IRaceFeed* raceFeed,
                         const std::vector<std::string>& pilots,
                         int32_t lapLimit, int32_t timeLimitSeconds,
                         int32_t sessionNumber, int64_t startedAt = 0);

  // One passing from the decoders. Creates a collecting null session when
  // none is current. Returns 0 when the passing was taken (always 0 while
  // the session is finishing with a time limit), else -1.
  // Called on the decoder link thread; takes the session lock.
  int processHit(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber);
  // What became of the passing processHit() last handled (decoder link
  // thread).
  THitOutcome lastOutcome() const { return lastOutcome_; }

  // Begins the finish: every kart still racing may pass once more. The
  // session stays current to take those passings, unless no-last-pass is on.
  void finishSession();
  // Ends the current session for good; it stays displayed when it was.
  void closeSession();
  // Closes the finishing current session when every participant has
  // finished, or when timeoutSeconds > 0 and more than that has passed since
  // its finish. Returns 1 when it closed the session, else 0.
  int checkClose(int32_t timeoutSeconds);

  // Forwarded to the current session (only its first delay counts).
  void applyStartDelay(int32_t ms);
  // Display precision, 2 or 3; kept for new sessions and forwarded.
  void setDecimals(int32_t decimals);
  int32_t decimals() const { return decimals_; }
  // 1: no passing is taken after the finish.
  void setNoLastPass(int32_t noLastPass);
  int32_t noLastPass() const { return noLastPass_; }

  // The session the main window shows (set only by startSession), or null.
  TSession* displayedSession() const;
  // The session that receives hits, or null.
  TSession* currentSession() const;

  // Replaces the clock that new sessions read; for tests and replays.
  void setClock(TUnixClock clock);
  TUnixClock clock() const;

  // The file that records the operator's heat from its start to its close,
  // so a heat the program does not live to close can be rebuilt. May be
  // null; must outlive the manager. Main thread, before sessions start.
  void setRunningHeatFile(TRunningHeatFile* file) { runningHeat_ = file; }

 private:
  std::unique_lock<std::recursive_mutex> guard() const;
  std::unique_ptr<TSession> createSession(int32_t nullSession, IRaceFeed* raceFeed,
                                          const std::vector<std::string>& pilots,
                                          int32_t lapLimit, int32_t timeLimitSeconds,
                                          int32_t sessionNumber);
  // finishSession()'s steps on the current session; caller holds the lock.
  void finishCurrent();
  // Forgets the current session, discarding it unless it is displayed.
  // Caller holds the lock.
  void dropCurrent();
  // The closed operator heat's record stays until the database has stored
  // its writes. Caller holds the lock.
  void closeRecord();

  TMessageTarget* const window_;
  ISessionDatabase* const database_;
  IKartLookup* const karts_;
  std::recursive_mutex* const lock_;  // the session lock; guards current_, displayed_ and the owners
  IHitQueue* const controlServer_;
  TUnixClock clock_;
  int32_t minLapMs_;         // handed to new sessions, ms
  int32_t decimals_ = 2;     // display precision handed to new sessions
  int32_t noLastPass_ = 0;   // 1: no passing is taken after the finish

  THitOutcome lastOutcome_ = THitOutcome::kNotTimed;
  TRunningHeatFile* runningHeat_ = nullptr;  // may be null
  TSession* current_ = nullptr;    // receives hits
  TSession* displayed_ = nullptr;  // shown by the main window
  std::unique_ptr<TSession> displayedOwner_;  // the operator session shown
  std::unique_ptr<TSession> collectingOwner_; // a current session that is not displayed
};

}  // namespace zz
