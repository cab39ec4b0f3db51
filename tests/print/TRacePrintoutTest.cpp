// The race event's printed tables: what each kind holds, and the pages
// drawn directly and through a template, read back from PDF files.
#include "events/TSessionsListItem.h"
#include "events/TZentorEvent.h"

namespace zz {
namespace {
// Read before Qt's headers define their keyword macro `slots`.
TSessionListItemCompetitor& seatAt(TSessionsListItem& s, size_t i) { return s.slots.at(i); }
}  // namespace
}  // namespace zz

#include "print/TRacePrintout.h"

#include <gtest/gtest.h>

#include <QPdfWriter>
#include <QRadioButton>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PrintTestSupport.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintText.h"
#include "print/TRacePrintService.h"
#include "print/TprintSelectForm.h"
#include "support/ScopedCommaLocale.h"
#include "support/TempDir.h"
#include "timing/IKartLookup.h"

namespace zz {
namespace {

// An event of `count` competitors "Гонщик N" with qualification times
// 61.00 + N × 0.25 s (the first is fastest), no karts register.
struct PrintEvent {
  test::TempDir home;
  TZentorEvent event{home.path(), nullptr, nullptr};
  std::vector<int32_t> ids;
  explicit PrintEvent(int32_t count, int32_t reglament = 0) {
    event.create("Кубок зимы", reglament);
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

TEST(TRacePrintout, KindsFiveAndSixPrintWithoutATemplateAndFillOne) {
  PrintEvent e(3);
  // A fresh install has no template: the list and the grid print as tables.
  const TRaceDirectTable list = TRacePrintout::directTable(e.event, TRacePrintout::kCompetitors, {}, nullptr);
  EXPECT_EQ((std::vector<std::string>{"Место", "Имя"}), list.headers);
  ASSERT_EQ(3u, list.rows.size());
  EXPECT_EQ("Гонщик 3", list.rows[2].at(1));
  const TRaceDirectTable grid = TRacePrintout::directTable(e.event, TRacePrintout::kRaceGrid, {}, nullptr);
  ASSERT_GE(grid.headers.size(), 4u);
  EXPECT_EQ("№", grid.headers.front());
  EXPECT_EQ("М", grid.headers.back());
  EXPECT_TRUE(grid.rows.empty()) << "no race was run: nobody in the race table yet";
  test::TempDir out;
  const std::string listPdf = out.file("list-direct.pdf");
  EXPECT_EQ(1, render(list, listPdf));
  const std::vector<std::string> pages = test::pdfPages(listPdf);
  ASSERT_EQ(1u, pages.size());
  EXPECT_NE(std::string::npos, pages[0].find("Список участников")) << pages[0];
  EXPECT_NE(std::string::npos, pages[0].find("Гонщик 3")) << pages[0];
  EXPECT_EQ(1, render(grid, out.file("grid-direct.pdf")));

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

// A kart register of karts numbered 10, 11, ... named "Sodi 10", ...; ids
// from 1.
class KartRegister : public IKartLookup {
 public:
  explicit KartRegister(int32_t count) {
    for (int32_t i = 0; i < count; ++i) karts_[i + 1] = TKart{i + 1, 10 + i, "Sodi " + std::to_string(10 + i), 0, 0.f};
  }
  int32_t findKartByTransponder(int32_t) override { return -1; }
  TKart getKartById(int32_t id) override {
    const auto at = karts_.find(id);
    return at != karts_.end() ? at->second : placeholderKart();
  }

 private:
  std::map<int32_t, TKart> karts_;
};

// A ZEV event of `competitors` and `karts` karts (ids 1...) with planned
// sessions added by session().
struct ZevEvent : PrintEvent {
  KartRegister register_;
  ZevEvent(int32_t competitors, int32_t karts) : PrintEvent(competitors, 1), register_(karts) {
    for (int32_t k = 1; k <= karts; ++k) event.addKart(k);
  }
  // A session at the end; returns its index.
  int32_t session(int32_t type, int32_t number, const std::string& name) {
    event.addSession(event.sessionCount() - 1, -1);
    const int32_t index = event.sessionCount() - 1;
    event.setSessionType(index, type);
    event.setSessionNumber(index, number);
    if (!name.empty()) event.setSessionName(index, name);
    return index;
  }
  // Competitor `competitor` (0-based) on kart slot `slot` starting from
  // `position`.
  void seat(int32_t index, int32_t slot, int32_t competitor, int32_t position) {
    event.seat(index, slot, ids[static_cast<size_t>(competitor)]);
    seatAt(*event.sessionAt(index), static_cast<size_t>(slot)).startPosition = position;
  }
};

TEST(TRacePrintout, ZevSessionBlocksAreTitledByNameOrElseByTheRunKind) {
  ZevEvent e(1, 2);
  struct Case {
    int32_t type;
    int32_t number;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {kRunRaceLaps, 2, "Предфинал B", "2. Предфинал B"},
      {kRunQualTime, 1, "Утро", "1. Утро"},
      {kRunRaceLaps, 1, "", "1. Финал A"},
      {kRunRaceTime, 3, "", "3. Финал C"},
      {kRunRaceRerunLaps, 2, "", "2. Финал B"},
      {kRunRaceRerunTime, 26, "", "26. Финал Z"},
      {kRunRaceLaps, 27, "", "27. Финал 27"},
      {kRunRaceLaps, 0, "", "0. Финал 0"},
      {kRunTrainingTime, 4, "", "4. Тренировка"},
      {kRunTrainingLaps, 5, "", "5. Тренировка"},
      {kRunQualTime, 6, "", "6. Квалификация"},
      {kRunQualLaps, 7, "", "7. Квалификация"},
      {kRunQualRerunTime, 8, "", "8. Квалификация"},
      {kRunQualRerunLaps, 9, "", "9. Квалификация"},
  };
  for (const Case& c : cases) e.session(c.type, c.number, c.name);
  // A session whose type was never set counts as a qualification.
  e.event.addSession(e.event.sessionCount() - 1, -1);
  e.event.setSessionNumber(e.event.sessionCount() - 1, 10);

  const TRaceDirectTable t = TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {}, &e.register_);
  EXPECT_EQ(TRaceDirectTable::kSessionBlocks, t.layout);
  EXPECT_EQ("Таблица заездов", t.title);
  EXPECT_FALSE(t.landscape);
  EXPECT_TRUE(t.rows.empty());
  ASSERT_EQ(std::size(cases) + 1, t.blocks.size());
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].expected, t.blocks[i].title) << i;
  EXPECT_EQ("10. Квалификация", t.blocks.back().title);

  // Only the chosen sessions, in the order asked.
  const TRaceDirectTable chosen =
      TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {4, 0, 99}, &e.register_);
  ASSERT_EQ(2u, chosen.blocks.size());
  EXPECT_EQ("2. Финал B", chosen.blocks[0].title);
  EXPECT_EQ("2. Предфинал B", chosen.blocks[1].title);
}

TEST(TRacePrintout, ZevSessionBlockListsTheSeatedByStartPositionWithKartAndPoints) {
  ZevEvent e(6, 6);
  const int32_t s = e.session(kRunRaceLaps, 1, "Финал A");
  // Kart slots 0-5 carry karts 10-15; slot 2 stays empty, slot 4 holds a
  // grid place that resolved to nobody, slot 3 has no start position.
  e.seat(s, 0, 0, 3);
  e.seat(s, 1, 1, 1);
  e.seat(s, 3, 2, 0);
  e.event.seat(s, 4, 0);
  seatAt(*e.event.sessionAt(s), 4).startPosition = 4;
  e.seat(s, 5, 3, 2);
  e.event.setNumber(e.event.indexOfCompetitor(e.ids[1]), "77");
  // Points: a race run of 7 points at bonus 1.5 and a penalty of 3 for the
  // first; the qualification scheme for the rest.
  const int32_t key = e.event.sessionAt(s)->key;
  e.event.recordRun(e.ids[0], key, 60000, 1, 7, kRunRaceLaps, 0, 5, {}, 1.5, 0);
  e.event.addPenalty(e.ids[0], -3);
  e.event.setQualificationPoints("20,12");

  std::vector<std::vector<std::string>> expected = {
      {"1", "11 Sodi 11", "77", "Гонщик 2", "12.0"},
      {"2", "15 Sodi 15", "4", "Гонщик 4", "0.0"},
      {"3", "10 Sodi 10", "1", "Гонщик 1", "27.5"},
      {"", "13 Sodi 13", "3", "Гонщик 3", "0.0"},
  };
  // The qualification scheme goes by the qualification order: the first
  // two are the fastest.
  ASSERT_EQ(e.ids[0], e.event.qualList[0]->id);
  TRaceDirectTable t = TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {}, &e.register_);
  EXPECT_EQ((std::vector<std::string>{"Старт", "Карт", "№", "Имя", "Очки"}), t.headers);
  ASSERT_EQ(1u, t.blocks.size());
  EXPECT_EQ("1. Финал A", t.blocks[0].title);
  EXPECT_EQ(expected, t.blocks[0].rows);

  // The points keep "." under a decimal-comma locale.
  {
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.active()) << comma.why();
    t = TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {}, &e.register_);
    ASSERT_EQ(1u, t.blocks.size());
    EXPECT_EQ(expected, t.blocks[0].rows);
  }

  // Without a kart register the kart cell stays empty; hidden names still
  // print the name beside the start number.
  e.event.hideNames = true;
  t = TRacePrintout::directTable(e.event, TRacePrintout::kSessionTable, {}, nullptr);
  ASSERT_EQ(4u, t.blocks[0].rows.size());
  EXPECT_EQ((std::vector<std::string>{"1", "", "77", "Гонщик 2", "12.0"}), t.blocks[0].rows[0]);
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
      {"the list without a template: direct", {"default"}, 5, std::nullopt, false, "Список участников"},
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

// A ZEV event of `sessions` unnamed race sessions numbered 1, 2, ... ("n.
// Финал <letter>"), each seating `perSession` competitors of its own,
// competitor k of a session on kart slot k starting from position
// perSession - k (the reverse of the kart order).
struct ZevGrid : ZevEvent {
  ZevGrid(int32_t sessions, int32_t perSession, int32_t karts)
      : ZevEvent(sessions * perSession, karts) {
    event.beginBatch();
    for (int32_t n = 0; n < sessions; ++n) {
      const int32_t index = session(kRunRaceLaps, n + 1, "");
      for (int32_t k = 0; k < perSession; ++k) seat(index, k, n * perSession + k, perSession - k);
    }
    event.endBatch();
  }
  // The name of competitor k (0-based) of session n as its row ends in a
  // page's text.
  static std::string name(int32_t perSession, int32_t n, int32_t k) {
    return "Гонщик " + std::to_string(n * perSession + k + 1) + " ";
  }
};

// The pages on which `text` occurs.
std::vector<size_t> pagesWith(const std::vector<std::string>& pages, const std::string& text) {
  std::vector<size_t> out;
  for (size_t p = 0; p < pages.size(); ++p) {
    if (pages[p].find(text) != std::string::npos) out.push_back(p);
  }
  return out;
}

TEST(TRacePrintService, ZevSessionBlocksAreNeverSplitOverAPage) {
  constexpr int32_t kSessions = 14;
  constexpr int32_t kSeats = 8;
  ZevGrid e(kSessions, kSeats, kSeats);
  ServiceHome h;
  // Templates are there, yet this table is always printed directly.
  h.addTemplate("default");
  h.addTemplate("race");
  h.answer = "race";
  const int pages = h.service.print(e.event, TRacePrintout::kSessionTable, {}, &e.register_);
  EXPECT_TRUE(h.offered.empty());
  ASSERT_GE(pages, 2);
  const std::vector<std::string> text = test::pdfPages(h.service.lastPath());
  ASSERT_EQ(static_cast<size_t>(pages), text.size());
  std::vector<int32_t> blocksOnPage(text.size(), 0);
  size_t lastPage = 0;
  for (int32_t n = 0; n < kSessions; ++n) {
    const std::string title = std::to_string(n + 1) + ". Финал " + static_cast<char>('A' + n);
    const std::vector<size_t> on = pagesWith(text, title);
    ASSERT_EQ(1u, on.size()) << title;
    const size_t page = on[0];
    EXPECT_GE(page, lastPage) << title;  // blocks in session order
    lastPage = page;
    ++blocksOnPage[page];
    // Every row on the title's page, below it, by start position: the
    // last kart slot starts first.
    size_t at = text[page].find(title);
    for (int32_t k = kSeats - 1; k >= 0; --k) {
      const std::string name = ZevGrid::name(kSeats, n, k);
      EXPECT_EQ(std::vector<size_t>{page}, pagesWith(text, name)) << title << " " << name;
      const size_t found = text[page].find(name, at);
      ASSERT_NE(std::string::npos, found) << title << " " << name << "\n" << text[page];
      at = found;
    }
  }
  for (size_t p = 0; p < text.size(); ++p) {
    EXPECT_NE(std::string::npos, text[p].find("Картинг Клуб")) << p;
    EXPECT_NE(std::string::npos, text[p].find("Таблица заездов")) << p;
    EXPECT_NE(std::string::npos, text[p].find("Страница " + std::to_string(p + 1))) << p;
    // A page is only given up when the next block does not fit: each
    // full page holds several of these small blocks.
    if (p + 1 < text.size()) {
      EXPECT_GE(blocksOnPage[p], 3) << p;
    }
  }
  // One row in full: start position, kart, start number, name, points.
  EXPECT_NE(std::string::npos, text[0].find("Старт")) << text[0];
  const std::string row = text[0].substr(text[0].find("Гонщик 8 ") - 40);
  EXPECT_TRUE(test::hasWord(row.substr(0, 60), "17")) << row;  // kart 17 "Sodi 17"
  EXPECT_TRUE(test::hasWord(row.substr(0, 80), "0.0")) << row;
}

TEST(TRacePrintService, AZevBlockTallerThanAPageGoesOnWithItsTitleRepeated) {
  // 60 karts: one block is longer than a portrait page; the next, small
  // one follows it.
  ZevGrid e(1, 60, 60);
  const int32_t small = e.session(kRunTrainingTime, 2, "");
  e.seat(small, 0, 0, 1);
  ServiceHome h;
  const int pages = h.service.print(e.event, TRacePrintout::kSessionTable, {}, &e.register_);
  ASSERT_EQ(2, pages);
  const std::vector<std::string> text = test::pdfPages(h.service.lastPath());
  ASSERT_EQ(2u, text.size());
  EXPECT_EQ((std::vector<size_t>{0, 1}), pagesWith(text, "1. Финал A"));
  EXPECT_EQ((std::vector<size_t>{1}), pagesWith(text, "2. Тренировка"));
  // Each of the 60 once, by start position, across both pages, before
  // the training block, which holds the first of them again.
  const size_t training = text[1].find("2. Тренировка");
  EXPECT_NE(std::string::npos, text[1].find(ZevGrid::name(60, 0, 0), training));
  const std::string all = text[0] + text[1].substr(0, training);
  size_t at = 0;
  for (int32_t k = 59; k >= 0; --k) {
    const std::string name = ZevGrid::name(60, 0, k);
    const size_t found = all.find(name, at);
    ASSERT_NE(std::string::npos, found) << name;
    EXPECT_EQ(std::string::npos, all.find(name, found + 1)) << name;
    at = found;
  }
}

TEST(TRacePrintService, OnlyTheZevSessionTableSkipsTheTemplates) {
  struct Case {
    const char* what;
    int32_t reglament;
    std::vector<std::string> templates;
    bool asked;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"general, one template: the grid", 0, {"default"}, false,
       {"Таблица заездов", "Гонщик 1", "10", "11", "12"}, {"1. Финал A", "Старт"}},
      {"general, two templates: the template", 0, {"default", "race"}, true,
       {"Шаблон Таблица заездов"}, {"1. Финал A"}},
      {"ZEV, one template: blocks", 1, {"default"}, false,
       {"Таблица заездов", "1. Финал A", "2. Финал B", "Старт"}, {"Шаблон"}},
      {"ZEV, three templates: still blocks", 1, {"default", "race", "club"}, false,
       {"Таблица заездов", "1. Финал A", "2. Финал B", "Старт"}, {"Шаблон"}},
  };
  for (const Case& c : cases) {
    ZevGrid e(2, 3, 3);
    e.event.reglament = c.reglament;
    ServiceHome h;
    for (const std::string& t : c.templates) h.addTemplate(t);
    h.answer = "race";
    ASSERT_EQ(1, h.service.print(e.event, TRacePrintout::kSessionTable, {}, &e.register_)) << c.what;
    EXPECT_EQ(c.asked, !h.offered.empty()) << c.what;
    const std::vector<std::string> text = test::pdfPages(h.service.lastPath());
    ASSERT_EQ(1u, text.size()) << c.what;
    for (const std::string& want : c.expected) {
      EXPECT_NE(std::string::npos, text[0].find(want)) << c.what << ": " << want << "\n" << text[0];
    }
    for (const std::string& not_ : c.absent) {
      EXPECT_EQ(std::string::npos, text[0].find(not_)) << c.what << ": " << not_ << "\n" << text[0];
    }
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
