#include <gtest/gtest.h>

#include <QPdfWriter>

#include <cstdio>
#include <fstream>

#include "PrintTestSupport.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintHeader.h"
#include "print/TPrintImage.h"
#include "print/TPrintRaceCompetitors.h"
#include "print/TPrintRaceResults.h"
#include "print/TPrintRunResults.h"
#include "print/TPrintText.h"
#include "print/TPrintTopResults.h"
#include "print/TemplateCodec.h"
#include "support/TempDir.h"

namespace zz {
namespace {

template <class T>
T* firstOf(const TPrintConstructor& c) {
  for (const auto& e : c.elements()) {
    if (auto* t = dynamic_cast<T*>(e.get())) return t;
  }
  return nullptr;
}

void writeRecords(const std::string& path, const std::vector<std::string>& records) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : records) out << scrambleLine(r) << "\r\n";
}

TEST(TPrintConstructor, StartsWithTheFourElementsInLandscape) {
  TPrintConstructor c;
  ASSERT_EQ(c.elements().size(), 4u);
  EXPECT_EQ(c.elements()[0]->typeName(), "printImage");
  EXPECT_EQ(c.elements()[1]->typeName(), "printTopResults");
  EXPECT_EQ(c.elements()[2]->typeName(), "printRunResults");
  EXPECT_EQ(c.elements()[3]->typeName(), "printHeader");
  EXPECT_EQ(c.pageWidth(), 29700);
  EXPECT_EQ(c.pageHeight(), 21000);
  c.setOrientation(0);
  EXPECT_EQ(c.pageWidth(), 21000);
  EXPECT_EQ(c.pageHeight(), 29700);
}

TEST(TPrintConstructor, HoldsThirtyElementsAndOneOfEachResultsTable) {
  TPrintConstructor c;
  EXPECT_EQ(c.addElement("printTopResults"), nullptr);
  EXPECT_EQ(c.addElement("printRunResults"), nullptr);
  EXPECT_EQ(c.addElement("printNothing"), nullptr);
  while (c.elements().size() < 30) ASSERT_NE(c.addElement("printText"), nullptr);
  EXPECT_EQ(c.addElement("printText"), nullptr);
  EXPECT_EQ(c.elements().size(), 30u);
  c.deleteElement(c.topResults());
  EXPECT_EQ(c.topResults(), nullptr);
  EXPECT_NE(c.addElement("printTopResults"), nullptr);
  EXPECT_NE(c.topResults(), nullptr);
}

TEST(TPrintConstructor, SaveAndLoadKeepEveryElement) {
  test::TempDir dir;
  const std::string path = dir.file("print_club.ini");
  TPrintConstructor c;
  c.setOrientation(0);
  c.updatedFromDB = 1;
  auto* header = firstOf<TPrintHeader>(c);
  header->leftText = "Картинг-клуб \"Вираж\"";
  header->rightText = "+7 900 000-00-00";
  header->centerText = "Итоги";
  c.runResults()->colCount = 12;
  c.runResults()->lapsPerPage = 30;
  c.topResults()->topCount = 25;
  auto* text = static_cast<TPrintText*>(c.addElement("printText"));
  text->text = "Первая строка\r\nВторая: %_RACENAME";
  text->fontSize = 750;
  text->x = 1234;
  text->y = -56;
  text->width = 7000;
  text->height = 2100;
  auto* image = static_cast<TPrintImage*>(c.addElement("printImage"));
  image->imagePath = dir.file("логотип.png");
  static_cast<TPrintRaceCompetitors*>(c.addElement("printRaceCompetitors"))->rowsPerPage = 33;
  static_cast<TPrintRaceResults*>(c.addElement("printRaceResults"))->rowsPerPage = 17;
  ASSERT_EQ(c.saveToFile(path), 0);
  EXPECT_FALSE(c.modified);

  const std::string bytes = test::readFile(path);
  for (char b : {'\0', '\x1A'}) EXPECT_EQ(bytes.find(b), std::string::npos);
  size_t lines = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++lines;
      EXPECT_EQ(bytes[i - 1], '\r') << "line " << lines;
    } else if (bytes[i] == '\r') {
      EXPECT_EQ(bytes[i + 1], '\n') << "a lone CR in line " << lines + 1;
    }
  }
  EXPECT_EQ(lines, 2u + 8 * 3 + (1 + 1 + 2 + 3 + 2 + 1 + 1 + 1));

  TPrintConstructor d;
  std::string problem;
  ASSERT_EQ(d.loadFromFile(path, &problem), 0) << problem;
  ASSERT_EQ(d.elements().size(), c.elements().size());
  for (size_t i = 0; i < c.elements().size(); ++i) {
    const auto& a = *c.elements()[i];
    const auto& b = *d.elements()[i];
    EXPECT_EQ(a.typeName(), b.typeName());
    EXPECT_EQ(std::vector<int32_t>({a.x, a.y, a.width, a.height}),
              std::vector<int32_t>({b.x, b.y, b.width, b.height}))
        << a.typeName();
  }
  EXPECT_EQ(d.orientation(), 0);
  EXPECT_EQ(d.updatedFromDB, 1);
  auto* h = firstOf<TPrintHeader>(d);
  EXPECT_EQ(h->leftText, header->leftText);
  EXPECT_EQ(h->rightText, header->rightText);
  EXPECT_EQ(h->centerText, "Итоги");
  EXPECT_EQ(d.runResults()->colCount, 12);
  EXPECT_EQ(d.runResults()->lapsPerPage, 30);
  EXPECT_EQ(d.topResults()->topCount, 25);
  auto* t = firstOf<TPrintText>(d);
  EXPECT_EQ(t->text, text->text);
  EXPECT_EQ(t->fontSize, 750);
  EXPECT_EQ(static_cast<TPrintImage*>(d.elements()[5].get())->imagePath, image->imagePath);
  EXPECT_EQ(firstOf<TPrintRaceCompetitors>(d)->rowsPerPage, 33);
  EXPECT_EQ(firstOf<TPrintRaceResults>(d)->rowsPerPage, 17);
}

TEST(TPrintConstructor, HeaderTextsComeFromTheSettingsUntilEdited) {
  test::TempDir dir;
  const std::string path = dir.file("print.ini");
  const std::vector<std::string> base = {"PrintOrientation:1", "PrintElement:printHeader",
                                         "Position:1500,1500", "Size:26700,600",
                                         "LeftText:" + hexText("Own club"),
                                         "RightText:" + hexText("Own phone"), "CenterText:0x"};
  struct Case {
    int updated;
    const char* left;
    const char* right;
  } cases[] = {{0, "Клуб из настроек", "8-800"}, {1, "Own club", "Own phone"}};
  for (const Case& k : cases) {
    std::vector<std::string> records = base;
    records.insert(records.begin(), "UpdatedFromDB:" + std::to_string(k.updated));
    writeRecords(path, records);
    TPrintConstructor c;
    c.defaultLeftText = "Клуб из настроек";
    c.defaultRightText = "8-800";
    ASSERT_EQ(c.loadFromFile(path), 0);
    auto* h = firstOf<TPrintHeader>(c);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->leftText, k.left) << "UpdatedFromDB " << k.updated;
    EXPECT_EQ(h->rightText, k.right) << "UpdatedFromDB " << k.updated;
    EXPECT_EQ(c.defaultLeftText, k.left);
  }
}

TEST(TPrintConstructor, DamagedFilesGiveTheBuiltInTemplateAndAreKept) {
  test::TempDir dir;
  const std::string path = dir.file("print.ini");
  TPrintConstructor good;
  good.setOrientation(0);
  good.addElement("printText");
  ASSERT_EQ(good.saveToFile(path), 0);
  const std::string saved = test::readFile(path);

  std::vector<std::string> tooMany = {"UpdatedFromDB:0", "PrintOrientation:0"};
  for (int i = 0; i < 31; ++i) tooMany.push_back("PrintElement:printText");
  struct Case {
    const char* what;
    std::string content;
  };
  auto scrambled = [](const std::vector<std::string>& records) {
    std::string out;
    for (const auto& r : records) out += scrambleLine(r) + "\r\n";
    return out;
  };
  const Case cases[] = {
      {"truncated in a line", saved.substr(0, saved.size() / 2 + 3)},
      {"not scrambled", "UpdatedFromDB:0\r\nPrintOrientation:1\r\n"},
      {"other constants", std::string("\x10\x22\x33\x44\r\n")},
      {"unknown element", scrambled({"UpdatedFromDB:0", "PrintElement:printChart", "Size:1,1"})},
      {"too many elements", scrambled(tooMany)},
      {"second run results",
       scrambled({"UpdatedFromDB:0", "PrintElement:printRunResults", "PrintElement:printRunResults"})},
      {"record before any element", scrambled({"UpdatedFromDB:0", "Position:1,2"})},
      {"bad hex", scrambled({"UpdatedFromDB:0", "PrintElement:printText", "Value:0x4G"})},
      {"empty", ""},
  };
  for (const Case& k : cases) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << k.content;
    }
    TPrintConstructor c;
    c.setOrientation(0);
    c.addElement("printText");
    std::string problem;
    EXPECT_EQ(c.loadFromFile(path, &problem), -1) << k.what;
    EXPECT_NE(problem.find("повреждён"), std::string::npos) << k.what << ": " << problem;
    EXPECT_EQ(c.elements().size(), 4u) << k.what;
    EXPECT_EQ(c.orientation(), 1) << k.what;
    EXPECT_FALSE(c.modified) << k.what;
    EXPECT_EQ(test::readFile(path), k.content) << k.what;
  }

  TPrintConstructor c;
  c.addElement("printText");
  std::string problem = "x";
  EXPECT_EQ(c.loadFromFile(dir.file("missing.ini"), &problem), -1);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(c.elements().size(), 5u);
}

TEST(TPrintConstructor, TemplateNamesStayInTheProgramFolder) {
  for (const char* bad : {"", "../x", "a/b", "a\\b", "..", "a.b", "a_b", "a b", "a\tb"}) {
    EXPECT_FALSE(TPrintConstructor::isValidTemplateName(bad)) << bad;
  }
  for (const char* good : {"default", "Гонка", "club2"}) {
    EXPECT_TRUE(TPrintConstructor::isValidTemplateName(good)) << good;
  }
  EXPECT_EQ(TPrintConstructor::templateFile("default"), "/print.ini");
  EXPECT_EQ(TPrintConstructor::templateFile("race"), "/print_race.ini");
  test::TempDir dir;
  for (const char* f : {"print.ini", "print_race.ini", "print_cup_old.ini", "print_x y.ini",
                        "printer.ini", "other.ini"}) {
    std::ofstream(dir.file(f)) << "";
  }
  EXPECT_EQ(TPrintConstructor::templateNames(dir.path()),
            std::vector<std::string>({"default", "cup", "race", "x"}));
}

// "41.000", "41.010", ...: texts that sort as the times do.
std::string timeText(int step) {
  char text[16];
  std::snprintf(text, sizeof text, "41.%03d", step * 10);
  return text;
}

std::vector<TTopValue> topList(const std::vector<std::pair<const char*, int>>& groups) {
  std::vector<TTopValue> list(1);
  list[0].lapTimeText = "40.000";
  for (const auto& [kart, count] : groups) {
    for (int i = 0; i < count; ++i) {
      // Times out of order: the element sorts them.
      list.push_back({timeText((i * 7) % count), "P", kart, ""});
    }
  }
  return list;
}

TEST(TPrintTopResults, DropsFromTheLargestModelAndNumbersWithinEach) {
  struct Case {
    std::vector<std::pair<const char*, int>> groups;
    int topCount;
    int expectA;
    int expectB;
  } cases[] = {{{{"B", 15}, {"A", 25}}, 30, 15, 15},
               {{{"A", 12}, {"B", 12}}, 30, 12, 12},
               {{{"A", 12}, {"B", 12}}, 20, 10, 10},
               {{{"A", 12}, {"B", 12}}, 21, 10, 11},
               {{{"A", 3}, {"B", 12}}, 10, 3, 7}};
  for (const Case& k : cases) {
    TPrintTopResults top;
    top.topCount = k.topCount;
    top.setValues(topList(k.groups));
    const auto& v = top.values;
    ASSERT_EQ(v.size(), static_cast<size_t>(1 + k.expectA + k.expectB)) << k.topCount;
    EXPECT_EQ(v[0].lapTimeText, "40.000");
    EXPECT_EQ(v[0].place, "");
    for (int i = 0; i < k.expectA; ++i) {
      EXPECT_EQ(v[1 + i].kartName, "A");
      EXPECT_EQ(v[1 + i].place, std::to_string(i + 1));
      EXPECT_EQ(v[1 + i].lapTimeText, timeText(i)) << "A keeps its fastest";
    }
    for (int i = 0; i < k.expectB; ++i) {
      EXPECT_EQ(v[1 + k.expectA + i].kartName, "B");
      EXPECT_EQ(v[1 + k.expectA + i].place, std::to_string(i + 1));
    }
  }
}

TEST(TPrintRunResults, BestLapIsTheSmallestLap) {
  TPrintRunResults run;
  run.setCompetitors({{"a", "1", 5, 0, {31000, 30500, 30500, 32000}}, {"b", "2", 5, 0, {}}});
  EXPECT_EQ(run.competitors[0].bestLap, 30500);
  EXPECT_EQ(run.competitors[1].bestLap, 2147483647);
}

TEST(TPrintRaceResults, FortyFiveRowsOfTwentyGiveThreePagesWithTheHeader) {
  test::TempDir dir;
  TPrintConstructor c;
  while (!c.elements().empty()) c.deleteElement(c.elements().front().get());
  auto* table = static_cast<TPrintRaceResults*>(c.addElement("printRaceResults"));
  table->rowsPerPage = 20;
  std::vector<TTableRow> rows;
  rows.push_back({400, {{"Шапка", kCellLeft | kCellVCenter | kCellSingleLine, -2, 0, 0xDDDDDD},
                        {"Очки", kCellCenter | kCellVCenter | kCellSingleLine, -1, 0, 0xFFFFFF}}});
  for (int r = 1; r <= 45; ++r) {
    rows.push_back({400, {{"R" + std::to_string(r), kCellLeft | kCellVCenter | kCellSingleLine, -2, 0, 0xFFFFFF},
                          {"PTS:" + std::to_string(r) + ",7", 0, -1, 0, 0xFFFFFF}}});
  }
  c.setRaceResults(rows);
  const std::string pdf = dir.file("table.pdf");
  int pages = 0;
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    pages = c.drawPages(writer);
  }
  EXPECT_EQ(pages, 3);
  const auto text = test::pdfPages(pdf);
  ASSERT_EQ(text.size(), 3u);
  const int firstRow[] = {1, 21, 41};
  const int lastRow[] = {20, 40, 45};
  for (int p = 0; p < 3; ++p) {
    EXPECT_TRUE(test::hasWord(text[p], "Шапка")) << "page " << p;
    for (int r = 1; r <= 45; ++r) {
      const bool here = r >= firstRow[p] && r <= lastRow[p];
      EXPECT_EQ(test::hasWord(text[p], "R" + std::to_string(r)), here) << "page " << p << " row " << r;
    }
  }
}

TEST(TPrintRaceCompetitors, PagesOfNumberedNames) {
  test::TempDir dir;
  TPrintConstructor c;
  while (!c.elements().empty()) c.deleteElement(c.elements().front().get());
  static_cast<TPrintRaceCompetitors*>(c.addElement("printRaceCompetitors"))->rowsPerPage = 20;
  std::vector<TPrintConsturctorRaceCompetitor> names;
  for (int i = 1; i <= 21; ++i) names.push_back({"Гонщик" + std::to_string(i), ""});
  c.setRaceCompetitors(names);
  const std::string pdf = dir.file("list.pdf");
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    EXPECT_EQ(c.drawPages(writer), 2);
  }
  const auto text = test::pdfPages(pdf);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_TRUE(test::hasWord(text[0], "Гонщик20"));
  EXPECT_FALSE(test::hasWord(text[0], "Гонщик21"));
  EXPECT_TRUE(test::hasWord(text[1], "Гонщик21"));
  EXPECT_TRUE(test::hasWord(text[1], "21"));
}

TEST(TPrintText, PlaceholdersAreReplacedEverywhere) {
  test::TempDir dir;
  TPrintConstructor c;
  while (!c.elements().empty()) c.deleteElement(c.elements().front().get());
  auto* text = static_cast<TPrintText*>(c.addElement("printText"));
  text->width = 15000;
  text->text = "%_RACENAME и %_RACENAME\n%_PRINTTITLE";
  c.placeholders["%_RACENAME"] = "Кубок";
  c.placeholders["%_PRINTTITLE"] = "Итоги";
  const std::string pdf = dir.file("text.pdf");
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    EXPECT_EQ(c.drawPages(writer), 1);
  }
  EXPECT_EQ(text->shownText, "Кубок и Кубок\nИтоги");
  const auto pages = test::pdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Кубок и Кубок"), std::string::npos) << pages[0];
  EXPECT_TRUE(test::hasWord(pages[0], "Итоги"));
}

}  // namespace
}  // namespace zz
