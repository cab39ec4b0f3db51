#include "app/TscoreboardTextEditorForm.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>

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

// The text window over board commands whose bytes are recorded.
class TextEditorFormTest : public ::testing::Test {
 protected:
  RecordingRoutes routes_;
  TScoreboardController board_{routes_.routes()};
};

TEST_F(TextEditorFormTest, WithoutThePlugInEveryLineGoesOutWithCrLfAsOneBoardTextByTheDecoder) {
  TBoardCommands commands(board_, nullptr);
  TscoreboardTextEditorForm form(commands);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Вывод текста на табло"));
  EXPECT_EQ(form.showButton()->text(), QString::fromUtf8("Вывести"));

  form.memo()->setPlainText(QString::fromUtf8("Заезд 5\nСтарт 12:30"));
  form.showButton()->click();

  const std::string expected = "SCOREBOARD:TEXTOUTCLR,0,0,0,8," +
                               toCp1251("Заезд 5\r\nСтарт 12:30\r\n");
  EXPECT_EQ(routes_.decoder, Strings{expected});
  EXPECT_TRUE(routes_.board.empty()) << "the board text travels by the decoder only";
}

TEST_F(TextEditorFormTest, WithThePlugInTheTextGoesToItsShowTextWithZeroZeroOne) {
  RecordingPlugin plugin;
  TBoardCommands commands(board_, &plugin);
  TscoreboardTextEditorForm form(commands);
  form.memo()->setPlainText(QString::fromUtf8("Привет\nBYE\n"));
  form.showButton()->click();

  ASSERT_EQ(plugin.calls.size(), 1u);
  EXPECT_EQ(plugin.calls[0], "showText ??????\r\nBYE\r\n|001");
  EXPECT_EQ(plugin.lastText, u"Привет\r\nBYE\r\n");
  EXPECT_TRUE(routes_.decoder.empty());
  EXPECT_TRUE(routes_.board.empty());
}

// How the memo's text becomes lines: as the operator sees them.
struct MemoCase {
  const char* text;
  Strings lines;
};

class MemoLinesTest : public ::testing::TestWithParam<MemoCase> {};

TEST_P(MemoLinesTest, LinesAreThoseOnScreen) {
  EXPECT_EQ(TscoreboardTextEditorForm::memoLines(QString::fromUtf8(GetParam().text)),
            GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Memo, MemoLinesTest,
    ::testing::Values(MemoCase{"", {}}, MemoCase{"one", {"one"}},
                      MemoCase{"one\n", {"one"}}, MemoCase{"one\n\nthree", {"one", "", "three"}},
                      MemoCase{"\n", {""}}, MemoCase{"a\n\n", {"a", ""}}));

TEST_F(TextEditorFormTest, AnEmptyMemoSendsAnEmptyBoardText) {
  TBoardCommands commands(board_, nullptr);
  TscoreboardTextEditorForm form(commands);
  form.showButton()->click();
  EXPECT_EQ(routes_.decoder, Strings{"SCOREBOARD:TEXTOUTCLR,0,0,0,8,"});
}

}  // namespace
}  // namespace zz
