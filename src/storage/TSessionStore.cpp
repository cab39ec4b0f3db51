/*
 * Copies a live session into a Snapshot and stores it in one transaction, builds single statements
 * for queued writes that can be run again, and caches the session journal and one session's laps
 * for reading. snapshot() reads the session, and save() then writes the session row, the laps in
 * LapRows batches and each client's best lap, rolling back everything on the first failure.
 * sessionOf() parses the exact prefixes and column order that sessionRowStatement() and
 * lapStatements() produce, so the two must change together. The cached laps belong to
 * lapsSessionId_, and the session readers reload them when asked about another session.
 */
#include "storage/TSessionStore.h"

#include <string_view>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {
namespace {

// sessionOf() matches this prefix and reads id, start and null_session, skips four values and then
// reads session_num, so reordering these columns changes what it reports.
constexpr char kSessionRowColumns[] =
    "INSERT INTO sessions (id,start,null_session,duration,karts,bestlap,totallaps,session_num,"
    "actual_sumtime) VALUES (";
// lapStatements' replacing delete starts with this text, and sessionOf() matches it and reads the
// session id that directly follows.
constexpr char kDeleteLapPrefix[] = "DELETE FROM laps WHERE session_id=";
// Callers append "(" right after this text; sessionOf() matches it with that "(" and takes the
// first value as the session id.
constexpr char kLapColumns[] =
    "INSERT INTO laps (session_id,lap_n,lap_time,kart_id,transponder_id,pilot_name,hit_timestamp,"
    "valid,null_session,client_id) VALUES ";
// Every lap the session model stores is valid; the best-times log marks
// laps later.
constexpr int kLapValid = 1;

// Only uint64_t and int32_t overloads exist, so an int64_t or size_t argument would be ambiguous;
// that is why values are cast before the calls below.
std::string num(uint64_t value) { return std::to_string(value); }
std::string num(int32_t value) { return std::to_string(value); }

// Collects lap row groups and sends them kLapRowsPerStatement at a time.
class LapRows {
 public:
  // Keeps a reference to the connection, so a LapRows must not outlive `db`.
  LapRows(TDbConnection& db, int32_t sessionId, int32_t nullSession)
      : db_(db), sessionId_(sessionId), nullSession_(nullSession) {}

  // Adds one row; sends the statement when it is full. 0 / -1.
  int add(const TSessionStore::ParticipantLaps& p, size_t lapIndex) {
    // The comma goes only between groups of the current statement; flush() resets rows_, so the
    // next statement starts without one.
    if (rows_ > 0) sql_ += ",";
    sql_ += "(" + num(sessionId_) + "," + num(static_cast<int32_t>(lapIndex + 1)) + "," +
            num(p.lapTimesMs[lapIndex]) + "," + num(p.kartId) + "," + num(p.transponderId) + "," +
            sqlText(p.pilotName, TSessionStore::kPilotNameChars) + "," + num(p.lapEndsMs[lapIndex]) +
            "," + num(static_cast<int32_t>(kLapValid)) + "," + num(nullSession_) + "," +
            num(p.clientId) + ")";
    ++rows_;
    // With a limit of 50, the 50th add() sends the statement. For example, 120 laps go out as 50
    // and 50 from add() and 20 from save's final flush().
    return rows_ == TSessionStore::kLapRowsPerStatement ? flush() : 0;
  }

  // Sends what is collected. 0 / -1.
  int flush() {
    // An empty batch sends nothing and succeeds. After exactly 100 laps, save's closing flush()
    // therefore returns 0.
    if (rows_ == 0) return 0;
    const int result = db_.execute(kLapColumns + sql_);
    // The batch is dropped even when execute failed; save() then rolls the whole transaction back.
    sql_.clear();
    rows_ = 0;
    return result;
  }

 private:
  TDbConnection& db_;
  const int32_t sessionId_;
  const int32_t nullSession_;
  std::string sql_;  // row groups collected so far
  int rows_ = 0;     // how many
};

}  // namespace

// Returns nothing when there are no participants or maxLaps() is 0. Each participant's lap time at
// index `lap` is paired with hitTimestamp(lap + 1), so both vectors have lapCount() entries.
std::optional<TSessionStore::Snapshot> TSessionStore::snapshot(TSession& session) {
  if (session.participantCount() == 0 || session.maxLaps() == 0) return std::nullopt;
  Snapshot s;
  s.startSeconds = session.startTime();
  s.nullSession = session.isNullSession();
  s.durationSeconds = session.elapsedSeconds();
  s.bestLapMs = session.bestLap();
  s.totalLaps = session.totalLaps();
  s.sessionNumber = session.sessionNumber();
  s.lapTimeSumMs = session.totalLapTime();
  for (int32_t i = 0; i < session.participantCount(); ++i) {
    const TParticipant* p = session.participantAt(i, 0);
    ParticipantLaps laps;
    laps.kartId = p->kartId();
    laps.transponderId = p->transponderId();
    laps.pilotName = p->pilotName();
    laps.clientId = p->clientId();
    laps.bestLapMs = p->bestLap();
    for (int32_t lap = 0; lap < p->lapCount(); ++lap) {
      laps.lapTimesMs.push_back(p->lapTime(lap));
      laps.lapEndsMs.push_back(p->hitTimestamp(lap + 1));
    }
    s.participants.push_back(std::move(laps));
  }
  return s;
}

// The start is cast through uint32_t, so it wraps modulo 2^32; -1 becomes 4294967295. The lap time
// sum is truncated to seconds, so 95999 ms gives 95. ON DUPLICATE KEY makes a replay overwrite the
// row instead of failing.
std::string TSessionStore::sessionRowStatement(const TSessionRow& r) {
  return kSessionRowColumns + num(r.sessionId) + ",FROM_UNIXTIME(" +
         num(static_cast<uint64_t>(static_cast<uint32_t>(r.startSeconds))) + ")," +
         num(r.nullSession) + "," + num(r.durationSeconds) + "," + num(r.karts) + "," +
         num(r.bestLapMs) + "," + num(r.totalLaps) + "," + num(r.sessionNumber) + "," +
         num(static_cast<int32_t>(r.lapTimeSumMs / 1000)) +
         ") ON DUPLICATE KEY UPDATE start=VALUES(start),null_session=VALUES(null_session),"
         "duration=VALUES(duration),karts=VALUES(karts),bestlap=VALUES(bestlap),"
         "totallaps=VALUES(totallaps),session_num=VALUES(session_num),"
         "actual_sumtime=VALUES(actual_sumtime)";
}

namespace {

// Reads a decimal integer at `at` followed by `end`; advances past both.
std::optional<int64_t> takeInteger(const std::string& text, size_t& at, std::string_view end) {
  // Reads at most 18 digits, so the value cannot overflow int64_t. With an empty `end` any
  // following text is accepted. For example, "12,3" with end "," returns 12 and leaves `at` on
  // "3".
  size_t pos = at;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  const size_t first = pos;
  int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - first < 18) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  // Fails when no digit is found (including a lone "-") or `end` does not follow. `at` is then
  // left unchanged.
  if (pos == first || text.compare(pos, end.size(), end) != 0) return std::nullopt;
  at = pos + end.size();
  return negative ? -value : value;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Example: "...VALUES (7,FROM_UNIXTIME(1000),0,600,5,41000,80,3,..." gives id 7, start 1000, null
// 0 and number 3. The row that save() builds has a different prefix, so it is not recognised here.
std::optional<TSessionStore::StatementSession> TSessionStore::sessionOf(const std::string& statement) {
  StatementSession found;
  if (startsWith(statement, kSessionRowColumns)) {
    size_t at = std::string_view(kSessionRowColumns).size();
    const std::optional<int64_t> id = takeInteger(statement, at, ",FROM_UNIXTIME(");
    const std::optional<int64_t> start = id ? takeInteger(statement, at, "),") : std::nullopt;
    const std::optional<int64_t> null = start ? takeInteger(statement, at, ",") : std::nullopt;
    std::optional<int64_t> skipped = null;
    // Stops at the first value that fails, leaving `skipped` empty and the statement unrecognised.
    for (int column = 0; column < 4 && skipped; ++column) {  // duration, karts, bestlap, totallaps
      skipped = takeInteger(statement, at, ",");
    }
    const std::optional<int64_t> number = skipped ? takeInteger(statement, at, ",") : std::nullopt;
    if (!number) return std::nullopt;
    found.sessionId = static_cast<int32_t>(*id);
    found.sessionRow = true;
    found.startSeconds = *start;
    found.nullSession = static_cast<int32_t>(*null);
    found.sessionNumber = static_cast<int32_t>(*number);
    return found;
  }
  size_t at = 0;
  // LapRows batches also match here; every row of a batch has the same session id, so the first
  // row's id stands for all of them.
  if (startsWith(statement, std::string(kLapColumns) + "(")) {
    at = std::string_view(kLapColumns).size() + 1;
  } else if (startsWith(statement, kDeleteLapPrefix)) {
    at = std::string_view(kDeleteLapPrefix).size();
  } else {
    return std::nullopt;
  }
  // The empty end lets the id stop at the comma or " AND" that follows.
  const std::optional<int64_t> id = takeInteger(statement, at, "");
  if (!id) return std::nullopt;
  found.sessionId = static_cast<int32_t>(*id);
  return found;
}

// The delete comes before the insert so the new row is not removed. It is keyed by session,
// transponder and lap number.
std::vector<std::string> TSessionStore::lapStatements(const TLapRow& lap) {
  std::vector<std::string> statements;
  if (lap.replaces) {
    statements.push_back(kDeleteLapPrefix + num(lap.sessionId) +
                         " AND transponder_id=" + num(lap.transponderId) +
                         " AND lap_n=" + num(lap.lapNumber));
  }
  statements.push_back(std::string(kLapColumns) + "(" + num(lap.sessionId) + "," +
                       num(lap.lapNumber) + "," + num(lap.lapTimeMs) + "," + num(lap.kartId) + "," +
                       num(lap.transponderId) + "," + sqlText(lap.pilotName, kPilotNameChars) +
                       "," + num(lap.hitTimestampMs) + "," + num(lap.valid) + "," +
                       num(lap.nullSession) + "," + num(lap.clientId) + ")");
  return statements;
}

// Only lowers the stored best lap. For example, stored 42000 with new 41000 updates the row, while
// new 43000 changes nothing. A NULL best lap is always set.
std::string TSessionStore::clientBestLapStatement(int32_t clientId, int32_t bestLapMs) {
  if (clientId == -1 || bestLapMs == 0) return std::string();
  const std::string lap = num(bestLapMs);
  return "UPDATE clients SET best_lap=" + lap + ",best_lap_date=NOW() WHERE id=" + num(clientId) +
         " AND (best_lap>" + lap + " OR isnull(best_lap))";
}

std::string TSessionStore::deleteSessionStatement(int32_t sessionId) {
  return "DELETE FROM sessions WHERE id=" + num(sessionId);
}

std::string TSessionStore::deleteLapsStatement(int32_t sessionId) {
  return "DELETE FROM laps WHERE session_id=" + num(sessionId);
}

std::string TSessionStore::pilotNameStatement(int32_t sessionId, int32_t kartId,
                                              int32_t transponderId, const std::string& name) {
  return "UPDATE laps SET pilot_name=" + sqlText(name, kPilotNameChars) +
         " WHERE session_id=" + num(sessionId) + " AND kart_id=" + num(kartId) +
         " AND transponder_id=" + num(transponderId);
}

int32_t TSessionStore::save(TDbConnection& db, const Snapshot& s, int32_t reservedId) {
  // A failed START TRANSACTION returns -1 without logging or a ROLLBACK.
  if (db.execute("START TRANSACTION") != 0) return -1;
  // Logs errorText() before the ROLLBACK, so the message describes the failed statement rather
  // than the rollback.
  auto undo = [&db](const char* what) {
    debugOutput(std::string("cannot store the session (") + what + "): " + db.errorText());
    db.execute("ROLLBACK");
    return -1;
  };
  // A negative reservedId leaves out both the id column and its value, so the server assigns the
  // id.
  const std::string idColumn = reservedId >= 0 ? "id," : "";
  const std::string idValue = reservedId >= 0 ? num(reservedId) + "," : "";
  // The tabs are only whitespace inside the statement.
  const std::string row =
      "INSERT INTO sessions (" + idColumn + "start,null_session,duration,karts,bestlap,totallaps,session_num,actual_sumtime) "
      "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tVALUES (" + idValue + "FROM_UNIXTIME(" +
      num(static_cast<uint64_t>(static_cast<uint32_t>(s.startSeconds))) + ")," + num(s.nullSession) + "," +
      num(s.durationSeconds) + "," + num(static_cast<int32_t>(s.participants.size())) + "," +
      num(s.bestLapMs) + "," + num(s.totalLaps) + "," + num(s.sessionNumber) + "," +
      num(static_cast<int32_t>(s.lapTimeSumMs / 1000)) + ")";
  if (db.execute(row) != 0) return undo("session row");
  // insertId() is read right after the row insert, before any lap statement runs.
  const int32_t sessionId = reservedId >= 0 ? reservedId : static_cast<int32_t>(db.insertId());

  LapRows laps(db, sessionId, s.nullSession);
  for (const ParticipantLaps& p : s.participants) {
    for (size_t lap = 0; lap < p.lapTimesMs.size(); ++lap) {
      if (laps.add(p, lap) != 0) return undo("laps");
    }
    // Each participant's client best lap is written after that participant's lap rows are queued.
    // A failure here rolls back the laps too.
    if (updateClientBestLap(db, p.clientId, p.bestLapMs) != 0) return undo("client best lap");
  }
  // Sends the last partial batch, which holds fewer than kLapRowsPerStatement rows.
  if (laps.flush() != 0) return undo("laps");
  if (db.execute("COMMIT") != 0) return undo("commit");
  return sessionId;
}

int TSessionStore::storeLap(TDbConnection& db, int32_t sessionId, int32_t lapNumber, int32_t kartId,
                            int32_t transponderId, int32_t lapTimeMs, const std::string& pilotName,
                            uint64_t hitTimestampMs, int32_t clientId, int32_t valid,
                            int32_t sessionLapCount, int32_t durationSeconds, int64_t lapTimeSumMs) {
  // Runs outside a transaction, and null_session is not set, so the server's default applies to
  // it.
  const int lap = db.execute(
      "INSERT INTO laps (session_id,lap_n,lap_time,kart_id,transponder_id,pilot_name,hit_timestamp,"
      "client_id,valid) VALUES (" +
      num(sessionId) + "," + num(lapNumber) + "," + num(lapTimeMs) + "," + num(kartId) + "," +
      num(transponderId) + "," + sqlText(pilotName, kPilotNameChars) + "," + num(hitTimestampMs) + "," +
      num(clientId) + "," + num(valid) + ")");
  if (lap != 0) debugOutput("cannot store a lap: " + db.errorText());
  // The totals are overwritten, not incremented, with the caller's count, duration and the lap
  // time sum truncated to seconds.
  const int totals = db.execute("UPDATE sessions set totallaps = " + num(sessionLapCount) +
                                ", duration=" + num(durationSeconds) +
                                ",actual_sumtime=" + num(static_cast<int32_t>(lapTimeSumMs / 1000)) +
                                " WHERE id = " + num(sessionId));
  return lap == 0 && totals == 0 ? 0 : -1;
}

int TSessionStore::updateClientBestLap(TDbConnection& db, int32_t clientId, int32_t bestLapMs) {
  const std::string statement = clientBestLapStatement(clientId, bestLapMs);
  return statement.empty() ? 0 : db.execute(statement);
}

int TSessionStore::deleteSession(TDbConnection& db, int32_t sessionId) {
  return db.execute(deleteSessionStatement(sessionId));
}

int64_t TSessionStore::loadSessionList(TDbConnection& db) {
  // sessionListItem() reads these columns by position: 0 session_num, 1 id, 2 bestlap, 3 karts, 4
  // start in seconds, 5 duration.
  return sessionList_.load(db,
                           "select session_num,id,bestlap,karts,UNIX_TIMESTAMP(start),duration FROM sessions "
                           "WHERE null_session=0 ORDER BY START DESC LIMIT 500");
}

TSessionLogItem TSessionStore::sessionListItem(int64_t index) {
  TSessionLogItem item;
  // An index out of range or a NULL id returns the default item, with sessionId -1.
  const std::optional<int64_t> id = sessionList_.integer(index, 1);
  if (!id) return item;
  item.dayNumber = static_cast<int32_t>(sessionList_.integer(index, 0).value_or(0));
  item.sessionId = static_cast<int32_t>(*id);
  item.bestLap = static_cast<int32_t>(sessionList_.integer(index, 2).value_or(0));
  item.karts = static_cast<int32_t>(sessionList_.integer(index, 3).value_or(0));
  item.start = sessionList_.integer(index, 4).value_or(0);
  const std::optional<int64_t> duration = sessionList_.integer(index, 5);
  // For example, start 1000 and duration 600 give end 1600. A NULL duration gives end 0.
  item.end = duration ? item.start + *duration : 0;
  return item;
}

int32_t TSessionStore::loadSessionLaps(TDbConnection& db, int32_t sessionId) {
  // The cache is marked empty first, so any failure below leaves lapsSessionId_ at -1 and
  // sessionLap() refuses rows.
  lapsSessionId_ = -1;
  lapsStart_ = 0;
  lapsDuration_ = 0;
  if (sessionId == -1) {
    sessionLaps_.clear();
    return -1;
  }
  // sessionLap() reads these columns by position. The laps are ordered by lap number, since
  // session_id is the same on every row.
  const int64_t laps = sessionLaps_.load(
      db, "SELECT kart_id,transponder_id,lap_n,lap_time,hit_timestamp,pilot_name FROM laps WHERE session_id=" +
              num(sessionId) + " ORDER BY session_id,lap_n");
  if (laps < 0) return -1;
  std::unique_ptr<TDbResult> row =
      db.query("SELECT UNIX_TIMESTAMP(start),duration FROM sessions WHERE id=" + num(sessionId));
  const bool haveRow = row && row->next();
  // A session row without laps still loads, with no lap rows. Laps without a session row load with
  // start and duration 0.
  if (laps == 0 && !haveRow) {
    // Nothing of that session is stored.
    sessionLaps_.clear();
    return -1;
  }
  if (haveRow) {
    lapsStart_ = row->integer(0).value_or(0);
    lapsDuration_ = row->integer(1).value_or(0);
  }
  lapsSessionId_ = sessionId;
  return sessionId;
}

void TSessionStore::ensureLapsOf(TDbConnection& db, int32_t sessionId) {
  // Only reloads for a different id. A failed load leaves -1, so the next call with that id tries
  // again, while id -1 never triggers a load.
  if (sessionId != lapsSessionId_) loadSessionLaps(db, sessionId);
}

int64_t TSessionStore::sessionStart(TDbConnection& db, int32_t sessionId) {
  ensureLapsOf(db, sessionId);
  return lapsSessionId_ == -1 ? 0 : lapsStart_;
}

int64_t TSessionStore::sessionEnd(TDbConnection& db, int32_t sessionId) {
  ensureLapsOf(db, sessionId);
  return lapsSessionId_ == -1 ? 0 : lapsStart_ + lapsDuration_;
}

int TSessionStore::sessionLap(TDbConnection& db, int32_t row, int32_t sessionId, TStoredLap& out) {
  ensureLapsOf(db, sessionId);
  // The row index is checked against the cached rows; a NULL kart id below reads as -1.
  if (lapsSessionId_ == -1 || row < 0 || row >= sessionLaps_.rowCount()) return -1;
  out.kartId = static_cast<int32_t>(sessionLaps_.integer(row, 0).value_or(-1));
  out.transponderId = static_cast<int32_t>(sessionLaps_.integer(row, 1).value_or(0));
  out.lapNumber = static_cast<int32_t>(sessionLaps_.integer(row, 2).value_or(0));
  out.lapTimeMs = static_cast<int32_t>(sessionLaps_.integer(row, 3).value_or(0));
  out.hitTimestampMs = static_cast<uint64_t>(sessionLaps_.integer(row, 4).value_or(0));
  out.pilotName = sessionLaps_.text(row, 5);
  return 0;
}

int TSessionStore::setSessionPilotName(TDbConnection& db, int32_t sessionId, int32_t kartId,
                                       int32_t transponderId, const std::string& name) {
  return db.execute(pilotNameStatement(sessionId, kartId, transponderId, name));
}

// Resetting lapsSessionId_ makes the next session reader load from the database again.
void TSessionStore::clear() {
  sessionList_.clear();
  sessionLaps_.clear();
  lapsSessionId_ = -1;
  lapsStart_ = 0;
  lapsDuration_ = 0;
}

}  // namespace zz
