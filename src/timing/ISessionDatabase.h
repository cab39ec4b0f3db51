#pragma once

#include <cstdint>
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

// The database calls the session model makes. The database provider
// implements it. Every call may come from the decoder link thread while it
// holds the session lock, so an implementation takes its own lock after that
// one (never the other way round). Results: 0 success, -1 failure.
class ISessionDatabase {
 public:
  virtual ~ISessionDatabase() = default;

  // Stores the session row, then every lap the session holds at the time of
  // the call (participants in best-lap order, lap numbers from 1), then the
  // best lap of every participant's client. On success sets the new id with
  // session.setSessionId(). Writes nothing, leaves the id at -1 and returns
  // -1 for a session with no participants or no laps.
  virtual int saveSession(TSession& session) = 0;

  // Stores one lap of an already stored session and then updates that
  // session's row with its total laps, duration and summed lap time.
  virtual int storeLap(int32_t sessionId, int32_t lapNumber, int32_t kartId,
                       int32_t transponderId, int32_t lapTimeMs,
                       const std::string& pilotName, uint64_t hitTimestampMs,
                       int32_t clientId, int32_t valid, int32_t sessionLapCount,
                       int32_t durationSeconds, int64_t lapTimeSumMs) = 0;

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

  // Renames the pilot on every stored lap of one transponder in one kart.
  virtual int setSessionPilotName(int32_t sessionId, int32_t kartId,
                                  int32_t transponderId,
                                  const std::string& name) = 0;
};

}  // namespace zz
