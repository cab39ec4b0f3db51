// The daily passing log as a journal, on real files: what sync() makes
// durable, where each day's lines go, and how a write that fails is undone
// so that the decoder's resend of the same passings lands as whole lines.
#include "decoder/TPassingJournal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/TPassingLogLine.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

namespace zz {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPcSeconds = 1772874303;  // 07.03.2026 09:05:03
constexpr const char* kLogName = "log_07_03_2026.txt";

// The log line of the i-th passing of a heat, as the record processor writes it.
std::string passingLine(int i) {
  char line[160];
  std::snprintf(line, sizeof line, "07.03.2026 09:05:03\t%5d\t%llu\t%llu %d\t%02x\n", 100 + i % 20,
                static_cast<unsigned long long>(kPcSeconds),
                static_cast<unsigned long long>(kPcSeconds * 1000 + 731ULL * i), 0x1000 + i % 4096,
                static_cast<unsigned>(i % 256));
  return line;
}

std::string passingLines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) text += passingLine(i);
  return text;
}

// A passing as the log holds it: what a recovery would read back.
struct Logged {
  int32_t transponderId;
  uint64_t timestampMs;
  uint32_t status;
  uint32_t flags;
  bool operator==(const Logged&) const = default;
};

void PrintTo(const Logged& p, std::ostream* os) {
  *os << "{" << p.transponderId << ", " << p.timestampMs << ", " << p.status << ", " << p.flags
      << "}";
}

std::vector<Logged> expectedPassings(int first, int count) {
  std::vector<Logged> passings;
  for (int i = first; i < first + count; ++i) {
    passings.push_back({100 + i % 20, kPcSeconds * 1000 + 731ULL * i,
                        static_cast<uint32_t>(0x1000 + i % 4096), static_cast<uint32_t>(i % 256)});
  }
  return passings;
}

// Reads the log back line by line; a half line, two lines glued together or
// anything else that does not parse fails the test.
std::vector<Logged> readBack(const std::string& path) {
  const std::string text = test::readFile(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the log ends in a half line";
  std::vector<Logged> passings;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = TPassingLogLine::parse(line);
    EXPECT_TRUE(parsed) << "damaged line: " << line;
    if (parsed) {
      passings.push_back({parsed->transponderId, parsed->timestampMs, parsed->status,
                          parsed->flags});
    }
  }
  return passings;
}

class PassingJournalTest : public ::testing::Test {
 protected:
  std::string folder() const { return home_.path() + "/Logs/"; }
  std::string logPath() const { return folder() + kLogName; }

  void append(TPassingJournal& journal, int first, int count) {
    for (int i = first; i < first + count; ++i) journal.append(7, 3, 2026, passingLine(i));
  }

  test::TempDir home_;
};

TEST_F(PassingJournalTest, LinesAreInTheFileOnlyAfterSync) {
  {
    TPassingJournal journal(folder());
    EXPECT_TRUE(fs::is_directory(folder())) << "the folder is made at once";
    EXPECT_EQ(journal.pathFor(7, 3, 2026), logPath());

    append(journal, 0, 3);
    EXPECT_TRUE(journal.pending());
    EXPECT_EQ(test::readFile(logPath()), "");
    ASSERT_EQ(journal.sync(), 0) << journal.lastError();
    EXPECT_FALSE(journal.pending());
    EXPECT_EQ(test::readFile(logPath()), passingLines(0, 3));

    append(journal, 3, 2);
    EXPECT_EQ(test::readFile(logPath()), passingLines(0, 3)) << "appended, not synced";
    ASSERT_EQ(journal.sync(), 0) << journal.lastError();
    EXPECT_EQ(journal.sync(), 0) << "nothing to write is no failure";
    EXPECT_EQ(test::readFile(logPath()), passingLines(0, 5));
    EXPECT_EQ(journal.lastError(), "");

    append(journal, 5, 1);
  }
  EXPECT_EQ(test::readFile(logPath()), passingLines(0, 6)) << "the last lines are kept at the end";
}

TEST_F(PassingJournalTest, ANewDayGoesToItsOwnFile) {
  TPassingJournal journal(folder());
  journal.append(7, 3, 2026, passingLine(0));
  journal.append(8, 3, 2026, passingLine(1));  // after midnight
  journal.append(8, 3, 2026, passingLine(2));
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();
  journal.append(31, 12, 2027, passingLine(3));
  journal.append(1, 1, 2028, passingLine(4));
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();

  EXPECT_EQ(test::readFile(folder() + "log_07_03_2026.txt"), passingLine(0));
  EXPECT_EQ(test::readFile(folder() + "log_08_03_2026.txt"), passingLine(1) + passingLine(2));
  EXPECT_EQ(test::readFile(folder() + "log_31_12_2027.txt"), passingLine(3));
  EXPECT_EQ(test::readFile(folder() + "log_01_01_2028.txt"), passingLine(4));
}

TEST_F(PassingJournalTest, AFolderDeletedWhileRunningIsMadeAgain) {
  TPassingJournal journal(folder());
  append(journal, 0, 2);
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();

  fs::remove_all(folder());  // the day's file is open in the journal meanwhile
  append(journal, 2, 2);
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();
  EXPECT_EQ(test::readFile(logPath()), passingLines(2, 2))
      << "the lines are in a new file where the log belongs, not in the deleted one";
}

// A fault that keeps the day's log from being written, and its repair.
struct JournalFault {
  const char* name;
  bool openBefore;  // the journal has written the day's file before the fault
  std::function<void(const std::string& folder, const std::string& logPath)> inject;
  std::function<void(const std::string& folder, const std::string& logPath)> repair;
};

void PrintTo(const JournalFault& fault, std::ostream* os) { *os << fault.name; }

class JournalFaultTest : public PassingJournalTest,
                         public ::testing::WithParamInterface<JournalFault> {};

TEST_P(JournalFaultTest, AFailedSyncDropsItsLinesAndTheResendIsWrittenWhole) {
  const JournalFault& fault = GetParam();
  TPassingJournal journal(folder());
  if (fault.openBefore) {
    append(journal, 0, 2);
    ASSERT_EQ(journal.sync(), 0) << journal.lastError();
  }
  fault.inject(folder(), logPath());

  // The decoder sends the same passings until they are acknowledged.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    append(journal, 2, 5);
    EXPECT_EQ(journal.sync(), -1);
    EXPECT_FALSE(journal.pending()) << "the lines of a failed sync are dropped";
    EXPECT_NE(journal.lastError().find(kLogName), std::string::npos) << journal.lastError();
  }

  fault.repair(folder(), logPath());
  append(journal, 2, 5);
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();
  EXPECT_EQ(journal.lastError(), "");
  // Each fault took the earlier file with it: the log starts again.
  EXPECT_EQ(readBack(logPath()), expectedPassings(2, 5));
}

void makeLogADirectory(const std::string&, const std::string& logPath) {
  fs::remove(logPath);
  fs::create_directory(logPath);
}

void removeTheDirectory(const std::string&, const std::string& logPath) { fs::remove(logPath); }

void makeFolderAFile(const std::string& folder, const std::string&) {
  const std::string path = folder.substr(0, folder.size() - 1);
  fs::remove_all(path);
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}

void removeTheFile(const std::string& folder, const std::string&) {
  fs::remove(folder.substr(0, folder.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JournalFaultTest,
    ::testing::Values(
        JournalFault{"dayLogIsADirectory", false, makeLogADirectory, removeTheDirectory},
        JournalFault{"openDayLogReplacedByADirectory", true, makeLogADirectory, removeTheDirectory},
        JournalFault{"folderReplacedByAFile", true, makeFolderAFile, removeTheFile}),
    [](const ::testing::TestParamInfo<JournalFault>& info) { return std::string(info.param.name); });

// Writes `path` until the file system refuses another byte.
void fillTheDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string block(512, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int writeError = errno;
  ::close(fd);
  ASSERT_EQ(writeError, ENOSPC) << std::strerror(writeError);
}

TEST_F(PassingJournalTest, OnAFullDiskNoHalfLineIsLeftAndTheResendIsWrittenWhole) {
  fs::create_directories(folder());
  test::SmallDisk disk(folder(), "16k");
  if (!disk.mounted()) GTEST_SKIP() << "no small disk to fill (" << disk.whyNot() << ")";

  TPassingJournal journal(folder());
  append(journal, 0, 10);
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();
  const std::string filler = folder() + "filler";
  fillTheDisk(filler);

  // The burst is larger than what is left in the log's last page: part of it
  // gets onto the disk before the write fails.
  constexpr int kBurst = 100;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    append(journal, 10, kBurst);
    EXPECT_EQ(journal.sync(), -1);
    EXPECT_NE(journal.lastError().find(kLogName), std::string::npos) << journal.lastError();
    EXPECT_NE(journal.lastError().find(std::strerror(ENOSPC)), std::string::npos)
        << journal.lastError();
    EXPECT_EQ(test::readFile(logPath()), passingLines(0, 10))
        << "what got through of the failed write is cut off again";
  }

  ASSERT_EQ(::unlink(filler.c_str()), 0);  // room again
  append(journal, 10, kBurst);
  ASSERT_EQ(journal.sync(), 0) << journal.lastError();
  EXPECT_EQ(readBack(logPath()), expectedPassings(0, 10 + kBurst));
}

}  // namespace
}  // namespace zz
