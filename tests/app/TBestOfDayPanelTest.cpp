// The best laps of the day and the track record beside the live session:
// the table the start-up rebuilds from the stored laps, a finished session
// taken in at once (also into an empty table), a renamed driver, and
// "Сброс".
#include "app/TBestOfDayPanel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <ctime>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/TmainForm.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;
using test::waitFor;

constexpr uint16_t kSodi = 1001, kBirel = 1002, kTony = 1003;  // transponders

// Noon of the database's today, ms: a passing of today whatever the hour.
const std::string kToday = "UNIX_TIMESTAMP(CURDATE())*1000 + 43200000";
// A day long ago, when the track record was set.
const std::string kLongAgo = "UNIX_TIMESTAMP('2020-05-10 12:00:00')*1000";

// "dd.mm.yy" of a Unix second in local time, as the record's date reads.
QString localDate(int64_t second) {
  char date[16];
  const std::time_t t = static_cast<std::time_t>(second);
  std::strftime(date, sizeof date, "%d.%m.%y", std::localtime(&t));
  return QString::fromLatin1(date);
}

class TBestOfDayPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken"; }

  // Karts 7, 8 and 9 carry transponders 1001, 1002 and 1003.
  static void seedKarts() {
    AppTestHome::createDatabase();
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 1001, 7), ('Birel', 1002, 8), "
                                   "('Tony', 1003, 9)"),
              0);
  }
  // One stored lap of an earlier session (ids from 100, clear of the
  // sessions the tests run); the kart is the one carrying the transponder.
  static void storeLap(int session, int transponder, int lapMs, const std::string& pilot,
                       const std::string& stamp, int valid = 1, int nullSession = 0) {
    const std::string t = std::to_string(transponder);
    ASSERT_EQ(AppTestHome::execute(
                  "INSERT INTO laps (session_id, lap_n, lap_time, transponder_id, kart_id, "
                  "pilot_name, valid, hit_timestamp, null_session) VALUES (" +
                  std::to_string(session) + ", 1, " + std::to_string(lapMs) + ", " + t +
                  ", COALESCE((SELECT id FROM karts WHERE transponder_id=" + t + " LIMIT 1), -1), '" +
                  pilot + "', " + std::to_string(valid) + ", " + stamp + ", " +
                  std::to_string(nullSession) + ")"),
              0);
  }

  TBestOfDayPanel& panel() { return *h.form().bestOfDayPanel(); }
  int rows() { return panel().list()->model()->rowCount(); }
  QString cell(int row, int column) {
    QAbstractItemModel* model = panel().list()->model();
    return model->data(model->index(row, column)).toString();
  }
  QStringList row(int r) {
    QStringList cells;
    for (int column = 0; column < TBestOfDayPanel::kColumnCount; ++column) cells << cell(r, column);
    return cells;
  }
  void press(Qt::Key key) {
    QApplication::setActiveWindow(&h.form());
    QTest::keyClick(&h.form(), key);
    QApplication::processEvents();
  }

  FormHarness h;
};

TEST_F(TBestOfDayPanelTest, StartUpShowsTheDaysBestLapsByModelAndTheRecordSinceTheStartDate) {
  seedKarts();
  storeLap(101, kSodi, 31000, "Иванов", kToday);
  storeLap(101, kBirel, 30500, "Петров", kToday);
  storeLap(102, kSodi, 29800, "Сидоров", kToday);  // the same kart again, in the next session
  storeLap(102, 123, 33000, "Гость", kToday);      // a transponder in no kart
  storeLap(103, kTony, 25000, "Сбой", kToday, /*valid=*/0);
  storeLap(100, kTony, 24000, "Без заезда", kToday, 1, /*nullSession=*/1);
  storeLap(103, kTony, 2900, "Срезал", kToday);
  storeLap(107, kTony, 27000, "Рекордсмен", kLongAgo);
  ASSERT_TRUE(h.start());

  ASSERT_TRUE(waitFor([&] { return rows() == 4; })) << rows();
  QAbstractItemModel* model = panel().list()->model();
  const QStringList titles = {"Поз.", "Модель", "Номер", "Пилот", "Время"};
  for (int column = 0; column < titles.size(); ++column) {
    EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), titles[column]);
  }
  // By model (a lap without a kart has none), then by lap time; the place
  // is the rank by lap time all the same.
  EXPECT_EQ(row(0), QStringList({"4", "", "TR00123", "Гость", "33.00"}));
  EXPECT_EQ(row(1), QStringList({"2", "Birel", "8", "Петров", "30.50"}));
  EXPECT_EQ(row(2), QStringList({"1", "Sodi", "7", "Сидоров", "29.80"}));
  EXPECT_EQ(row(3), QStringList({"3", "Sodi", "7", "Иванов", "31.00"}));

  EXPECT_EQ(panel().recordLapText(), "27.00");
  EXPECT_EQ(panel().recordDateText(), "10.05.20");
  EXPECT_EQ(panel().recordKartText(), "9");
  EXPECT_EQ(panel().recordPilotText(), "Рекордсмен");
}

TEST_F(TBestOfDayPanelTest, TheListShowsThirtyRowsOfALongerDay) {
  seedKarts();
  for (int session = 1; session <= 35; ++session) {
    storeLap(100 + session, kSodi, 30000 + session * 10, "Пилот " + std::to_string(session), kToday);
  }
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(waitFor([&] { return !panel().recordLapText().isEmpty(); }));
  EXPECT_EQ(rows(), TBestOfDayPanel::kMaxRows);
  EXPECT_EQ(cell(0, TBestOfDayPanel::kLapTime), "30.01");
  EXPECT_EQ(cell(29, TBestOfDayPanel::kLapTime), "30.30");
}

TEST_F(TBestOfDayPanelTest, AFinishedSessionBeatingTheRecordIsShownAtOnce) {
  seedKarts();
  storeLap(107, kSodi, 30000, "Старый рекорд", kLongAgo);
  storeLap(101, kBirel, 31000, "Петров", kToday);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(waitFor([&] { return panel().recordLapText() == "30.00"; }));
  ASSERT_EQ(rows(), 1);

  QAbstractItemModel* preparation = h.form().preparationView()->model();
  ASSERT_TRUE(preparation->setData(preparation->index(2, 2), "Сидоров", Qt::EditRole));
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(29500)));  // 28.50
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(59000)));  // 29.50
  press(Qt::Key_F6);

  ASSERT_TRUE(waitFor([&] { return panel().recordLapText() == "28.50"; }))
      << panel().recordLapText().toStdString();
  EXPECT_EQ(panel().recordKartText(), "9");
  EXPECT_EQ(panel().recordPilotText(), "Сидоров");
  // Dated by the record lap's passing, not by the record it beat.
  EXPECT_EQ(panel().recordDateText(), localDate(FormHarness::kStartSecond + 59));
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(row(1), QStringList({"1", "Tony", "9", "Сидоров", "28.50"}));
}

TEST_F(TBestOfDayPanelTest, TheFirstHeatOnAFreshDatabaseFillsTheListAndTheRecord) {
  seedKarts();
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(2000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(32000)));  // 31.00
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31500)));   // 29.50
  // Stored before the finish: the start-up rebuild, whenever it runs, reads
  // them or keeps the finish's merge.
  ASSERT_EQ(AppTestHome::query("SELECT COUNT(*) FROM laps"), std::vector<std::vector<std::string>>({{"2"}}));
  press(Qt::Key_F6);

  ASSERT_TRUE(waitFor([&] { return rows() == 2; })) << rows();
  EXPECT_EQ(row(0), QStringList({"2", "Birel", "8", "", "31.00"}));
  EXPECT_EQ(row(1), QStringList({"1", "Sodi", "7", "", "29.50"}));
  EXPECT_EQ(panel().recordLapText(), "29.50");
  EXPECT_EQ(panel().recordKartText(), "7");
  EXPECT_EQ(panel().recordDateText(), localDate(FormHarness::kStartSecond + 31));
}

TEST_F(TBestOfDayPanelTest, ResetAsksThenEmptiesTheListUntilTheNextHeat) {
  seedKarts();
  storeLap(101, kSodi, 30000, "Иванов", kToday);
  storeLap(101, kBirel, 31000, "Петров", kToday);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(waitFor([&] { return rows() == 2; }));
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(32000)));
  press(Qt::Key_F6);
  ASSERT_TRUE(waitFor([&] { return rows() == 3; }))
      << rows() << " " << row(0).join(",").toStdString() << " " << row(1).join(",").toStdString();
  const QString number = h.form().sessionNumberText();

  h.answerYes = false;
  QTest::mouseClick(panel().resetButton(), Qt::LeftButton);
  ASSERT_EQ(h.questions.size(), 1u);
  EXPECT_EQ(h.questions[0], "Точно сбросить лучшее время дня?");
  QApplication::processEvents();
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(h.form().sessionNumberText(), number);

  h.answerYes = true;
  QTest::mouseClick(panel().resetButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return rows() == 0; }));
  EXPECT_EQ(panel().recordLapText(), "");
  EXPECT_EQ(panel().recordPilotText(), "");
  EXPECT_EQ(h.form().sessionNumberText(), "--");

  // The day starts again at session 1, whose finish fills the list alone.
  press(Qt::Key_F5);
  EXPECT_EQ(h.form().sessionNumberText(), "1");
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(100000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(128000)));
  press(Qt::Key_F6);
  ASSERT_TRUE(waitFor([&] { return rows() == 1; })) << rows();
  EXPECT_EQ(row(0), QStringList({"1", "Birel", "8", "", "28.00"}));
  EXPECT_EQ(panel().recordLapText(), "28.00");
  EXPECT_EQ(panel().recordKartText(), "8");
}

TEST_F(TBestOfDayPanelTest, ARenamedHeatKeepsOneRowPerKartBesideAnEarlierHeatsFasterRow) {
  seedKarts();
  storeLap(101, kSodi, 29000, "Иванов", kToday);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(waitFor([&] { return rows() == 1; }));
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));  // 30.00
  QAbstractItemModel* standings = h.form().standingsView()->model();

  // Renamed while the heat runs: its slower row joins the earlier heat's.
  ASSERT_TRUE(standings->setData(standings->index(0, 2), "Кузнецов", Qt::EditRole));
  ASSERT_TRUE(waitFor([&] { return rows() == 2; })) << rows();
  EXPECT_EQ(row(0), QStringList({"1", "Sodi", "7", "Иванов", "29.00"}));
  EXPECT_EQ(row(1), QStringList({"2", "Sodi", "7", "Кузнецов", "30.00"}));

  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(59500)));  // 28.50
  press(Qt::Key_F6);
  ASSERT_TRUE(waitFor([&] { return panel().recordLapText() == "28.50"; }))
      << panel().recordLapText().toStdString();
  EXPECT_EQ(rows(), 2) << "one row for the heat, renamed and finished";
  EXPECT_EQ(row(0), QStringList({"1", "Sodi", "7", "Кузнецов", "28.50"}));
  EXPECT_EQ(row(1), QStringList({"2", "Sodi", "7", "Иванов", "29.00"}));
  EXPECT_EQ(panel().recordPilotText(), "Кузнецов");

  // Renamed after the finish: its row and its record lap follow.
  ASSERT_TRUE(standings->setData(standings->index(0, 2), "Смирнов", Qt::EditRole));
  ASSERT_TRUE(waitFor([&] { return cell(0, TBestOfDayPanel::kPilot) == "Смирнов"; }));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(panel().recordPilotText(), "Смирнов");
}

}  // namespace
}  // namespace zz
