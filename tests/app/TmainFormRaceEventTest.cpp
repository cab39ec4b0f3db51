// A race event run from the main window: the event created from the menu's
// code path, its qualification timed from a decoder on the loopback network
// through the window's keys, ranked, the next heat prepared, and the event
// closed by the race window's message.
#include "events/TGridBuilder.h"
#include "events/TZentorEvent.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QTimer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/TRaceEventMenu.h"
#include "app/TRaceEventSteps.h"
#include "app/TmainForm.h"
#include "app/TraceForm.h"
#include "control/TPreparationList.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

constexpr uint16_t kFirst = 2001;  // transponders 2001-2003 on karts 11-13

class TmainFormRaceEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
    AppTestHome::createDatabase();
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 2001, 11), ('Birel', 2002, 12), "
                                   "('Tony', 2003, 13)"),
              0);
    ASSERT_TRUE(h.start());
  }

  void press(Qt::Key key) {
    QApplication::setActiveWindow(&h.form());
    QTest::keyClick(&h.form(), key);
    QApplication::processEvents();
  }
  QString pilot(int row) {
    QAbstractItemModel* model = h.form().preparationView()->model();
    return model->data(model->index(row, 2)).toString();
  }
  TSession* shown() { return h.form().sessionManager()->displayedSession(); }

  FormHarness h;
};

TEST_F(TmainFormRaceEventTest, AQualificationRunFromTheWindowIsRankedAndTheNextHeatPrepared) {
  // Heats finish by themselves: the planned session's limit then counts.
  for (QCheckBox* box : h.form().findChildren<QCheckBox*>()) {
    if (box->text().startsWith("Автоматически завершать")) box->click();
  }
  ASSERT_TRUE(h.form().controller()->heatSettings().autoFinish);
  TRaceEventMenu* menu = h.form().raceEvents();
  ASSERT_NE(nullptr, menu);
  ASSERT_TRUE(menu->createEvent("Этап 1", 0));
  ASSERT_NE(nullptr, menu->raceForm());
  EXPECT_TRUE(menu->raceForm()->isVisible());
  TZentorEvent& e = *menu->steps().event();
  EXPECT_EQ(&e, menu->raceForm()->event());
  TDatabaseProvider& db = *h.form().provider();
  for (int i = 0; i < db.kartCount(); ++i) e.addKart(db.getKart(i).id);
  for (int i = 1; i <= 6; ++i) e.addCompetitor("Пилот " + std::to_string(i));
  TGridBuilder builder(e, 3);
  const TGridResult grid = builder.buildQualificationGrid({}, false, TFinish{true, 4});
  ASSERT_EQ(TGridOutcome::kBuilt, grid.outcome);
  for (const auto& [w, l] : grid.posts) menu->raceMessage(w, l);

  // The window's list and boxes show the first planned session.
  EXPECT_EQ("Пилот 1", pilot(0).toStdString());
  EXPECT_EQ("Пилот 3", pilot(2).toStdString());
  EXPECT_EQ(4, h.form().controller()->heatSettings().limitMinutes);

  press(Qt::Key_F5);
  ASSERT_NE(nullptr, shown());
  ASSERT_NE(0, shown()->isRunning());
  EXPECT_EQ(e.sessionAt(0), shown()->eventSession());
  EXPECT_EQ(240, shown()->timeLimit());
  // Kart 13 fastest (40.2 s), then 11 (41 s), then 12 (42 s).
  const int64_t lap[3] = {41000, 42000, 40200};
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(h.decoder().pass(kFirst + k, h.at(1000 + 300 * k)));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(h.decoder().pass(kFirst + k, h.at(1000 + 300 * k + lap[k])));
  press(Qt::Key_F6);
  ASSERT_TRUE(test::waitFor([&] { return e.qualList.size() == 3; }));
  EXPECT_EQ("Пилот 3", e.qualList[0]->name);
  EXPECT_EQ("Пилот 1", e.qualList[1]->name);
  EXPECT_EQ("Пилот 2", e.qualList[2]->name);
  EXPECT_TRUE(menu->resultsTimer()->isActive());
  // The list moved on to the second planned session.
  EXPECT_EQ("Пилот 4", pilot(0).toStdString());
  EXPECT_EQ("Пилот 6", pilot(2).toStdString());

  // The race window closed: the event is forgotten, the list emptied.
  emit menu->raceForm()->raceMessage(3, 0);
  ASSERT_TRUE(test::waitFor([&] { return menu->steps().event() == nullptr; }));
  EXPECT_TRUE(pilot(0).isEmpty());
  EXPECT_FALSE(menu->resultsTimer()->isActive());
  EXPECT_EQ(-1, h.form().controller()->pendingRunType());
}

}  // namespace
}  // namespace zz
