#include "app/TscoreboardForm.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

namespace zz::test {
namespace {

using Cell = TScoreboardPainter::TCell;

const std::string kLongName = "Константин Константинопольский-Младший";

// A heat of 20 karts in race order and a full best-of-day table.
TSessionData raceOfTwenty(int32_t lapLimit) {
  TSessionData data;
  data.sort = 1;
  data.sessionNumber = 14;
  data.timeValue = 3 * 60 + 25;
  data.currentLap = 3;
  data.lapLimit = lapLimit;
  for (int i = 0; i < 20; ++i) {
    TSessionDataItem& row = data.rows[static_cast<size_t>(i)];
    row.kartNumber = i + 1;
    row.name = i == 1 ? kLongName : "Pilot " + std::to_string(i + 1);
    row.bestLap = i == 19 ? 0 : 61234 + i * 10;
    row.lastLap = i == 19 ? 0 : 62345 + i * 10;
    row.laps = i == 19 ? 0 : 5 - i / 10;
    row.gap = i == 0 ? 0 : i < 10 ? i * 1000 : -1;
  }
  return data;
}

TBestDayResults fullBestDay() {
  TBestDayResults best;
  best.items[0] = {9, "Record Holder", 58123};
  for (int i = 1; i < TBestDayResults::kItems; ++i) best.items[static_cast<size_t>(i)] = {i, "Day " + std::to_string(i), 60000 + i};
  return best;
}

// The cells of one kind in drawing order.
std::vector<Cell> cellsOf(const TScoreboardPainter& painter, Cell::Kind kind) {
  std::vector<Cell> out;
  for (const Cell& c : painter.cells()) if (c.kind == kind) out.push_back(c);
  return out;
}

QColor pixel(const QImage& image, double x, double y) {
  return image.pixelColor(static_cast<int>(x), static_cast<int>(y));
}

bool hasLabel(const TScoreboardPainter& painter, const std::string& text) {
  for (const auto& l : painter.labels()) if (l.text == text) return true;
  return false;
}

// Saves the picture when ZZ_SCOREBOARD_PNG names a folder, to look at it.
void keep(const QImage& image, const std::string& name) {
  if (const char* folder = std::getenv("ZZ_SCOREBOARD_PNG")) image.save(QString::fromStdString(std::string(folder) + "/" + name));
}

struct Screen {
  int width, height;
};

class ScoreboardFormTest : public ::testing::TestWithParam<Screen> {};

TEST_P(ScoreboardFormTest, SessionAndBestOfDayCellsStandAtTheirMetrics) {
  const Screen screen = GetParam();
  TscoreboardForm form;
  form.resize(screen.width, screen.height);
  form.setSessionData(raceOfTwenty(10));
  form.setBestDay(fullBestDay());
  const TScoreboardPainter& painter = form.painter();
  ASSERT_TRUE(painter.fontLoaded());
  const QImage image = form.picture();
  keep(image, "scoreboard-" + std::to_string(screen.width) + ".png");
  ASSERT_EQ(image.width(), screen.width);
  ASSERT_EQ(image.height(), screen.height);

  const int P = screen.height / 22;
  const double h = 0.9 * P;
  const double U = 1.25 * h;
  EXPECT_EQ(painter.metrics().rowPitch, P);
  EXPECT_DOUBLE_EQ(painter.metrics().cellHeight, h);
  EXPECT_DOUBLE_EQ(painter.metrics().unit, U);

  // 20 session rows and 20 best-of-day rows.
  const std::vector<Cell> positions = cellsOf(painter, Cell::Kind::kPosition);
  const std::vector<Cell> kartCells = cellsOf(painter, Cell::Kind::kKart);
  const std::vector<Cell> texts = cellsOf(painter, Cell::Kind::kText);
  ASSERT_EQ(positions.size(), 40u);
  ASSERT_EQ(kartCells.size(), 40u);
  ASSERT_EQ(texts.size(), 20u * 5 + 20u * 2);

  // Session row i: cells from 0.1 U, 0.1 U apart, at 2 P + i P.
  const double x0 = 0.1 * U;
  const std::vector<double> textLefts = {3.2, 7.7, 9.6, 11.5, 13.1};  // in U
  const std::vector<double> textWidths = {4.4, 1.8, 1.8, 1.5, 2.0};
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const double top = 2 * P + i * P;
    EXPECT_NEAR(positions[static_cast<size_t>(i)].x, x0, 1e-9);
    EXPECT_NEAR(positions[static_cast<size_t>(i)].top, top, 1e-9);
    EXPECT_EQ(positions[static_cast<size_t>(i)].text, std::to_string(i + 1));
    EXPECT_NEAR(kartCells[static_cast<size_t>(i)].x, x0 + 1.1 * U, 1e-9);
    for (size_t c = 0; c < textLefts.size(); ++c) {
      const Cell& cell = texts[static_cast<size_t>(i) * 5 + c];
      EXPECT_NEAR(cell.x, textLefts[c] * U - 0.1 * U + x0, 1e-9);
      EXPECT_NEAR(cell.width, textWidths[c] * U, 1e-9);
      EXPECT_NEAR(cell.top, top, 1e-9);
    }
  }
  // The kart number sits in the first 0.8 of its cell; the place in the
  // first 0.8 U of its cell.
  const Cell& kart = kartCells[4];
  EXPECT_NEAR(kart.textX, kart.x + (0.8 * 1.9 * U - kart.textWidth) / 2, 1e-9);
  EXPECT_NEAR(positions[4].textX, positions[4].x + (0.8 * U - positions[4].textWidth) / 2, 1e-9);
  // Right-aligned times end 0.1 U inside; left-aligned names start 0.1 U in.
  const Cell& best = texts[0 * 5 + 1];
  EXPECT_EQ(best.text, "1:01.234");
  EXPECT_NEAR(best.textX + best.textWidth, best.x + best.width - 0.1 * U, 1e-9);
  EXPECT_NEAR(texts[0].textX, texts[0].x + 0.1 * U, 1e-9);
  // Gaps in race order: time behind, or laps behind.
  EXPECT_EQ(texts[3 * 5 + 4].text, "+3.000");
  EXPECT_EQ(texts[12 * 5 + 4].text, "+1 кр");
  EXPECT_EQ(texts[0 * 5 + 4].text, "");
  // The kart without a lap: place and number, empty time cells.
  EXPECT_EQ(positions[19].text, "20");
  EXPECT_EQ(kartCells[19].text, "20");
  for (size_t c = 1; c < 4; ++c) EXPECT_EQ(texts[19 * 5 + c].text, "");

  // The long name is cut to its cell and ends in "...".
  const Cell& name = texts[1 * 5];
  EXPECT_NE(name.text, kLongName);
  ASSERT_GE(name.text.size(), 3u);
  EXPECT_EQ(name.text.substr(name.text.size() - 3), "...");
  EXPECT_EQ(kLongName.rfind(name.text.substr(0, name.text.size() - 3), 0), 0u);
  EXPECT_LT(name.textWidth, name.width - 0.2 * U);
  EXPECT_EQ(texts[0].text, "Pilot 1");

  // The best of the day to the right, whole on the screen.
  const double bestX = std::max(screen.width - 11.1 * U - 0.1 * U, x0 + 15.1 * U + 0.5 * U);
  EXPECT_NEAR(painter.bestDayX(), bestX, 1e-9);
  EXPECT_NEAR(positions[20].x, bestX, 1e-9);
  EXPECT_EQ(texts[100].text, "Day 1");
  EXPECT_NEAR(texts[100].width, 6.0 * U, 1e-9);
  const Cell& lastResult = texts.back();
  EXPECT_LE(lastResult.x + lastResult.width, screen.width);
  EXPECT_EQ(lastResult.text, "1:00.020");

  // Title lines: the lap part with a limit, the record.
  EXPECT_TRUE(hasLabel(painter, "КРУГ: "));
  EXPECT_TRUE(hasLabel(painter, "3 из 10"));
  EXPECT_TRUE(hasLabel(painter, "00:03:25"));
  EXPECT_TRUE(hasLabel(painter, "58.123"));
  EXPECT_TRUE(hasLabel(painter, "Record Holder"));
  EXPECT_TRUE(hasLabel(painter, "ЛУЧШИЕ РЕЗУЛЬТАТЫ ДНЯ"));

  // The pixels: red kart cell, grey empty cell, white place cell, black
  // between cells and below the rows.
  const double rowTop = 2 * P + 19 * P;
  const double mid = rowTop + h / 2;
  EXPECT_EQ(pixel(image, kartCells[19].x + 1.7 * U, rowTop + 2), QColor(255, 0, 0));
  const Cell& emptyLaps = texts[19 * 5 + 3];
  EXPECT_EQ(pixel(image, emptyLaps.x + emptyLaps.width / 2, mid), QColor(80, 80, 80));
  EXPECT_EQ(pixel(image, x0 + 0.1 * U, rowTop + 2), QColor(255, 255, 255));
  EXPECT_EQ(pixel(image, x0 + 3.05 * U, mid), QColor(0, 0, 0));  // between kart and name
  EXPECT_EQ(pixel(image, x0 + U, rowTop + h + (P - h) / 2), QColor(0, 0, 0));
  // Nothing but black between the two blocks, top to bottom: no glyph
  // strays out of its cell.
  const int between = static_cast<int>(x0 + 15.1 * U + 0.25 * U);
  int stray = 0;
  for (int y = 0; y < screen.height; ++y) stray += image.pixelColor(between, y) == QColor(0, 0, 0) ? 0 : 1;
  EXPECT_EQ(stray, 0);
  // The long name's text is drawn in white inside its grey cell.
  bool white = false;
  for (int x = static_cast<int>(name.textX); x < static_cast<int>(name.textX + name.textWidth); ++x) {
    for (int y = static_cast<int>(name.top); y < static_cast<int>(name.top + h); ++y) {
      white = white || image.pixelColor(x, y) == QColor(255, 255, 255);
    }
  }
  EXPECT_TRUE(white);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScoreboardFormTest,
                         ::testing::Values(Screen{1920, 1080}, Screen{1280, 720}));

TEST(ScoreboardForm, WithoutALapLimitTheTitleHasNoLapPart) {
  TscoreboardForm form;
  form.resize(1280, 720);
  form.setSessionData(raceOfTwenty(0));
  EXPECT_FALSE(hasLabel(form.painter(), "КРУГ: "));
  EXPECT_TRUE(hasLabel(form.painter(), "ВРЕМЯ ЗАЕЗДА:   "));
}

TEST(ScoreboardForm, RaceEventLayoutShowsNextSessionsAndResults) {
  TscoreboardForm form;
  form.resize(1920, 1080);
  TEventResults results;
  TEventResultsItem ann;
  ann.id = 4;
  ann.place = 21;
  ann.name = "Ann Lee";
  ann.points = 10;
  ann.penalty = -3;
  ann.qualTime = 61000;
  ann.qualGap = 500;
  ann.runs = 2;
  ann.bestLap = 60000;
  TEventResultsItem bob = ann;
  bob.id = 5;
  bob.penalty = 0;
  bob.extraQualTime = 60900;
  results.items = {ann, bob};
  TEventPreparation prep;
  prep.blocks[0].runNumber = 5;
  prep.blocks[0].items = {{3, "Ann Lee"}, {7, ""}};
  form.setSessionData(raceOfTwenty(10));
  form.setEventResults(results);
  form.setNextSessions(prep);
  form.setDisplayMode(1);
  const TScoreboardPainter& painter = form.painter();
  keep(form.picture(), "scoreboard-event.png");
  const int P = 1080 / 22;
  const double U = 1.25 * 0.9 * P;

  const std::vector<Cell> positions = cellsOf(painter, Cell::Kind::kPosition);
  // 9 session rows, 9 rows of two next-session columns, 20 results.
  ASSERT_EQ(positions.size(), 9u + 18u + 20u);
  EXPECT_NEAR(painter.nextSessionsTop(), 11.0 * P, 1e-9);
  EXPECT_NEAR(positions[9].top, 13.0 * P, 1e-9);
  EXPECT_NEAR(positions[10].x, 0.1 * U + 8.5 * U, 1e-9);  // the right column, 1.0 U on
  const double nextEnd = 0.1 * U + 15.7 * U;
  EXPECT_NEAR(painter.eventResultsX(), std::max(1920 - 13.9 * U, nextEnd + 0.6 * U), 1e-9);
  // Places count on from the first item's.
  EXPECT_EQ(positions[27].text, "21");
  EXPECT_EQ(positions[28].text, "22");
  EXPECT_TRUE(hasLabel(painter, "СЛЕДУЮЩИЙ ЗАЕЗД № "));
  EXPECT_TRUE(hasLabel(painter, "5"));

  std::vector<std::string> resultTexts;
  for (const Cell& c : painter.cells()) {
    if (c.kind == Cell::Kind::kText && c.x >= painter.eventResultsX()) resultTexts.push_back(c.text);
  }
  ASSERT_GE(resultTexts.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(resultTexts.begin(), resultTexts.begin() + 10),
            (std::vector<std::string>{"Ann Lee", resultTexts[1], "7 (-3)", "2", "1:00.000", "Ann Lee",
                                      "1:00.900*", "10", "2", "1:00.000"}));
  // The qualification with its gap is wider than its 3.0 U: it is cut.
  EXPECT_EQ(resultTexts[1].rfind("1:01.000 (+", 0), 0u);
  EXPECT_EQ(resultTexts[1].substr(resultTexts[1].size() - 3), "...");
  // Every cell stays on the screen.
  for (const Cell& c : painter.cells()) EXPECT_LE(c.x + c.width, 1920.0);
}

TEST(ScoreboardForm, StaysHiddenOnAPcWithOneMonitor) {
  TscoreboardForm form;
  EXPECT_FALSE(form.placeOnScreen(2));
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Табло"));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(ScoreboardTexts, TimesGapsAndPoints) {
  struct Case {
    std::string got, want;
  };
  TEventResultsItem penalised;
  penalised.points = 10;
  penalised.penalty = -3;
  TEventResultsItem bonus;
  bonus.points = 4;
  bonus.penalty = 2;
  TEventResultsItem penalisedQual;
  penalisedQual.qualTime = 61000;
  penalisedQual.qualGap = 500;
  TEventResultsItem extraQual = penalisedQual;
  extraQual.extraQualTime = 60900;
  TEventResultsItem noRuns;
  noRuns.points = 6;
  const std::vector<Case> cases = {
      {TScoreboardPainter::timeText(0), ""},
      {TScoreboardPainter::timeText(-5), ""},
      {TScoreboardPainter::timeText(9050), "9.050"},
      {TScoreboardPainter::timeText(61234), "1:01.234"},
      {TScoreboardPainter::timeText(3723004), "1:02:03.004"},
      {TScoreboardPainter::raceGapText(1500), "+1.500"},
      {TScoreboardPainter::raceGapText(-2), "+2 кр"},
      {TScoreboardPainter::raceGapText(0), ""},
      {TScoreboardPainter::qualGapText(-2), ""},
      {TScoreboardPainter::qualGapText(250), "+0.250"},
      {TScoreboardPainter::clockText(3725), "01:02:05"},
      {TScoreboardPainter::countText(0), ""},
      {TScoreboardPainter::pointsText(penalised), "7 (-3)"},
      {TScoreboardPainter::pointsText(bonus), "6 (+2)"},
      {TScoreboardPainter::pointsText(noRuns), ""},
      {TScoreboardPainter::qualificationText(penalisedQual), "1:01.000 (+0.500)"},
      {TScoreboardPainter::qualificationText(extraQual), "1:00.900*"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace zz::test
