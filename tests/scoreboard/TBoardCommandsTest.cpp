#include "scoreboard/TBoardCommands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "scoreboard/BoardTestSupport.h"
#include "scoreboard/TBoardPicture.h"
#include "scoreboard/TScoreboardController.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace zz {
namespace {

using test::RecordingPlugin;
using test::RecordingRoutes;
using Strings = std::vector<std::string>;

std::string z(const std::string& text) { return text + std::string(1, '\0'); }

// The main window's side of the boards without the plug-in: recording
// routes, a settable monotonic clock and pauses that are only noted.
class BoardCommandsTest : public ::testing::Test {
 protected:
  TBoardCommands makeCommands(RecordingPlugin* plugin = nullptr) {
    return TBoardCommands(
        board_, plugin, [this] { return nowMs_; },
        [this](std::chrono::milliseconds pause) {
          routes_.decoder.push_back("<pause " + std::to_string(pause.count()) + ">");
        });
  }
  std::string imagePacket(int seq) const {
    return "SCOREBOARD:0," + std::to_string(seq) + ",1024,";
  }

  RecordingRoutes routes_;
  TScoreboardController board_{routes_.routes()};
  int64_t nowMs_ = 1'000'000;
};

TEST_F(BoardCommandsTest, EachStandingsPacketCarriesTheNextSequenceNumberWrappingAt256) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 4);
  routes_.clear();
  for (int i = 1; i <= 257; ++i) commands.sendStandings();
  EXPECT_EQ(commands.sequence(), 1);
  ASSERT_EQ(routes_.decoder.size(), 257u);
  EXPECT_EQ(routes_.decoder[0].substr(0, 20), imagePacket(1));
  EXPECT_EQ(routes_.decoder[254].substr(0, 22), imagePacket(255));
  EXPECT_EQ(routes_.decoder[255].substr(0, 20), imagePacket(0));
  EXPECT_EQ(routes_.board, routes_.decoder) << "a picture goes by both routes";
}

TEST_F(BoardCommandsTest, AnUnacknowledgedPacketIsSentOnceMoreAfter1500Ms) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 4);
  routes_.clear();
  commands.sendStandings();
  const std::string packet = routes_.decoder.at(0);
  EXPECT_EQ(commands.resendDueInMs(), 1500);

  nowMs_ += 1499;
  commands.pollResend();
  EXPECT_EQ(routes_.decoder.size(), 1u) << "not before its time";
  nowMs_ += 1;
  commands.pollResend();
  EXPECT_EQ(routes_.decoder, (Strings{packet, packet}));
  EXPECT_EQ(routes_.board, (Strings{packet, packet}));
  nowMs_ += 10'000;
  commands.pollResend();
  EXPECT_EQ(routes_.decoder.size(), 2u) << "one resend at most";
  EXPECT_FALSE(commands.resendDueInMs());
}

TEST_F(BoardCommandsTest, OnlyTheCurrentSequenceNumbersAcknowledgementStopsTheResend) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 4);
  commands.sendStandings();  // 1
  commands.sendStandings();  // 2
  routes_.clear();
  commands.acknowledged(1);
  EXPECT_TRUE(commands.resendDueInMs()) << "an older acknowledgement does not stop it";
  nowMs_ += 1500;
  commands.pollResend();
  ASSERT_EQ(routes_.decoder.size(), 1u);
  EXPECT_EQ(routes_.decoder[0].substr(0, 20), imagePacket(2));

  commands.sendStandings();  // 3
  routes_.clear();
  commands.acknowledged(3);
  EXPECT_FALSE(commands.resendDueInMs());
  nowMs_ += 5000;
  commands.pollResend();
  EXPECT_TRUE(routes_.decoder.empty());
}

TEST_F(BoardCommandsTest, ATextBoardGetsItsPacketTwiceByTheDecoderRouteAndItsResendByBoth) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(100, 0);
  routes_.clear();
  board_.addTextLine("1 07");
  commands.sendStandings();
  const std::string packet = "SCOREBOARD:TEXTOUT,1,0,1,10,1 07";
  EXPECT_EQ(routes_.decoder, (Strings{packet, packet}));
  EXPECT_TRUE(routes_.board.empty());
  nowMs_ += 1500;
  commands.pollResend();
  EXPECT_EQ(routes_.decoder.size(), 3u);
  EXPECT_EQ(routes_.board, Strings{packet});
}

// Which commands each board type takes.
struct TypeCase {
  int32_t type;
  bool takesCommands;  // start, stop, brightness, reset
  bool standings;      // gets a standings packet
};

class BoardTypeCommandsTest : public BoardCommandsTest,
                              public ::testing::WithParamInterface<TypeCase> {};

TEST_P(BoardTypeCommandsTest, StartFinishBrightnessAndResetFollowTheBoardType) {
  const TypeCase& c = GetParam();
  TBoardCommands commands = makeCommands();
  commands.boardReported(c.type, 6);
  const Strings brightness = c.takesCommands ? Strings{z("SCOREBOARD:BRIGHT:7")} : Strings{};
  EXPECT_EQ(routes_.decoder, brightness);
  EXPECT_EQ(routes_.board, brightness);

  routes_.clear();
  commands.brightnessChanged(14);
  EXPECT_EQ(routes_.decoder.size(), c.takesCommands ? 1u : 0u);
  if (c.takesCommands) {
    EXPECT_EQ(routes_.decoder[0], z("SCOREBOARD:BRIGHT:15"));
  }

  routes_.clear();
  commands.sessionStarted(false);
  EXPECT_EQ(routes_.decoder.empty(), !c.takesCommands);

  routes_.clear();
  commands.resetBoard();
  if (c.takesCommands) {
    ASSERT_FALSE(routes_.decoder.empty());
    EXPECT_EQ(routes_.decoder[0], "SCOREBOARD:CLEAR");
  } else {
    EXPECT_TRUE(routes_.decoder.empty());
  }

  routes_.clear();
  commands.sendStandings();
  EXPECT_EQ(!routes_.decoder.empty(), c.standings);

  routes_.clear();
  commands.sessionFinished(0);
  if (c.takesCommands) {
    EXPECT_EQ(routes_.decoder, (Strings{z("SCOREBOARD:CLEAR"), "<pause 200>",
                                        z("SCOREBOARD:MAKESTOP")}));
    EXPECT_EQ(routes_.board, Strings{z("SCOREBOARD:MAKESTOP")});
  } else {
    EXPECT_TRUE(routes_.decoder.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Types, BoardTypeCommandsTest,
                         ::testing::Values(TypeCase{0, true, true}, TypeCase{42, true, true},
                                           TypeCase{98, true, true},
                                           // images, but no start, stop, brightness or reset
                                           TypeCase{99, false, true},
                                           TypeCase{100, true, true},
                                           TypeCase{139, false, true}));

TEST_F(BoardCommandsTest, StartCommandsForPictureAndTextBoards) {
  TBoardCommands commands = makeCommands();
  commands.sessionStarted(false);
  EXPECT_TRUE(routes_.decoder.empty()) << "no board type known";

  commands.boardReported(0, 0);
  routes_.clear();
  commands.sessionStarted(false);
  EXPECT_EQ(routes_.decoder, Strings{z("SCOREBOARD:MAKESTART")});
  EXPECT_EQ(routes_.board, Strings{z("SCOREBOARD:MAKESTART")});

  commands.boardReported(100, 0);
  routes_.clear();
  commands.sessionStarted(true);
  const std::string start =
      z("SCOREBOARD:MAKESTART" + toCp1251(":SCOREBOARD:SETTIMER,0,0,0,1,1,71,ВРЕМЯ ЗАЕЗДА:"));
  EXPECT_EQ(routes_.decoder, (Strings{start, start}));
  EXPECT_EQ(routes_.board, Strings{start});
}

TEST_F(BoardCommandsTest, ABoardSilentFor30SecondsIsAbsentAndGetsNoFinish) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 0);
  commands.sendStandings();
  for (int i = 0; i < 29; ++i) EXPECT_FALSE(commands.secondElapsed());
  EXPECT_TRUE(commands.boardPresent());
  EXPECT_TRUE(commands.secondElapsed()) << "the 30th second";
  EXPECT_FALSE(commands.boardPresent());
  EXPECT_EQ(commands.boardType(), -1);
  EXPECT_FALSE(commands.secondElapsed());

  routes_.clear();
  commands.sessionFinished(0);
  commands.brightnessChanged(3);
  commands.sessionStarted(false);
  EXPECT_TRUE(routes_.decoder.empty());
  // The builder keeps its layout: a standings packet still has a type to go by.
  commands.sendStandings();
  EXPECT_EQ(routes_.decoder.size(), 1u);
}

TEST_F(BoardCommandsTest, TheFinishStopsAPendingResend) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 0);
  commands.sendStandings();
  commands.sessionFinished(0);
  routes_.clear();
  nowMs_ += 2000;
  commands.pollResend();
  EXPECT_TRUE(routes_.decoder.empty());
}

TEST_F(BoardCommandsTest, LightsOffAndRefreshRedrawAndSend) {
  TBoardCommands commands = makeCommands();
  commands.blankBoard();
  EXPECT_TRUE(routes_.decoder.empty()) << "no board present";
  commands.boardReported(0, 0);
  board_.drawRaceRow(1, 7, 61'000, 1, 0);
  routes_.clear();
  commands.blankBoard();
  ASSERT_EQ(routes_.decoder.size(), 2u);
  EXPECT_EQ(routes_.decoder[0], "SCOREBOARD:CLEAR");
  EXPECT_EQ(routes_.decoder[1], imagePacket(1) + std::string(1024, '\0'));

  test::FakeClock clock;
  test::FakeKarts karts;
  karts.add(1, 7, "Kart", 1001);
  TSession session(nullptr, &karts, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 3, nullptr,
                   nullptr, clock.clock());
  session.processHit(1001, uint64_t(clock.now) * 1000 + 500, 0);
  routes_.clear();
  commands.refreshBoard(&session, {1, true, false});
  ASSERT_EQ(routes_.decoder.size(), 2u);
  EXPECT_EQ(routes_.decoder[0], "SCOREBOARD:CLEAR");
  EXPECT_EQ(board_.textLines(), Strings{"1 07   \t00.50  0        "});
}

TEST_F(BoardCommandsTest, BootCommandCarriesTheFirmwareCode) {
  TBoardCommands commands = makeCommands();
  commands.bootBoard();
  const std::string boot = z(std::string("SCOREBOARD:BOOT:") + TBoardCommands::kBootCode);
  EXPECT_EQ(routes_.decoder, Strings{boot});
  EXPECT_EQ(routes_.board, Strings{boot});
  EXPECT_EQ(std::string(TBoardCommands::kBootCode).size(), 6u);
}

TEST_F(BoardCommandsTest, RunningLineIsStoppedBeforeEachNewOneEvenAfterItWasRemoved) {
  TBoardCommands commands = makeCommands();
  EXPECT_EQ(commands.showRunningLine("Заезд 5", "70", "10"), 0);
  EXPECT_EQ(routes_.decoder, Strings{"SCOREBOARD:SCROLL,0,70,10," + toCp1251("Заезд 5")});
  routes_.clear();
  commands.hideRunningLine();
  EXPECT_EQ(commands.showRunningLine("Next", " 60 ", "+5"), 0);
  EXPECT_EQ(routes_.decoder, (Strings{"SCOREBOARD:DISABLESCROLL", "SCOREBOARD:DISABLESCROLL",
                                      "<pause 200>", "SCOREBOARD:SCROLL,0,60,5,Next"}));
  routes_.clear();
  for (const char* bad : {"", "7.5", "abc", "70x", "99999999999"}) {
    EXPECT_EQ(commands.showRunningLine("x", bad, "10"), -1) << bad;
    EXPECT_EQ(commands.showRunningLine("x", "70", bad), -1) << bad;
  }
  EXPECT_TRUE(routes_.decoder.empty()) << "a bad number cancels silently";
}

TEST_F(BoardCommandsTest, TextWindowSendsEveryLineWithCrLf) {
  TBoardCommands commands = makeCommands();
  commands.showText({"Добро", "пожаловать", ""});
  EXPECT_EQ(routes_.decoder,
            Strings{"SCOREBOARD:TEXTOUTCLR,0,0,0,8," + toCp1251("Добро\r\nпожаловать\r\n\r\n")});
  routes_.clear();
  commands.pauseChanged(true);
  commands.pauseChanged(false);
  EXPECT_EQ(routes_.decoder, (Strings{"SCOREBOARD:PAUSETIMER", "SCOREBOARD:RESUMETIMER"}));
}

// During a heat a results page only waits in the text lines for the next
// standings update; between heats it goes out at once, and is resent until
// the board acknowledges it.
TEST_F(BoardCommandsTest, ResultsPagesWithoutThePluginAreSentOnlyWhenAsked) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(100, 0);
  routes_.clear();
  board_.addTextLine("old");
  commands.showResultsPage({" 1 Petrov          25", " 2 Ivanov          18"}, false);
  EXPECT_EQ(board_.textLines(), (Strings{" 1 Petrov          25", " 2 Ivanov          18"}));
  EXPECT_TRUE(routes_.decoder.empty());

  commands.showResultsPage({" 1 Сидоров         43", " 2 Petrov          25"}, true);
  ASSERT_EQ(routes_.decoder.size(), 2u) << "a text packet goes twice, as standings do";
  const std::string sent = routes_.decoder[0];
  EXPECT_EQ(routes_.decoder[1], sent);
  EXPECT_EQ(sent.rfind("SCOREBOARD:TEXTOUT," + std::to_string(commands.sequence()) + ",", 0), 0u) << sent;
  EXPECT_NE(sent.find(toCp1251(" 1 Сидоров         43\r\n 2 Petrov          25")), std::string::npos) << sent;
  EXPECT_TRUE(routes_.board.empty()) << "text goes by the decoder route only";
  nowMs_ += 1500;
  commands.pollResend();
  EXPECT_EQ(routes_.decoder.size(), 3u) << "not acknowledged: sent again";
  EXPECT_EQ(routes_.decoder.back(), sent);

  // A picture board never gets a results page.
  commands.boardReported(0, 0);
  routes_.clear();
  commands.showResultsPage({"page"}, true);
  EXPECT_TRUE(routes_.decoder.empty());
}

TEST_F(BoardCommandsTest, TheIdleDisplayRunsOncePerFinishedSession) {
  TBoardCommands commands = makeCommands();
  EXPECT_FALSE(commands.idleDue(100, true, "30")) << "no finish yet";
  commands.sessionFinished(1000);
  EXPECT_FALSE(commands.idleDue(1029, true, "30"));
  EXPECT_FALSE(commands.idleDue(1030, false, "30")) << "switched off";
  EXPECT_FALSE(commands.idleDue(1030, true, "half a minute")) << "no whole number: no check";
  EXPECT_TRUE(commands.idleDue(1030, true, "30"));
  EXPECT_FALSE(commands.idleDue(1031, true, "30"));
  EXPECT_FALSE(commands.idleDue(5000, true, "30")) << "not again until the next finish";
  commands.sessionFinished(6000);
  EXPECT_TRUE(commands.idleDue(6100, true, "30"));

  TBoardPicture picture;
  EXPECT_EQ(commands.runIdleAction(TBoardCommands::kIdleClear, {}, picture), -1)
      << "the idle display needs the plug-in";
  EXPECT_EQ(commands.showPicture(picture), -1);
  EXPECT_EQ(commands.clearPicture(), -1);
}

// With the plug-in loaded every step goes to it and no command string is sent.
class BoardCommandsPluginTest : public BoardCommandsTest {
 protected:
  RecordingPlugin plugin_;
};

TEST_F(BoardCommandsPluginTest, EveryStepCallsThePluginInstead) {
  TBoardCommands commands = makeCommands(&plugin_);
  commands.boardReported(0, 6);
  commands.sessionStarted(false);
  commands.sessionStarted(true);
  commands.pauseChanged(true);
  commands.pauseChanged(false);
  commands.brightnessChanged(2);
  commands.resetBoard();
  commands.blankBoard();
  commands.showText({"Hello", "board"});
  commands.showRunningLine("Run", "70", "10");
  commands.showRunningLine("Again", "71", "11");
  commands.hideRunningLine();
  commands.bootBoard();
  commands.sessionFinished(0);
  EXPECT_EQ(plugin_.calls,
            (Strings{"setBrightness 7", "sessionStarted", "remoteStarted 1", "pauseTimer",
                     "resumeTimer", "setBrightness 3", "clear 1", "clear 1",
                     "showText Hello\r\nboard\r\n|001", "scroll Run 70 10", "stopScroll",
                     "scroll Again 71 11", "stopScroll", "boot -1", "sessionFinished"}));
  EXPECT_TRUE(routes_.decoder.empty());
  EXPECT_TRUE(routes_.board.empty());
  EXPECT_EQ(board_.boardType(), -1) << "the builder's layout is not used with the plug-in";
}

TEST_F(BoardCommandsPluginTest, LiveStandingsAreAFullRewriteOfBothOrders) {
  TBoardCommands commands = makeCommands(&plugin_);
  test::FakeClock clock;
  test::FakeKarts karts;
  karts.add(1, 7, "Kart", 1001);
  karts.add(2, 12, "Kart", 1002);
  std::recursive_mutex lock;
  TSession session(nullptr, &karts, 0, 0, nullptr, 2, {"0;1;-1:Ivan Petrov"}, 10, kNoTimeLimit,
                   5, &lock, nullptr, clock.clock());
  const uint64_t start = uint64_t(clock.now) * 1000;
  session.processHit(1001, start + 1000, 0);
  session.processHit(1002, start + 2000, 0);
  session.processHit(1001, start + 61000, 0);  // lap 60.000
  session.processHit(1002, start + 60000, 0);  // lap 58.000
  session.processHit(1002, start + 118000, 0); // lap 58.000, two laps
  plugin_.calls.clear();
  commands.showStandings(&session, {0, true, true});
  EXPECT_EQ(plugin_.calls,
            (Strings{"setSessionNumber 5", "clear 0", "setLapCounter 0 0", "setLapCounter 3 10",
                     "setRow 0 1 12 58000 58000 2 118000 0 0 ",
                     "setRow 0 2 7 60000 60000 1 61000 2000 2000 Ivan Petrov",
                     "setRow 1 1 12 58000 58000 2 118000 0 0 ",
                     "setRow 1 2 7 60000 60000 1 61000 -1 1000 Ivan Petrov", "commit 0 0"}));

  // A picture on the board is reported with the next commit, then cleared.
  TBoardPicture picture;
  ASSERT_EQ(picture.setPixels(100, 30, std::vector<uint8_t>(3000, 1)), 0);
  plugin_.calls.clear();
  EXPECT_EQ(commands.showPicture(picture), 0);
  EXPECT_EQ(plugin_.calls, (Strings{"clear 1", "showPicture 104x32 00"}));
  ASSERT_EQ(plugin_.picture.size(), 13u * 32u);
  EXPECT_EQ(plugin_.picture[12], 0xF0);
  plugin_.calls.clear();
  commands.showStandings(&session, {1, true, false});
  EXPECT_EQ(plugin_.calls.back(), "commit 1 1");
  plugin_.calls.clear();
  commands.showStandings(&session, {1, true, false});
  EXPECT_EQ(plugin_.calls.back(), "commit 0 1");

  // A finished session's rows are written but not committed.
  session.finish();
  plugin_.calls.clear();
  commands.showStandings(&session, {1, true, false});
  EXPECT_NE(plugin_.calls.back().substr(0, 6), "commit");
}

TEST_F(BoardCommandsPluginTest, TextsReachThePluginAsUtf16) {
  TBoardCommands commands = makeCommands(&plugin_);
  commands.showText({"Заезд №5", "Ёлка €", "\xFF bad"});
  EXPECT_EQ(plugin_.lastText, u"Заезд №5\r\nЁлка €\r\n? bad\r\n");
}

TEST_F(BoardCommandsPluginTest, IdleActionsAndResultsPagesGoToThePlugin) {
  TBoardCommands commands = makeCommands(&plugin_);
  TBoardPicture picture;
  ASSERT_EQ(picture.setPixels(8, 8, std::vector<uint8_t>(64, 0)), 0);
  EXPECT_EQ(commands.runIdleAction(TBoardCommands::kIdleClear, {}, picture), 0);
  EXPECT_EQ(commands.runIdleAction(TBoardCommands::kIdleText, {"Closed", "Bye"}, picture), 0);
  EXPECT_EQ(commands.runIdleAction(TBoardCommands::kIdlePicture, {}, picture), 0);
  EXPECT_EQ(commands.clearPicture(), 0);
  EXPECT_EQ(plugin_.calls, (Strings{"clear 1", "showText Closed\r\nBye\r\n|001", "clear 1",
                                    "showPicture 8x8 00", "clear 1"}));
  plugin_.calls.clear();
  commands.showResultsPage({"page"}, true);
  EXPECT_TRUE(plugin_.calls.empty()) << "only a text board shows results pages";
  plugin_.reportedType = 100;
  commands.showResultsPage({"page"}, true);
  EXPECT_EQ(plugin_.calls, Strings{"showText page\r\n|001"});
}

// Without the plug-in, the live standings are the builder's rows of the
// results order, sent while the session runs.
TEST_F(BoardCommandsTest, LiveStandingsDrawTheResultsOrderAndSendWhileRunning) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 0);
  test::FakeClock clock;
  test::FakeKarts karts;
  for (int k = 1; k <= 7; ++k) karts.add(k, 10 + k, "Kart", 1000 + k);
  std::recursive_mutex lock;
  TSession session(nullptr, &karts, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 5, &lock,
                   nullptr, clock.clock());
  const uint64_t start = uint64_t(clock.now) * 1000;
  for (int k = 1; k <= 7; ++k) session.processHit(1000 + k, start + uint64_t(k) * 100, 0);
  // Kart 11 laps twice, karts 12-15 once; 16 and 17 are two laps down.
  session.processHit(1001, start + 50'100, 0);
  session.processHit(1001, start + 100'100, 0);
  for (int k = 2; k <= 5; ++k) session.processHit(1000 + k, start + 60'000 + uint64_t(k) * 100, 0);
  routes_.clear();
  commands.showStandings(&session, {1, true, false});
  ASSERT_EQ(board_.textLines().size(), 6u) << "seven karts, six lines";
  EXPECT_EQ(board_.textLines()[0], "1 11  1:40.10  2        ");
  EXPECT_EQ(board_.textLines()[1], "2 12  1:00.20  1 + 1\\" + toCp1251("КР") + " ");
  EXPECT_EQ(board_.textLines()[5], "6 16   \t00.60  0 + 2\\" + toCp1251("КР") + " ");
  for (const std::string& line : board_.textLines()) {
    EXPECT_EQ(line.find(" 17 "), std::string::npos) << "the seventh kart is not on the board";
  }
  ASSERT_EQ(routes_.decoder.size(), 1u);
  EXPECT_EQ(routes_.decoder[0].substr(0, 20), imagePacket(1));

  session.finish();
  routes_.clear();
  commands.showStandings(&session, {0, true, false});
  EXPECT_TRUE(routes_.decoder.empty()) << "a finished session is drawn, not sent";
  EXPECT_EQ(board_.textLines()[0].substr(0, 4), "1 11");
}

// Two transponders in no kart record in one heat: on the board each shows
// "T" and its number's last digit (the field holds two characters), not
// "00"; the picture carries what the text says.
TEST_F(BoardCommandsTest, TranspondersWithoutAKartAreToldApartOnTheBoard) {
  TBoardCommands commands = makeCommands();
  commands.boardReported(0, 0);
  test::FakeClock clock;
  test::FakeKarts karts;
  karts.add(1, 5, "Kart", 1001);
  TSession session(nullptr, &karts, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 5, nullptr,
                   nullptr, clock.clock());
  const uint64_t start = uint64_t(clock.now) * 1000;
  session.processHit(1001, start + 100, 0);
  session.processHit(123, start + 200, 0);
  session.processHit(4567, start + 300, 0);
  for (const int32_t mode : {1, 0}) {
    commands.showStandings(&session, {mode, false, false});
    ASSERT_EQ(board_.textLines().size(), 3u);
    EXPECT_EQ(board_.textLines()[0].substr(0, 5), "1 05 ") << "mode " << mode;
    EXPECT_EQ(board_.textLines()[1].substr(0, 5), "2 T3 ") << "mode " << mode;
    EXPECT_EQ(board_.textLines()[2].substr(0, 5), "3 T7 ") << "mode " << mode;
  }
  // Drawn as text at the kart's place.
  RecordingRoutes unused;
  TScoreboardController reference(unused.routes());
  reference.setBoardType(0);
  reference.drawText(1 + 12, 1 + 11, "T3");
  for (int y = 12; y < 19; ++y) {
    for (int x = 13; x < 25; ++x) EXPECT_EQ(board_.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(TScoreboardController::kartText(7, 3, 1007), "07");
  EXPECT_EQ(TScoreboardController::kartText(0, -1, 65535), "T5");
}

// The plug-in takes a kart as a number; a transponder without a kart is
// named in the pilot's place as the kart lists name it.
TEST_F(BoardCommandsPluginTest, ATransponderWithoutAKartIsNamedForThePlugin) {
  TBoardCommands commands = makeCommands(&plugin_);
  test::FakeClock clock;
  test::FakeKarts karts;
  TSession session(nullptr, &karts, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 5, nullptr,
                   nullptr, clock.clock());
  session.processHit(123, uint64_t(clock.now) * 1000 + 500, 0);
  plugin_.calls.clear();
  commands.showStandings(&session, {1, false, false});
  EXPECT_EQ(plugin_.calls[2], "setRow 0 1 0 0 0 0 500 0 0 TR000123");
}

}  // namespace
}  // namespace zz
