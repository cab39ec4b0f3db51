// The journal of stored sessions and the window "Информация о заезде": today's
// rows against older silver ones, the lap columns following the session,
// the copy, "/temp.csv" and the .xlsx workbook read back from the file.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QTableView>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SessionHistoryFixture.h"
#include "app/TSessionInfoForm.h"
#include "app/TSessionLogTab.h"
#include "app/TSessionResults.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::AppTestHome;

// A member of an .xlsx file (a zip), read with unzip; "" when missing.
std::string zipMember(const std::string& path, const std::string& member, int* status = nullptr) {
  // The path and member are single-quoted for the shell and unzip's errors are discarded, so a
  // missing member or archive gives an empty string.
  const std::string command = "unzip -p '" + path + "' '" + member + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // fread returns 0 at the end of the pipe, which ends the loop; each chunk is appended with its
    // exact length, so binary bytes survive.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose gives the command's wait status; status is written only when popen succeeded,
    // otherwise the caller's value stays as it was.
    const int rc = pclose(pipe);
    if (status) *status = rc;
  }
  return out;
}

// unzip's own test of every member's checksum: 0 for a sound archive.
int zipTest(const std::string& path) { return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()); }

// Adds a temporary folder for the workbooks and exports the tests write; storeSession and
// provider_ come from the shared fixture.
class TSessionHistoryTest : public test::SessionHistoryFixture {
 protected:
  test::TempDir folder_;
};

TEST_F(TSessionHistoryTest, TheJournalShowsTodaysSessionsPlainAndOlderOnesSilver) {
  storeSession(1, "2025-06-09 12:00", 4, {3, 3});
  storeSession(2, "2025-06-10 11:00", 1, {2});
  // The trailing 3725 seconds appear as 01:02:05 in column 2 (3600 + 2 × 60 + 5); the three lap
  // counts give 3 participants in column 3.
  storeSession(3, "2025-06-10 12:30", 2, {5, 5, 5}, 0, 3725);
  storeSession(4, "2025-06-10 12:40", 0, {4}, 1);  // a null session is no journal row
  TSessionLogTab tab(provider_.get());
  // The injected clock decides which day counts as today, so the colouring does not depend on when
  // the test runs.
  tab.setClock([] { return localSeconds("2025-06-10 18:00"); });
  tab.reload();
  QAbstractItemModel* model = tab.list()->model();
  // Four sessions are stored, but the null one is dropped, leaving three rows.
  ASSERT_EQ(3, model->rowCount());
  // Newest first.
  EXPECT_EQ("2", model->index(0, 0).data().toString());
  EXPECT_EQ("10.06.25 12:30", model->index(0, 1).data().toString());
  EXPECT_EQ("01:02:05", model->index(0, 2).data().toString());
  EXPECT_EQ("3", model->index(0, 3).data().toString());
  // With no lap format set, the best lap shows two decimals.
  EXPECT_EQ("1:00.00", model->index(0, 4).data().toString());
  // The bottom row is session 1, the only one from the day before the clock's day, with day number
  // 4.
  EXPECT_EQ("4", model->index(2, 0).data().toString());
  for (int column = 0; column < model->columnCount(); ++column) {
    EXPECT_FALSE(model->index(0, column).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model->index(1, column).data(Qt::BackgroundRole).isValid());
    // Rows 0 and 1 start on the clock's day and keep the default background; row 2 is silver in
    // every column.
    EXPECT_EQ(QColor(192, 192, 192), model->index(2, column).data(Qt::BackgroundRole).value<QColor>());
  }
  // On a day without a session of its own every row is silver.
  tab.setClock([] { return localSeconds("2025-06-11 10:00"); });
  // reload refills the same model, so the pointer taken above stays usable.
  tab.reload();
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(QColor(192, 192, 192), model->index(row, 0).data(Qt::BackgroundRole).value<QColor>());
  }
}

TEST_F(TSessionHistoryTest, OpeningASelectedRowHandsOverItsSessionAndDayNumber) {
  storeSession(7, "2025-06-10 12:00", 5, {2});
  storeSession(8, "2025-06-10 12:30", 6, {2});
  // As the main window builds it: before the database is open.
  TSessionLogTab tab(nullptr);
  std::vector<std::pair<int32_t, int32_t>> opened;
  tab.setOpenSession([&](int32_t id, int32_t day) { opened.emplace_back(id, day); });
  tab.reload();
  EXPECT_EQ(0, tab.list()->model()->rowCount());
  // The provider can be attached later; only the reload after it fills the rows.
  tab.setProvider(provider_.get(), nullptr);
  tab.reload();
  ASSERT_EQ(2, tab.list()->model()->rowCount());
  tab.openSelected();  // nothing selected yet
  EXPECT_TRUE(opened.empty());
  // Rows are newest first, so row 1 is session 7; the callback receives its id and its day number
  // 5.
  tab.list()->selectRow(1);
  tab.openSelected();
  ASSERT_EQ(1u, opened.size());
  EXPECT_EQ(std::make_pair(7, 5), opened[0]);
}

TEST_F(TSessionHistoryTest, LapColumnsFollowTheLongestDrivenParticipant) {
  storeSession(1, "2025-06-10 12:00", 1, {12, 9});
  storeSession(2, "2025-06-10 12:30", 2, {5, 4, 3});
  TSessionInfoForm form(provider_.get());
  ASSERT_EQ(0, form.openSession(1, 1));
  QAbstractItemModel* model = form.list()->model();
  // Ten fixed columns plus one per lap of the participant with most laps: 10 + 12 = 22, and the
  // last header, column 21, reads "Круг 12".
  EXPECT_EQ(22, model->columnCount());
  EXPECT_EQ(2, model->rowCount());
  EXPECT_EQ("Круг 12", model->headerData(21, Qt::Horizontal).toString());
  ASSERT_EQ(0, form.openSession(2, 2));
  // Reopening replaces the columns, giving 10 + 5 = 15, and the rows follow the three
  // participants.
  EXPECT_EQ(15, model->columnCount());
  EXPECT_EQ(3, model->rowCount());
  EXPECT_EQ("Круг 5", model->headerData(14, Qt::Horizontal).toString());
  // An unknown id returns -1 and empties the same model.
  EXPECT_EQ(-1, form.openSession(99, 3));  // not stored: an empty list
  EXPECT_EQ(0, model->rowCount());
}

TEST_F(TSessionHistoryTest, TheCellsInBothOrdersAndTheirCopy) {
  // Kart 0 drives 3 laps, kart 1 four (slower laps): kart 0 leads on best
  // lap, kart 1 in the race.
  storeSession(1, "2025-06-10 12:00", 3, {3, 4});
  TSessionInfoForm form(provider_.get());
  // Lap format 3 gives three decimals, as in 1:00.001.
  form.setLapFormat(3);
  // The third argument picks order 0, by best lap; setOrder(1) below switches to race order.
  ASSERT_EQ(0, form.openSession(1, 3, 0));
  QAbstractItemModel* model = form.list()->model();
  EXPECT_EQ("TR01001", model->index(0, 1).data().toString());
  EXPECT_EQ("3", model->index(0, 3).data().toString());
  // Kart 0's laps read 1:00.001, 1:00.002 and 1:00.003: best is the first, last the third, the
  // average the middle one, and the sum is 3:00.006.
  EXPECT_EQ("1:00.001", model->index(0, 6).data().toString());     // best
  EXPECT_EQ("1:00.003", model->index(0, 7).data().toString());     // last
  EXPECT_EQ("1:00.002", model->index(0, 8).data().toString());     // average
  EXPECT_EQ("3:00.006", model->index(0, 9).data().toString());     // sum of all laps
  // Lap columns start at 10, so column 13 is lap 4, which kart 0 never drove.
  EXPECT_EQ("", model->index(0, 13).data().toString());            // no fourth lap
  EXPECT_EQ("1:00.104", model->index(1, 13).data().toString());
  form.setOrder(1);
  // In race order, kart 1 with four laps comes ahead of kart 0 with three.
  EXPECT_EQ("TR01002", model->index(0, 1).data().toString());
  EXPECT_EQ("4", model->index(0, 3).data().toString());

  form.copyToClipboard();
  const QString copied = QApplication::clipboard()->text();
  // The final line also ends with CR LF, so splitting leaves an empty third part.
  const QStringList lines = copied.split("\r\n");
  ASSERT_EQ(3, lines.size());  // two rows, each ended by CR LF
  EXPECT_TRUE(lines[0].startsWith("1\tTR01002\t\t4\t"));
  // 14 tabs mean 15 cells: ten fixed columns plus the four lap columns of the longest participant,
  // the same count for the shorter row.
  EXPECT_EQ(14, lines[0].count('\t'));
  EXPECT_EQ(14, lines[1].count('\t'));
}

TEST_F(TSessionHistoryTest, TheTemporaryCsvUsesTheDecimalSeparatorFromTheFourthColumn) {
  storeSession(1, "2025-06-10 12:00", 3, {2});
  TSessionInfoForm form(provider_.get());
  form.setLapFormat(3);
  ASSERT_EQ(0, form.openSession(1, 3));
  // The third argument is the decimal separator; fields are still separated by semicolons, and
  // each field ends with one.
  const std::string csv = form.results().csvText(localSeconds("2025-06-10 12:00"), 3, ',');
  std::istringstream in(csv);
  std::string title, captions, row;
  std::getline(in, title);
  std::getline(in, captions);
  std::getline(in, row);
  EXPECT_EQ("Заезд 10.06.2025 12:00  № 3;", title);
  EXPECT_EQ(0u, captions.find("Место;Карт;Пилот;Круги;Время;"));
  // The time 2:00,003 is the sum of laps 1:00,001 and 1:00,002; every decimal point has become a
  // comma.
  EXPECT_EQ("1;TR01001;;2;2:00,003;;1:00,001;1:00,002;1:00,001;2:00,003;1:00,001;1:00,002;", row);
}

// One workbook case: the first participant's lap count and the letters of the last column it
// needs.
struct SheetCase {
  int laps;
  const char* lastColumn;
};

TEST_F(TSessionHistoryTest, TheWorkbookHoldsTheCellsWithTheMergedTitleAndBorders) {
  // 30 laps make 10 + 30 = 40 columns, and the 40th is AN (26 + 14). 42 laps make 52 columns, AZ.
  // 200 laps make 210 columns, and 210 = 8 × 26 + 2 gives HB.
  const SheetCase cases[] = {{30, "AN"}, {42, "AZ"}, {200, "HB"}};
  int id = 0;
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.laps);
    ++id;
    // Distinct ids and start minutes keep each case's session, day number and sheet name apart.
    storeSession(id, "2025-06-10 12:0" + std::to_string(id), id, {c.laps, 2, 1});
    TSessionInfoForm form(provider_.get());
    ASSERT_EQ(0, form.openSession(id, id));
    // columnLetters takes a zero-based index, hence columnCount() - 1.
    EXPECT_EQ(c.lastColumn, TSessionResults::columnLetters(form.results().columnCount() - 1));
    const std::string path = folder_.path() + "/race.xlsx";
    std::string problem;
    ASSERT_EQ(0, form.writeWorkbook(path, &problem)) << problem;
    // A successful write leaves no ".part" file beside the workbook.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_EQ(0, zipTest(path));
    const std::string sheet = zipMember(path, "xl/worksheets/sheet1.xml");
    const std::string last = c.lastColumn;
    // Five rows: the merged title in row 1, the captions in row 2 and the three participants in
    // rows 3 to 5.
    EXPECT_NE(std::string::npos, sheet.find("<dimension ref=\"A1:" + last + "5\"/>")) << sheet.substr(0, 400);
    EXPECT_NE(std::string::npos, sheet.find("<mergeCell ref=\"A1:" + last + "1\"/>"));
    EXPECT_NE(std::string::npos, sheet.find("<c r=\"" + last + "2\""));  // the last caption
    // The column after the last must hold no caption.
    EXPECT_EQ(std::string::npos, sheet.find("r=\"" + TSessionResults::columnLetters(form.results().columnCount()) + "2\""));
    const std::string workbook = zipMember(path, "xl/workbook.xml");
    // The sheet name drops the colon of the start time, since Excel sheet names may not contain
    // ':'.
    EXPECT_NE(std::string::npos, workbook.find("<sheet name=\"10.06.2025 120" + std::to_string(id) + "\""));
    const std::string strings = zipMember(path, "xl/sharedStrings.xml");
    EXPECT_NE(std::string::npos, strings.find("Заезд 10.06.2025 12:0" + std::to_string(id) + "  № " + std::to_string(id)));
    // The following '<' anchors the end of the caption, so a longer number with the same prefix
    // would not match.
    EXPECT_NE(std::string::npos, strings.find("Круг " + std::to_string(c.laps) + "<"));
    const std::string styles = zipMember(path, "xl/styles.xml");
    EXPECT_NE(std::string::npos, styles.find("<left style=\"thin\">"));
    EXPECT_NE(std::string::npos, styles.find("<bottom style=\"thin\">"));
    EXPECT_NE(std::string::npos, styles.find("horizontal=\"center\""));
    // Every cell from A1 to the last one has a bordered style: none is left
    // with the default style 0.
    EXPECT_EQ(std::string::npos, sheet.find("s=\"0\""));
  }
}

TEST_F(TSessionHistoryTest, AWorkbookThatCannotBeWrittenIsReportedAndLeavesNothing) {
  storeSession(1, "2025-06-10 12:00", 1, {3});
  TSessionInfoForm form(provider_.get());
  ASSERT_EQ(0, form.openSession(1, 1));
  std::vector<QString> errors;
  form.setShowError([&](const QString& text) { errors.push_back(text); });
  // The folder "missing" is never created, so the write has to fail.
  const std::string path = folder_.path() + "/missing/race.xlsx";
  form.setAskSavePath([&](const QString& proposed) {
    // The proposed name carries the start's date and time joined by underscores, with no colon.
    EXPECT_EQ("race_10_06_2025_1200.xlsx", proposed.toStdString());
    return QString::fromStdString(path);
  });
  // A failed export returns -1 and reports exactly one error through the injected callback.
  EXPECT_EQ(-1, form.exportToExcel());
  ASSERT_EQ(1u, errors.size());
  EXPECT_TRUE(errors[0].startsWith("Ошибка создания Excel файла."));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  // "/temp.csv" was written on the way, in cp1251.
  std::ifstream csv(programPath("/temp.csv"), std::ios::binary);
  std::string first;
  std::getline(csv, first);
  EXPECT_EQ(toCp1251("Заезд 10.06.2025 12:00  № 1;"), first);
  // An empty path from the dialog means cancel, and exportToExcel returns 1.
  form.setAskSavePath([](const QString&) { return QString(); });
  EXPECT_EQ(1, form.exportToExcel());  // cancelled
}

}  // namespace
}  // namespace zz

#include "app/TDatabaseExportAction.h"

namespace zz {
namespace {

TEST_F(TSessionHistoryTest, TheDatabaseExportTellsTheOperatorWhereItWentOrWhyNot) {
  storeSession(1, "2025-06-10 12:00", 1, {3});
  TDatabaseExportAction action(provider_.get(), nullptr);
  std::vector<std::pair<QString, bool>> told;
  action.setTell([&](const QString& text, bool failed) { told.emplace_back(text, failed); });
  // An empty folder from the dialog cancels: run returns 1 and the tell callback is never called.
  action.setAskFolder([] { return QString(); });
  EXPECT_EQ(1, action.run());  // cancelled: nothing written, nothing said
  EXPECT_TRUE(told.empty());
  action.setAskFolder([&] { return QString::fromStdString(folder_.path()); });
  // A writable folder gives 0, one message not flagged as failed, and table_laps.dat inside it.
  EXPECT_EQ(0, action.run());
  ASSERT_EQ(1u, told.size());
  EXPECT_FALSE(told[0].second);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() + "/table_laps.dat"));
  // A folder that does not exist gives -1 and a second message, flagged as failed, that names the
  // file it could not write.
  action.setAskFolder([&] { return QString::fromStdString(folder_.path() + "/gone"); });
  EXPECT_EQ(-1, action.run());
  ASSERT_EQ(2u, told.size());
  EXPECT_TRUE(told[1].second);
  EXPECT_TRUE(told[1].first.startsWith("Экспорт БД не выполнен.\nНе удалось записать файл"));
}

}  // namespace
}  // namespace zz

#include "print/TPrintService.h"

namespace zz {
namespace {

TEST_F(TSessionHistoryTest, PrintingGoesThroughTheSessionPrintout) {
  storeSession(1, "2025-06-10 12:00", 4, {3, 2});
  TPrintService service(nullptr);
  // Printouts go as PDF files into the test's folder, which the loop below scans.
  service.setPdfFolder(folder_.path());
  TSessionInfoForm form(provider_.get(), nullptr, &service);
  ASSERT_EQ(0, form.openSession(1, 4));
  EXPECT_GE(form.print(), 1);
  std::vector<std::string> pdfs;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(1u, pdfs.size());
  // The file name begins with "zaezd_" followed by the day number 4 passed to openSession.
  EXPECT_EQ(0u, pdfs[0].find("zaezd_4_"));  // the session's day number
}

}  // namespace
}  // namespace zz
