// The operator's window in a real heat: a name typed while karts pass, a
// start over a heat being timed, the heat's state beside the clock, a
// decoder lost mid-heat. Real passings through the decoder link.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/TPassingsTab.h"
#include "net/TDataClient.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "timing/TStandingsRow.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

constexpr uint16_t kSodi = 1001, kBirel = 1002;  // karts 7 and 8

class TmainFormOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
    AppTestHome::createDatabase();
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 1001, 7), ('Birel', 1002, 8)"),
              0);
    ASSERT_TRUE(h.start());
  }

  TmainForm& form() { return h.form(); }
  TSession* shown() { return form().sessionManager()->displayedSession(); }
  void press(Qt::Key key) {
    QApplication::setActiveWindow(&form());
    QTest::keyClick(&form(), key);
    QApplication::processEvents();
  }
  // The standings row of a transponder, -1 when it has none.
  int rowOf(int transponder) {
    QAbstractItemModel* model = form().standingsView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data(Qt::UserRole + 1).toInt() == transponder) return row;
    }
    return -1;
  }
  std::string pilotOf(int transponder) {
    std::lock_guard<std::recursive_mutex> lock(form().sessionLock());
    for (int i = 0; i < shown()->participantCount(); ++i) {
      const TParticipant* p = shown()->participantAt(i, 0);
      if (p->transponderId() == transponder) return p->pilotName();
    }
    return "<none>";
  }

  FormHarness h;
};

TEST_F(TmainFormOperatorTest, ANameTypedWhileKartsPassKeepsItsTextAndNamesItsKart) {
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(2000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(41000)));   // 40.00
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(37000)));  // 35.00: Birel leads by best lap
  ASSERT_EQ(rowOf(kBirel), 0);

  QTableView* view = form().standingsView();
  const QModelIndex cell = view->model()->index(rowOf(kBirel), TStandingsRow::kPilot);
  view->setCurrentIndex(cell);
  view->edit(cell);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "Petrov");

  // Twenty refreshes; Sodi's laps get faster and take the lead halfway.
  for (int lap = 0; lap < 20; ++lap) {
    ASSERT_TRUE(h.decoder().pass(kSodi, h.at(41000 + (lap + 1) * (lap < 10 ? 36000 : 33000))));
    auto* open = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(open, nullptr) << "the editor closed at refresh " << lap;
    EXPECT_EQ(open->text(), "Petrov") << "refresh " << lap;
  }
  EXPECT_EQ(rowOf(kSodi), 0);
  EXPECT_EQ(rowOf(kBirel), 1);
  // The editor went with Birel to its new row.
  EXPECT_EQ(view->currentIndex().row(), rowOf(kBirel));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(pilotOf(kBirel), "Petrov");
  EXPECT_EQ(pilotOf(kSodi), "");
}

TEST_F(TmainFormOperatorTest, EscapeLeavesTheKartUnnamed) {
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  QTableView* view = form().standingsView();
  const QModelIndex cell = view->model()->index(0, TStandingsRow::kPilot);
  view->setCurrentIndex(cell);
  view->edit(cell);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClicks(QApplication::focusWidget(), "Sidorov");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(pilotOf(kSodi), "");
}

TEST_F(TmainFormOperatorTest, ANameTypedForTheNextHeatSurvivesAStartAndAFinish) {
  QTableView* preparation = form().preparationView();
  const QModelIndex pilot = preparation->model()->index(1, 2);
  QApplication::setActiveWindow(&form());
  preparation->setCurrentIndex(pilot);
  preparation->edit(pilot);
  // The open editor: the one line edit on the list's viewport.
  auto editorOpen = [&]() -> QLineEdit* {
    for (QLineEdit* line : preparation->viewport()->findChildren<QLineEdit*>()) {
      if (line->isVisible()) return line;
    }
    return nullptr;
  };
  QLineEdit* editor = editorOpen();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "Kuznetsov");
  form().startSession(TmainForm::Sender::kButton);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  form().finishSession(TmainForm::Sender::kButton);
  QLineEdit* open = editorOpen();
  ASSERT_NE(open, nullptr) << "the editor was closed by the start or the finish";
  EXPECT_EQ(open->text(), "Kuznetsov");
  QTest::keyClick(open, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(preparation->model()->index(1, 2).data().toString(), "Kuznetsov");
}

TEST_F(TmainFormOperatorTest, StartOverAHeatBeingTimedAsksButTheRemoteDoesNot) {
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  // No lap yet: a fresh start needs no question.
  press(Qt::Key_F5);
  EXPECT_TRUE(h.questions.empty());
  TSession* heat = shown();
  const int64_t heatStart = heat->startTime();
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(2000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(32000)));

  h.answerYes = false;
  press(Qt::Key_F5);
  ASSERT_EQ(h.questions.size(), 1u);
  EXPECT_EQ(h.questions.back(), "Заезд идёт. Завершить его и начать новый?");
  EXPECT_EQ(shown(), heat);
  EXPECT_NE(heat->isRunning(), 0);
  // The same with the window's close.
  form().close();
  EXPECT_EQ(h.questions.size(), 2u);
  EXPECT_TRUE(form().isVisible());
  EXPECT_NE(heat->isRunning(), 0);

  // The remote's start is the remote operator's decision.
  h.advance(5);
  ASSERT_TRUE(h.decoder().remoteButton(1));
  EXPECT_EQ(h.questions.size(), 2u);
  EXPECT_NE(shown()->startTime(), heatStart);
  EXPECT_NE(shown()->isRunning(), 0);
}

TEST_F(TmainFormOperatorTest, TheStateBesideTheClockFollowsTheHeat) {
  EXPECT_EQ(form().heatStateText(), "Нет заезда");
  press(Qt::Key_F5);
  EXPECT_EQ(form().heatStateText(), "Заезд идёт");
  press(Qt::Key_F7);
  EXPECT_EQ(form().heatStateText(), "Пауза");
  press(Qt::Key_F7);
  EXPECT_EQ(form().heatStateText(), "Заезд идёт");
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(2000)));
  press(Qt::Key_F6);
  EXPECT_EQ(form().heatStateText(), "Финиш: ждём карты");
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  EXPECT_EQ(form().heatStateText(), "Финиш: ждём карты");
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(33000)));
  EXPECT_EQ(form().heatStateText(), "Заезд завершён");
}

TEST_F(TmainFormOperatorTest, ALapLimitedHeatShowsTheLapsToGo) {
  QCheckBox* autoFinish = nullptr;
  for (QCheckBox* box : form().findChildren<QCheckBox*>()) {
    if (box->text() == "Автоматически завершать заезд") autoFinish = box;
  }
  ASSERT_NE(autoFinish, nullptr);
  autoFinish->setChecked(true);
  for (QRadioButton* radio : form().findChildren<QRadioButton*>()) {
    if (radio->text() == "Количество кругов") radio->setChecked(true);
  }
  press(Qt::Key_F5);
  ASSERT_EQ(shown()->lapLimit(), 10);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  EXPECT_EQ(form().lapsToGoText(), "Осталось кругов: 10");
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(61000)));
  EXPECT_EQ(form().lapsToGoText(), "Осталось кругов: 8");
}

TEST_F(TmainFormOperatorTest, ThePassingsTabSaysWhyAPassingWasNotTimed) {
  auto* tabs = form().findChild<QTabWidget*>("pcMain");
  ASSERT_NE(tabs, nullptr);
  tabs->setCurrentWidget(form().passingsTab());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));   // the same crossing again
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(2500)));   // 1.5 s: under the 2 s minimum lap
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(3000)));
  ASSERT_TRUE(h.decoder().pass(9999, h.at(4000)));    // in no kart record
  form().timeoutTick();
  QAbstractItemModel* rows = form().passingsTab()->list()->model();
  ASSERT_EQ(rows->rowCount(), 5);
  auto row = [&](int r) {
    QStringList cells;
    for (int c = 1; c < rows->columnCount(); ++c) cells << rows->index(r, c).data().toString();
    return cells;
  };
  // Newest first: transponder, kart, decoder, outcome.
  EXPECT_EQ(row(0), QStringList({"9999", "нет", "127.0.0.1", "засчитан"}));
  EXPECT_EQ(row(1), QStringList({"1002", "8", "127.0.0.1", "засчитан"}));
  EXPECT_EQ(row(2), QStringList({"1001", "7", "127.0.0.1", "меньше минимального круга"}));
  EXPECT_EQ(row(3), QStringList({"1001", "7", "127.0.0.1", "дубликат"}));
  EXPECT_EQ(row(4), QStringList({"1001", "7", "127.0.0.1", "засчитан"}));
}

TEST_F(TmainFormOperatorTest, TheAutomaticPrintoutOfAFinishedHeatIsAPdfWithoutAPrinter) {
  QCheckBox* autoPrint = nullptr;
  for (QCheckBox* box : form().findChildren<QCheckBox*>()) {
    if (box->text().contains("Печатать после финиша")) autoPrint = box;
  }
  ASSERT_NE(autoPrint, nullptr);
  ASSERT_TRUE(autoPrint->isEnabled());
  autoPrint->click();
  ASSERT_TRUE(autoPrint->isChecked());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  press(Qt::Key_F6);
  form().autoPrintTick();
  // This machine has no printer: the printout went to <home>/Prints.
  const std::string folder = AppTestHome::home() + "/Prints";
  std::vector<std::string> pdfs;
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(pdfs[0]), 1000u);
  EXPECT_TRUE(h.messages.empty());
  for (const std::string& pdf : pdfs) std::filesystem::remove(pdf);
}

TEST_F(TmainFormOperatorTest, TheResultsDisplayShowsTheHeatFromTheProgramsOwnDataServer) {
  ASSERT_NE(form().dataClient(), nullptr);
  press(Qt::Key_F5);
  const int32_t number = shown()->sessionNumber();
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(2000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(33000)));
  // Over TCP 1312 to the data client and on to the display.
  ASSERT_TRUE(test::waitFor([&] {
    const TSessionData data = form().dataClient()->copySessionData();
    return data.sessionNumber == number && data.rows[0].kartNumber == 7 &&
           data.rows[1].kartNumber == 8 && data.rows[0].bestLap == 30000;
  }));
}

TEST_F(TmainFormOperatorTest, ADecoderLostMidHeatIsAWarningUntilItIsBack) {
  ASSERT_TRUE(h.decoder().heartbeat());
  press(Qt::Key_F5);
  EXPECT_EQ(form().warningText(), "");
  for (int second = 0; second < 5; ++second) form().timeoutTick();
  EXPECT_EQ(form().warningText(), "Нет связи с декодером! Проезды не принимаются.");
  ASSERT_TRUE(h.decoder().heartbeat());
  EXPECT_EQ(form().warningText(), "");
}

}  // namespace
}  // namespace zz
