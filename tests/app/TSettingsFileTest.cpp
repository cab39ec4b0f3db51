#include "app/TSettingsFile.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/Cp1251.h"
#include "support/FifoWatchdog.h"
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

// A FIFO or a device where the file belongs is refused, the defaults stand
// and the caller learns why; an ordinary file still says nothing.
TEST_F(TSettingsFileTest, AFifoOrADeviceIsRefusedNotReadForever) {
  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    test::FifoWatchdog watchdog(fifo);
    std::string problem;
    const TSettingsFile settings = TSettingsFile::read(fifo, &problem);
    EXPECT_FALSE(watchdog.fired()) << "the read waited for a writer";
    EXPECT_EQ(settings.lapSumTitle, "Сумма кругов");
    EXPECT_NE(problem.find("no ordinary file"), std::string::npos) << problem;
    EXPECT_NE(problem.find(fifo), std::string::npos) << problem;
  }
  // Endless zeros: a read that does not refuse it never ends, so it runs in
  // a child that an alarm ends after the deadline.
  const std::string device = dir.file("zero.ini");
  std::filesystem::create_symlink("/dev/zero", device);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(30);
        std::string problem;
        const TSettingsFile settings = TSettingsFile::read(device, &problem);
        ::_exit(problem.find("no ordinary file") != std::string::npos && settings.lapSumCount == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  std::string problem;
  EXPECT_EQ(readText("LAPS_SUM_TYPE=BEST_3\n").lapSumCount, 3);
  TSettingsFile::read(dir.file("zedu-ziduvi.ini"), &problem);
  TSettingsFile::read(dir.file("absent.ini"), &problem);
  EXPECT_EQ(problem, "");
}

TEST_F(TSettingsFileTest, OnlyTheFirstPartOfAnEndlessFileIsRead) {
  // A title line, then far more than a settings file ever holds.
  std::string bytes = "LAPS_SUM_TITLE=Первая\n";
  bytes += std::string(TSettingsFile::kMaxFileBytes * 2, '#');
  bytes += "\nLAPS_SUM_TITLE=Вторая\n";
  EXPECT_EQ(readText(bytes).lapSumTitle, "Первая");
}

}  // namespace
}  // namespace zz
