#include "storage/TStorageWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "common/DurableFile.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"

namespace zz {
namespace {

// Errors of one statement's values: that write can never succeed, so it is
// dropped alone instead of holding up everything behind it.
bool isValueError(unsigned error) {
  switch (error) {
    case 1048:  // column cannot be null
    case 1054:  // unknown column
    case 1062:  // duplicate entry
    case 1064:  // syntax
    case 1136:  // column count
    case 1264:  // out of range
    case 1265:  // data truncated
    case 1292:  // incorrect value
    case 1366:  // incorrect value for a column
    case 1406:  // data too long
    case 1452:  // foreign key
    case 1690:  // value out of range
    case 4025:  // check constraint
      return true;
    default:
      return false;
  }
}

// Errors after which the connection is useless.
bool isLinkError(unsigned error) {
  switch (error) {
    case 1053:  // server shutdown in progress
    case 1152:  // aborted connection
    case 1158: case 1159: case 1160: case 1161:  // network read and write errors
    case 1927:  // connection killed
    case 2002: case 2003: case 2006: case 2013: case 2026: case 2055:
    case 4031:  // disconnected for inactivity
      return true;
    default:
      return false;
  }
}

// --- The spill file ------------------------------------------------------------
// Each write: "W <statements> <what bytes> <key bytes>\n", the what and key
// bytes, then per statement "<bytes>\n" and its bytes. A record cut short by
// a crash ends the readable part.

std::string serialize(const TStorageWriter::Write& write) {
  std::string out = "W " + std::to_string(write.statements.size()) + " " +
                    std::to_string(write.what.size()) + " " +
                    std::to_string(write.replaceKey.size()) + "\n";
  out += write.what;
  out += write.replaceKey;
  for (const std::string& statement : write.statements) {
    out += std::to_string(statement.size()) + "\n";
    out += statement;
  }
  return out;
}

bool readNumber(const std::string& data, size_t& at, char end, size_t& value) {
  value = 0;
  const size_t first = at;
  while (at < data.size() && data[at] >= '0' && data[at] <= '9') {
    if (value > (SIZE_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<size_t>(data[at] - '0');
    ++at;
  }
  if (at == first || at >= data.size() || data[at] != end) return false;
  ++at;
  return true;
}

// Parses the write at `at`; advances `at` past it. Nothing at a damaged or
// cut record.
std::optional<TStorageWriter::Write> parseWrite(const std::string& data, size_t& at) {
  size_t pos = at;
  if (data.compare(pos, 2, "W ") != 0) return std::nullopt;
  pos += 2;
  size_t count = 0, whatLength = 0, keyLength = 0;
  if (!readNumber(data, pos, ' ', count) || !readNumber(data, pos, ' ', whatLength) ||
      !readNumber(data, pos, '\n', keyLength)) {
    return std::nullopt;
  }
  if (data.size() - pos < whatLength + keyLength) return std::nullopt;
  TStorageWriter::Write write;
  write.what = data.substr(pos, whatLength);
  pos += whatLength;
  write.replaceKey = data.substr(pos, keyLength);
  pos += keyLength;
  for (size_t i = 0; i < count; ++i) {
    size_t length = 0;
    if (!readNumber(data, pos, '\n', length) || data.size() - pos < length) return std::nullopt;
    write.statements.push_back(data.substr(pos, length));
    pos += length;
  }
  at = pos;
  return write;
}

std::string readFile(const std::string& path, uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string donePath(const std::string& spillPath) { return spillPath + ".done"; }

// The spill file's identity: a rewritten spill file is a new inode, so
// progress recorded for the old one is never applied to it.
std::optional<uint64_t> fileInode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_ino);
}

// "<inode> <offset>\n": how many bytes of the spill file with that inode
// hold writes that were committed. 0 when there is no such record.
uint64_t readDoneOffset(const std::string& spillPath) {
  const std::optional<uint64_t> inode = fileInode(spillPath);
  std::ifstream in(donePath(spillPath));
  unsigned long long recordedInode = 0, offset = 0;
  if (!inode || !(in >> recordedInode >> offset) || recordedInode != *inode) return 0;
  return offset;
}

// 16 hex digits, different for every writer.
std::string randomToken() {
  std::random_device source;
  const uint64_t value = (static_cast<uint64_t>(source()) << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

TStorageWriter::TStorageWriter(ConnectionFactory connect, std::string spillPath, Options options)
    : connect_(std::move(connect)),
      spillPath_(std::move(spillPath)),
      options_(options),
      retryPause_(options.firstRetry),
      token_(randomToken()) {
  if (spillPath_.empty()) return;
  // Writes left by an earlier run that could not reach the database; those
  // up to the recorded progress were committed by that run already.
  const std::string data = readFile(spillPath_, 0);
  uint64_t done = readDoneOffset(spillPath_);
  size_t at = 0;
  uint64_t total = 0, committed = 0;
  bool doneOnRecord = done == 0;
  while (parseWrite(data, at)) {
    ++total;
    if (at <= done) ++committed;
    if (at == done) doneOnRecord = true;
  }
  if (!doneOnRecord) {
    // Progress that names no record boundary is not this file's.
    std::cerr << "zedu-ziduvi: " << donePath(spillPath_) << " does not fit " << spillPath_
              << "; every write in it is run again\n";
    done = 0;
    committed = 0;
  }
  spilled_ = total - committed;
  spillReadOffset_ = spillDoneOffset_ = spillSavedOffset_ = done;
  if (spilled_ == 0) {
    std::remove(spillPath_.c_str());
    std::remove(donePath(spillPath_).c_str());
  } else if (at < data.size()) {
    // A record cut short by a crash: writes appended behind it would be
    // unreadable, so the file ends where the readable part does.
    if (::truncate(spillPath_.c_str(), static_cast<off_t>(at)) != 0) {
      std::cerr << "zedu-ziduvi: cannot cut the damaged end of " << spillPath_ << "\n";
    }
  }
}

TStorageWriter::TStorageWriter(ConnectionFactory connect, std::string spillPath)
    : TStorageWriter(std::move(connect), std::move(spillPath), Options()) {}

TStorageWriter::~TStorageWriter() { stopAndDrain(); }

void TStorageWriter::setThreadHooks(std::function<void()> atStart, std::function<void()> atEnd) {
  atStart_ = std::move(atStart);
  atEnd_ = std::move(atEnd);
}

void TStorageWriter::setListener(std::function<void()> listener) { listener_ = std::move(listener); }

void TStorageWriter::forEachSpilled(const std::function<void(const Write&)>& visit) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (spillPath_.empty() || spilled_ == 0) return;
  const std::string data = readFile(spillPath_, spillReadOffset_);
  size_t at = 0;
  while (std::optional<Write> write = parseWrite(data, at)) visit(*write);
}

void TStorageWriter::enqueue(Write write) {
  write.spillEnd = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!spillPath_.empty() &&
        (spilled_ > 0 || !unspillable_.empty() || queue_.size() >= kMaxQueued)) {
      // Behind writes already spilled, so the order stays.
      unspillable_.push_back(std::move(write));
      spillLocked();
      return;
    }
    queue_.push_back(std::move(write));
  }
  wake_.notify_one();
}

int TStorageWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool done = done_.wait_for(lock, timeout, [this] {
    return queue_.empty() && inFlight_ == 0 && spilled_ == 0 && unspillable_.empty();
  });
  return done ? 0 : -1;
}

void TStorageWriter::stopAndDrain() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    draining_ = true;
  }
  requestStop();
  wake_.notify_all();
  join();
}

TStorageWriter::Status TStorageWriter::status() const {
  std::lock_guard<std::mutex> guard(mutex_);
  Status copy = status_;
  copy.pending = queue_.size() + inFlight_ + static_cast<size_t>(spilled_) + unspillable_.size();
  return copy;
}

void TStorageWriter::notify() {
  if (listener_) listener_();
}

void TStorageWriter::setState(State state, const std::string& reason) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    changed = status_.state != state;
    status_.state = state;
    status_.reason = reason;
  }
  if (!changed) return;
  if (state != State::kOk) {
    std::cerr << "zedu-ziduvi: the database does not take the writes (they are kept): " << reason
              << "\n";
  } else {
    std::cerr << "zedu-ziduvi: the database takes the writes again\n";
  }
  notify();
}

void TStorageWriter::reject(Write& write, const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++status_.rejected;
    status_.lastRejected = write.what + ": " + why;
    --inFlight_;
    settleSpilledLocked(write);
  }
  std::cerr << "zedu-ziduvi: not stored, the database refuses it: " << write.what << ": " << why
            << "\n";
  done_.notify_all();
  notify();
}

std::vector<TStorageWriter::Write> TStorageWriter::takeBatch() {
  std::vector<Write> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.empty()) unspillLocked();
  if (queue_.empty()) {
    wake_.wait_for(lock, std::chrono::milliseconds(100),
                   [this] { return !queue_.empty() || draining_ || stopRequested(); });
    if (queue_.empty()) unspillLocked();
  }
  while (!queue_.empty() && batch.size() < options_.maxBatch) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  inFlight_ += batch.size();
  return batch;
}

void TStorageWriter::putBack(std::vector<Write>& batch) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue_.push_front(std::move(*it));
  inFlight_ -= batch.size();
  batch.clear();
}

int TStorageWriter::runBatch(std::vector<Write>& batch) {
  // Of writes that replace each other only the newest runs.
  std::vector<bool> runs(batch.size(), true);
  std::set<std::string> keys;
  for (size_t i = batch.size(); i-- > 0;) {
    const std::string& key = batch[i].replaceKey;
    if (!key.empty() && !keys.insert(key).second) runs[i] = false;
  }

  TDbConnection& db = *connection_;
  auto fail = [this, &db](const std::string& during) {
    const unsigned error = db.errorNumber();
    const std::string reason = during + ": error " + std::to_string(error) + ": " + db.errorText();
    db.execute("ROLLBACK");
    if (isLinkError(error)) {
      connection_.reset();
      setState(State::kDisconnected, reason);
    } else {
      setState(State::kFailing, reason);
    }
    return -1;
  };
  if (db.execute("START TRANSACTION") != 0) return fail("start of a transaction");
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!runs[i]) continue;
    for (const std::string& statement : batch[i].statements) {
      if (db.execute(statement) == 0) continue;
      const unsigned error = db.errorNumber();
      if (!isValueError(error)) return fail(batch[i].what);
      const std::string why = "error " + std::to_string(error) + ": " + db.errorText();
      db.execute("ROLLBACK");
      reject(batch[i], why);
      batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i));
      return 1;
    }
  }
  std::string mark;
  if (options_.markStatement) {
    mark = token_ + "-" + std::to_string(++batchNumber_);
    if (db.execute(options_.markStatement(mark)) != 0) return fail("mark of the batch");
  }
  if (db.execute("COMMIT") != 0) {
    // The server may have committed and lost only its answer.
    if (!mark.empty() && isLinkError(db.errorNumber())) {
      inDoubt_ = batch.size();
      inDoubtMark_ = mark;
    }
    return fail("commit");
  }
  return 0;
}

bool TStorageWriter::openConnection(std::string* error) {
  connection_ = connect_(error);
  if (!connection_ || options_.markQuery.empty()) return connection_ != nullptr;
  TDbConnection& db = *connection_;
  auto failed = [this, &db, error](const std::string& during) {
    *error = during + ": error " + std::to_string(db.errorNumber()) + ": " + db.errorText();
    connection_.reset();
    return false;
  };
  // Every connection of this writer holds its lock, so the lock is free
  // only once the old connection has ended on the server: from then on its
  // last commit either happened or never will.
  const std::string lock = sqlQuote("zz-writer-" + token_);
  const std::optional<std::string> holder = db.queryValue("SELECT IS_USED_LOCK(" + lock + ")");
  if (holder && holder->find_first_not_of("0123456789") == std::string::npos) {
    db.execute("KILL CONNECTION " + *holder);  // an idle old link would linger for hours
  }
  if (db.queryValue("SELECT GET_LOCK(" + lock + ",5)") != std::optional<std::string>("1")) {
    return failed("waiting for the writer's previous connection to end");
  }
  if (inDoubt_ == 0) return true;
  const std::optional<std::string> mark = db.queryValue(options_.markQuery);
  if (!mark && db.errorNumber() != 0) return failed("reading the mark of the last batch");
  if (mark == inDoubtMark_) completeInDoubt();
  inDoubt_ = 0;
  return true;
}

void TStorageWriter::completeInDoubt() {
  std::vector<Write> done;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    while (done.size() < inDoubt_ && !queue_.empty()) {
      done.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    inFlight_ += done.size();
  }
  for (Write& write : done) {
    if (write.onStored) write.onStored();
  }
  setState(State::kOk, std::string());
  {
    std::lock_guard<std::mutex> guard(mutex_);
    inFlight_ -= done.size();
    status_.stored += done.size();
    for (const Write& write : done) settleSpilledLocked(write);
  }
  saveSpillProgress();
  done_.notify_all();
}

void TStorageWriter::execute() {
  if (atStart_) atStart_();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  auto pause = [this] {
    if (stopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      sleepFor(retryPause_);
    }
    retryPause_ = std::min(retryPause_ * 2, options_.longestRetry);
  };
  while (true) {
    if (stopRequested()) {
      const auto now = std::chrono::steady_clock::now();
      if (!deadline) deadline = now + options_.drainTime;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty() && spilled_ == 0 && unspillable_.empty()) break;
      }
      if (now >= *deadline) break;
    }
    if (!connection_) {
      std::string error;
      if (!openConnection(&error)) {
        setState(State::kDisconnected, error);
        pause();
        continue;
      }
    }
    std::vector<Write> batch = takeBatch();
    if (batch.empty()) continue;
    int result = 0;
    while ((result = runBatch(batch)) == 1) {
    }
    saveSpillProgress();  // rejected writes are done too
    if (result != 0) {
      putBack(batch);
      pause();
      continue;
    }
    // Before the writes count as done, so a flush sees their effects and
    // the state they leave.
    for (Write& write : batch) {
      if (write.onStored) write.onStored();
    }
    retryPause_ = options_.firstRetry;
    setState(State::kOk, std::string());
    {
      std::lock_guard<std::mutex> guard(mutex_);
      inFlight_ -= batch.size();
      status_.stored += batch.size();
      for (const Write& write : batch) settleSpilledLocked(write);
    }
    saveSpillProgress();
    done_.notify_all();
  }

  // What could not be written waits in the spill file for the next run,
  // ahead of what was spilled already.
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if ((!queue_.empty() || !unspillable_.empty()) && !spillPath_.empty()) {
      const std::string rest = spilled_ > 0 ? readFile(spillPath_, spillReadOffset_) : std::string();
      std::string content;
      for (const Write& write : queue_) content += serialize(write);
      content += rest;
      for (const Write& write : unspillable_) content += serialize(write);
      if (replaceFileDurably(spillPath_, content)) {
        // A new file: the progress recorded for the old one is void (and
        // would not match its inode if a crash left it behind).
        std::remove(donePath(spillPath_).c_str());
        spilled_ += queue_.size() + unspillable_.size();
        spillReadOffset_ = spillDoneOffset_ = spillSavedOffset_ = 0;
        spillReadBack_ = 0;
        queue_.clear();
        unspillable_.clear();
      }
    }
    const size_t left = queue_.size() + unspillable_.size();
    if (left > 0 || spilled_ > 0) {
      std::cerr << "zedu-ziduvi: " << left + spilled_ << " database writes are pending at the end"
                << (left == 0 ? " (kept in " + spillPath_ + ")" : " and are lost") << "\n";
    }
  }
  done_.notify_all();
  connection_.reset();
  if (atEnd_) atEnd_();
}

void TStorageWriter::spillLocked() {
  if (spillAppendBroken_ || unspillable_.empty()) return;  // kept in memory
  const auto now = std::chrono::steady_clock::now();
  if (now < nextSpillTry_) return;
  std::string content;
  std::vector<size_t> ends;  // where each record ends in `content`
  for (const Write& write : unspillable_) {
    content += serialize(write);
    ends.push_back(content.size());
  }
  const int fd = ::open(spillPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    nextSpillTry_ = now + std::chrono::seconds(1);
    return;  // kept in memory
  }
  const off_t before = ::lseek(fd, 0, SEEK_END);
  const size_t written = writeAll(fd, content);
  // The whole records that went in stay; a torn one behind them (a full
  // disk) is cut off, or every record appended later would sit behind it,
  // unreadable.
  const size_t whole = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
  const size_t kept = whole == 0 ? 0 : ends[whole - 1];
  if (kept != written && (before < 0 || ::ftruncate(fd, before + static_cast<off_t>(kept)) != 0)) {
    spillAppendBroken_ = true;
    std::cerr << "zedu-ziduvi: cannot cut a torn record off " << spillPath_
              << "; further writes are kept in memory\n";
  }
  ::close(fd);
  spilled_ += whole;
  unspillable_.erase(unspillable_.begin(), unspillable_.begin() + static_cast<std::ptrdiff_t>(whole));
  if (!unspillable_.empty()) nextSpillTry_ = now + std::chrono::seconds(1);
}

void TStorageWriter::unspillLocked() {
  if (spillPath_.empty() || (spilled_ == 0 && unspillable_.empty())) return;
  if (spilled_ > 0) {
    const std::string data = readFile(spillPath_, spillReadOffset_);
    size_t at = 0;
    while (queue_.size() < kMaxQueued && spilled_ > 0) {
      std::optional<Write> write = parseWrite(data, at);
      if (!write) {
        std::cerr << "zedu-ziduvi: " << spilled_ << " writes in " << spillPath_
                  << " cannot be read back and are lost\n";
        spilled_ = 0;
        break;
      }
      write->spillEnd = spillReadOffset_ + at;
      queue_.push_back(std::move(*write));
      --spilled_;
      ++spillReadBack_;
    }
    spillReadOffset_ += at;
  }
  if (spilled_ == 0) {
    // What the file could not take follows its writes.
    for (Write& write : unspillable_) queue_.push_back(std::move(write));
    unspillable_.clear();
    if (spillReadBack_ == 0) removeSpillFileLocked();
  }
}

void TStorageWriter::removeSpillFileLocked() {
  std::remove(spillPath_.c_str());
  std::remove(donePath(spillPath_).c_str());
  spillReadOffset_ = spillDoneOffset_ = spillSavedOffset_ = 0;
  spillAppendBroken_ = false;
}

void TStorageWriter::settleSpilledLocked(const Write& write) {
  if (write.spillEnd == 0) return;
  --spillReadBack_;
  spillDoneOffset_ = std::max(spillDoneOffset_, write.spillEnd);
  // Everything the file held is stored. Nothing is appended to it while
  // nothing is spilled, and only the writer thread settles.
  if (spillReadBack_ == 0 && spilled_ == 0 && unspillable_.empty()) removeSpillFileLocked();
}

void TStorageWriter::saveSpillProgress() {
  uint64_t offset = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (spillDoneOffset_ == spillSavedOffset_) return;
    offset = spillDoneOffset_;
  }
  // Only this thread rewrites or removes the spill file, so its inode holds
  // while the lock is not held.
  const std::optional<uint64_t> inode = fileInode(spillPath_);
  const std::string record =
      std::to_string(inode.value_or(0)) + " " + std::to_string(offset) + "\n";
  if (!inode || !replaceFileDurably(donePath(spillPath_), record)) {
    std::cerr << "zedu-ziduvi: cannot record the progress of " << spillPath_
              << "; a crash now would run its stored writes again\n";
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  spillSavedOffset_ = offset;
}

}  // namespace zz
