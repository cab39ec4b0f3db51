#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "PrintTestSupport.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "print/TTicketPrintout.h"
#include "print/TticketForm.h"
#include "StorageTestServer.h"
#include "storage/SqlQuote.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zz {
namespace {

TEST(TticketForm, TheReceiptPrinterIsTheFirstWithPOSInCapitals) {
  struct Case {
    std::vector<std::string> names;
    int index;
  } cases[] = {{{"HP LaserJet", "Epson pos-80", "XPrinter POS-58", "POS2"}, 2},
               {{"pos-58", "Pos"}, -1},
               {{}, -1},
               {{"POS"}, 0}};
  for (const Case& c : cases) EXPECT_EQ(TticketForm::receiptPrinterIndex(c.names), c.index);
}

TEST(TticketForm, PrintsTheChosenClientAndKartTypeThenForgetsThem) {
  test::TempDir dir;
  const std::string previous = programFolder();
  setProgramFolder(dir.path());
  std::ofstream(dir.file("ticket.fmt"), std::ios::binary)
      << toCp1251("40,900,9,Удачного заезда\r\nмусор\r\n");
  TticketForm::Sources sources;
  sources.kartTypes = [] { return std::vector<std::string>{"Rotax", "Sodi RT8"}; };
  sources.nextSessionNumber = [] { return 8; };
  sources.pdfFolder = dir.file("out");
  TticketForm form(sources);
  form.show();
  auto* kartTypes = form.findChild<QListWidget*>("lvKartTypes");
  ASSERT_EQ(kartTypes->count(), 2);
  form.chooseClient(17, "Петров Иван");
  kartTypes->item(1)->setSelected(true);

  const TTicketData ticket = form.currentTicket();
  EXPECT_EQ(ticket.clientName, "Петров Иван");
  EXPECT_EQ(ticket.kartType, "Sodi RT8");
  EXPECT_EQ(ticket.sessionNumber, 8);
  EXPECT_EQ(ticket.date, QDate::currentDate().toString("dd.MM.yyyy").toStdString());
  ASSERT_EQ(ticket.addTexts.size(), 1u);

  form.findChild<QPushButton*>("sbPrint")->click();
  const QStringList files = QDir(QString::fromStdString(sources.pdfFolder)).entryList({"*.pdf"});
  ASSERT_EQ(files.size(), 1);
  const auto pages = test::pdfPages(sources.pdfFolder + "/" + files.front().toStdString());
  ASSERT_EQ(pages.size(), 1u);
  for (const char* text : {"Петров Иван", "ЗАЕЗД", "Sodi RT8", "Удачного заезда"}) {
    EXPECT_NE(pages[0].find(text), std::string::npos) << text << "\n" << pages[0];
  }
  EXPECT_TRUE(test::hasWord(pages[0], "8"));
  EXPECT_EQ(form.chosenClientId(), -1);
  EXPECT_TRUE(kartTypes->selectedItems().isEmpty());
  EXPECT_TRUE(form.findChild<QLineEdit*>("eSearch")->text().isEmpty());
  EXPECT_EQ(form.currentTicket().clientName, "");
  setProgramFolder(previous);
}

// At the till: the operator types the beginning of a regular's name, the
// search on the real database offers them, Enter picks them, and the ticket
// carries the name; a name with an apostrophe is found the same way.
TEST(TticketForm, TheSearchBoxFindsAClientInTheDatabase) {
  test::StorageTestServer::reset();
  test::ProviderEvents events;
  auto provider = test::startProvider(&events);
  ASSERT_EQ(provider->status(), 0) << provider->failureReason();
  {
    std::lock_guard<std::recursive_mutex> guard(provider->dbLock());
    for (const char* sql : {"INSERT INTO clients (last_name,first_name,club_card_no) VALUES ('Петров','Иван','555')",
                            "INSERT INTO clients (last_name,first_name,club_card_no) VALUES ('Петренко','Олег','556')",
                            "INSERT INTO clients (last_name,first_name,club_card_no) VALUES ('O\\'Neil','Kate','90')"}) {
      test::execOk(*provider->connection(), toCp1251(sql));
    }
  }
  test::TempDir dir;
  const std::string previous = programFolder();
  setProgramFolder(dir.path());
  {
    TticketForm::Sources sources;
    sources.search = provider->settings();
    sources.kartTypes = [] { return std::vector<std::string>{"Rotax"}; };
    sources.nextSessionNumber = [] { return 3; };
    sources.pdfFolder = dir.file("out");
    TticketForm form(sources);
    form.show();
    auto* search = form.findChild<QLineEdit*>("eSearch");
    ASSERT_NE(search, nullptr);
    struct Case {
      const char* typed;
      int offered;
      std::string chosen;
    };
    const std::vector<Case> cases = {{"Петров", 1, "Петров Иван"}, {"O'N", 1, "O'Neil Kate"}, {"556", 1, "Петренко Олег"}};
    for (const Case& c : cases) {
      search->clear();
      search->setFocus();
      // Key by key, as typed (keyClicks takes Latin letters only).
      for (const QChar ch : QString::fromUtf8(c.typed)) {
        QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
      QListWidget* offered = nullptr;
      ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        offered = form.findChild<QListWidget*>("lbClientMatches");
        // The list of this text's search, not the one shown before it.
        return offered != nullptr && offered->count() == c.offered &&
               offered->item(0)->text().startsWith(QString::fromStdString(c.chosen));
      })) << c.typed;
      QTest::keyClick(search, Qt::Key_Down);
      QTest::keyClick(search, Qt::Key_Return);
      EXPECT_EQ(form.chosenClientName(), c.chosen) << c.typed;
      EXPECT_GT(form.chosenClientId(), 0) << c.typed;
    }
    form.findChild<QListWidget*>("lvKartTypes")->item(0)->setSelected(true);
    ASSERT_EQ(form.printTicket(), 0);
    const QStringList files = QDir(QString::fromStdString(sources.pdfFolder)).entryList({"*.pdf"});
    ASSERT_EQ(files.size(), 1);
    const auto pages = test::pdfPages(sources.pdfFolder + "/" + files.front().toStdString());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Петренко Олег"), std::string::npos) << pages[0];
  }
  setProgramFolder(previous);
}

}  // namespace
}  // namespace zz
