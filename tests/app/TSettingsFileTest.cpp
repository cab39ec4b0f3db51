#include "app/TSettingsFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/Cp1251.h"
#include "support/TempDir.h"

namespace zz {
namespace {

class TSettingsFileTest : public ::testing::Test {
 protected:
  TSettingsFile readText(const std::string& bytes) {
    const std::string path = dir.file("zedu-ziduvi.ini");
    std::ofstream(path, std::ios::binary) << bytes;
    return TSettingsFile::read(path);
  }
  test::TempDir dir;
};

TEST_F(TSettingsFileTest, MissingFileChangesNothing) {
  const TSettingsFile settings = TSettingsFile::read(dir.file("absent.ini"));
  EXPECT_EQ(settings.lapSumCount, 0);
  EXPECT_EQ(settings.lapSumTitle, "Сумма кругов");
}

TEST_F(TSettingsFileTest, BestThreeWithItsTitle) {
  const TSettingsFile settings =
      readText("LAPS_SUM_TYPE=BEST_3\n" + toCp1251("LAPS_SUM_TITLE=Лучшие 3") + "\n");
  EXPECT_EQ(settings.lapSumCount, 3);
  EXPECT_EQ(settings.lapSumTitle, "Лучшие 3");
}

TEST_F(TSettingsFileTest, OnlyBestThreeIsUnderstood) {
  EXPECT_EQ(readText("LAPS_SUM_TYPE=BEST_2\n").lapSumCount, 0);
  EXPECT_EQ(readText("LAPS_SUM_TYPE=BEST_3 \n").lapSumCount, 0);
  EXPECT_EQ(readText("LAPS_SUM_TYPE\n").lapSumCount, 0);
}

TEST_F(TSettingsFileTest, WindowsLineEndsAndUtf8TitlesAreRead) {
  const TSettingsFile settings =
      readText("# comment\r\nLAPS_SUM_TYPE=BEST_3\r\nLAPS_SUM_TITLE=Лучшие три\r\nOTHER=1\r\n");
  EXPECT_EQ(settings.lapSumCount, 3);
  EXPECT_EQ(settings.lapSumTitle, "Лучшие три");
}

TEST_F(TSettingsFileTest, TitleKeepsEverythingAfterTheFirstEquals) {
  EXPECT_EQ(readText("LAPS_SUM_TITLE=a=b\n").lapSumTitle, "a=b");
  // The last line needs no line feed.
  EXPECT_EQ(readText("LAPS_SUM_TITLE=Итог").lapSumTitle, "Итог");
}

}  // namespace
}  // namespace zz
