#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zz {

class TSession;

// One stored lap as the session history reads it back.
struct TStoredLap {
  int32_t kartId = -1;          // kart that carried the transponder; -1 = none
  int32_t transponderId = 0;
  int32_t lapNumber = 0;        // from 1
  int32_t lapTimeMs = 0;
  uint64_t hitTimestampMs = 0;  // passing that ended the lap; 0 in old records
  std::string pilotName;        // UTF-8
};

// The session row as the session model hands it over: at its first lap and
// after every later one (the totals grow), and at the finish.
struct TSessionRow {
  int32_t sessionId = -1;       // from reserveSessionId()
  int64_t startSeconds = 0;     // Unix seconds
  int32_t nullSession = 0;
  int32_t durationSeconds = 0;
  int32_t karts = 0;            // participants
  int32_t bestLapMs = 0;
  int32_t totalLaps = 0;
  int32_t sessionNumber = 0;    // run number of the day
  int64_t lapTimeSumMs = 0;
};

// One lap as it is timed.
struct TLapRow {
  int32_t sessionId = -1;
  int32_t lapNumber = 0;        // from 1
  int32_t lapTimeMs = 0;
  int32_t kartId = -1;
  int32_t transponderId = 0;
  std::string pilotName;        // UTF-8
  uint64_t hitTimestampMs = 0;  // the passing that ended the lap
  int32_t clientId = -1;
  int32_t valid = 1;
  int32_t nullSession = 0;
  // A lap of this number was handed over before with other values (a late
  // passing slipped in between): it replaces that one.
  bool replaces = false;
};

// The database calls the session model makes. The database provider
// implements it. Every call may come from the decoder link thread while it
// holds the session lock, so an implementation takes its own lock after that
// one (never the other way round), and the writing calls never wait for the
// database: they queue the write and return (0 when queued). What cannot be
// written is the implementation's to keep, retry and report.
class ISessionDatabase {
 public:
  virtual ~ISessionDatabase() = default;

  // A new session id, at once and for good (it is never handed out again).
  // -1 when nothing can be stored.
  virtual int32_t reserveSessionId() = 0;

  // Writes the session row: inserted the first time, its values replaced
  // after that.
  virtual void storeSessionRow(const TSessionRow& row) = 0;

  // Writes one lap of a session.
  virtual void storeLap(const TLapRow& lap) = 0;

  // Keeps the smaller of the stored and the given best lap of a client.
  // Does nothing for clientId -1 or bestLapMs 0.
  virtual int updateClientBestLap(int32_t clientId, int32_t bestLapMs) = 0;

  // Deletes a stored session row; its laps stay (they still count in the
  // best-times log and the kart statistics). -1 deletes nothing.
  virtual int deleteSession(int32_t sessionId) = 0;

  // Reads the laps of a stored session, ordered by lap number, for
  // getSessionLap(). Returns the session id, or -1 when it is not stored.
  virtual int32_t loadSessionLaps(int32_t sessionId) = 0;
  // Unix seconds of the start and of the end (start + duration) of a stored
  // session.
  virtual int64_t getSessionStart(int32_t sessionId) = 0;
  virtual int64_t getSessionEnd(int32_t sessionId) = 0;
  // Row `row` (from 0) of the laps read by loadSessionLaps(); -1 past the end.
  virtual int getSessionLap(int32_t row, int32_t sessionId, TStoredLap& out) = 0;

  // Runs `done` once every write handed over before this call is stored (or
  // refused for its values), on whatever thread stores them; `done` must not
  // take the session lock. Writes lost with the program never run it. A
  // database that stores at once runs it at once.
  virtual void whenStored(std::function<void()> done) { done(); }

  // Renames the pilot on every stored lap of one transponder in one kart.
  virtual int setSessionPilotName(int32_t sessionId, int32_t kartId,
                                  int32_t transponderId,
                                  const std::string& name) = 0;
};

}  // namespace zz
