// The window "Статистика" on stored sessions: the period buttons at a given
// moment, the grouping of the run statistics by the period's length, the
// session log's bold and null rows, the double-click to the session, the
// report spread over pages (read back from its PDF), the mail settings.
#include "app/TStatisticsForm.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>

#include <cstdio>

#include "SessionHistoryFixture.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using Mode = TStatisticsPeriod::Mode;

// Parses the tests' "yyyy-MM-dd HH:mm" text; text in any other shape gives an invalid QDateTime.
QDateTime at(const char* text) { return QDateTime::fromString(text, "yyyy-MM-dd HH:mm"); }

// Runs pdftotext with the layout kept and reads its standard output; pages are separated by form
// feeds, and a failed run gives an empty string.
std::string pdfText(const std::string& path) {
  std::string out;
  if (FILE* pipe = popen(("pdftotext -layout '" + path + "' - 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Uses the fixture's stored sessions; open() rebuilds form_ on the run log tab, and model() and
// cell() read the view of the chosen tab.
class TStatisticsFormTest : public test::SessionHistoryFixture {
 protected:
  QAbstractItemModel* model(TStatisticsForm::Tab tab) { return form_->list(tab)->model(); }
  QString cell(TStatisticsForm::Tab tab, int row, int column) {
    return model(tab)->index(row, column).data().toString();
  }
  void open() {
    form_ = std::make_unique<TStatisticsForm>(provider_.get());
    form_->showTab(TStatisticsForm::kRunLog);
  }
  std::unique_ptr<TStatisticsForm> form_;
  test::TempDir folder_;
};

struct PeriodCase {
  Mode mode;
  const char* now;
  const char* from;
  const char* to;
};

TEST_F(TStatisticsFormTest, PeriodButtonsFillTheDatesAndLoadTheirSessions) {
  storeSession(1, "2025-05-20 12:00", 1, {2});
  storeSession(2, "2025-06-02 12:00", 1, {2});
  storeSession(3, "2025-06-10 12:00", 1, {2});
  storeSession(4, "2025-06-11 09:00", 1, {2});
  open();
  // Before 10:00 the day button still means the previous day, so 09:30 picks yesterday and 10:00
  // picks today. Pressed on a Wednesday, the week button picks the whole previous week, Monday to
  // Sunday. Pressed on the 3rd, the month button picks the whole previous month.
  const PeriodCase cases[] = {
      {Mode::kDay, "2025-06-11 09:30", "10.06.2025", "10.06.2025"},    // before 10:00: yesterday
      {Mode::kDay, "2025-06-11 10:00", "11.06.2025", "11.06.2025"},
      {Mode::kWeek, "2025-06-11 15:00", "02.06.2025", "08.06.2025"},   // a Wednesday: the previous week
      {Mode::kMonth, "2025-06-03 15:00", "01.05.2025", "31.05.2025"},  // the 3rd: the previous month
  };
  // Sessions each period holds, by day of their start.
  const char* const loaded[] = {"10.06.25 12:00", "11.06.25 09:00", "02.06.25 12:00", "20.05.25 12:00"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const PeriodCase& c = cases[i];
    SCOPED_TRACE(c.now);
    // The lambda captures c by reference, which holds because choosePeriod reads the clock within
    // the same iteration.
    form_->setClock([&] { return at(c.now); });
    form_->choosePeriod(c.mode);
    EXPECT_EQ(c.from, form_->fromDate()->text().toStdString());
    EXPECT_EQ(c.to, form_->toDate()->text().toStdString());
    // Totals, one duration class, one session.
    ASSERT_EQ(3, model(TStatisticsForm::kRunLog)->rowCount());
    // Row 2, column 0 shows the session's start in short form, as listed in loaded[i] for case i.
    EXPECT_EQ(loaded[i], cell(TStatisticsForm::kRunLog, 2, 0).toStdString());
  }
  // An end before the start's time of day runs into the next day.
  form_->fromTime()->setTime(QTime(18, 0));
  // 02:00 is earlier than 18:00, so the period ends on the day after its start.
  form_->toTime()->setTime(QTime(2, 0));
  form_->setClock([] { return at("2025-06-10 20:00"); });
  form_->choosePeriod(Mode::kDay);
  EXPECT_EQ("11.06.2025", form_->toDate()->text().toStdString());
  // stepPeriod(-1) moves both dates back one day and keeps the overnight span.
  form_->stepPeriod(-1);
  EXPECT_EQ("09.06.2025", form_->fromDate()->text().toStdString());
  EXPECT_EQ("10.06.2025", form_->toDate()->text().toStdString());
  // The times of day are kept for the next opening.
  EXPECT_EQ("18:00", provider_->getPreference("statstarttime"));
  EXPECT_EQ("02:00", provider_->getPreference("statendtime"));
  TStatisticsForm again(provider_.get());
  EXPECT_EQ(QTime(18, 0), again.fromTime()->time());
}

struct GroupingCase {
  const char* from;
  const char* to;
  const char* firstPeriod;
};

TEST_F(TStatisticsFormTest, RunStatisticsGroupByHourDayOrMonthByThePeriodsLength) {
  storeSession(1, "2025-06-10 14:05", 1, {2, 2});
  storeSession(2, "2025-06-10 14:40", 2, {3});
  open();
  form_->showTab(TStatisticsForm::kRuns);
  // A span of 2 days groups by hour, 30 days by day and 90 days by month; each label drops the
  // finer parts of the date.
  const GroupingCase cases[] = {
      {"09.06.2025", "11.06.2025", "10.06.2025 14:00"},  // 2 days: by hour
      {"01.06.2025", "30.06.2025", "10.06.2025"},        // 30 days: by day
      {"01.04.2025", "30.06.2025", "06.2025"},           // 90 days: by month
  };
  for (const GroupingCase& c : cases) {
    SCOPED_TRACE(c.from);
    form_->fromDate()->setText(c.from);
    form_->toDate()->setText(c.to);
    // Setting the date texts does not reload on its own; load() rebuilds the models.
    form_->load();
    QAbstractItemModel* runs = model(TStatisticsForm::kRuns);
    // The total first, one duration class, one period.
    ASSERT_EQ(3, runs->rowCount());
    EXPECT_EQ("Всего", cell(TStatisticsForm::kRuns, 0, 0).toStdString());
    EXPECT_EQ("2", cell(TStatisticsForm::kRuns, 0, 1).toStdString());
    EXPECT_EQ(c.firstPeriod, cell(TStatisticsForm::kRuns, 2, 0).toStdString());
    EXPECT_TRUE(runs->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(runs->index(1, 0).data(Qt::FontRole).value<QFont>().bold());  // the duration class
    // Period rows carry no font of their own, unlike the bold totals and class rows.
    EXPECT_FALSE(runs->index(2, 0).data(Qt::FontRole).isValid());
  }
}

TEST_F(TStatisticsFormTest, NullSessionsAreLightRedAndADoubleClickOpensTheSession) {
  storeSession(5, "2025-06-10 12:00", 1, {2});
  // The last argument 1 stores session 6 as null.
  storeSession(6, "2025-06-10 12:30", 0, {2}, 1);
  open();
  std::vector<int32_t> opened;
  form_->setOpenSession([&](int32_t id) { opened.push_back(id); });
  form_->fromDate()->setText("10.06.2025");
  form_->toDate()->setText("10.06.2025");
  form_->load();
  QAbstractItemModel* log = model(TStatisticsForm::kRunLog);
  // Totals, one class, two sessions.
  ASSERT_EQ(4, log->rowCount());
  EXPECT_EQ("Всего", cell(TStatisticsForm::kRunLog, 0, 0).toStdString());
  EXPECT_TRUE(log->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(log->index(2, 0).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(QColor(255, 189, 189), log->index(3, 0).data(Qt::BackgroundRole).value<QColor>());
  // The totals row has no session, so the callback is not called.
  form_->openRunLogRow(0);  // the totals: no session
  form_->openRunLogRow(3);
  EXPECT_EQ(std::vector<int32_t>{6}, opened);
  // Without "Подробно" only the classes and the totals remain.
  form_->detailed()->setChecked(false);
  EXPECT_EQ(2, log->rowCount());
}

TEST_F(TStatisticsFormTest, ALongReportSpansPagesWithHeaderTitleTableAndFooterOnEach) {
  ASSERT_EQ(0, provider_->setPreference("club_name", "Картодром Тест"));
  ASSERT_EQ(0, provider_->setPreference("club_contacts", "+7 000 000-00-00"));
  // i / 20 spreads the 120 sessions over days 1 to 6, twenty each. (i % 20) / 2 adds 0 to 9 hours
  // to 10:00, and i % 2 picks :00 or :30, so each day runs from 10:00 to 19:30. Session i = 7 is
  // null: day 1 at 10 + 3 = 13 hours and :30, hence "01.06.25 13:30 !!!" below.
  for (int i = 0; i < 120; ++i) {
    char start[32];
    std::snprintf(start, sizeof start, "2025-06-%02d %02d:%02d", 1 + i / 20, 10 + (i % 20) / 2, (i % 2) * 30);
    storeSession(100 + i, start, i % 20 + 1, {1}, i == 7 ? 1 : 0);
  }
  open();
  form_->fromDate()->setText("01.06.2025");
  form_->toDate()->setText("30.06.2025");
  form_->load();
  ASSERT_EQ(122, model(TStatisticsForm::kRunLog)->rowCount());  // totals, one class, 120 sessions
  const std::string path = folder_.path() + "/report.pdf";
  // saveReportPdf returns the number of pages written.
  const int pages = form_->saveReportPdf(QString::fromStdString(path));
  ASSERT_GE(pages, 2);
  const std::string text = pdfText(path);
  std::vector<std::string> pageTexts;
  // A piece holding only spaces and line feeds, such as the one after the last form feed, is not
  // counted as a page.
  for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
    end = text.find('\f', begin);
    if (end == std::string::npos) end = text.size();
    if (text.find_first_not_of(" \n", begin) < end) pageTexts.push_back(text.substr(begin, end - begin));
  }
  ASSERT_EQ(static_cast<size_t>(pages), pageTexts.size());
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(p + 1);
    const std::string& page = pageTexts[p];
    EXPECT_NE(std::string::npos, page.find("Картодром Тест"));
    EXPECT_NE(std::string::npos, page.find("+7 000 000-00-00"));
    EXPECT_NE(std::string::npos,
              page.find("Отчет системы хронометража с 01.06.2025 00:00 по 30.06.2025 23:59"));
    EXPECT_NE(std::string::npos, page.find("Кол-во картов"));
    // The first page carries the column "Кол-во заездов"; later pages are checked for
    // "Длительность" instead.
    EXPECT_NE(std::string::npos, page.find(p == 0 ? "Кол-во заездов" : "Длительность"));
    EXPECT_NE(std::string::npos, page.find("Страница " + std::to_string(p + 1)));
  }
  // Every session's row is printed once, the null one marked.
  size_t sessionRows = 0;
  // Session rows use the two-digit year ".06.25 ", while the title's dates use four digits, so
  // only session rows are counted.
  for (size_t at = text.find(".06.25 "); at != std::string::npos; at = text.find(".06.25 ", at + 1)) ++sessionRows;
  EXPECT_EQ(120u, sessionRows);
  EXPECT_NE(std::string::npos, text.find("01.06.25 13:30 !!!"));
}

TEST_F(TStatisticsFormTest, TheHiddenMailTabStoresItsSettings) {
  open();
  // The mail tab is built but kept hidden.
  EXPECT_FALSE(form_->tabs()->isTabVisible(TStatisticsForm::kMail));
  form_->sendReports()->setChecked(true);
  form_->mailPeriod()->setCurrentIndex(1);
  form_->mailDay()->setText("3");
  form_->mailTime()->setTime(QTime(9, 15));
  // Each control is stored under its preference key: the period as its index and the time as
  // HH:mm.
  form_->saveMailSettings();
  EXPECT_EQ("1", provider_->getPreference("sendrep"));
  EXPECT_EQ("1", provider_->getPreference("srper"));
  EXPECT_EQ("3", provider_->getPreference("srday"));
  EXPECT_EQ("09:15", provider_->getPreference("srtime"));
  // The address is set straight in the preferences, and a new form shows it in mailAddress.
  ASSERT_EQ(0, provider_->setPreference("actemail", "club@example.org"));
  TStatisticsForm again(provider_.get());
  EXPECT_TRUE(again.sendReports()->isChecked());
  EXPECT_EQ(1, again.mailPeriod()->currentIndex());
  EXPECT_EQ("3", again.mailDay()->text().toStdString());
  EXPECT_EQ(QTime(9, 15), again.mailTime()->time());
  EXPECT_EQ("club@example.org", again.mailAddress()->text().toStdString());
}

}  // namespace
}  // namespace zz
