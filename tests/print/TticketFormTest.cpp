#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <fstream>

#include "PrintTestSupport.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "print/TTicketPrintout.h"
#include "print/TticketForm.h"
#include "support/TempDir.h"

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

}  // namespace
}  // namespace zz
