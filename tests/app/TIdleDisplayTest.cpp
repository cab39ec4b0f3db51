#include "app/TIdleDisplay.h"

#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <string>
#include <vector>

#include "scoreboard/BoardTestSupport.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::RecordingPlugin;
using test::RecordingRoutes;
using test::TempDir;
using Strings = std::vector<std::string>;

constexpr int64_t kFinish = 1'781'500'000;

// The idle screen over the recording plug-in; the preferences are a map
// the test fills as the settings window would have stored them.
class IdleDisplayTest : public ::testing::Test {
 protected:
  IdleDisplayTest() {
    prefs_["showIdle"] = "1";
    prefs_["idleTimeout"] = "30";
    prefs_["showIdleType"] = "0";
  }
  TIdleDisplay::Getter getter() {
    return [this](const std::string& key) {
      const auto found = prefs_.find(key);
      return found == prefs_.end() ? std::string() : found->second;
    };
  }
  // A session finishes at kFinish: the main window's two steps.
  void finish(TBoardCommands& commands, TIdleDisplay& idle, int64_t at = kFinish) {
    commands.sessionFinished(at);
    idle.sessionFinished();
    plugin_.calls.clear();
  }
  // Runs the one-second tick for every second from `from` to `to`; returns
  // the seconds at which the idle action ran.
  std::vector<int64_t> tickThrough(TIdleDisplay& idle, int64_t from, int64_t to) {
    std::vector<int64_t> ran;
    for (int64_t s = from; s <= to; ++s) {
      if (idle.tick(s)) ran.push_back(s);
    }
    return ran;
  }
  std::string writeBmp(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(width - 1, height - 1, qRgb(0, 0, 0));
    const std::string path = dir_.file("idle.bmp");
    EXPECT_TRUE(image.save(QString::fromStdString(path), "BMP"));
    return path;
  }

  TempDir dir_;
  std::map<std::string, std::string> prefs_;
  RecordingRoutes routes_;
  TScoreboardController board_{routes_.routes()};
  RecordingPlugin plugin_;
};

TEST_F(IdleDisplayTest, TheIdleActionRunsOnceWhenTheTimeoutHasPassedSinceTheFinish) {
  TBoardCommands commands(board_, &plugin_);
  TIdleDisplay idle(commands, getter());
  EXPECT_TRUE(tickThrough(idle, kFinish - 100, kFinish + 100).empty()) << "no finish yet";

  finish(commands, idle);
  EXPECT_EQ(tickThrough(idle, kFinish, kFinish + 600), std::vector<int64_t>{kFinish + 30});
  EXPECT_EQ(plugin_.calls, Strings{"clear 1"});

  // The next finish brings it once more.
  plugin_.calls.clear();
  finish(commands, idle, kFinish + 1000);
  EXPECT_EQ(tickThrough(idle, kFinish + 1000, kFinish + 1100),
            std::vector<int64_t>{kFinish + 1030});
}

// What each idle type puts on the board.
struct IdleTypeCase {
  const char* type;
  Strings calls;
};

class IdleDisplayTypeTest : public IdleDisplayTest,
                            public ::testing::WithParamInterface<IdleTypeCase> {};

TEST_P(IdleDisplayTypeTest, ShowsWhatTheTypeSays) {
  prefs_["showIdleType"] = GetParam().type;
  prefs_["showIdleText"] = "Next heat\r\nat 15:00";
  prefs_["idleImagePath"] = writeBmp(100, 20);
  TBoardCommands commands(board_, &plugin_);
  TIdleDisplay idle(commands, getter());
  finish(commands, idle);
  ASSERT_EQ(tickThrough(idle, kFinish, kFinish + 60).size(), 1u);
  EXPECT_EQ(plugin_.calls, GetParam().calls);
  EXPECT_TRUE(routes_.decoder.empty() && routes_.board.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, IdleDisplayTypeTest,
    ::testing::Values(IdleTypeCase{"0", {"clear 1"}},
                      IdleTypeCase{"1", {"showText Next heat\r\nat 15:00\r\n|001"}},
                      IdleTypeCase{"2", {"clear 1", "showPicture 104x24 00"}}));

TEST_F(IdleDisplayTest, TheIdlePictureIsPackedLikeTheBoardPicture) {
  prefs_["showIdleType"] = "2";
  prefs_["idleImagePath"] = writeBmp(100, 20);
  TBoardCommands commands(board_, &plugin_);
  TIdleDisplay idle(commands, getter());
  finish(commands, idle);
  tickThrough(idle, kFinish, kFinish + 30);
  ASSERT_EQ(plugin_.picture.size(), 13u * 24u);
  std::vector<uint8_t> expected(13 * 24, 0);
  expected[0] = 0x80;                // the top left pixel
  expected[19 * 13 + 12] = 0x10;     // pixel 99 of row 19
  EXPECT_EQ(plugin_.picture, expected);
}

TEST_F(IdleDisplayTest, WhatIsStoredWhenTheTimeComesIsShown) {
  prefs_["showIdleType"] = "1";
  prefs_["showIdleText"] = "old";
  TBoardCommands commands(board_, &plugin_);
  TIdleDisplay idle(commands, getter());
  finish(commands, idle);
  prefs_["showIdleText"] = "new\r\n";
  tickThrough(idle, kFinish, kFinish + 30);
  EXPECT_EQ(plugin_.calls, Strings{"showText new\r\n|001"});
}

// Settings under which nothing happens after a finish.
struct QuietCase {
  const char* name;
  const char* showIdle;
  const char* timeout;
};

class IdleDisplayQuietTest : public IdleDisplayTest,
                             public ::testing::WithParamInterface<QuietCase> {};

TEST_P(IdleDisplayQuietTest, NothingIsShown) {
  prefs_["showIdle"] = GetParam().showIdle;
  prefs_["idleTimeout"] = GetParam().timeout;
  TBoardCommands commands(board_, &plugin_);
  TIdleDisplay idle(commands, getter());
  finish(commands, idle);
  EXPECT_TRUE(tickThrough(idle, kFinish, kFinish + 3600).empty()) << GetParam().name;
  EXPECT_TRUE(plugin_.calls.empty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Settings, IdleDisplayQuietTest,
                         ::testing::Values(QuietCase{"switched off", "0", "30"},
                                           QuietCase{"never stored", "", "30"},
                                           QuietCase{"timeout no number", "1", "30s"},
                                           QuietCase{"timeout a fraction", "1", "2.5"}));

TEST_F(IdleDisplayTest, AnAbsentTimeoutMeansThirtySeconds) {
  prefs_.erase("idleTimeout");
  TBoardCommands commands(board_, &plugin_);
  TIdleDisplay idle(commands, getter());
  finish(commands, idle);
  EXPECT_EQ(tickThrough(idle, kFinish, kFinish + 100), std::vector<int64_t>{kFinish + 30});
}

TEST_F(IdleDisplayTest, WithoutThePlugInNothingGoesToTheBoards) {
  TBoardCommands commands(board_, nullptr);
  commands.boardReported(0, 4);
  TIdleDisplay idle(commands, getter());
  commands.sessionFinished(kFinish);
  idle.sessionFinished();
  routes_.clear();
  EXPECT_EQ(tickThrough(idle, kFinish, kFinish + 60).size(), 1u) << "its time came";
  EXPECT_TRUE(routes_.decoder.empty());
  EXPECT_TRUE(routes_.board.empty());
}

TEST_F(IdleDisplayTest, AMissingPictureLeavesTheBoardCleared) {
  TIdleDisplay::Settings settings;
  settings.type = TBoardCommands::kIdlePicture;
  settings.imagePath = dir_.file("gone.bmp");
  TBoardCommands commands(board_, &plugin_);
  EXPECT_EQ(TIdleDisplay::run(commands, settings), 0);
  EXPECT_EQ(plugin_.calls, Strings{"clear 1"});
}

// Stored settings as the settings window reads them.
TEST(IdleSettingsTest, ReadsTheStoredValuesAndKeepsDefaultsForUnreadableOnes) {
  std::map<std::string, std::string> prefs = {{"showIdle", "1"},
                                              {"showIdleType", "2"},
                                              {"idleTimeout", "45"},
                                              {"showIdleText", "A\r\n\r\nB\r\n"},
                                              {"idleImagePath", "/pics/logo.bmp"}};
  auto get = [&prefs](const std::string& key) { return prefs[key]; };
  TIdleDisplay::Settings s = TIdleDisplay::Settings::read(get);
  EXPECT_TRUE(s.show);
  EXPECT_EQ(s.type, 2);
  EXPECT_EQ(s.timeoutText, "45");
  EXPECT_EQ(s.textLines, (Strings{"A", "", "B"}));
  EXPECT_EQ(s.imagePath, "/pics/logo.bmp");

  prefs = {{"showIdle", "yes"}, {"showIdleType", "7"}, {"showIdleText", "one\ntwo"}};
  s = TIdleDisplay::Settings::read(get);
  EXPECT_FALSE(s.show);
  EXPECT_EQ(s.type, 0);
  EXPECT_EQ(s.timeoutText, "30");
  EXPECT_EQ(s.textLines, (Strings{"one", "two"}));
}

}  // namespace
}  // namespace zz
