#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/TWorkerThread.h"
#include "storage/TDbIni.h"
#include "storage/TTopTodayItem.h"

namespace zz {

class TDbConnection;
class TMessageTarget;
class TSession;

// The best laps of the day and the track record, kept as a table the main
// window reads row by row. The thread rebuilds the table from the database
// on request, over a connection of its own, and posts kMsgBestOfDayChanged
// (wParam 0, lParam 0) after every rebuild, merge and reset.
//
// The table holds the day's rows sorted by kart model (byte order of the
// UTF-8 text, which is code-point order) and then by lap time, and last the
// record; views see count() rows plus the record as row -1. A heat has at
// most one row per transponder, and a merge touches only its own heat's.
//
// Threads: the owner (the database provider) starts and stops it on the
// main thread; requestReload, merge, reset and every reader may be called
// from any thread. The session lock, when taken by merge, comes before the
// table lock; no lock of this class is held while a message is posted.
class TReloadTopTodayTask : public TWorkerThread {
 public:
  // The rows read from the database and kept after a merge.
  static constexpr size_t kMaxDayRows = 600;
  // Laps not longer than this are ignored when "lap_time_gap" is not set.
  static constexpr int32_t kDefaultMinLapMs = 3000;
  // How often the thread looks for a reload request.
  static constexpr std::chrono::milliseconds kPollInterval{100};
  // How long count() waits for the table.
  static constexpr std::chrono::milliseconds kCountWait{50};
  // The record is looked for from this date until a reload names another.
  static constexpr const char* kRecordSinceAlways = "0000-00-00";

  // Columns of cell().
  static constexpr int32_t kColumnKartNumber = 0;
  static constexpr int32_t kColumnPilot = 1;
  static constexpr int32_t kColumnLapTime = 2;
  static constexpr int32_t kColumnKartName = 3;
  // The row's rank by lap time ("1" the fastest); "" for the record.
  static constexpr int32_t kColumnPlace = 4;
  // The row of the record for every reader.
  static constexpr int32_t kRecordRow = -1;

  // `settings` names the database the task connects to (the provider's).
  // `mainWindow` receives the messages and must outlive the task; it may be
  // null (nothing is posted). The embedded server, when used, must run
  // until the task has been stopped. `pollInterval` is for tests.
  TReloadTopTodayTask(TDbSettings settings, TMessageTarget* mainWindow,
                      std::chrono::milliseconds pollInterval = kPollInterval);
  // Stops the thread and waits for it.
  ~TReloadTopTodayTask() override;

  // Asks the thread to rebuild the table: the record is looked for from
  // `recordSince` ("YYYY-MM-DD"; any other text means since ever), lap
  // times are written with `lapDecimals` decimals (2 or 3). Returns at
  // once; the rebuild runs on the thread within one poll interval. Without
  // a connection nothing happens.
  void requestReload(const std::string& recordSince, int32_t lapDecimals);

  // Merges a session's best laps into the table without the database. Each
  // participant counts with its fastest lap longer than minLapTime(), as a
  // rebuild would count it: faster than the record, it becomes the record
  // (dated by that lap's passing); the session's rows replace the ones it
  // had, merged or read (by session id and transponder), and no other row;
  // the table is sorted and cut to kMaxDayRows. An empty table (a fresh
  // database, a reset) is filled: the fastest row becomes the record. A
  // session without an id yet, or a null session, is not merged. Takes the
  // session lock (the caller may hold it already).
  void merge(const TSession& session);

  // Empties the table until the next rebuild or merge; a rebuild running
  // now is discarded.
  void reset();

  // Rows of the day (the record not counted): 0 for an empty table, -1 when
  // the table is busy for longer than kCountWait.
  int32_t count();
  // Column `column` of row `row` (kRecordRow: the record); "" out of range.
  std::string cell(int32_t row, int32_t column);
  std::string pilot(int32_t row);
  // The kart number as an integer; 0 when it is not a number ("TR00123").
  int32_t kartNumber(int32_t row);
  // ms; 0 out of range.
  int32_t lapTime(int32_t row);
  // "dd.mm.yy" of the record lap; "" without a record.
  std::string recordDate();
  // A copy of the whole table, the record last.
  std::vector<TTopTodayItem> items();

  // Laps not longer than this (ms) are left out: the preference
  // "lap_time_gap" as read when the thread started, else kDefaultMinLapMs.
  int32_t minLapTime() const { return minLapTime_.load(); }
  // True once the thread is connected and has read its settings.
  bool connected() const { return connected_.load(); }

 protected:
  void execute() override;

 private:
  // Connects and reads "lap_time_gap"; on failure connection_ stays null.
  void connect();
  // Builds the table from the database and swaps it in.
  void reload();
  // Applies one merge to `table`; false when nothing changed (no rows into
  // an empty table).
  static bool mergeInto(std::vector<TTopTodayItem>& table, const std::vector<TTopTodayItem>& rows);
  // Sorts `table` without its last element (the record).
  static void sortDayRows(std::vector<TTopTodayItem>& table);
  // Sets every day row's place; the record gets none.
  static void placeDayRows(std::vector<TTopTodayItem>& table);
  // The item of `row`, or null; caller holds tableLock_.
  const TTopTodayItem* itemAt(int32_t row) const;
  void postChanged();

  const TDbSettings settings_;
  TMessageTarget* const mainWindow_;  // may be null
  const std::chrono::milliseconds pollInterval_;

  std::unique_ptr<TDbConnection> connection_;  // the thread's own; used on the thread only
  std::atomic<int32_t> minLapTime_{kDefaultMinLapMs};
  std::atomic<bool> connected_{false};
  std::atomic<bool> reloadRequested_{false};

  // Guards recordSince_ and lapDecimals_ between requestReload and the thread.
  std::mutex requestLock_;
  std::string recordSince_ = kRecordSinceAlways;
  int32_t lapDecimals_ = 2;

  // Guards table_, reloading_, pendingMerges_ and resetCount_. Timed, so
  // count() can give up instead of stalling the main window.
  std::timed_mutex tableLock_;
  std::vector<TTopTodayItem> table_;  // day rows, then the record; or empty
  // From a rebuild's request to its end, merges are also kept here and
  // replayed on the new table (the rebuild reads the database without the
  // lock, maybe before their laps are stored), and a reset makes the
  // rebuild void.
  bool reloading_ = false;
  std::vector<std::vector<TTopTodayItem>> pendingMerges_;
  uint64_t resetCount_ = 0;
};

}  // namespace zz
