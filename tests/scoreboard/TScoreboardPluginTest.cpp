/*
 * Tests that TScoreboardPlugin loads a controller library from the program folder, forwards calls
 * to it and tears it down. Each test points the program folder at a fresh temporary directory and
 * copies the fake plug-in there under TScoreboardPlugin::kLibraryName. It also sets
 * ZZ_FAKE_PLUGIN_TRACE, so the fake appends one line per call to calls.txt. The tests then compare
 * that log, and the messages recorded by window_, against fixed expectations.
 */
#include "scoreboard/TScoreboardPlugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ProgramFolder.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"

namespace zz {
namespace {

// A program folder holding the fake plug-in under the real library name;
// the plug-in writes its calls to calls.txt there.
class ScoreboardPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProgramFolder(home_.path());
    std::filesystem::copy_file(ZZ_FAKE_PLUGIN_PATH, home_.path() + TScoreboardPlugin::kLibraryName);
    ::setenv("ZZ_FAKE_PLUGIN_TRACE", home_.file("calls.txt").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ZZ_FAKE_PLUGIN_TRACE"); }

  std::string calls() const { return test::readFile(home_.file("calls.txt")); }

  test::TempDir home_;
  TRecordingMessageTarget window_;
};

TEST_F(ScoreboardPluginTest, LoadsFromTheProgramFolderAndRelaysItsMessages) {
  TScoreboardPlugin plugin(&window_);
  ASSERT_EQ(plugin.load(), 0);
  ASSERT_TRUE(plugin.loaded());
  EXPECT_EQ(plugin.controller()->boardType(), 100);
  // The fake posts this message from its create function, so seeing it shows that the plug-in
  // handed the window over when it created the controller.
  EXPECT_EQ(window_.messages(0x8007),
            (std::vector<TRecordingMessageTarget::Message>{{0x8007, 5, 0x0A000001}}));
  EXPECT_EQ(calls(), "create\nboardType\n");
}

TEST_F(ScoreboardPluginTest, OpenPassesThePortAndSwallowsWhatThePluginThrows) {
  TScoreboardPlugin plugin(&window_);
  ASSERT_EQ(plugin.load(), 0);
  EXPECT_EQ(plugin.open("ttyUSB1", 57600), 0);
  EXPECT_EQ(plugin.open("throw", 9600), -1);
  EXPECT_TRUE(plugin.loaded()) << "a failed open leaves the plug-in in place";
  // The log shows that the throwing open was reached with the same leading 0, so -1 comes from the
  // caught exception and not from a skipped call.
  EXPECT_EQ(calls(), "create\nopen 0 ttyUSB1 57600\nopen 0 throw 9600\n");
}

TEST_F(ScoreboardPluginTest, UnloadDeletesThenPausesBeforeClosing) {
  TScoreboardPlugin plugin(&window_);
  ASSERT_EQ(plugin.load(), 0);
  const auto before = std::chrono::steady_clock::now();
  plugin.unload();
  // Unload is expected to block for at least kUnloadPause after deleting the controller.
  EXPECT_GE(std::chrono::steady_clock::now() - before, TScoreboardPlugin::kUnloadPause);
  EXPECT_FALSE(plugin.loaded());
  EXPECT_EQ(plugin.controller(), nullptr);
  // "destroyed" following "delete" shows that the library's delete function ran the controller's
  // destructor before the library was released.
  EXPECT_EQ(calls(), "create\ndelete\ndestroyed\n");
  plugin.unload();  // a second unload does nothing
  EXPECT_EQ(calls(), "create\ndelete\ndestroyed\n");
}

TEST_F(ScoreboardPluginTest, MissingOrForeignLibraryMeansNotLoaded) {
  TScoreboardPlugin plugin(&window_);
  EXPECT_EQ(plugin.loadFrom(home_.file("absent.so")), -1);
  EXPECT_FALSE(plugin.loaded());
  EXPECT_EQ(plugin.open("ttyUSB1", 9600), -1);

  std::ofstream(home_.file("garbage.so")) << "not a library";
  EXPECT_EQ(plugin.loadFrom(home_.file("garbage.so")), -1);
  // A real library without the factory functions.
  EXPECT_EQ(plugin.loadFrom("libm.so.6"), -1);
  EXPECT_FALSE(plugin.loaded());
  plugin.unload();
}

TEST_F(ScoreboardPluginTest, DestructionUnloads) {
  {
    TScoreboardPlugin plugin(&window_);
    ASSERT_EQ(plugin.load(), 0);
  }
  // The log is the same as after an explicit unload, so destruction goes through the same delete
  // path.
  EXPECT_EQ(calls(), "create\ndelete\ndestroyed\n");
}

}  // namespace
}  // namespace zz
