#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/TWorkerThread.h"
#include "storage/TDbIni.h"

namespace zz {

class TDbConnection;
class TClientMatches;
class TMessageTarget;

// The background search of the client register: finds the clients whose
// "last name, blank, first name" begins with the typed text, or whose club
// card contains it, while the operator goes on typing. One task per window
// that searches; that window receives kMsgClientSearch (wParam the number
// of matches, 0 for an empty text; lParam 0) after every search.
//
// The typed text is a LIKE pattern: % and _ are wildcards, everything else
// (quotes, backslashes) is matched as itself and cannot change the
// statement.
//
// Threads: the owner starts it and stops it (the destructor stops and joins)
// on the UI thread. setSearchText and every reader may be called from any
// thread. The thread has a connection of its own, so a long search never
// holds the provider's dbLock while the windows read their lists.
class TSearchCompetitorTask : public TWorkerThread {
 public:
  // How often the thread looks for a new text; texts set in between are
  // searched once, for the latest.
  static constexpr std::chrono::milliseconds kPollInterval{100};

  // Columns of a result row: the clients table in its stored order.
  static constexpr int kColumnId = 0;
  static constexpr int kColumnFirstName = 1;
  static constexpr int kColumnLastName = 2;
  static constexpr int kColumnMiddleName = 3;
  static constexpr int kColumnSex = 4;
  static constexpr int kColumnBirthDate = 5;
  static constexpr int kColumnClubCard = 6;
  static constexpr int kColumnPhone = 7;
  static constexpr int kColumnEmail = 8;
  static constexpr int kColumnBestLap = 9;
  static constexpr int kColumnBestLapDate = 10;
  static constexpr int kColumnClubLevel = 11;
  static constexpr int kColumnRegDate = 12;

  // `settings` names the database (the provider's settings()); the embedded
  // server, when used, must run until the task has stopped. `window`
  // receives the messages and must outlive the task; null posts nothing.
  TSearchCompetitorTask(TDbSettings settings, TMessageTarget* window,
                        std::chrono::milliseconds pollInterval = kPollInterval);
  // Stops the thread and waits for it; the result is freed.
  ~TSearchCompetitorTask() override;

  // Hands a new text (UTF-8) to the thread and returns at once; a text not
  // yet taken is replaced.
  void setSearchText(const std::string& text);

  // The whole search as one statement: every matching row, in id order,
  // read in one pass over the table. The text (UTF-8) is converted to cp1251
  // and escaped so it can only be a pattern. The task finds the same rows
  // in the same order more cheaply (matchIdsStatement, then pages of rows).
  static std::string searchStatement(const std::string& text);
  // The ids of the matches, read from the indexes alone (the last name's
  // beginning, up to its first blank or wildcard, as a range of the name
  // index; the card numbers from theirs); an id may come twice.
  static std::string matchIdsStatement(const std::string& text);

  // Readers of the last result; each takes resultLock. A row outside the
  // result, or a client deleted since the search, gives "" (matchId: -1).
  // Texts are UTF-8. The first TClientMatches::kPageRows rows are read with
  // the search; a later row's page is read on the caller's thread when it
  // is first asked for (a fraction of a millisecond; never waits for a
  // running search).
  int64_t matchCount();
  // "last_name first_name(club_card_no)".
  std::string matchText(int64_t row);
  // "last_name first_name".
  std::string matchName(int64_t row);
  int32_t matchId(int64_t row);
  // The column as stored (see kColumn...); "" for NULL.
  std::string matchField(int64_t row, int column);

  // Hold the result still across several reads (re-entrant: the readers
  // above may be called meanwhile on the same thread).
  void lockResult() { resultLock_.lock(); }
  void unlockResult() { resultLock_.unlock(); }

  // Search statements finished since the start (successful or not; counted
  // before the result is swapped in); for tests and measurements.
  uint64_t searchesRun() const { return searchesRun_.load(); }
  // True once the thread holds a connection.
  bool connected() const { return connected_.load(); }

 protected:
  void execute() override;

 private:
  // Opens a connection to the register; null when it cannot.
  std::unique_ptr<TDbConnection> openConnection() const;
  // Opens the thread's connection; false when it cannot.
  bool connect();
  // The field of `row` in the current result, its page read first when
  // needed; caller holds resultLock.
  std::optional<std::string> storedField(int64_t row, int column);
  // Runs one search and, on success, swaps in the result and posts.
  void search(const std::string& text);
  void post(int64_t count);

  const TDbSettings settings_;
  TMessageTarget* const window_;  // may be null
  const std::chrono::milliseconds pollInterval_;

  std::unique_ptr<TDbConnection> connection_;  // the thread's own; used on the thread only
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> searchesRun_{0};

  std::mutex textLock_;     // guards searchText_ and searchPending_
  std::string searchText_;  // the latest text handed over
  bool searchPending_ = false;

  std::recursive_mutex resultLock_;        // guards result_
  std::unique_ptr<TClientMatches> result_;  // the last search's matches; null before the first

  // Reads later pages for the readers, so that they never wait for the
  // thread's own connection while it searches. Opened when first needed.
  std::mutex rowsLock_;  // guards rowsConnection_ and rowsConnectionRefused_; taken after resultLock
  std::unique_ptr<TDbConnection> rowsConnection_;
  bool rowsConnectionRefused_ = false;  // opening it failed since the last search
};

}  // namespace zz
