#include "storage/TReloadTopTodayTask.h"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/LapTimeFormat.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "storage/TDbConnection.h"
#include "storage/TDbResult.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {
namespace {

// The day's best valid lap per session and transponder of non-null
// sessions (dx 1, at most 600, fastest first), then the fastest valid lap
// since the record date (dx 2). The last column, the session of the lap,
// lets a finished session's merge replace the rows a rebuild read of it.
// Both parts name their laps by a range of hit_timestamp, so the day is
// read through the (null_session, hit_timestamp) index and the record
// through (null_session, lap_time, ...) up to its first valid lap, not by
// a scan of every lap ever stored. The day's bounds are the server's, in
// the connection's zone, as FROM_UNIXTIME would read them; a record date
// before 1970 (or none) counts every lap.
// Arguments: minimum lap (ms), record date, minimum lap (ms).
constexpr char kReloadStatement[] =
    "select t1.transponder_id,t1.lt,'',kart_num,t1.pn,1 as dx,kart_name,t1.session_id from "
    "\t\t\t\t(select transponder_id,min(lap_time) as lt,max(pilot_name) as pn,kart_id,session_id "
    "from laps where null_session=0 and hit_timestamp>=UNIX_TIMESTAMP(CURDATE())*1000 and "
    "hit_timestamp<UNIX_TIMESTAMP(CURDATE() + INTERVAL 1 DAY)*1000 and valid=1 and "
    "lap_time>%d group by session_id,transponder_id order by lt limit 600) t1 "
    "\t\t\t\tleft join karts on karts.id=t1.kart_id "
    "\t\t\t\tunion all "
    "\t\t\t\tselect t3.transponder_id,t3.lap_time,date_format(t3.start,'%%d.%%m.%%y'),kart_num,"
    "t3.pilot_name,2 as dx,kart_name,t3.session_id from "
    "\t\t\t\t(select kart_id,transponder_id,lap_time,pilot_name,FROM_UNIXTIME(hit_timestamp/1000) "
    "as start,session_id from laps where null_session=0 and lap_time>%d and valid=1 and "
    "hit_timestamp>=IFNULL(UNIX_TIMESTAMP('%s'),0)*1000 order by lap_time limit 1) t3 "
    "\t\t\t\tleft join karts t4 on t4.id=t3.kart_id order by dx,lt";

// Columns of the statement's rows.
constexpr unsigned kColTransponder = 0;
constexpr unsigned kColLapTime = 1;
constexpr unsigned kColRecordDate = 2;
constexpr unsigned kColKartNumber = 3;
constexpr unsigned kColPilot = 4;
constexpr unsigned kColKartName = 6;
constexpr unsigned kColSession = 7;

constexpr char kMinLapPreference[] = "SELECT value FROM preferences WHERE vkey='lap_time_gap'";

// "YYYY-MM-DD" and nothing else: the text goes into the statement as is.
bool isDateText(const std::string& text) {
  if (text.size() != 10) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string reloadStatement(int32_t minLapMs, const std::string& recordSince) {
  // The statement, two numbers and a ten-character date fit with room.
  char sql[sizeof kReloadStatement + 64];
  const int size = std::snprintf(sql, sizeof sql, kReloadStatement, minLapMs, minLapMs, recordSince.c_str());
  if (size < 0 || static_cast<size_t>(size) >= sizeof sql) return std::string();
  return std::string(sql, static_cast<size_t>(size));
}

// The kart number shown for a lap whose transponder is in no kart record:
// the text the kart lists show for it.
std::string transponderLabel(int32_t transponderId) {
  return TParticipant::transponderText(transponderId);
}

// "dd.mm.yy" in local time, as the server's date_format of FROM_UNIXTIME.
std::string localDate(uint64_t timestampMs) {
  const std::time_t seconds = static_cast<std::time_t>(timestampMs / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::string();
  char text[16];
  std::strftime(text, sizeof text, "%d.%m.%y", &local);
  return text;
}

int32_t toInt32(const std::optional<int64_t>& value) {
  return value ? static_cast<int32_t>(*value) : 0;
}

unsigned displayDecimals(int32_t decimals) { return decimals == 3 ? 3u : 2u; }

// Best-of-day order: kart model, then lap time. Stable, so equal rows keep
// the order they were read or merged in.
bool dayRowBefore(const TTopTodayItem& a, const TTopTodayItem& b) {
  if (a.kartName != b.kartName) return a.kartName < b.kartName;
  return a.lapTime < b.lapTime;
}

// Rows of one heat's transponder. Ids are never reused, so a row of another
// heat never matches, and a row whose heat is unknown matches nothing.
bool sameHeatRow(const TTopTodayItem& a, const TTopTodayItem& b) {
  return a.sessionId != -1 && a.sessionId == b.sessionId && a.transponderId == b.transponderId;
}

// One row per participant with a lap longer than minLapMs: its fastest such
// lap, the one a rebuild would read. The session lock is held.
std::vector<TTopTodayItem> sessionRows(const TSession& session, int32_t minLapMs, unsigned decimals) {
  std::vector<TTopTodayItem> rows;
  for (int32_t i = 0; i < session.participantCount(); ++i) {
    const TParticipant* p = session.participantAt(i, 0);
    if (p == nullptr) continue;
    int32_t bestLap = 0;
    int32_t bestLapIndex = -1;
    for (int32_t lap = 0; lap < p->lapCount(); ++lap) {
      const int32_t lapMs = p->lapTime(lap);
      if (lapMs > minLapMs && (bestLap == 0 || lapMs < bestLap)) {
        bestLap = lapMs;
        bestLapIndex = lap;
      }
    }
    if (bestLapIndex < 0) continue;
    TTopTodayItem item;
    item.pilotName = p->pilotName();
    // Without a kart record the row reads as a rebuild would read it.
    const bool inKart = p->kartId() != -1;
    item.kartNumber = inKart ? std::to_string(p->kartNumber()) : transponderLabel(p->transponderId());
    item.kartName = inKart ? p->kartName() : std::string();
    item.transponderId = p->transponderId();
    item.lapTime = bestLap;
    item.lapTimeText = formatLapTime(item.lapTime, decimals);
    item.sessionId = session.sessionId();
    // Lap k ends with passing k + 1.
    item.recordDate = localDate(p->hitTimestamp(bestLapIndex + 1));
    rows.push_back(std::move(item));
  }
  return rows;
}

}  // namespace

TReloadTopTodayTask::TReloadTopTodayTask(TDbSettings settings, TMessageTarget* mainWindow,
                                         std::chrono::milliseconds pollInterval)
    : settings_(std::move(settings)), mainWindow_(mainWindow), pollInterval_(pollInterval) {}

TReloadTopTodayTask::~TReloadTopTodayTask() { stopAndJoin(); }

void TReloadTopTodayTask::execute() {
  // Every thread that uses the client library registers itself first.
  mysql_thread_init();
  connect();
  while (!stopRequested()) {
    if (reloadRequested_.exchange(false)) {
      if (connection_) {
        reload();
      } else {
        std::lock_guard<std::timed_mutex> guard(tableLock_);
        reloading_ = false;
        pendingMerges_.clear();
      }
    }
    sleepFor(pollInterval_);
  }
  {
    std::lock_guard<std::timed_mutex> guard(tableLock_);
    connection_.reset();
  }
  connected_ = false;
  mysql_thread_end();
}

void TReloadTopTodayTask::connect() {
  std::lock_guard<std::timed_mutex> guard(tableLock_);
  std::string error;
  connection_ = TDbConnection::open(settings_, &error);
  if (!connection_) {
    // The table stays empty; the rest of the program works without it.
    debugOutput("best of the day: no connection: " + error);
    return;
  }
  // The day's statement groups without listing every column; backslash
  // escapes stay on as on the main connection.
  connection_->execute(
      "SET sql_mode=(SELECT REPLACE(REPLACE(@@sql_mode,'ONLY_FULL_GROUP_BY',''),'NO_BACKSLASH_ESCAPES',''))");
  connection_->setAutocommit(true);
  connection_->execute("set names 'cp1251'");
  // Read once: a changed setting counts from the next start.
  if (std::unique_ptr<TDbResult> gap = connection_->query(kMinLapPreference); gap && gap->next()) {
    const std::optional<int64_t> value = gap->integer(0);
    if (value && *value >= INT32_MIN && *value <= INT32_MAX) {
      minLapTime_ = static_cast<int32_t>(*value);
    } else {
      debugOutput("best of the day: lap_time_gap is not a number: " + gap->text(0));
    }
  }
  connected_ = true;
}

void TReloadTopTodayTask::requestReload(const std::string& recordSince, int32_t lapDecimals) {
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    recordSince_ = isDateText(recordSince) ? recordSince : kRecordSinceAlways;
    lapDecimals_ = lapDecimals;
  }
  {
    // Merges from now on are kept for the rebuild: it may read the
    // database later than they were made, before their laps are stored.
    std::lock_guard<std::timed_mutex> guard(tableLock_);
    reloading_ = true;
  }
  reloadRequested_ = true;
}

void TReloadTopTodayTask::reload() {
  std::string recordSince;
  unsigned decimals = 2;
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    recordSince = recordSince_;
    decimals = displayDecimals(lapDecimals_);
  }
  uint64_t resetsBefore = 0;
  {
    std::lock_guard<std::timed_mutex> guard(tableLock_);
    reloading_ = true;
    resetsBefore = resetCount_;
  }

  // The statement reads every lap; it runs without the table lock so the
  // main window keeps drawing the old table meanwhile.
  std::unique_ptr<TDbResult> result = connection_->query(reloadStatement(minLapTime_.load(), recordSince));
  std::vector<TTopTodayItem> table;
  if (result) {
    table.reserve(static_cast<size_t>(result->rowCount()));
    while (result->next()) {
      TTopTodayItem item;
      item.transponderId = toInt32(result->integer(kColTransponder));
      item.lapTime = toInt32(result->integer(kColLapTime));
      item.lapTimeText = result->isNull(kColLapTime) ? std::string() : formatLapTime(item.lapTime, decimals);
      item.kartNumber = result->isNull(kColKartNumber) ? transponderLabel(item.transponderId)
                                                       : result->text(kColKartNumber);
      item.pilotName = fromCp1251(result->text(kColPilot));
      item.kartName = fromCp1251(result->text(kColKartName));
      item.sessionId = result->isNull(kColSession) ? -1 : toInt32(result->integer(kColSession));
      item.recordDate = result->text(kColRecordDate);
      table.push_back(std::move(item));
    }
    // The rows end with the record; with no record row the day's slowest
    // row takes its place.
    sortDayRows(table);
    placeDayRows(table);
  } else {
    debugOutput("best of the day: the rebuild failed: " + connection_->errorText());
  }

  bool changed = false;
  {
    std::lock_guard<std::timed_mutex> guard(tableLock_);
    reloading_ = false;
    // A failed statement keeps the table the operator sees; a reset made
    // while the statement ran wins over its result.
    if (result && resetCount_ == resetsBefore) {
      table_ = std::move(table);
      for (const std::vector<TTopTodayItem>& rows : pendingMerges_) mergeInto(table_, rows);
      changed = true;
    }
    // A rebuild asked for meanwhile needs the merges made since its request.
    if (!reloadRequested_) {
      reloading_ = false;
      pendingMerges_.clear();
    }
  }
  if (changed) postChanged();
}

void TReloadTopTodayTask::sortDayRows(std::vector<TTopTodayItem>& table) {
  if (table.size() < 2) return;
  std::stable_sort(table.begin(), table.end() - 1, dayRowBefore);
}

void TReloadTopTodayTask::placeDayRows(std::vector<TTopTodayItem>& table) {
  if (table.empty()) return;
  const size_t dayRows = table.size() - 1;
  std::vector<int32_t> fastestFirst;
  fastestFirst.reserve(dayRows);
  for (size_t i = 0; i < dayRows; ++i) fastestFirst.push_back(table[i].lapTime);
  std::sort(fastestFirst.begin(), fastestFirst.end());
  for (size_t i = 0; i < dayRows; ++i) {
    const auto faster = std::lower_bound(fastestFirst.begin(), fastestFirst.end(), table[i].lapTime);
    table[i].place = static_cast<int32_t>(faster - fastestFirst.begin()) + 1;
  }
  table.back().place = 0;
}

bool TReloadTopTodayTask::mergeInto(std::vector<TTopTodayItem>& table,
                                    const std::vector<TTopTodayItem>& rows) {
  // An empty table (a fresh database, or after a reset) is filled by the
  // first heat; its record stands until a rebuild reads the real one.
  std::optional<TTopTodayItem> record;
  if (!table.empty()) {
    record = std::move(table.back());
    table.pop_back();
  }
  for (const TTopTodayItem& row : rows) {
    // The same lap renamed stays the record under the new name.
    const bool renamedRecord = record && sameHeatRow(*record, row) && row.lapTime == record->lapTime;
    if (!record || row.lapTime < record->lapTime || renamedRecord) record = row;
    auto same = std::find_if(table.begin(), table.end(),
                             [&row](const TTopTodayItem& item) { return sameHeatRow(item, row); });
    if (same != table.end()) {
      *same = row;
    } else {
      table.push_back(row);
    }
  }
  if (!record) return false;
  std::stable_sort(table.begin(), table.end(), dayRowBefore);
  if (table.size() > kMaxDayRows) table.resize(kMaxDayRows);
  table.push_back(std::move(*record));
  placeDayRows(table);
  return true;
}

void TReloadTopTodayTask::merge(const TSession& session) {
  unsigned decimals = 2;
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    decimals = displayDecimals(lapDecimals_);
  }
  std::vector<TTopTodayItem> rows;
  {
    std::lock_guard<const TSession> sessionGuard(session);
    // Rows are matched to their heat by its id: rows without one could not
    // be replaced once it comes (every heat that stored a lap has one). A
    // null session's laps never count.
    if (session.sessionId() == -1 || session.isNullSession() != 0) return;
    rows = sessionRows(session, minLapTime_.load(), decimals);
  }
  bool changed = false;
  {
    std::lock_guard<std::timed_mutex> guard(tableLock_);
    changed = mergeInto(table_, rows);
    if (reloading_) pendingMerges_.push_back(std::move(rows));
  }
  if (changed) postChanged();
}

void TReloadTopTodayTask::reset() {
  {
    std::lock_guard<std::timed_mutex> guard(tableLock_);
    table_.clear();
    pendingMerges_.clear();
    ++resetCount_;
  }
  postChanged();
}

int32_t TReloadTopTodayTask::count() {
  std::unique_lock<std::timed_mutex> guard(tableLock_, kCountWait);
  if (!guard.owns_lock()) return -1;
  // An empty table counts 0, so the list empties after a reset.
  return table_.empty() ? 0 : static_cast<int32_t>(table_.size() - 1);
}

const TTopTodayItem* TReloadTopTodayTask::itemAt(int32_t row) const {
  if (table_.empty()) return nullptr;
  if (row == kRecordRow) return &table_.back();
  if (row < 0 || static_cast<size_t>(row) >= table_.size() - 1) return nullptr;
  return &table_[static_cast<size_t>(row)];
}

std::string TReloadTopTodayTask::cell(int32_t row, int32_t column) {
  std::lock_guard<std::timed_mutex> guard(tableLock_);
  const TTopTodayItem* item = itemAt(row);
  if (item == nullptr) return std::string();
  switch (column) {
    case kColumnKartNumber: return item->kartNumber;
    case kColumnPilot: return item->pilotName;
    case kColumnLapTime: return item->lapTimeText;
    case kColumnKartName: return item->kartName;
    case kColumnPlace: return item->place > 0 ? std::to_string(item->place) : std::string();
    default: return std::string();
  }
}

std::string TReloadTopTodayTask::pilot(int32_t row) { return cell(row, kColumnPilot); }

int32_t TReloadTopTodayTask::kartNumber(int32_t row) {
  const std::optional<int64_t> number = parseInteger(cell(row, kColumnKartNumber));
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return 0;
  return static_cast<int32_t>(*number);
}

int32_t TReloadTopTodayTask::lapTime(int32_t row) {
  std::lock_guard<std::timed_mutex> guard(tableLock_);
  const TTopTodayItem* item = itemAt(row);
  return item == nullptr ? 0 : item->lapTime;
}

std::string TReloadTopTodayTask::recordDate() {
  std::lock_guard<std::timed_mutex> guard(tableLock_);
  const TTopTodayItem* item = itemAt(kRecordRow);
  return item == nullptr ? std::string() : item->recordDate;
}

std::vector<TTopTodayItem> TReloadTopTodayTask::items() {
  std::lock_guard<std::timed_mutex> guard(tableLock_);
  return table_;
}

void TReloadTopTodayTask::postChanged() {
  if (mainWindow_ != nullptr) mainWindow_->post(kMsgBestOfDayChanged, 0, 0);
}

}  // namespace zz
