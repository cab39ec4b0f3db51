#include "platform/TInstanceLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace zz {
namespace {

TEST(TInstanceLock, SecondHolderIsRefusedAtOnceUntilTheFirstLetsGo) {
  test::TempDir folder;
  const std::string path = folder.file("run.lock");
  std::string error;
  auto first = TInstanceLock::acquire(path, &error);
  ASSERT_NE(nullptr, first) << error;
  EXPECT_EQ(nullptr, TInstanceLock::acquire(path, &error));
  EXPECT_NE(std::string::npos, error.find("already locked")) << error;

  // Another process is refused as well, without waiting.
  const pid_t child = fork();
  if (child == 0) _exit(TInstanceLock::acquire(path, nullptr) == nullptr ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.reset();
  EXPECT_NE(nullptr, TInstanceLock::acquire(path, &error)) << error;
}

TEST(TInstanceLock, UnopenableFileIsAClearFailure) {
  test::TempDir folder;
  std::string error;
  EXPECT_EQ(nullptr, TInstanceLock::acquire(folder.file("no/such/folder/run.lock"), &error));
  EXPECT_NE(std::string::npos, error.find("cannot open")) << error;
}

}  // namespace
}  // namespace zz
