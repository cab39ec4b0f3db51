#include <gtest/gtest.h>

#include <cstdio>

#include "PrintTestSupport.h"
#include "print/PrintTexts.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintRunResults.h"
#include "print/TPrintTopResults.h"
#include "print/TSessionPrintout.h"
#include "storage/TTopTodayItem.h"
#include "support/TempDir.h"
#include "timing/TSession.h"

namespace zz {
namespace {

constexpr int64_t kStart = 1781000000;  // Unix s

// A heat without a database: kart k (transponder 100 + k) drives laps[k]
// laps; lap n of kart k takes 30 000 + 100 × n + k ms.
std::unique_ptr<TSession> heat(const std::vector<int>& laps) {
  auto session = std::make_unique<TSession>(nullptr, nullptr, 1000, 0, nullptr, 2,
                                            std::vector<std::string>(), kNoLapLimit, kNoTimeLimit,
                                            7, nullptr, nullptr, [] { return kStart; });
  for (size_t k = 0; k < laps.size(); ++k) {
    uint64_t at = kStart * 1000ULL + 2000 + k;
    session->processHit(100 + static_cast<int32_t>(k), at, 0);
    for (int n = 0; n < laps[k]; ++n) {
      at += 30000 + 100 * n + k;
      session->processHit(100 + static_cast<int32_t>(k), at, 0);
    }
  }
  return session;
}

TEST(TSessionPrintout, CollectsEveryLapInTheChosenOrder) {
  auto session = heat({3, 5, 4});
  session->setPilotName(0, "Иванов Пётр");
  std::vector<TTopTodayItem> best(2);
  best[0] = {"Сидоров", "5", "29.50", "Rotax", 105, 29500, 1, 1, ""};
  best[1] = {"", "", "28.00", "", 0, 28000, -1, 0, "01.01.26"};
  const TSessionPrintData race = TSessionPrintout::collect(*session, 3, 1, best);
  ASSERT_EQ(race.competitors.size(), 3u);
  EXPECT_EQ(race.competitors[0].laps.size(), 5u);  // the leader by laps
  EXPECT_EQ(race.competitors[0].laps[2], 30000 + 200 + 1);
  EXPECT_EQ(race.competitors[1].laps.size(), 4u);
  EXPECT_EQ(race.competitors[1].gap, -1);  // a lap behind
  EXPECT_EQ(race.maxLaps, 5);
  EXPECT_EQ(race.sessionNumber, 7);
  EXPECT_EQ(race.decimals, 3);
  EXPECT_EQ(race.startText.size(), 16u);
  ASSERT_EQ(race.topValues.size(), 2u);
  EXPECT_EQ(race.topValues[0].lapTimeText, "28.00");
  EXPECT_EQ(race.topValues[1].lapTimeText, "29.500");
  EXPECT_EQ(race.topValues[1].kartName, "Rotax");

  const TSessionPrintData quali = TSessionPrintout::collect(*session, 2, 0, {});
  ASSERT_EQ(quali.competitors.size(), 3u);
  EXPECT_EQ(quali.competitors[0].name, "Иванов Пётр");
  EXPECT_EQ(quali.competitors[0].laps.front(), 30000);  // kart 0 has the best lap
  EXPECT_EQ(quali.competitors[0].gap, 0);
  EXPECT_EQ(quali.competitors[1].gap, 1);  // 1 ms behind the best lap
  EXPECT_TRUE(quali.topValues.empty());
}

TEST(TSessionPrintout, SixtyLapsOnTwentyFiveLapPagesGiveThreePages) {
  test::TempDir dir;
  auto session = heat({60, 59, 30});
  TPrintConstructor printTemplate;
  ASSERT_NE(printTemplate.runResults(), nullptr);
  ASSERT_EQ(printTemplate.runResults()->lapsPerPage, 25);
  const TSessionPrintData data = TSessionPrintout::collect(*session, 3, 1, {});
  ASSERT_EQ(data.maxLaps, 60);
  const std::string pdf = dir.file("heat.pdf");
  std::vector<int32_t> firstLaps;
  EXPECT_EQ(TSessionPrintout::renderToPdf(printTemplate, data, pdf, &firstLaps), 3);
  EXPECT_EQ(firstLaps, std::vector<int32_t>({0, 25, 50}));

  const auto pages = test::pdfPages(pdf);
  ASSERT_EQ(pages.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_NE(pages[p].find("Номер заезда: 7"), std::string::npos) << pages[p];
    EXPECT_NE(pages[p].find("Гонка"), std::string::npos);
    // Lap labels above the column numbers 1..10 of the "Место" row.
    for (int label = 11; label <= 75; ++label) {
      const bool here = label > 25 * p && label <= 25 * (p + 1);
      EXPECT_EQ(test::hasWord(pages[p], std::to_string(label)), here) << "page " << p << " lap " << label;
    }
  }
  // Lap 26 of the leader (kart 0) opens the second page; its last lap is on
  // the third, the 30-lap kart's laps end on the second.
  EXPECT_TRUE(test::hasWord(pages[1], runLapText(30000 + 100 * 25, 3)));
  EXPECT_FALSE(test::hasWord(pages[0], runLapText(30000 + 100 * 25, 3)));
  EXPECT_TRUE(test::hasWord(pages[2], runLapText(30000 + 100 * 59, 3)));
  EXPECT_TRUE(test::hasWord(pages[1], runLapText(30000 + 100 * 29 + 2, 3)));
  EXPECT_FALSE(test::hasWord(pages[2], runLapText(30000 + 100 * 29 + 2, 3)));
  // Every page ends with the gaps: the 30-lap kart is 30 laps behind.
  EXPECT_NE(pages[2].find("+30 кр"), std::string::npos);
}

TEST(TSessionPrintout, ATemplateWithoutRunResultsPrintsOnePage) {
  test::TempDir dir;
  auto session = heat({60});
  TPrintConstructor printTemplate;
  printTemplate.deleteElement(printTemplate.runResults());
  const TSessionPrintData data = TSessionPrintout::collect(*session, 2, 0, {});
  EXPECT_EQ(TSessionPrintout::renderToPdf(printTemplate, data, dir.file("one.pdf")), 1);
  EXPECT_EQ(test::pdfPages(dir.file("one.pdf")).size(), 1u);
  EXPECT_EQ(TSessionPrintout::renderToPdf(printTemplate, data, dir.file("no/such/folder.pdf")), -1);
}

}  // namespace
}  // namespace zz
