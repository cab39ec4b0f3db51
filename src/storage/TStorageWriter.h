#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/TWorkerThread.h"

namespace zz {

class TDbConnection;

// Writes to the database off the hit path. Callers queue writes and return
// at once; the writer thread runs them in batches, one transaction per
// batch, on a connection of its own. A write the database refuses for its
// values (out of range, too long, a duplicate) is dropped alone and
// reported; every other failure (a lost link, a full disk, an unreadable
// table) keeps the whole batch, which is tried again with a growing pause,
// on a new connection after a lost one. Writes beyond kMaxQueued wait in a
// spill file instead of memory, and so do the writes still pending when the
// writer stops; a later writer on the same spill file runs them first. The
// spill file stays until every write read back from it is committed, and
// how far its commits got is kept durably beside it ("<spill>.done"), so a
// crash while catching up neither loses a spilled write nor runs it twice.
//
// Threads: enqueue, flush, status and the setters are for any thread; the
// listener is called on the writer thread, without the queue lock held.
class TStorageWriter : public TWorkerThread {
 public:
  // One write: statements that stand or fall together.
  struct Write {
    std::vector<std::string> statements;  // in the connection's character set
    std::string what;                     // UTF-8, names it in messages
    // Writes with the same non-empty key replace each other: of those in one
    // batch only the newest runs (a row's full state written again).
    std::string replaceKey;
    // Runs on the writer thread after the commit; not kept in the spill file.
    std::function<void()> onStored;
    // The writer's own: where this write ends in the spill file when it was
    // read back from it, else 0.
    uint64_t spillEnd = 0;
  };

  enum class State {
    kOk,           // the last batch was committed (or nothing was tried yet)
    kFailing,      // the database refuses to commit: writes are kept
    kDisconnected  // no connection: writes are kept
  };

  struct Status {
    State state = State::kOk;
    std::string reason;        // why not kOk, UTF-8
    size_t pending = 0;        // writes queued, in memory and spilled
    uint64_t stored = 0;       // writes committed
    uint64_t rejected = 0;     // writes the database refused for their values
    std::string lastRejected;  // what the newest rejected write was and why
  };

  // Opens a connection, ready to write (character set and mode set); null
  // with the reason in *error on failure. Called on the writer thread.
  using ConnectionFactory = std::function<std::unique_ptr<TDbConnection>(std::string* error)>;

  struct Options {
    size_t maxBatch = 500;  // writes in one transaction at most
    std::chrono::milliseconds firstRetry{250};
    std::chrono::milliseconds longestRetry{8000};
    // How long stopAndDrain() tries to write the rest before it spills it.
    std::chrono::milliseconds drainTime{5000};
    // For a server across a link, where a commit can succeed without its
    // answer arriving: a statement that records `mark` in the database (in
    // place of the previous mark) and a query that reads it back. Every batch
    // records its mark; after a commit that went unanswered the writer ends
    // its old connection on the server and runs the batch again only when
    // the mark is not there, so no write is stored twice. Unset: such a
    // batch runs again.
    std::function<std::string(const std::string& mark)> markStatement;
    std::string markQuery;
  };

  static constexpr size_t kMaxQueued = 50000;  // writes held in memory

  // `spillPath` is the spill file ("" keeps everything in memory). Nothing
  // runs before start().
  TStorageWriter(ConnectionFactory connect, std::string spillPath, Options options);
  TStorageWriter(ConnectionFactory connect, std::string spillPath);
  // stopAndDrain().
  ~TStorageWriter() override;

  // Before start(): run at the thread's start and end, on it (the database
  // library's thread registration).
  void setThreadHooks(std::function<void()> atStart, std::function<void()> atEnd);
  // Before start(): told when the state changes and when a write is
  // rejected. Writer thread.
  void setListener(std::function<void()> listener);

  // Queues a write. Never waits for the database.
  void enqueue(Write write);

  // Before start(): calls `visit` for every write an earlier run left in the
  // spill file and no writer committed yet, oldest first. Lets the owner
  // keep clear of the ids those writes will use.
  void forEachSpilled(const std::function<void(const Write&)>& visit) const;

  // Waits until every write queued so far is committed or rejected, at most
  // `timeout`. 0 when done, -1 when writes are still pending.
  int flush(std::chrono::milliseconds timeout);

  // Tries to write what is queued for at most Options::drainTime, then puts
  // what is left into the spill file and ends the thread.
  void stopAndDrain();

  Status status() const;

 protected:
  void execute() override;

 private:
  // Runs one batch. 0 committed, 1 a write was rejected (the batch is tried
  // again without it), -1 failed (everything kept).
  int runBatch(std::vector<Write>& batch);
  // Opens connection_; with marks, takes the writer's lock on the server
  // (after ending the old connection that may still hold it) and settles
  // the batch whose commit went unanswered. False with the reason on failure.
  bool openConnection(std::string* error);
  // The writes in doubt were committed: they count as stored.
  void completeInDoubt();
  // Takes up to maxBatch writes, waiting a little for the first one.
  std::vector<Write> takeBatch();
  void putBack(std::vector<Write>& batch);
  void setState(State state, const std::string& reason);
  void reject(Write& write, const std::string& why);
  // Appends unspillable_ to the spill file, as many whole writes as it
  // takes; a torn record (a full disk) is cut off again, so it never stands
  // ahead of later ones, and what did not fit stays in unspillable_. Caller
  // holds mutex_.
  void spillLocked();
  // Removes the spill file and its progress record. Caller holds mutex_.
  void removeSpillFileLocked();
  // A write read back from the spill file is done (committed or rejected);
  // the file goes once every write it held is. Caller holds mutex_.
  void settleSpilledLocked(const Write& write);
  // Records durably how far the spill file's writes are done. Writer
  // thread, without mutex_.
  void saveSpillProgress();
  // Moves up to kMaxQueued writes from the spill file into memory. Caller
  // holds mutex_.
  void unspillLocked();
  void notify();

  const ConnectionFactory connect_;
  const std::string spillPath_;
  const Options options_;
  std::function<void()> atStart_, atEnd_;
  std::function<void()> listener_;

  std::unique_ptr<TDbConnection> connection_;  // writer thread only
  std::chrono::milliseconds retryPause_;       // writer thread only
  const std::string token_;    // random; names this writer's lock and marks
  uint64_t batchNumber_ = 0;   // batches marked so far; writer thread only
  // Writes at the queue's front whose commit went unanswered, and the mark
  // of their batch. Writer thread only.
  size_t inDoubt_ = 0;
  std::string inDoubtMark_;

  mutable std::mutex mutex_;       // guards everything below
  std::condition_variable wake_;   // a write was queued, or a stop
  std::condition_variable done_;   // writes were committed or rejected
  std::deque<Write> queue_;        // in order; the front is the oldest
  size_t inFlight_ = 0;            // taken by the writer, not yet done
  uint64_t spilled_ = 0;           // writes in the spill file not yet read back
  // Writes that belong behind the spill file but could not be appended to it
  // (a full disk); they follow its writes, in order, from memory.
  std::deque<Write> unspillable_;
  uint64_t spillReadOffset_ = 0;   // bytes of the spill file read back already
  uint64_t spillReadBack_ = 0;     // writes read back, neither committed nor rejected
  uint64_t spillDoneOffset_ = 0;   // bytes of the spill file whose writes are done
  uint64_t spillSavedOffset_ = 0;  // spillDoneOffset_ as last kept in "<spill>.done"
  bool spillAppendBroken_ = false;
  // After a failed append the file is tried again no sooner than this, so a
  // full disk does not cost every queued write a rewrite of the backlog.
  std::chrono::steady_clock::time_point nextSpillTry_{};  // a torn append could not be cut off: no more appends
  bool draining_ = false;          // stopAndDrain() runs
  Status status_;
};

}  // namespace zz
