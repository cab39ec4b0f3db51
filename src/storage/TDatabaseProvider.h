#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/KartTypes.h"
#include "decoder/IPassingStore.h"
#include "storage/ProgressCallback.h"
#include "storage/TClientList.h"
#include "storage/TDbIni.h"
#include "storage/TDbStartFailure.h"
#include "storage/TKartRegister.h"
#include "storage/TListSlot.h"
#include "storage/TSessionLogItem.h"
#include "storage/TSessionStore.h"
#include "storage/TTopTodayItem.h"
#include "storage/TStorageWriter.h"
#include "timing/IKartLookup.h"
#include "timing/ISessionDatabase.h"

namespace zz {

class TDbConnection;
class TEmbeddedServer;
class TMessageTarget;
class TReloadTopTodayTask;
class TSession;

// How the provider is started. Everything has a working default.
struct TDatabaseProviderOptions {
  // The program folder; "<basePath>/DB" is the embedded server's data
  // directory and "<basePath>/db.ini" may name an external server. Empty:
  // programFolder(). Made absolute.
  std::string basePath;

  // Short progress texts during long conversions, for the start-up window.
  // Called on the constructing thread, with dbLock held: it must not use
  // the provider.
  TProgressCallback progress;

  // Shows a message box (text, caption) to the operator. Called once, on the
  // constructing thread, when the start fails: kStartFailedText, then
  // failureText() on the next lines. May be empty.
  std::function<void(const std::string& text, const std::string& caption)> showMessage;

  // Asks the operator a Yes/No question (text, caption) during the start;
  // true for Yes. Asked before an old database that cannot be upgraded is
  // set aside for a new one, and before a new database replaces a data
  // folder that is gone. Called on the constructing thread with dbLock held:
  // it must not use the provider. Empty: every answer is No.
  std::function<bool(const std::string& text, const std::string& caption)> askYesNo;

  // The administrator's initial password, used when the users table gets
  // its administrator (or has one without a usable password). Unset: the
  // environment variable kAdminPasswordVariable; empty counts as unset.
  std::optional<std::string> adminPassword;
};

// The single owner of the database. The constructor runs the whole start:
// the embedded server in "<home>/DB" (or a connection to the external server
// named in "<home>/db.ini"), the schema, the upgrades of databases written by
// older versions, the administrator user and today's session numbering. The
// destructor runs the shutdown. Construct and destroy it on the main (UI)
// thread; the embedded server is shared by every provider of the process and
// ends with the last one.
//
// Every use of the main connection, from any thread, holds dbLock(); it is
// recursive, so an operation may call another one. Lock order: the session
// lock and the remote-control queue lock come before dbLock.
//
// The operations below are what the rest of the program runs on the
// database. Each takes dbLock for its whole work, may be called from any
// thread (a thread other than the main one registers with the database
// library first), and without a connection (a failed start) does nothing
// and returns its failure value. Texts in and out are UTF-8; they reach the
// database as cp1251 through sqlText(). The lists of the windows (session
// list, session laps, system log, best-times log, kart statistics, run
// statistics, run log, clients, kart types) are slots: a load replaces the
// slot's rows (a failed load leaves it empty), and a read outside them
// gives an empty value.
//
// The provider is also the session model's database and kart lookup, and the
// record processor's passing store. What these two write (passings, laps,
// session rows, the system log) goes through the storage writer, a thread
// of the provider's own with its own connection: the calls queue the write
// and return without waiting for the database, and failures show in
// writerStatus() and in kMsgStorage messages to the main window.
class TDatabaseProvider : public ISessionDatabase, public IKartLookup, public IPassingStore {
 public:
  static constexpr const char* kAdminPasswordVariable = "ZEDU_ADMIN_PASSWORD";
  static constexpr const char* kAdminUser = "admin";
  // Shown through showMessage when the start fails after the server started.
  static constexpr const char* kStartFailedText = "Ошибка инициализации базы данных.";
  static constexpr const char* kErrorCaption = "Ошибка";
  // wParam of kMsgStorage: the storage writer's status() changed.
  static constexpr uintptr_t kWriterStateChanged = 3;
  // Writes the database could not take when the program last ended, kept
  // for the next start: "<home>/Logs/" + this.
  static constexpr const char* kSpillFileName = "db_pending.dat";
  // The preference in which the storage writer marks its last batch on an
  // external server.
  static constexpr const char* kWriterMarkKey = "writer_commit";

  // Runs the start. `mainWindow` receives the best-of-day task's messages
  // and must outlive the provider; it may be null where no task runs.
  TDatabaseProvider(TMessageTarget* mainWindow, TDatabaseProviderOptions options);
  // Runs the shutdown: empty sessions are deleted, cached results freed, the
  // connection closed, the server ended when this was its last user.
  ~TDatabaseProvider() override;
  TDatabaseProvider(const TDatabaseProvider&) = delete;
  TDatabaseProvider& operator=(const TDatabaseProvider&) = delete;

  // 0 after a successful start, -1 after a failed one (then nothing is open
  // and every operation does nothing).
  int status() const { return status_; }

  // What made the start fail, for the log; "" after a successful start.
  const std::string& failureReason() const { return failureReason_; }
  // The kind of that failure; kNone after a successful start.
  TDbStartFailure::Kind failureKind() const { return failureKind_; }
  // The same for the operator (UTF-8): what happened, what to do, and the
  // details; "" after a successful start.
  std::string failureText() const;
  // The name the old database was kept under when the start set it aside
  // for a new one; "" otherwise.
  const std::string& asideDatabase() const { return asideDatabase_; }

  // "<home>" + this marks that the embedded database has existed: a data
  // folder that is gone while it (or the settings file) is there is not
  // silently replaced.
  static constexpr const char* kDatabaseStampFile = "/DB.created";
  static constexpr const char* kSettingsFileName = "/zedu-ziduvi.ini";

  // The program folder in use (absolute, forward slashes).
  const std::string& basePath() const { return basePath_; }

  // Host, user, password and database, for the best-of-day task's own
  // connection.
  const TDbSettings& settings() const { return settings_; }

  // The highest session number of today; the next session gets this + 1.
  // Takes dbLock.
  int todaySessionNumber() const;

  // The main connection (null after a failed start). Use it only while
  // holding dbLock().
  TDbConnection* connection() { return connection_.get(); }

  // Serialises every use of connection().
  std::recursive_mutex& dbLock() const { return dbLock_; }

  // True when the administrator has no usable password yet (first start
  // without a configured one): the operator must set one with
  // setInitialAdminPassword before the protected windows can open.
  bool adminPasswordMissing() const;

  // Sets the administrator's password only while it is missing; a set
  // password is changed only with the current one (the settings window).
  // Returns 0 when set, -1 when a password exists already, `password` is
  // empty, or the statement fails. UTF-8. Takes dbLock.
  int setInitialAdminPassword(const std::string& password);

  // The value of preference `key`, "" when absent (also without a
  // connection). Key and value are UTF-8. Takes dbLock.
  std::string getPreference(const std::string& key) const;

  // Stores preference `key`. 0 / -1; a key or value longer than the table
  // holds is refused (-1, nothing written). Takes dbLock.
  int setPreference(const std::string& key, const std::string& value);
  // Widths of the preferences table, in characters (cp1251 bytes).
  static constexpr size_t kMaxPreferenceLength = 512;
  static constexpr size_t kMaxPreferenceKeyLength = 16;
  // True when the table can hold `value` (UTF-8) as it is.
  static bool preferenceFits(const std::string& value);

  // --- Karts and transponders ------------------------------------------------
  // The kart register is cached: the lookups read the list in memory.

  // Rebuilds the kart list (by kart number when `ordered`, else by id) and
  // the kart types. 0, or -1 when the karts cannot be read (the list is then
  // empty).
  int loadKarts(bool ordered);
  int kartCount() const;
  // A copy of the kart at `index` of the list; every field 0 out of range.
  TKart getKart(int index) const;
  // The kart with that id; placeholderKart() ("Kart", id -1) when absent.
  TKart getKartById(int32_t id) override;
  // Id of the first kart of the list carrying the transponder; -1 when none
  // (transponder 0 means "none" and finds nothing).
  int32_t findKartByTransponder(int32_t transponderId) override;
  // Adds a kart and reloads the list by id. Numbers and transponders of 0
  // are never duplicates. 0 stored; kKartNumberUsed (2); kTransponderBound
  // (3); -1 without a connection or when the statement fails.
  int addKart(const std::string& name, int32_t transponderId, int32_t kartNumber);
  // Changes a kart (the other karts' transponders must differ; its own may
  // stay) and reloads the list by id. kTransponderBound (3); otherwise the
  // kart's index in the reloaded list, -1 on failure.
  int updateKart(int32_t kartId, const std::string& name, int32_t transponderId, int32_t kartNumber);
  // Deletes the kart (its laps keep its id) and reloads the list by id.
  // 0 / -1.
  int deleteKart(int32_t kartId);
  // The distinct non-empty kart names (loaded with the karts).
  int kartTypeCount() const;
  std::string getKartType(int index);
  // One passing: counted once per transponder and timestamp; the kart that
  // carries the transponder takes the voltage once the write is stored.
  // Queued: 0 queued or ignored, 1 without a connection. Called on the
  // decoder link thread; never waits for the database.
  int storeTransponderPass(int32_t transponderId, uint64_t timestampMs, float voltage) override;
  // The transponders seen since start.
  std::vector<TTransponder> transponders() const;

  static constexpr int kKartNumberUsed = TKartRegister::kNumberUsed;
  static constexpr int kTransponderBound = TKartRegister::kTransponderBound;

  // --- Sessions and laps -----------------------------------------------------

  // The session model's writes, queued for the storage writer (see
  // ISessionDatabase). Ids are handed out by the provider, above every id of
  // a session or lap row present at the start, so a session has its id from
  // its first lap on, before anything is written.
  int32_t reserveSessionId() override;
  void storeSessionRow(const TSessionRow& row) override;
  void storeLap(const TLapRow& lap) override;
  // Queued: deletes the session row; its laps stay (they still count in the
  // logs). 0 queued, -1 without a connection.
  int deleteSession(int32_t sessionId) override;
  // Queued: every lap of the session.
  int deleteSessionLaps(int32_t sessionId);
  // Queued behind every write so far; runs on the storage writer's thread.
  // Without a connection `done` never runs.
  void whenStored(std::function<void()> done) override;

  // Stores a session with every lap it holds and its clients' best laps at
  // once, in one transaction on the main connection, under a new id. Takes
  // the session's lock (before dbLock). 0 stored; -1 for a session without
  // participants or laps, without a connection, or when a statement failed
  // (nothing is then kept and the id stays -1).
  int saveSession(TSession& session);
  // One lap of a stored session, then the session's totals, at once on the
  // main connection; both statements run. 0 / -1.
  int storeLap(int32_t sessionId, int32_t lapNumber, int32_t kartId, int32_t transponderId,
               int32_t lapTimeMs, const std::string& pilotName, uint64_t hitTimestampMs,
               int32_t clientId, int32_t valid, int32_t sessionLapCount, int32_t durationSeconds,
               int64_t lapTimeSumMs);

  // --- The storage writer ----------------------------------------------------

  // Its state, pending and rejected writes; a default status without a
  // connection. Any thread.
  TStorageWriter::Status writerStatus() const;
  // Waits until every write queued so far is stored or rejected, at most
  // `timeout`. 0 done, -1 still pending (or without a connection).
  int flushWrites(std::chrono::milliseconds timeout);
  // The number the next session of the day gets.
  int nextSessionNumber() const;
  // The journal: the 500 newest operator sessions. Row count, -1 on failure.
  int64_t loadSessionList();
  int64_t sessionListCount();
  // Row `index` of the journal; session id -1 and all else 0 out of range.
  TSessionLogItem getSessionListItem(int64_t index);
  // Caches a stored session's laps, by lap number. The session id; -1 for
  // id -1, on failure, or when nothing of the session is stored.
  int32_t loadSessionLaps(int32_t sessionId) override;
  // Unix seconds of the start and of start + duration (the session's laps are
  // cached first when another's are); 0 when nothing is cached.
  int64_t getSessionStart(int32_t sessionId) override;
  int64_t getSessionEnd(int32_t sessionId) override;
  // Row `row` of the cached laps (cached first when another session's are).
  // 0, or -1 when there is no such row.
  int getSessionLap(int32_t row, int32_t sessionId, TStoredLap& out) override;
  // Queued: keeps the smaller of the stored and the given best lap of a
  // client; nothing for client -1 or lap 0. 0 / -1 without a connection.
  int updateClientBestLap(int32_t clientId, int32_t bestLapMs) override;

  // --- Best-times log ----------------------------------------------------------

  // Loads the laps of operator sessions since `fromDate` ("2015-01-01"),
  // at most 3000: sort mode 0 newest first, 1 fastest first, any other
  // value keeps the last mode. Row count, -1 on failure.
  int64_t loadBestTimesLog(const std::string& fromDate, int sortMode);
  int64_t bestTimesLogCount();
  int bestTimesSortMode() const;
  // Column 0 the passing's local time "dd.mm.yyyy hh:nn:ss"; 1 the lap time
  // in the lap format; 2 kart name and number; 3 driver; 4 valid flag; 5 lap
  // row id; 6 the heat's number of its day. "" out of range.
  std::string getBestTimesLogCell(int64_t row, int column);
  // Marks the lap of a log row valid (1) or not (0). 0 / -1 (also for a row
  // out of range).
  int setLapValid(int64_t row, int valid);
  // Names the driver of the lap of a log row. 0 / -1.
  int setLapPilotName(int64_t row, const std::string& name);
  // Queued: names the driver on every stored lap of one transponder in one
  // kart of a session. 0 / -1 without a connection.
  int setSessionPilotName(int32_t sessionId, int32_t kartId, int32_t transponderId,
                          const std::string& name) override;
  // Decimals of lap times in the lists: 2 or 3 (anything else counts as 2).
  void setLapFormat(int decimals);
  int lapFormat() const;

  // --- Best of the day -------------------------------------------------------
  // The best-of-day task runs from the end of a successful start to the
  // beginning of the shutdown when the provider has a main window; it posts
  // kMsgBestOfDayChanged there. Without it these do nothing and read as ""
  // or 0. They take the task's table lock, not dbLock; any thread.

  // Without a session: waits briefly (at most 500 ms) for the laps still
  // queued, so a heat just finished is in the rebuild, then asks the task to
  // rebuild the table, the record looked
  // for from `from` ("YYYY-MM-DD", the setting "BestTimeStart"), lap times in
  // the current lapFormat(). With a session: merges its best laps into the
  // table on the calling thread (takes the session lock, so the caller must
  // not hold dbLock).
  void reloadTopToday(const std::string& from, const TSession* session = nullptr);
  // Rows of the day, the record not counted; -1 when the table stays busy
  // for 50 ms (the caller skips that refresh).
  int32_t topTodayCount();
  // Every row of the day table, then the record (empty while none); for
  // the printouts.
  std::vector<TTopTodayItem> topTodayItems();
  // Row -1 is the record. Column 0 kart number, 1 driver, 2 lap time text,
  // 3 kart model, 4 place by lap time (none for the record); "" out of
  // range.
  std::string getTopTodayCell(int32_t row, int32_t column);
  std::string getTopTodayPilot(int32_t row);
  // The kart number as an integer, 0 when it is none ("TR000123").
  int32_t getTopTodayKartNumber(int32_t row);
  // ms, 0 out of range.
  int32_t getTopTodayLapTime(int32_t row);
  // "dd.mm.yy" of the record lap, "" without a record.
  std::string getTopTodayRecordDate();
  // Empties the table until the next rebuild or finished heat, and starts
  // the day's numbering again: the next session is number 1.
  void resetTopToday();

  // --- Users -------------------------------------------------------------------

  // 0 when exactly one user has that name and password, else -1. The
  // password is compared as its md5 digest, computed by the server.
  int checkUser(const std::string& userName, const std::string& password);
  // Stores the md5 digest of the new password for the users of that name.
  // 0 / -1; an empty password is refused (-1).
  int setUserPassword(const std::string& userName, const std::string& newPassword);

  // --- System log --------------------------------------------------------------

  // Appends an event (cut to 64 characters) stamped now. Queued; any
  // thread.
  void writeSysLog(const std::string& utf8Text) override;
  // The 1000 newest events. Row count, -1 on failure.
  int64_t loadSysLog();
  int64_t sysLogCount();
  // Column 0 the local time "dd.mm.yyyy hh:nn", 1 the event; else "".
  std::string getSysLogCell(int64_t row, int column);

  // --- Statistics ----------------------------------------------------------------
  // Dates are typed "d.m.yyyy", times "h:mm"; a text that does not read so
  // leaves that bound open.

  // One row per kart with laps in the period. Row count, 0 on failure.
  int64_t loadKartStatistics(const std::string& fromDate, const std::string& toDate,
                             const std::string& fromTime, const std::string& toTime);
  int64_t kartStatisticsCount();
  // The column as stored; "" for NULL or out of range.
  std::string getKartStatisticsCell(int64_t row, int column);
  // Sessions by duration class, then by period (`byPeriod`, with a total
  // row) or one total row. Row count, 0 on failure.
  int64_t loadRunStatistics(const std::string& fromDate, const std::string& toDate,
                            const std::string& fromTime, const std::string& toTime, bool byPeriod);
  int64_t runStatisticsCount();
  // The column of result row `row` as stored; "" for NULL or out of range.
  std::string getRunStatisticsField(int64_t row, int column);
  // A cell of the run statistics list. List row 0 shows the result's last
  // row (the total) as "Всего", list row k result row k - 1. Column -1 the
  // font ("bold" for the total and the duration classes, else ""); 0 the
  // period ("10.06.2025 14:00", "10.06.2025", "06.2025") or the duration
  // class; 1 sessions, 2 karts, 3 laps. "" out of range.
  std::string getRunStatisticsCell(int64_t listRow, int column);
  // Sessions by duration class, each session (`withSessions`), and the
  // totals as the last row. Row count, 0 on failure.
  int64_t loadRunLog(const std::string& fromDate, const std::string& toDate,
                     const std::string& fromTime, const std::string& toTime, bool withSessions);
  int64_t runLogCount();
  // The column of result row `row` as stored; "" for NULL or out of range.
  std::string getRunLogField(int64_t row, int column);
  // A cell of the run log list, rows mapped as in getRunStatisticsCell.
  // Column -1 the font ("bold" for the totals and the duration classes);
  // -2 the null flag of a session ("1" for a null session); 0 the session's
  // local start "dd.mm.yy hh:nn", the class or "Всего"; 1 the session's
  // length "hh:mm:ss" or the number of sessions; 2 karts; 3 laps; 4 summed
  // lap time in minutes ("12.5"). "" out of range.
  std::string getRunLogCell(int64_t listRow, int column);
  // The session id of a run-log list row: list row 0 shows the result's last
  // row (the totals), list row k result row k - 1. -1 when the list is
  // empty, the row does not exist or holds no id.
  int32_t getRunLogSessionId(int64_t listRow);

  // --- Clients -----------------------------------------------------------------

  // Clients with exactly these names and card. Row count, 0 on failure.
  int64_t countClients(const std::string& firstName, const std::string& lastName,
                       const std::string& middleName, const std::string& clubCardNo);
  // Adds a client registered today. The birth date is typed "d.m.yyyy";
  // anything else (or a day that does not exist) stores none. 0 / -1.
  int addClient(const std::string& firstName, const std::string& lastName,
                const std::string& middleName, int32_t sex, const std::string& birthDate,
                const std::string& clubCardNo, const std::string& phone, const std::string& email);
  // Changes every field of a client, the birth date as in addClient. 0 / -1.
  int updateClient(int32_t clientId, const std::string& firstName, const std::string& lastName,
                   const std::string& middleName, int32_t sex, const std::string& birthDate,
                   const std::string& clubCardNo, const std::string& phone, const std::string& email);
  // Loads every client, sorted by column (TClientList::kByLastName ...
  // kByBestLap; the same column again reverses the direction; -1 keeps the
  // order). Row count, 0 on failure.
  int64_t loadClients(int sortColumn);
  int64_t clientCount();
  // Column `column` of a client row, in the table's column order (0 id ...
  // 12 reg_date), as stored; "" for NULL or out of range.
  std::string getClientField(int64_t row, int column);
  // A cell of the clients list: 0 the row number from 1, 1 last name, 2
  // first name, 3 middle name, 4 card, 5 phone, 6 registration date
  // "dd.mm.yyyy" ("" when unreadable). "" out of range.
  std::string getClientCell(int64_t row, int column);
  int deleteClient(int32_t clientId);

  // --- Export ------------------------------------------------------------------

  // Every table to "<folder>/table_<name>.dat" (see TDatabaseExport). 0, or
  // -1 with the reason in `problem` (UTF-8; also without a connection).
  // Takes dbLock for the whole export.
  int exportTables(const std::string& folder, std::string* problem);

 private:
  // The start sequence after the lock is taken; 0 or -1 with
  // failureReason_ set. On failure everything opened so far is closed.
  int start();
  int upgradeAndPrepare(int storedVersion);
  int storedSchemaVersion();
  void ensureAdministrator();
  // Records the failure (a full disk wins over a vague kind), closes what
  // was opened and tells the operator.
  void fail(TDbStartFailure::Kind kind, const std::string& reason);
  // Records a failure the start may still get past; returns -1.
  int noteFailure(TDbStartFailure::Kind kind, const std::string& reason);
  // After an upgrade that failed (and was undone): asks the operator, then
  // moves the old database aside so the start can go on with a new one.
  // 0 moved; -1 with the failure recorded (also for No).
  int setOldDatabaseAside();
  bool ask(const std::string& question);
  // True when "<home>/DB" is gone although the stamp or the settings file
  // says the program has worked here.
  bool databaseFolderVanished(const std::string& dataDir) const;
  void writeDatabaseStamp();
  // False for a FIFO, a device or a folder in the place of a file.
  static bool ordinaryFileOrAbsent(const std::string& path);
  void closeEverything();
  // Later issues fill these: the kart list load (end of the start) and the
  // best-of-day task (after the lock is released; stopped first at shutdown).
  void loadKartList();
  void startTopTodayTask();
  void stopTopTodayTask();
  void freeCachedResults();
  // The storage writer, from the end of a successful start to the first
  // step of the shutdown.
  void startWriter();
  // Queues one write; false without a writer.
  bool queueWrite(std::vector<std::string> statements, std::string what,
                  std::string replaceKey = std::string(), std::function<void()> onStored = {});

  TMessageTarget* mainWindow_;
  TDatabaseProviderOptions options_;
  std::string basePath_;
  TDbSettings settings_;
  int status_ = -1;
  std::string failureReason_;
  TDbStartFailure::Kind failureKind_ = TDbStartFailure::Kind::kNone;
  bool newDatabase_ = false;   // started anew in place of an old database set aside
  std::string asideDatabase_;  // where that old database is kept
  static constexpr size_t kSysLogEventChars = 64;  // width of syslog.event
  std::atomic<int> todaySessionNumber_{0};
  std::atomic<int32_t> nextSessionId_{-1};  // the next reserved session id; -1 none

  // Serialises every use of connection_, from the start's first step to the
  // shutdown, from any thread; recursive so operations may nest.
  mutable std::recursive_mutex dbLock_;
  std::shared_ptr<TEmbeddedServer> server_;   // runs while we need it
  std::unique_ptr<TDbConnection> connection_;  // the main connection; guarded by dbLock_

  // Everything below is guarded by dbLock_.
  TKartRegister karts_;       // kart list, transponders seen, kart types
  TSessionStore sessions_;    // session list and the cached session laps
  TClientList clients_;       // clients list and its sort order
  TListSlot sysLog_;          // system log
  TListSlot bestTimes_;       // best-times log
  TListSlot kartStatistics_;  // kart statistics
  TListSlot runStatistics_;   // run statistics
  TListSlot runLog_;          // run log
  int bestTimesSortMode_ = 0;  // 0 newest first, 1 fastest first
  int lapFormat_ = 2;          // decimals of lap times in the lists
  bool kartDayTotals_ = false;  // the per-day totals are kept (TKartDayTotals)

  // The best-of-day task; set only between the start and the shutdown, on
  // the main thread. Guards its table itself.
  std::unique_ptr<TReloadTopTodayTask> topTodayTask_;

  // Passings already queued, per transponder: the newest timestamp. A
  // resent or repeated passing is counted once. Guarded by passMutex_ alone,
  // so the decoder link never waits for dbLock.
  std::mutex passMutex_;
  std::unordered_map<int32_t, uint64_t> lastPass_;

  // Set between the start and the shutdown (on the main thread); safe to
  // use from any thread meanwhile.
  std::unique_ptr<TStorageWriter> writer_;
};

}  // namespace zz
