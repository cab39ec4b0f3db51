// The tab "Рекорды": the best-times log in its two orders, laps struck out
// and let count again, drivers named on several laps at once; the best of
// the day follows every change.
#include "app/TRecordsTab.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <string>

#include "AppTestSupport.h"
#include "app/TBestOfDayPanel.h"
#include "app/TmainForm.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;
using test::waitFor;

// Noon of the database's today plus `minutes`, ms.
std::string today(int minutes) {
  return "UNIX_TIMESTAMP(CURDATE())*1000 + 43200000 + " + std::to_string(minutes * 60000);
}

class TRecordsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
    AppTestHome::createDatabase();
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 1001, 7), ('Birel', 1002, 8)"),
              0);
    // Three sessions of today, ten minutes apart; the second was the fastest.
    storeLap(1, 1001, 31000, "Иванов", today(0));
    storeLap(2, 1002, 29000, "Петров", today(10));
    storeLap(3, 1001, 30000, "Сидоров", today(20));
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(waitFor([&] { return dayRows() == 3; }));
    auto* tabs = h.form().findChild<QTabWidget*>("pcMain");
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(&tab());
    ASSERT_TRUE(tab().isVisible());
  }

  static void storeLap(int session, int transponder, int lapMs, const std::string& pilot,
                       const std::string& stamp) {
    const std::string t = std::to_string(transponder);
    // The heat's number of its day is the session's number plus four.
    ASSERT_EQ(AppTestHome::execute("INSERT INTO sessions (id, session_num, null_session) VALUES (" +
                                   std::to_string(session) + ", " + std::to_string(session + 4) +
                                   ", 0)"),
              0);
    ASSERT_EQ(AppTestHome::execute(
                  "INSERT INTO laps (session_id, lap_n, lap_time, transponder_id, kart_id, "
                  "pilot_name, hit_timestamp) VALUES (" +
                  std::to_string(session) + ", 1, " + std::to_string(lapMs) + ", " + t +
                  ", (SELECT id FROM karts WHERE transponder_id=" + t + "), '" + pilot + "', " +
                  stamp + ")"),
              0);
  }
  static std::string stored(const std::string& sql) {
    const auto rows = AppTestHome::query(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

  TRecordsTab& tab() { return *h.form().recordsTab(); }
  QAbstractItemModel* log() { return tab().list()->model(); }
  QString logCell(int row, int column) { return log()->data(log()->index(row, column)).toString(); }
  QStringList column(int c) {
    QStringList cells;
    for (int row = 0; row < log()->rowCount(); ++row) cells << logCell(row, c);
    return cells;
  }
  int dayRows() { return h.form().bestOfDayPanel()->list()->model()->rowCount(); }
  QStringList dayPilots() {
    QAbstractItemModel* day = h.form().bestOfDayPanel()->list()->model();
    QStringList pilots;
    for (int row = 0; row < day->rowCount(); ++row) {
      pilots << day->data(day->index(row, TBestOfDayPanel::kPilot)).toString();
    }
    return pilots;
  }
  void clickTitle(int section) {
    QHeaderView* header = tab().list()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  void select(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = tab().list()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(log()->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    selection->setCurrentIndex(log()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
  }

  FormHarness h;
};

TEST_F(TRecordsTabTest, TitleClicksSortByPassingTimeOrByLapTime) {
  const QStringList titles = {"Время", "Время круга", "Номер", "Пилот", "Заезд"};
  for (int c = 0; c < titles.size(); ++c) {
    EXPECT_EQ(log()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
  }
  // Shown newest first.
  EXPECT_EQ(column(TRecordsTab::kPilot), QStringList({"Сидоров", "Петров", "Иванов"}));
  EXPECT_EQ(column(TRecordsTab::kKart), QStringList({"Sodi 7", "Birel 8", "Sodi 7"}));

  clickTitle(TRecordsTab::kLapTime);
  EXPECT_EQ(column(TRecordsTab::kLapTime), QStringList({"29.00", "30.00", "31.00"}));
  clickTitle(TRecordsTab::kPilot);  // keeps the order
  EXPECT_EQ(column(TRecordsTab::kLapTime), QStringList({"29.00", "30.00", "31.00"}));
  clickTitle(TRecordsTab::kPassingTime);
  EXPECT_EQ(column(TRecordsTab::kPilot), QStringList({"Сидоров", "Петров", "Иванов"}));
  // The passing's local time, to the second, ten minutes apart.
  EXPECT_TRUE(logCell(0, TRecordsTab::kPassingTime).endsWith("12:20:00"))
      << logCell(0, 0).toStdString();
  EXPECT_TRUE(logCell(2, TRecordsTab::kPassingTime).endsWith("12:00:00"));
  // Each lap names its heat.
  EXPECT_EQ(column(TRecordsTab::kHeat), QStringList({"7", "6", "5"}));
}

TEST_F(TRecordsTabTest, MarkedInvalidLapsLeaveTheBestOfTheDayAndComeBackWhenMarkedValid) {
  // No focused row: the buttons do nothing.
  tab().list()->setCurrentIndex(QModelIndex());
  QTest::mouseClick(tab().markInvalidButton(), Qt::LeftButton);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM laps WHERE valid=0"), "0");

  clickTitle(TRecordsTab::kLapTime);  // fastest first: Петров, Сидоров, Иванов
  select({0, 1});
  QTest::mouseClick(tab().markInvalidButton(), Qt::LeftButton);
  EXPECT_EQ(stored("SELECT GROUP_CONCAT(pilot_name ORDER BY pilot_name) FROM laps WHERE valid=0"),
            "Петров,Сидоров");
  ASSERT_TRUE(waitFor([&] { return dayRows() == 1; })) << dayRows();
  EXPECT_EQ(dayPilots(), QStringList({"Иванов"}));

  // The log keeps them, light red.
  ASSERT_EQ(log()->rowCount(), 3);
  const QColor lightRed(TRecordsTab::kInvalidRed, TRecordsTab::kInvalidGreen,
                        TRecordsTab::kInvalidBlue);
  EXPECT_EQ(log()->data(log()->index(0, 0), Qt::BackgroundRole).value<QBrush>().color(), lightRed);
  EXPECT_EQ(log()->data(log()->index(1, 3), Qt::BackgroundRole).value<QBrush>().color(), lightRed);
  EXPECT_FALSE(log()->data(log()->index(2, 0), Qt::BackgroundRole).isValid());
  // Still selected after the reload: drawn dark red, not in the selection colour.
  ASSERT_EQ(tab().list()->selectionModel()->selectedRows().size(), 2);
  const QImage drawn = tab().list()->viewport()->grab().toImage();
  const QRect selectedLine = tab().list()->visualRect(log()->index(1, TRecordsTab::kPilot));
  const QColor darkRed(TRecordsTab::kInvalidSelectedRed, TRecordsTab::kInvalidSelectedGreen,
                       TRecordsTab::kInvalidSelectedBlue);
  EXPECT_EQ(drawn.pixelColor(selectedLine.right() - 3, selectedLine.center().y()), darkRed);

  select({0});
  QTest::mouseClick(tab().markValidButton(), Qt::LeftButton);
  EXPECT_EQ(stored("SELECT GROUP_CONCAT(pilot_name) FROM laps WHERE valid=0"), "Сидоров");
  ASSERT_TRUE(waitFor([&] { return dayRows() == 2; })) << dayRows();
  EXPECT_EQ(dayPilots(), QStringList({"Петров", "Иванов"}));
}

TEST_F(TRecordsTabTest, NamingThePilotOfTwoSelectedLapsRenamesBoth) {
  std::vector<std::pair<QString, QString>> asked;
  std::optional<QString> answer;  // cancelled first
  tab().setAskText([&](const QString& caption, const QString& prompt) {
    asked.emplace_back(caption, prompt);
    return answer;
  });
  select({0, 2});  // Сидоров's and Иванов's laps
  QTest::mouseClick(tab().namePilotButton(), Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "Введите имя пилота");
  EXPECT_EQ(asked[0].second, "Имя");
  EXPECT_EQ(stored("SELECT COUNT(*) FROM laps WHERE pilot_name='Кузнецов'"), "0");

  answer = QString("Кузнецов");
  QTest::mouseClick(tab().namePilotButton(), Qt::LeftButton);
  EXPECT_EQ(stored("SELECT GROUP_CONCAT(session_id ORDER BY session_id) FROM laps "
                   "WHERE pilot_name='Кузнецов'"),
            "1,3");
  EXPECT_EQ(stored("SELECT pilot_name FROM laps WHERE session_id=2"), "Петров");
  EXPECT_EQ(column(TRecordsTab::kPilot), QStringList({"Кузнецов", "Петров", "Кузнецов"}));
  ASSERT_TRUE(waitFor([&] { return dayPilots().count("Кузнецов") == 2; }))
      << dayPilots().join(",").toStdString();
}

}  // namespace
}  // namespace zz
