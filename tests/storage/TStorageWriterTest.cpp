// The storage writer on the shared embedded server, in a database of its
// own: the order of the writes, writes the database refuses for their
// values, a database that cannot be reached or cannot take writes, and the
// spill file.
#include "storage/TStorageWriter.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "StorageTestServer.h"
#include "storage/TDbConnection.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zz {
namespace {

using namespace std::chrono_literals;
using test::execOk;
using test::queryRows;
using test::Rows;
using test::StorageTestServer;
using test::waitUntil;
using State = TStorageWriter::State;

constexpr const char* kDatabase = "zz_writer_test";
constexpr const char* kUnreachable = "the track server does not answer";
// seq follows the order in which the rows went in.
constexpr const char* kCreatePasses =
    "CREATE TABLE zz_writer_test.passes (seq INT AUTO_INCREMENT PRIMARY KEY, n INT NOT NULL, "
    "ts BIGINT NULL, tag VARCHAR(8) NULL UNIQUE, note VARCHAR(40) NULL) ENGINE=InnoDB";
// Writes are stored in seconds here; a test that waits this long has failed.
constexpr auto kFlushDeadline = 120s;

std::string insertOf(int n) { return "INSERT INTO passes (n) VALUES (" + std::to_string(n) + ")"; }

TStorageWriter::Write passWrite(int n) {
  TStorageWriter::Write write;
  write.statements = {insertOf(n)};
  write.what = "lap " + std::to_string(n);
  return write;
}

std::vector<int> numbers(int first, int last) {
  std::vector<int> all(static_cast<size_t>(last - first + 1));
  std::iota(all.begin(), all.end(), first);
  return all;
}

class TStorageWriterTest : public ::testing::Test {
 public:
  void setReachable(bool reachable) { reachable_ = reachable; }
  TDbConnection& db() { return db_; }

 protected:
  void SetUp() override {
    execOk(db_, std::string("DROP DATABASE IF EXISTS ") + kDatabase);
    execOk(db_, std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET cp1251");
    execOk(db_, kCreatePasses);
  }
  void TearDown() override {
    writer_.reset();  // its thread ends before the database goes
    execOk(db_, std::string("DROP DATABASE IF EXISTS ") + kDatabase);
  }

  // A writer on the test's database that reaches it only while reachable_.
  // Short pauses between tries: the tests wait for what the writer does, not
  // for its backoff.
  std::unique_ptr<TStorageWriter> makeWriter(const std::string& spillPath, size_t maxBatch = 500) {
    TStorageWriter::Options options;
    options.maxBatch = maxBatch;
    options.firstRetry = 5ms;
    options.longestRetry = 50ms;
    options.drainTime = 200ms;
    auto connect = [this](std::string* error) -> std::unique_ptr<TDbConnection> {
      ++connectAttempts_;
      if (!reachable_) {
        *error = kUnreachable;
        return nullptr;
      }
      TDbSettings settings;
      settings.database = kDatabase;
      std::unique_ptr<TDbConnection> db = TDbConnection::open(settings, error);
      if (db && (db->execute(TDbConnection::kSessionModeStatement) != 0 ||
                 db->execute("SET names 'cp1251'") != 0)) {
        *error = db->errorText();
        return nullptr;
      }
      return db;
    };
    auto writer = std::make_unique<TStorageWriter>(connect, spillPath, options);
    writer->setThreadHooks([] { mysql_thread_init(); }, [] { mysql_thread_end(); });
    writer->setListener([this] { ++listenerCalls_; });
    return writer;
  }

  // n of every stored row, in the order the rows went in.
  std::vector<int> storedNumbers(const std::string& where = "1") {
    std::vector<int> stored;
    for (const auto& row : queryRows(db_, std::string("SELECT n FROM ") + kDatabase +
                                              ".passes WHERE " + where + " ORDER BY seq")) {
      stored.push_back(std::stoi(row.at(0)));
    }
    return stored;
  }

  TDbConnection& db_ = StorageTestServer::sql();
  std::atomic<bool> reachable_{true};
  std::atomic<int> connectAttempts_{0};
  std::atomic<int> listenerCalls_{0};
  std::unique_ptr<TStorageWriter> writer_;
};

TEST_F(TStorageWriterTest, WritesAreCommittedInOrderAndFlushWaitsForThemAndTheirOnStored) {
  constexpr int kWrites = 1234;  // several batches of 500
  writer_ = makeWriter("");
  writer_->start();
  std::mutex mutex;
  std::vector<int> told;  // guarded by mutex
  for (int n = 1; n <= kWrites; ++n) {
    TStorageWriter::Write write = passWrite(n);
    write.onStored = [&mutex, &told, n] {
      std::lock_guard<std::mutex> guard(mutex);
      told.push_back(n);
    };
    writer_->enqueue(std::move(write));
  }

  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  // Read at once: flush returned only after the commits and their onStored.
  {
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(numbers(1, kWrites), told);
  }
  EXPECT_EQ(numbers(1, kWrites), storedNumbers());
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ(0u, status.pending);
  EXPECT_EQ(static_cast<uint64_t>(kWrites), status.stored);
  EXPECT_EQ(0u, status.rejected);
  EXPECT_EQ(1, connectAttempts_.load());
}

// A write the database refuses for its values, between two good ones of the
// same batch. It is made of a good statement and the refused one: both or
// neither.
struct ValueErrorCase {
  const char* name;
  const char* before;    // run by the test first; "" for nothing
  const char* refused;   // the refused statement
  const char* errorNumber;
};

class TStorageWriterValueErrorTest : public TStorageWriterTest,
                                     public ::testing::WithParamInterface<ValueErrorCase> {};

TEST_P(TStorageWriterValueErrorTest, DropsOnlyThatWriteAndSaysWhichAndWhy) {
  const ValueErrorCase& c = GetParam();
  if (*c.before) execOk(db_, c.before);
  writer_ = makeWriter("");
  // Queued before the start: one batch.
  writer_->enqueue(passWrite(1));
  TStorageWriter::Write refused;
  refused.statements = {insertOf(2), c.refused};
  refused.what = "lap 2";
  bool refusedStored = false;
  refused.onStored = [&refusedStored] { refusedStored = true; };
  writer_->enqueue(std::move(refused));
  writer_->enqueue(passWrite(3));
  writer_->start();

  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  EXPECT_EQ(std::vector<int>({1, 3}), storedNumbers("n > 0"));
  EXPECT_FALSE(refusedStored);
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ(1u, status.rejected);
  EXPECT_EQ(2u, status.stored);
  EXPECT_EQ(0u, status.pending);
  EXPECT_EQ(0u, status.lastRejected.rfind("lap 2: ", 0)) << status.lastRejected;
  EXPECT_NE(std::string::npos, status.lastRejected.find(std::string("error ") + c.errorNumber))
      << status.lastRejected;
  // Told once, for the rejected write; the state never changed.
  EXPECT_EQ(1, listenerCalls_.load());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TStorageWriterValueErrorTest,
    ::testing::Values(
        ValueErrorCase{"TimestampBeyondSignedBigint", "",
                       "INSERT INTO passes (n, ts) VALUES (20, 18446744073709551615)", "1264"},
        ValueErrorCase{"TextTooLong", "", "INSERT INTO passes (n, tag) VALUES (20, 'far too long')",
                       "1406"},
        ValueErrorCase{"Duplicate", "INSERT INTO zz_writer_test.passes (n, tag) VALUES (0, 'taken')",
                       "INSERT INTO passes (n, tag) VALUES (20, 'taken')", "1062"},
        ValueErrorCase{"MissingValue", "", "INSERT INTO passes (n) VALUES (NULL)", "1048"}),
    [](const ::testing::TestParamInfo<ValueErrorCase>& info) { return std::string(info.param.name); });

// A database the writer cannot use keeps every write; once it can, they all
// go in, once each and in order.
struct OutageCase {
  const char* name;
  State state;
  const char* reason;  // a part of the status' reason
  std::function<void(TStorageWriterTest&)> breakIt, mendIt;
};

class TStorageWriterOutageTest : public TStorageWriterTest,
                                 public ::testing::WithParamInterface<OutageCase> {};

TEST_P(TStorageWriterOutageTest, KeepsEveryWriteAndStoresThemOnceWhenTheDatabaseTakesThemAgain) {
  constexpr int kWrites = 300;
  const OutageCase& c = GetParam();
  c.breakIt(*this);
  writer_ = makeWriter("");
  writer_->start();
  for (int n = 1; n <= kWrites; ++n) writer_->enqueue(passWrite(n));

  ASSERT_TRUE(waitUntil([this, &c] { return writer_->status().state == c.state; }))
      << writer_->status().reason;
  TStorageWriter::Status status = writer_->status();
  EXPECT_NE(std::string::npos, status.reason.find(c.reason)) << status.reason;
  EXPECT_EQ(static_cast<size_t>(kWrites), status.pending);
  EXPECT_EQ(0u, status.stored);
  EXPECT_EQ(-1, writer_->flush(0ms));
  EXPECT_GE(listenerCalls_.load(), 1);

  c.mendIt(*this);
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  EXPECT_EQ(numbers(1, kWrites), storedNumbers());
  status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ("", status.reason);
  EXPECT_EQ(0u, status.pending);
  EXPECT_EQ(static_cast<uint64_t>(kWrites), status.stored);
  EXPECT_GE(listenerCalls_.load(), 2);  // the failure and the recovery
}

INSTANTIATE_TEST_SUITE_P(
    Outages, TStorageWriterOutageTest,
    ::testing::Values(
        OutageCase{"ServerUnreachable", State::kDisconnected, kUnreachable,
                   [](TStorageWriterTest& t) { t.setReachable(false); },
                   [](TStorageWriterTest& t) { t.setReachable(true); }},
        OutageCase{"TableMissing", State::kFailing, "error 1146",
                   [](TStorageWriterTest& t) { execOk(t.db(), "DROP TABLE zz_writer_test.passes"); },
                   [](TStorageWriterTest& t) { execOk(t.db(), kCreatePasses); }}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

// Statements with line breaks and what looks like the spill file's own
// record heads must come back from the file as they went in.
TStorageWriter::Write awkwardWrite(int n) {
  TStorageWriter::Write write = passWrite(n);
  write.statements = {"INSERT INTO passes (n, note) VALUES (" + std::to_string(n) +
                      ", 'W 1 2 3\n" + std::to_string(n) + "\n')"};
  write.what = "lap " + std::to_string(n) + "\nW 0 0 0\n";
  return write;
}

TEST_F(TStorageWriterTest, WritesLeftAtTheStopWaitInTheSpillFileForTheNextWriter) {
  constexpr int kLeft = 200, kNext = 50;
  constexpr int kRefused = 100;  // the database refuses this one once it is back
  test::TempDir folder;
  const std::string spill = folder.file("pending.dat");
  reachable_ = false;
  writer_ = makeWriter(spill);
  writer_->start();
  for (int n = 1; n <= kLeft; ++n) {
    TStorageWriter::Write write = awkwardWrite(n);
    if (n == kRefused) write.statements.push_back("INSERT INTO passes (n, ts) VALUES (0, 18446744073709551615)");
    writer_->enqueue(std::move(write));
  }
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state == State::kDisconnected; }));
  writer_->stopAndDrain();
  writer_.reset();
  ASSERT_TRUE(std::filesystem::exists(spill));
  EXPECT_EQ(std::vector<int>(), storedNumbers());

  reachable_ = true;
  writer_ = makeWriter(spill);
  EXPECT_EQ(static_cast<size_t>(kLeft), writer_->status().pending);
  // Queued before the start, behind the ones of the file.
  for (int n = kLeft + 1; n <= kLeft + kNext; ++n) writer_->enqueue(awkwardWrite(n));
  writer_->start();
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;

  std::vector<int> expected = numbers(1, kLeft + kNext);
  expected.erase(expected.begin() + (kRefused - 1));
  EXPECT_EQ(expected, storedNumbers());
  EXPECT_EQ(Rows({{"W 1 2 3\n7\n"}}), queryRows(db_, "SELECT note FROM zz_writer_test.passes WHERE n=7"));
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(0u, status.pending);
  EXPECT_EQ(1u, status.rejected);
  // The write's name came back from the file too.
  EXPECT_EQ(0u, status.lastRejected.rfind("lap 100\nW 0 0 0\n: error 1264", 0)) << status.lastRejected;
  EXPECT_FALSE(std::filesystem::exists(spill));
}

TEST_F(TStorageWriterTest, ASpillFileCutShortByACrashLosesOnlyTheCutWrite) {
  constexpr int kLeft = 10, kNext = 20;
  test::TempDir folder;
  const std::string spill = folder.file("pending.dat");
  reachable_ = false;
  writer_ = makeWriter(spill);
  writer_->start();
  for (int n = 1; n <= kLeft; ++n) writer_->enqueue(passWrite(n));
  writer_->stopAndDrain();
  writer_.reset();
  // The program died while it appended the last write.
  std::filesystem::resize_file(spill, std::filesystem::file_size(spill) - 5);

  writer_ = makeWriter(spill);
  EXPECT_EQ(static_cast<size_t>(kLeft - 1), writer_->status().pending);
  writer_->start();
  // Still unreachable: these go to the file too, behind the cut record.
  for (int n = kLeft + 1; n <= kLeft + kNext; ++n) writer_->enqueue(passWrite(n));
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state == State::kDisconnected; }));
  reachable_ = true;
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;

  std::vector<int> expected = numbers(1, kLeft + kNext);
  expected.erase(expected.begin() + (kLeft - 1));
  EXPECT_EQ(expected, storedNumbers());
  EXPECT_EQ(static_cast<uint64_t>(kLeft - 1 + kNext), writer_->status().stored);
  EXPECT_FALSE(std::filesystem::exists(spill));
}

TEST_F(TStorageWriterTest, WritesBeyondTheMemoryLimitWaitInTheSpillFileAndArriveInOrder) {
  constexpr int kWrites = static_cast<int>(TStorageWriter::kMaxQueued) + 2500;
  constexpr int kAfter = 300;  // queued while the spilled ones are being written
  test::TempDir folder;
  const std::string spill = folder.file("pending.dat");
  reachable_ = false;
  writer_ = makeWriter(spill);
  writer_->start();
  for (int n = 1; n <= kWrites; ++n) writer_->enqueue(passWrite(n));
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state == State::kDisconnected; }));
  EXPECT_EQ(static_cast<size_t>(kWrites), writer_->status().pending);
  EXPECT_TRUE(std::filesystem::exists(spill));

  reachable_ = true;
  for (int n = kWrites + 1; n <= kWrites + kAfter; ++n) writer_->enqueue(passWrite(n));
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  EXPECT_EQ(numbers(1, kWrites + kAfter), storedNumbers());
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ(0u, status.pending);
  EXPECT_EQ(static_cast<uint64_t>(kWrites + kAfter), status.stored);
  EXPECT_FALSE(std::filesystem::exists(spill));
}

unsigned long long inodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
  return static_cast<unsigned long long>(info.st_ino);
}

// A crash while the writes of the spill file are being stored: the disk then
// holds the spill file and the record of how far its writes got.
TEST_F(TStorageWriterTest, ACrashWhileTheSpillFileIsBeingStoredRunsNoStoredWriteAgain) {
  constexpr int kLeft = 45, kBlocked = 25;  // write 25 waits for a table made later
  test::TempDir folder;
  const std::string spill = folder.file("pending.dat");
  reachable_ = false;
  writer_ = makeWriter(spill);
  writer_->start();
  for (int n = 1; n <= kLeft; ++n) {
    TStorageWriter::Write write = passWrite(n);
    if (n == kBlocked) write.statements.push_back("INSERT INTO later (n) VALUES (25)");
    writer_->enqueue(std::move(write));
  }
  writer_->stopAndDrain();
  writer_.reset();

  // Ten at a time: writes 1-20 are committed, the batch of 21-30 fails for
  // want of the table and is kept.
  reachable_ = true;
  writer_ = makeWriter(spill, 10);
  writer_->start();
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state == State::kFailing; }));
  EXPECT_EQ(20u, writer_->status().stored);
  test::TempDir copies;
  const std::string spillAtCrash = copies.file("pending.dat");
  std::filesystem::copy_file(spill, spillAtCrash);
  unsigned long long doneInode = 0, doneAtCrash = 0;
  std::ifstream(spill + ".done") >> doneInode >> doneAtCrash;
  ASSERT_EQ(inodeOf(spill), doneInode);
  ASSERT_GT(doneAtCrash, 0u);
  writer_.reset();  // keeps failing: spills the rest anew at its stop
  // The disk as a crash before that stop left it. A copy is a new inode:
  // its progress record names it, as the crashed run's named the original.
  test::TempDir crash;
  const std::string crashSpill = crash.file("pending.dat");
  std::filesystem::copy_file(spillAtCrash, crashSpill);
  std::ofstream(crashSpill + ".done") << inodeOf(crashSpill) << " " << doneAtCrash << "\n";
  EXPECT_EQ(numbers(1, 20), storedNumbers());
  execOk(db_, "CREATE TABLE zz_writer_test.later (n INT) ENGINE=InnoDB");

  writer_ = makeWriter(crashSpill, 10);
  EXPECT_EQ(static_cast<size_t>(kLeft - 20), writer_->status().pending);
  writer_->start();
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  EXPECT_EQ(numbers(1, kLeft), storedNumbers());
  EXPECT_FALSE(std::filesystem::exists(crashSpill));
  EXPECT_FALSE(std::filesystem::exists(crashSpill + ".done"));
}

// Progress recorded for another spill file (one rewritten since) is not
// applied: every write in the file is stored.
TEST_F(TStorageWriterTest, ProgressOfAnotherSpillFileIsIgnored) {
  constexpr int kLeft = 12;
  test::TempDir folder;
  const std::string spill = folder.file("pending.dat");
  reachable_ = false;
  writer_ = makeWriter(spill);
  writer_->start();
  for (int n = 1; n <= kLeft; ++n) writer_->enqueue(passWrite(n));
  writer_->stopAndDrain();
  writer_.reset();
  std::ofstream(spill + ".done") << "1 40\n";

  reachable_ = true;
  writer_ = makeWriter(spill);
  EXPECT_EQ(static_cast<size_t>(kLeft), writer_->status().pending);
  writer_->start();
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  EXPECT_EQ(numbers(1, kLeft), storedNumbers());
}

// The spill file on a small file system of its own that fills up while
// writes beyond the memory limit go to it, and gets room again.
TEST_F(TStorageWriterTest, ADiskThatFillsUpUnderTheSpillFileLosesNoWriteBehindIt) {
  constexpr int kInMemory = static_cast<int>(TStorageWriter::kMaxQueued);
  test::TempDir folder;
  test::SmallDisk disk(folder.path(), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.whyNot();
  const std::string spill = folder.file("pending.dat");
  const std::string filler = folder.file("filler");
  std::ofstream(filler) << std::string(40 * 1024, 'x');
  reachable_ = false;
  writer_ = makeWriter(spill);
  writer_->start();
  int n = 0;
  while (n < kInMemory) writer_->enqueue(passWrite(++n));
  // Past the memory limit: to the file until the disk is full, then kept.
  while (n < kInMemory + 400) writer_->enqueue(awkwardWrite(++n));
  const uintmax_t whenFull = std::filesystem::file_size(spill);
  ASSERT_GT(whenFull, 0u);
  ASSERT_LT(whenFull, 30u * 1024) << "the disk never filled up";
  std::filesystem::remove(filler);
  // Room again: what waited in memory goes to the file, behind the records
  // already there, and so do later writes.
  ASSERT_TRUE(waitUntil([&] {
    writer_->enqueue(awkwardWrite(++n));
    return std::filesystem::file_size(spill) > whenFull + 10 * 1024;
  }));
  const int inFile = n;
  while (n < inFile + 50) writer_->enqueue(awkwardWrite(++n));
  EXPECT_EQ(static_cast<size_t>(n), writer_->status().pending);

  reachable_ = true;
  ASSERT_EQ(0, writer_->flush(kFlushDeadline)) << writer_->status().reason;
  EXPECT_EQ(numbers(1, n), storedNumbers());
  EXPECT_EQ(0u, writer_->status().rejected);
  writer_.reset();
}

}  // namespace
}  // namespace zz
