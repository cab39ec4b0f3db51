#include "app/TscrollingForm.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "scoreboard/BoardTestSupport.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"

namespace zz {
namespace {

using test::RecordingPlugin;
using test::RecordingRoutes;
using Strings = std::vector<std::string>;

// The running-line window over board commands whose bytes are recorded; a
// pause of the UI thread is noted among the decoder's packets.
class ScrollingFormTest : public ::testing::Test {
 protected:
  TBoardCommands makeCommands(RecordingPlugin* plugin = nullptr) {
    return TBoardCommands(
        board_, plugin, [] { return int64_t{0}; },
        [this](std::chrono::milliseconds pause) {
          routes_.decoder.push_back("<pause " + std::to_string(pause.count()) + ">");
        });
  }

  RecordingRoutes routes_;
  TScoreboardController board_{routes_.routes()};
};

const std::string kStop = "SCOREBOARD:DISABLESCROLL";

TEST_F(ScrollingFormTest, TheFirstLineGoesOutAloneThenEachNewOneStopsTheOldFirst) {
  TBoardCommands commands = makeCommands();
  TscrollingForm form(commands);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Бегущая строка"));
  EXPECT_EQ(form.rowEdit()->text(), "70");
  EXPECT_EQ(form.speedEdit()->text(), "10");

  form.textEdit()->setText(QString::fromUtf8("Добро пожаловать"));
  form.showButton()->click();
  EXPECT_EQ(routes_.decoder,
            Strings{"SCOREBOARD:SCROLL,0,70,10," + toCp1251("Добро пожаловать")});

  routes_.clear();
  form.textEdit()->setText("Next heat 14:00");
  form.rowEdit()->setText("16");
  form.speedEdit()->setText(" 3 ");
  form.showButton()->click();
  EXPECT_EQ(routes_.decoder,
            (Strings{kStop, "<pause 200>", "SCOREBOARD:SCROLL,0,16,3,Next heat 14:00"}));
  EXPECT_TRUE(routes_.board.empty()) << "the running line travels by the decoder only";
}

TEST_F(ScrollingFormTest, AfterRemovingTheLineTheNextShowStillStopsFirst) {
  TBoardCommands commands = makeCommands();
  TscrollingForm form(commands);
  form.textEdit()->setText("A");
  form.showButton()->click();
  routes_.clear();

  form.hideButton()->click();
  EXPECT_EQ(routes_.decoder, Strings{kStop});
  routes_.clear();
  form.showButton()->click();
  EXPECT_EQ(routes_.decoder, (Strings{kStop, "<pause 200>", "SCOREBOARD:SCROLL,0,70,10,A"}));
}

// A row or a speed that is no whole number: nothing is sent, nothing said.
struct BadNumberCase {
  const char* row;
  const char* speed;
};

class ScrollingFormBadNumberTest : public ScrollingFormTest,
                                   public ::testing::WithParamInterface<BadNumberCase> {};

TEST_P(ScrollingFormBadNumberTest, CancelsSilently) {
  TBoardCommands commands = makeCommands();
  TscrollingForm form(commands);
  form.textEdit()->setText("A");
  form.rowEdit()->setText(GetParam().row);
  form.speedEdit()->setText(GetParam().speed);
  form.showButton()->click();
  EXPECT_TRUE(routes_.decoder.empty());

  // Nothing was shown, so a correct show afterwards needs no stop.
  form.rowEdit()->setText("70");
  form.speedEdit()->setText("10");
  form.showButton()->click();
  EXPECT_EQ(routes_.decoder, Strings{"SCOREBOARD:SCROLL,0,70,10,A"});
}

INSTANTIATE_TEST_SUITE_P(Fields, ScrollingFormBadNumberTest,
                         ::testing::Values(BadNumberCase{"7a", "10"}, BadNumberCase{"", "10"},
                                           BadNumberCase{"70", "1.5"},
                                           BadNumberCase{"70", "99999999999"},
                                           BadNumberCase{"70", "10 10"}));

TEST_F(ScrollingFormTest, WithThePlugInItsScrollAndStopScrollAreUsed) {
  RecordingPlugin plugin;
  TBoardCommands commands = makeCommands(&plugin);
  TscrollingForm form(commands);
  form.textEdit()->setText("Hello");
  form.showButton()->click();
  form.rowEdit()->setText("0");
  form.showButton()->click();
  form.hideButton()->click();
  EXPECT_EQ(plugin.calls,
            (Strings{"scroll Hello 70 10", "stopScroll", "scroll Hello 0 10", "stopScroll"}));
  EXPECT_TRUE(routes_.decoder.empty()) << "no pause and no command strings with the plug-in";
}

}  // namespace
}  // namespace zz
