// Where the single-instance lock lives, and what another user can do to it.
// Tests run as root; "another user" is a uid with no account, taken by a
// forked child that drops its privileges.
#include "app/TSingleInstance.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/TInstanceLock.h"
#include "support/TempDir.h"

namespace zz {
namespace {

constexpr uid_t kOtherUser = 4242;

// Sets (or, with nullopt, unsets) the variables the lock's place depends
// on for one test; puts the old values back.
class LockEnvironment {
 public:
  LockEnvironment(std::optional<std::string> runtime, std::optional<std::string> stateHome,
                  std::optional<std::string> home) {
    set("XDG_RUNTIME_DIR", runtime);
    set("XDG_STATE_HOME", stateHome);
    set("HOME", home);
  }
  ~LockEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  LockEnvironment(const LockEnvironment&) = delete;
  LockEnvironment& operator=(const LockEnvironment&) = delete;

 private:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

struct stat statOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

// A child process running as kOtherUser.
void becomeOtherUser() {
  if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(90);
}

struct PlaceCase {
  const char* what;
  bool runtimeIsOurs;            // XDG_RUNTIME_DIR names a folder of ours, 0700
  bool runtimeOpenToOthers;      // ... that anyone may write in (like /tmp)
  bool runtimeOfAnotherUser;     // ... that belongs to another user
  bool stateHome;                // XDG_STATE_HOME is set
  const char* expectedFolder;    // below the test's folder
};

TEST(TSingleInstanceTest, TheLockIsInAFolderOnlyThisUserCanWriteIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::vector<PlaceCase> cases = {
      {"the session's runtime folder", true, false, false, false, "/run"},
      {"no runtime folder: the user's state folder", false, false, false, false,
       "/home/.local/state/zedu-ziduvi"},
      {"no runtime folder, XDG_STATE_HOME set", false, false, false, true, "/state/zedu-ziduvi"},
      {"a runtime folder anyone may write in is not used", true, true, false, false,
       "/home/.local/state/zedu-ziduvi"},
      {"another user's runtime folder (after su) is not used", true, false, true, false,
       "/home/.local/state/zedu-ziduvi"},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const std::string run = root.file("run");
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    if (c.runtimeOpenToOthers) {
      ASSERT_EQ(chmod(run.c_str(), 01777), 0);
    }
    if (c.runtimeOfAnotherUser) {
      ASSERT_EQ(chown(run.c_str(), kOtherUser, kOtherUser), 0);
    }
    LockEnvironment environment(c.runtimeIsOurs ? std::optional<std::string>(run) : std::nullopt,
                                c.stateHome ? std::optional<std::string>(root.file("state")) : std::nullopt,
                                root.file("home"));
    const std::string path = TSingleInstance::lockPath();
    EXPECT_EQ(path, root.path() + c.expectedFolder + "/" + TSingleInstance::kGuid + ".lock");

    std::unique_ptr<TInstanceLock> lock;
    std::string error;
    ASSERT_EQ(TSingleInstance::claim(&lock, &error), TSingleInstance::Outcome::kClaimed) << error;
    const struct stat folder = statOf(folderOf(path));
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, geteuid());
    EXPECT_EQ(folder.st_mode & 077, 0u) << std::oct << folder.st_mode;
    // A second start of this user's finds it held.
    std::unique_ptr<TInstanceLock> second;
    EXPECT_EQ(TSingleInstance::claim(&second, &error), TSingleInstance::Outcome::kRunningElsewhere);
  }
}

// The user's own lock folder, once opened to others by mistake, is closed
// to them again.
TEST(TSingleInstanceTest, AnOwnLockFolderOpenToOthersIsClosedAgain) {
  test::TempDir root;
  LockEnvironment environment(std::nullopt, root.file("state"), root.file("home"));
  const std::string folder = root.file("state/zedu-ziduvi");
  ASSERT_EQ(mkdir(root.file("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  std::unique_ptr<TInstanceLock> lock;
  std::string error;
  ASSERT_EQ(TSingleInstance::claim(&lock, &error), TSingleInstance::Outcome::kClaimed) << error;
  EXPECT_EQ(statOf(folder).st_mode & 0777, 0700u);
}

// What used to keep the service down: another local user creates and holds
// a lock of the same name first. Each user's lock is now in a folder of
// their own, so both run.
TEST(TSingleInstanceTest, AnotherUsersLockDoesNotKeepThisUserOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  test::TempDir ours, theirs;
  ASSERT_EQ(chown(theirs.path().c_str(), kOtherUser, kOtherUser), 0);
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    becomeOtherUser();
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", theirs.path().c_str(), 1);
    std::unique_ptr<TInstanceLock> lock;
    const char outcome = static_cast<char>(TSingleInstance::claim(&lock, nullptr));
    if (write(held[1], &outcome, 1) != 1) _exit(91);
    char go = 0;
    if (read(release[0], &go, 1) != 1) _exit(92);
    _exit(0);
  }
  char outcome = -1;
  ASSERT_EQ(read(held[0], &outcome, 1), 1);
  EXPECT_EQ(outcome, static_cast<char>(TSingleInstance::Outcome::kClaimed));

  {
    LockEnvironment environment(std::nullopt, std::nullopt, ours.path());
    std::unique_ptr<TInstanceLock> lock;
    std::string error;
    EXPECT_EQ(TSingleInstance::claim(&lock, &error), TSingleInstance::Outcome::kClaimed) << error;
    EXPECT_EQ(TSingleInstance::lockPath().rfind(ours.path() + "/", 0), 0u) << TSingleInstance::lockPath();
  }
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

// A lock file or folder that belongs to another user is not taken, waited
// for or mistaken for a running instance: the error names it.
TEST(TSingleInstanceTest, ALockOfAnotherUsersIsReportedWithItsPath) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  struct ForeignCase {
    const char* what;
    bool runtimeFolder;  // the lock in XDG_RUNTIME_DIR, else in the state folder
    bool folderIsTheirs;  // the state folder itself is theirs, not only the file
  };
  for (const ForeignCase c : {ForeignCase{"their file in our runtime folder", true, false},
                              ForeignCase{"their file in our state folder", false, false},
                              ForeignCase{"their state folder", false, true}}) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const std::string run = root.file("run");
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    LockEnvironment environment(c.runtimeFolder ? std::optional<std::string>(run) : std::nullopt,
                                root.file("state"), root.file("home"));
    const std::string path = TSingleInstance::lockPath();
    const std::string folder = folderOf(path);
    if (!c.runtimeFolder) {
      ASSERT_EQ(mkdir(root.file("state").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    // Their file, or their folder (made while it was open to them, or by root
    // for them).
    if (c.folderIsTheirs) {
      ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    } else {
      std::ofstream(path) << "4242\n";
      ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
    }

    std::unique_ptr<TInstanceLock> lock;
    std::string error;
    EXPECT_EQ(TSingleInstance::claim(&lock, &error), TSingleInstance::Outcome::kForeign);
    EXPECT_EQ(lock, nullptr);
    EXPECT_NE(error.find(c.folderIsTheirs ? folder : path), std::string::npos) << error;
    EXPECT_NE(error.find("uid 4242"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zz
