// The race event's printed tables: what each kind holds, and the pages
// drawn directly and through a template, read back from PDF files.
#include "events/TSessionsListItem.h"
#include "events/TZentorEvent.h"
#include "print/TRacePrintout.h"

#include <gtest/gtest.h>

#include <QPdfWriter>
#include <QRadioButton>

#include <optional>
#include <string>
#include <vector>

#include "PrintTestSupport.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintText.h"
#include "print/TRacePrintService.h"
#include "print/TprintSelectForm.h"
#include "support/TempDir.h"

namespace zz {
namespace {

// An event of `count` competitors "Гонщик N" with qualification times
// 61.00 + N × 0.25 s (the first is fastest), no karts register.
struct PrintEvent {
  test::TempDir home;
  TZentorEvent event{home.path(), nullptr, nullptr};
  std::vector<int32_t> ids;
  explicit PrintEvent(int32_t count) {
    event.create("Кубок зимы", 0);
    for (int32_t i = 0; i < count; ++i) {
      ids.push_back(event.addCompetitor("Гонщик " + std::to_string(i + 1))->id);
      event.setQualification(ids.back(), 61000 + 250 * i, false);
    }
  }
};

int render(const TRaceDirectTable& table, const std::string& path) {
  QPdfWriter pdf(QString::fromStdString(path));
  TRacePageTexts texts;
  texts.headerLeft = "Картинг Клуб";
  texts.headerRight = "+7 900 000";
  texts.eventName = "Кубок зимы";
  texts.footerLeft = "Zedu Ziduvi";
  texts.footerRight = "Страница %1";
  return TRacePrintout::renderDirect(table, texts, pdf);
}

TEST(TRacePrintout, TheDialogOffersTheSevenKindsAndOnlyThreeOfThemSkipTemplates) {
  EXPECT_EQ((std::vector<std::string>{"Таблицу заездов", "Результаты квалификации", "Результаты гонки",
                                      "Командные результаты", "Лучший круг", "Список участников",
                                      "Сетка заездов"}),
            TRacePrintout::kindNames());
  PrintEvent e(2);
  struct Case {
    int32_t kind;
    int32_t reglament;
    size_t templates;
    bool expected;
  };
  const Case cases[] = {{1, 0, 2, true}, {1, 0, 1, false}, {3, 0, 5, false},
                        {0, 0, 2, true}, {0, 1, 2, false}, {6, 1, 2, true}};
  for (const Case& c : cases) {
    e.event.reglament = c.reglament;
    EXPECT_EQ(c.expected, TRacePrintout::usesTemplate(e.event, c.kind, c.templates))
        << c.kind << " " << c.reglament << " " << c.templates;
  }
}

TEST(TRacePrintout, TheQualificationTableHoldsTheRankedTimesAndAWeightColumnOnlyWhenWeighed) {
  PrintEvent e(3);
  TRaceDirectTable t = TRacePrintout::directTable(e.event, TRacePrintout::kQualification, {}, nullptr);
  EXPECT_EQ("Результаты квалификации", t.title);
  EXPECT_EQ((std::vector<std::string>{"Место", "Имя", "Время"}), t.headers);
  ASSERT_EQ(3u, t.rows.size());
  EXPECT_EQ((std::vector<std::string>{"1", "Гонщик 1", "1:01.00"}), t.rows[0]);
  EXPECT_EQ((std::vector<std::string>{"3", "Гонщик 3", "1:01.50"}), t.rows[2]);

  e.event.setAddWeight(1, "5,5");
  t = TRacePrintout::directTable(e.event, TRacePrintout::kQualification, {}, nullptr);
  EXPECT_EQ((std::vector<std::string>{"Место", "Имя", "Довес", "Время"}), t.headers);
  EXPECT_EQ("Гонщик 2", t.rows[1][1]);
  EXPECT_FALSE(t.rows[1][2].empty());
  EXPECT_TRUE(t.rows[0][2].empty());
}

TEST(TRacePrintout, TheSessionTableIsLandscapeFromSevenKartsAndHidesNamesWhenAsked) {
  PrintEvent e(8);
  for (int32_t k = 0; k < 7; ++k) e.event.addKart(100 + k);
  e.event.addSession(0, -1);
  e.event.setSessionNumber(0, 4);
  e.event.seat(0, 0, e.ids[0]);
  e.event.seat(0, 6, e.ids[7]);
  TRaceDirectTable t = TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {}, nullptr);
  EXPECT_TRUE(t.landscape);
  ASSERT_EQ(8u, t.headers.size());
  ASSERT_EQ(1u, t.rows.size());
  EXPECT_EQ("4", t.rows[0][0]);
  EXPECT_EQ(" Гонщик 1", t.rows[0][1]);
  EXPECT_EQ("", t.rows[0][2]);
  EXPECT_EQ(" Гонщик 8", t.rows[0][7]);
  e.event.hideNames = true;
  t = TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {}, nullptr);
  EXPECT_EQ("№ 8", t.rows[0][7]);
  // Six karts stay portrait.
  PrintEvent small(2);
  for (int32_t k = 0; k < 6; ++k) small.event.addKart(100 + k);
  EXPECT_FALSE(TRacePrintout::directTable(small.event, 0, {}, nullptr).landscape);
}

TEST(TRacePrintout, ALongQualificationContinuesOnTheNextPagesWithTheFrameOnEach) {
  PrintEvent e(150);
  test::TempDir dir;
  const std::string path = dir.file("qual.pdf");
  const TRaceDirectTable t = TRacePrintout::directTable(e.event, TRacePrintout::kQualification, {}, nullptr);
  const int pages = render(t, path);
  ASSERT_GE(pages, 3);
  const std::vector<std::string> text = test::pdfPages(path);
  ASSERT_EQ(static_cast<size_t>(pages), text.size());
  for (int p = 0; p < pages; ++p) {
    EXPECT_NE(std::string::npos, text[p].find("Картинг Клуб")) << p;
    EXPECT_NE(std::string::npos, text[p].find("Кубок зимы")) << p;
    EXPECT_NE(std::string::npos, text[p].find("Результаты квалификации")) << p;
    EXPECT_NE(std::string::npos, text[p].find("Страница " + std::to_string(p + 1))) << p;
  }
  // Every competitor once, in order, across the pages.
  std::string all;
  for (const std::string& page : text) all += page;
  size_t at = 0;
  for (int32_t i = 1; i <= 150; ++i) {
    const size_t found = all.find("Гонщик " + std::to_string(i) + " ", at);
    ASSERT_NE(std::string::npos, found) << i;
    at = found;
  }
  EXPECT_TRUE(test::hasWord(text[0], "1:01.00"));
  EXPECT_FALSE(test::hasWord(text[0], "1:38.25"));  // the last one
  EXPECT_TRUE(test::hasWord(text.back(), "1:38.25"));
}

TEST(TRacePrintout, KindsFiveAndSixPrintNothingDirectlyButFillATemplate) {
  PrintEvent e(3);
  EXPECT_TRUE(TRacePrintout::directTable(e.event, TRacePrintout::kCompetitors, {}, nullptr).headers.empty());
  EXPECT_EQ(0, render(TRacePrintout::directTable(e.event, TRacePrintout::kRaceGrid, {}, nullptr),
                      test::TempDir().file("none.pdf")));

  TPrintConstructor tpl;
  while (!tpl.elements().empty()) tpl.deleteElement(tpl.elements().front().get());
  auto* title = static_cast<TPrintText*>(tpl.addElement("printText"));
  ASSERT_NE(nullptr, title);
  title->text = "%_RACENAME: %_PRINTTITLE";
  title->x = 1500;
  title->y = 1500;
  title->width = 18000;
  title->height = 1000;
  title->fontSize = 400;
  ASSERT_NE(nullptr, tpl.addElement("printRaceResults"));
  test::TempDir dir;
  const std::string path = dir.file("list.pdf");
  {
    QPdfWriter pdf(QString::fromStdString(path));
    EXPECT_EQ(1, TRacePrintout::renderTemplate(tpl, e.event, TRacePrintout::kCompetitors, {}, nullptr, pdf));
  }
  const std::vector<std::string> text = test::pdfPages(path);
  ASSERT_EQ(1u, text.size());
  EXPECT_NE(std::string::npos, text[0].find("Кубок зимы: Список участников")) << text[0];
  EXPECT_NE(std::string::npos, text[0].find("Гонщик 3")) << text[0];
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// The print service in its PDF-folder mode: templates in a program folder,
// a chooser that answers as told.
struct ServiceHome {
  test::TempDir program;
  test::TempDir pdfs;
  TRacePrintService service{nullptr, program.path()};
  std::vector<std::vector<std::string>> offered;
  std::optional<std::string> answer;
  ServiceHome() {
    service.setPdfFolder(pdfs.path());
    TRacePageTexts texts;
    texts.headerLeft = "Картинг Клуб";
    texts.footerRight = "Страница %1";
    service.setPageTexts(texts);
    service.setChooser([this](const std::vector<std::string>& names, const std::string&) {
      offered.push_back(names);
      return answer;
    });
  }
  // A template "name" in the program folder: the event's name and the
  // kind's title in a text, and a race results table.
  void addTemplate(const std::string& name) {
    TPrintConstructor tpl;
    while (!tpl.elements().empty()) tpl.deleteElement(tpl.elements().front().get());
    auto* title = static_cast<TPrintText*>(tpl.addElement("printText"));
    title->text = "Шаблон %_PRINTTITLE";
    title->x = 1500;
    title->y = 1500;
    title->width = 18000;
    title->height = 1000;
    title->fontSize = 400;
    tpl.addElement("printRaceResults");
    ASSERT_EQ(0, tpl.saveToFile(program.path() + TPrintConstructor::templateFile(name)));
  }
};

TEST(TRacePrintService, ChoosesBetweenTheTemplateAndTheDirectTable) {
  PrintEvent e(4);
  struct Case {
    const char* what;
    std::vector<std::string> templates;
    int32_t kind;
    std::optional<std::string> answer;
    bool asked;
    const char* expectedText;  // "" : nothing printed
  };
  const Case cases[] = {
      {"one template: direct", {"default"}, 1, std::nullopt, false, "Картинг Клуб"},
      {"two templates, default chosen: direct", {"default", "race"}, 1, "default", true, "Картинг Клуб"},
      {"two templates, another chosen", {"default", "race"}, 2, "race", true, "Шаблон Результаты гонки"},
      {"the chooser cancelled", {"default", "race"}, 1, std::nullopt, true, ""},
      {"teams never use templates", {"default", "race"}, 3, "race", false, "Командный зачет"},
      {"the list has no direct table", {"default"}, 5, std::nullopt, false, ""},
      {"the list through a template", {"default", "race"}, 5, "race", true, "Шаблон Список участников"},
  };
  for (const Case& c : cases) {
    ServiceHome h;
    for (const std::string& t : c.templates) h.addTemplate(t);
    h.answer = c.answer;
    const int pages = h.service.print(e.event, c.kind, {}, nullptr);
    EXPECT_EQ(c.asked, !h.offered.empty()) << c.what;
    if (std::string(c.expectedText).empty()) {
      EXPECT_EQ(0, pages) << c.what;
      EXPECT_TRUE(h.service.lastPath().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(1, pages) << c.what;
    const std::vector<std::string> text = test::pdfPages(h.service.lastPath());
    ASSERT_EQ(1u, text.size()) << c.what;
    EXPECT_NE(std::string::npos, text[0].find(c.expectedText)) << c.what << "\n" << text[0];
    EXPECT_NE(std::string::npos, h.service.lastPath().find("/gonka_" + std::to_string(c.kind) + "_"));
  }
}

TEST(TprintSelectForm, OffersTheSevenKindsWithTheSessionTableFirst) {
  TprintSelectForm form;
  EXPECT_EQ("Печать", form.windowTitle().toStdString());
  const QList<QRadioButton*> buttons = form.findChildren<QRadioButton*>();
  ASSERT_EQ(7, buttons.size());
  EXPECT_EQ(0, form.kind());
  buttons[4]->click();
  EXPECT_EQ(4, form.kind());
  form.setKind(6);
  EXPECT_TRUE(buttons[6]->isChecked());
}

}  // namespace
}  // namespace zz
