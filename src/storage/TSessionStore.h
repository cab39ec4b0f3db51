#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/TListSlot.h"
#include "storage/TSessionLogItem.h"
#include "timing/ISessionDatabase.h"

namespace zz {

class TDbConnection;
class TSession;

// Sessions and their laps in the database: storing a finished session and
// its final laps, the session journal, and reading a stored session's laps
// back so it can be rebuilt. Texts are UTF-8.
//
// Not thread-safe: the provider calls it only under dbLock, with its main
// connection.
class TSessionStore {
 public:
  // Lap rows sent in one INSERT statement at most.
  static constexpr int kLapRowsPerStatement = 50;
  // Width of laps.pilot_name, in characters.
  static constexpr size_t kPilotNameChars = 64;

  // What is stored of a session, read from it in one go.
  struct ParticipantLaps {
    int32_t kartId = -1;
    int32_t transponderId = 0;
    std::string pilotName;
    int32_t clientId = -1;
    int32_t bestLapMs = 0;
    std::vector<int32_t> lapTimesMs;  // lap n (from 1) at index n - 1
    std::vector<uint64_t> lapEndsMs;  // timestamp of the passing that ended lap n
  };
  struct Snapshot {
    int64_t startSeconds = 0;    // Unix seconds
    int32_t nullSession = 0;
    int32_t durationSeconds = 0;
    int32_t bestLapMs = 0;
    int32_t totalLaps = 0;
    int32_t sessionNumber = 0;  // run number of the day
    int64_t lapTimeSumMs = 0;
    std::vector<ParticipantLaps> participants;  // in best-lap order
  };

  TSessionStore() = default;
  TSessionStore(const TSessionStore&) = delete;
  TSessionStore& operator=(const TSessionStore&) = delete;

  // Reads what saveSession stores. The caller holds the session's lock.
  // Nothing when the session has no participant or no lap.
  static std::optional<Snapshot> snapshot(TSession& session);

  // Stores the session row, then its laps in statements of at most
  // kLapRowsPerStatement rows, then every participant's client best lap,
  // all in one transaction: a session is stored whole or not at all.
  // Returns the new session id, or -1 when anything failed (nothing stays).
  // With `sessionId` >= 0 the row takes that id (one reserved earlier).
  int32_t save(TDbConnection& db, const Snapshot& session, int32_t sessionId = -1);

  // --- Statements of the queued writes (see TStorageWriter) -----------------
  // Each can run again without harm: a write whose commit was lost with the
  // link is simply written once more.

  // Inserts the session row with its id, or replaces its values.
  static std::string sessionRowStatement(const TSessionRow& row);

  // The session a statement made by sessionRowStatement() or lapStatements()
  // writes to, read back from its text; for a session row also its start,
  // null flag and number of the day. Nothing for any other statement.
  struct StatementSession {
    int32_t sessionId = -1;
    bool sessionRow = false;  // the fields below are set
    int64_t startSeconds = 0;
    int32_t nullSession = 0;
    int32_t sessionNumber = 0;
  };
  static std::optional<StatementSession> sessionOf(const std::string& statement);
  // Inserts a lap; a lap that replaces one first deletes the old one.
  static std::vector<std::string> lapStatements(const TLapRow& lap);
  // "" when there is nothing to do (client -1 or lap 0).
  static std::string clientBestLapStatement(int32_t clientId, int32_t bestLapMs);
  static std::string deleteSessionStatement(int32_t sessionId);
  // Every lap of a session.
  static std::string deleteLapsStatement(int32_t sessionId);
  static std::string pilotNameStatement(int32_t sessionId, int32_t kartId, int32_t transponderId,
                                        const std::string& name);

  // One final lap of a stored session, then the session row's totals (the
  // second statement runs even when the first failed). 0 when both
  // succeeded, else -1.
  int storeLap(TDbConnection& db, int32_t sessionId, int32_t lapNumber, int32_t kartId,
               int32_t transponderId, int32_t lapTimeMs, const std::string& pilotName,
               uint64_t hitTimestampMs, int32_t clientId, int32_t valid, int32_t sessionLapCount,
               int32_t durationSeconds, int64_t lapTimeSumMs);

  // Lowers a client's stored best lap (or sets the first one). Nothing to do
  // for client -1 or lap 0 (0). 0 / -1.
  int updateClientBestLap(TDbConnection& db, int32_t clientId, int32_t bestLapMs);

  // Deletes the session row; its laps stay. 0 / -1.
  int deleteSession(TDbConnection& db, int32_t sessionId);

  // The 500 newest sessions that are not null sessions, newest first. Row
  // count, -1 on failure.
  int64_t loadSessionList(TDbConnection& db);
  int64_t sessionListCount() const { return sessionList_.rowCount(); }
  // A row of the list; sessionId -1 and the rest 0 out of range.
  TSessionLogItem sessionListItem(int64_t index);

  // Reads the laps of a session, by lap number, with its start and
  // duration. Returns the session id; -1 for id -1, when the statement
  // fails, or when neither a session row nor a lap of it exists.
  int32_t loadSessionLaps(TDbConnection& db, int32_t sessionId);
  // The start, and start + duration, of a session (its laps are read first
  // when another session's are cached); 0 when nothing is cached.
  int64_t sessionStart(TDbConnection& db, int32_t sessionId);
  int64_t sessionEnd(TDbConnection& db, int32_t sessionId);
  // Row `row` of the session's laps (read first when another session's are
  // cached). 0, or -1 when the row does not exist.
  int sessionLap(TDbConnection& db, int32_t row, int32_t sessionId, TStoredLap& out);

  // Renames the driver on every stored lap of one transponder in one kart
  // of a session. 0 / -1.
  int setSessionPilotName(TDbConnection& db, int32_t sessionId, int32_t kartId,
                          int32_t transponderId, const std::string& name);

  // Frees the cached lists.
  void clear();

 private:
  void ensureLapsOf(TDbConnection& db, int32_t sessionId);

  TListSlot sessionList_;  // the session journal
  TListSlot sessionLaps_;  // laps of lapsSessionId_
  int32_t lapsSessionId_ = -1;  // whose laps sessionLaps_ holds; -1 none
  int64_t lapsStart_ = 0;       // that session's start, Unix seconds
  int64_t lapsDuration_ = 0;    // and its duration, seconds
};

}  // namespace zz
