#include "common/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

namespace zz {
namespace {

TEST(ProgramFolderTest, HomeOptionWinsAndIsCreated) {
  test::TempDir dir;
  const std::string home = dir.file("a/b/");
  const std::string folder = resolveProgramFolder(home, "/nonexistent/zedu-ziduvi");
  EXPECT_EQ(folder, dir.path() + "/a/b");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(ProgramFolderTest, ProgramPathJoinsWithSlash) {
  setProgramFolder("/x/y");
  EXPECT_EQ(programPath("/Logs/"), "/x/y/Logs/");
  setProgramFolder(".");
}

}  // namespace
}  // namespace zz
