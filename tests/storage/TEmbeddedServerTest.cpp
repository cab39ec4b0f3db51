/*
 * Tests the single embedded server a process can run. Acquiring it gives a shared handle bound to
 * one data folder, and any acquire for another folder is refused with "already running" while the
 * first is held. The server ends when its last holder lets go, and it can start only once per
 * process. The lifecycle check therefore runs in a fresh process: a missing or relative folder is
 * refused before anything starts, and an acquire after the end fails with "second time".
 */
#include "storage/TEmbeddedServer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "StorageTestServer.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::ChildChecks;
using test::StorageTestServer;

TEST(TEmbeddedServer, OneServerIsSharedAndCannotMoveToAnotherFolder) {
  const std::string dataDir = StorageTestServer::home() + "/DB";
  std::string error;
  auto same = TEmbeddedServer::acquire(dataDir, &error);
  ASSERT_NE(nullptr, same) << error;
  EXPECT_EQ(dataDir, same->dataDir());

  test::TempDir other;
  std::filesystem::create_directories(other.path() + "/DB");
  EXPECT_EQ(nullptr, TEmbeddedServer::acquire(other.path() + "/DB", &error));
  EXPECT_NE(std::string::npos, error.find("already running")) << error;
  same.reset();
  EXPECT_TRUE(TEmbeddedServer::running());  // the test program still holds it
}

int serverLifecycle() {
  ChildChecks c;
  test::TempDir home;
  std::string error;
  // The server itself would end the process over a missing folder.
  c.check(TEmbeddedServer::acquire(home.path() + "/missing", &error) == nullptr, "missing folder refused");
  c.check(TEmbeddedServer::acquire("relative/DB", &error) == nullptr, "relative folder refused");
  // The refused folders left no server behind, so the next acquire is the first real start.
  c.check(!TEmbeddedServer::running(), "nothing started");

  std::filesystem::create_directories(home.path() + "/DB");
  auto server = TEmbeddedServer::acquire(home.path() + "/DB", &error);
  c.check(server != nullptr, "started after the refusals: " + error);
  c.check(TEmbeddedServer::running(), "running");
  server.reset();
  c.check(!TEmbeddedServer::running(), "ended with its last holder");
  // The folder is the same one that just worked, so the refusal comes from the earlier start, not
  // the path.
  c.check(TEmbeddedServer::acquire(home.path() + "/DB", &error) == nullptr &&
              error.find("second time") != std::string::npos,
          "never started twice in one process: " + error);
  return c.failures();
}

TEST(TEmbeddedServerProcess, StartsOnceAfterRefusingUnusableFolders) {
  // A fresh process is needed because the server cannot start again in the process that ran the
  // other tests.
  ZZ_EXPECT_IN_FRESH_PROCESS(serverLifecycle());
}

}  // namespace
}  // namespace zz
