#include "platform/TFileHandleBudget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zz {
namespace {

using Clients = TFileHandleBudget::Clients;

Clients programWants() {
  Clients wanted;
  wanted.web = 2000;
  wanted.dataServer = 16;
  wanted.feed = 32;
  wanted.remoteControl = 2;
  return wanted;
}

struct ShareCase {
  const char* what;
  uint64_t limit;
  int inUse;
  Clients caps;
};

// The reserve stays free whatever the limit; the track's own equipment is
// served before the spectators.
TEST(TFileHandleBudget, TheReserveStaysFreeAndTheWebPageTakesTheRest) {
  constexpr int kReserve = TFileHandleBudget::kReserve;
  const std::vector<ShareCase> cases = {
      {"a system service's 65536", 65536, 80, {2000, 16, 32, 2}},
      {"a desktop's 1024", 1024, 80, {1024 - 80 - kReserve - 50, 16, 32, 2}},
      {"just room for the equipment", static_cast<uint64_t>(80 + kReserve + 20), 80, {0, 16, 2, 2}},
      {"the reserve itself is short", static_cast<uint64_t>(80 + kReserve - 10), 80, {0, 0, 0, 0}},
      {"more open than the limit", 64, 200, {0, 0, 0, 0}},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Clients caps = TFileHandleBudget::share(c.limit, c.inUse, programWants());
    EXPECT_EQ(caps.web, c.caps.web);
    EXPECT_EQ(caps.dataServer, c.caps.dataServer);
    EXPECT_EQ(caps.feed, c.caps.feed);
    EXPECT_EQ(caps.remoteControl, c.caps.remoteControl);
    const int64_t total = static_cast<int64_t>(caps.web) + caps.dataServer + caps.feed + caps.remoteControl;
    EXPECT_LE(total + c.inUse + kReserve, std::max<int64_t>(static_cast<int64_t>(c.limit), c.inUse + kReserve));
  }
}

TEST(TFileHandleBudget, OpenHandlesAreCounted) {
  const int before = TFileHandleBudget::openCount();
  ASSERT_GT(before, 2);  // at least the standard streams
  std::vector<int> files;
  for (int i = 0; i < 10; ++i) files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(TFileHandleBudget::openCount(), before + 10);
  for (const int fd : files) ::close(fd);
  EXPECT_EQ(TFileHandleBudget::openCount(), before);
}

// Each case in a child process of its own: the limits are the process's.
TEST(TFileHandleBudget, TheSoftLimitIsRaisedToTheHardOne) {
  struct LimitCase {
    rlim_t soft, hard;
  };
  for (const LimitCase c : {LimitCase{1024, 4096}, LimitCase{1024, 1024}, LimitCase{256, 2048}}) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
    const pid_t child = fork();
    if (child == 0) {
      const rlimit start{c.soft, c.hard};
      if (setrlimit(RLIMIT_NOFILE, &start) != 0) _exit(10);
      const TFileHandleBudget::Limit raised = TFileHandleBudget::raiseSoftLimit();
      if (!raised.error.empty()) _exit(11);
      if (raised.soft != c.hard || raised.hard != c.hard) _exit(12);
      if (TFileHandleBudget::softLimit() != c.hard) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace zz
