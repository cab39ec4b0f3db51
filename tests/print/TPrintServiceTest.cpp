#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPrinterInfo>
#include <QTimer>

#include "PrintTestSupport.h"
#include "common/ProgramFolder.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintHeader.h"
#include "print/TPrintService.h"
#include "print/TPrintText.h"
#include "print/TprintTemplateForm.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "timing/TSession.h"

namespace zz {
namespace {

constexpr int64_t kStart = 1781000000;

std::unique_ptr<TSession> heatOfLaps(int laps) {
  auto session = std::make_unique<TSession>(nullptr, nullptr, 1000, 0, nullptr, 2,
                                            std::vector<std::string>(), kNoLapLimit, kNoTimeLimit,
                                            4, nullptr, nullptr, [] { return kStart; });
  uint64_t at = kStart * 1000ULL + 1000;
  for (int n = 0; n <= laps; ++n, at += 31000) session->processHit(101, at, 0);
  return session;
}

std::vector<std::string> pdfsIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const QString& f : QDir(QString::fromStdString(folder)).entryList({"*.pdf"}, QDir::Files)) {
    files.push_back(folder + "/" + f.toStdString());
  }
  return files;
}

// Answers the template chooser when it shows: picks `name`, or cancels
// when `name` is empty.
void answerChooser(const std::string& name) {
  QTimer::singleShot(0, [name] {
    auto* form = qobject_cast<TprintTemplateForm*>(QApplication::activeModalWidget());
    if (form == nullptr) {
      answerChooser(name);
      return;
    }
    if (name.empty()) {
      form->reject();
      return;
    }
    auto* list = form->findChild<QListWidget*>("lbTemplates");
    const auto items = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    list->setCurrentItem(items.front());
    form->accept();
  });
}

class TPrintServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = programFolder();
    setProgramFolder(dir_.path());
  }
  void TearDown() override { setProgramFolder(previous_); }

  test::TempDir dir_;
  std::string previous_;
};

TEST_F(TPrintServiceTest, APdfFolderTakesEveryPrintoutWithItsPages) {
  const std::string folder = dir_.file("pdf");
  TPrintService service(nullptr);
  service.setPdfFolder(folder);
  auto session = heatOfLaps(60);
  EXPECT_EQ(service.printSession(session.get(), 2, 0, 2, false), 3);
  const auto files = pdfsIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("/zaezd_4_"), std::string::npos);
  const auto pages = test::pdfPages(files[0]);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0].find("Квалификация"), std::string::npos);
  EXPECT_EQ(service.printSession(nullptr, 2, 0, 1, false), 0);
}

TEST_F(TPrintServiceTest, WithoutAPrinterTheAutomaticPrintoutIsSavedAsPdf) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed here";
  TPrintService service(nullptr);
  auto session = heatOfLaps(3);
  EXPECT_EQ(service.printSession(session.get(), 2, 1, 1, true), 1);
  EXPECT_EQ(pdfsIn(dir_.file("Prints")).size(), 1u);
}

TEST_F(TPrintServiceTest, ARaceEventChoosesAmongTemplatesAndCancelPrintsNothing) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed here";
  {
    TPrintConstructor club;
    auto* text = static_cast<TPrintText*>(club.addElement("printText"));
    text->text = "Этап: %_RACENAME";
    text->width = 12000;
    ASSERT_EQ(club.saveToFile(dir_.file("print_club.ini")), 0);
    TPrintConstructor plain;
    ASSERT_EQ(plain.saveToFile(dir_.file("print.ini")), 0);
  }
  TPrintService service(nullptr);
  service.setRaceEventName("Кубок зимы");
  auto session = heatOfLaps(3);

  answerChooser("");
  EXPECT_EQ(service.printSession(session.get(), 2, 1, 1, true), 0);
  EXPECT_TRUE(pdfsIn(dir_.file("Prints")).empty());
  EXPECT_EQ(service.templateName(), "default");

  answerChooser("club");
  EXPECT_EQ(service.printSession(session.get(), 2, 1, 1, true), 1);
  EXPECT_EQ(service.templateName(), "club");
  const auto files = pdfsIn(dir_.file("Prints"));
  ASSERT_EQ(files.size(), 1u);
  const auto pages = test::pdfPages(files[0]);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Этап: Кубок зимы"), std::string::npos) << pages[0];

  // The race event is closed: back to the default template.
  service.setRaceEventName("");
  EXPECT_EQ(service.printSession(session.get(), 2, 1, 1, true), 1);
  EXPECT_EQ(service.templateName(), "default");
}

TEST_F(TPrintServiceTest, TheClubTextsFillTheDefaultHeaderUntilItHasItsOwn) {
  auto firstHeader = [](TPrintConstructor& t) -> TPrintHeader* {
    for (const auto& e : t.elements()) {
      if (auto* h = dynamic_cast<TPrintHeader*>(e.get())) return h;
    }
    return nullptr;
  };
  {
    TPrintService service(nullptr);
    service.applyClubTexts("Картинг «Вираж»", "+7 900 123-45-67");
    ASSERT_NE(firstHeader(service.printTemplate()), nullptr);
    EXPECT_EQ(firstHeader(service.printTemplate())->leftText, "Картинг «Вираж»");
  }
  {
    // The next start applies the settings of that day.
    TPrintService service(nullptr);
    service.applyClubTexts("Новое имя", "8-800");
    EXPECT_EQ(firstHeader(service.printTemplate())->leftText, "Новое имя");
    EXPECT_EQ(firstHeader(service.printTemplate())->rightText, "8-800");
    EXPECT_EQ(service.printTemplate().updatedFromDB, 0);
  }
  {
    // The operator's own header texts (UpdatedFromDB 1) stay.
    TPrintConstructor own;
    own.updatedFromDB = 1;
    firstHeader(own)->leftText = "Свой заголовок";
    ASSERT_EQ(own.saveToFile(dir_.file("print.ini")), 0);
    TPrintService service(nullptr);
    service.applyClubTexts("Из настроек", "");
    EXPECT_EQ(firstHeader(service.printTemplate())->leftText, "Свой заголовок");
  }
}

}  // namespace
}  // namespace zz
