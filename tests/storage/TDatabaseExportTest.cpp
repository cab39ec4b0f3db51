// "Экспорт БД": every table to its own file, the same number of TABs on
// every line of a table, and no file that looks complete when it is not.
#include "storage/TDatabaseExport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "support/TempDir.h"

namespace zz {
namespace {

std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TDatabaseExportTest : public test::ProviderFixture {
 protected:
  test::TempDir folder_;
};

TEST_F(TDatabaseExportTest, EveryTableGoesToItsFileWithTheSameTabsOnEveryLine) {
  // Empty and NULL first values, a TAB inside a name, Cyrillic text.
  test::execOk(db_, toCp1251("INSERT INTO karts (id,kart_name,transponder_id,battery_voltage,kart_num) VALUES "
                             "(1,'',11,NULL,7),(2,NULL,12,3.1,8),(3,'Со\tди',13,2.9,9)"));
  test::execOk(db_, toCp1251("INSERT INTO syslog (timestamp,event) VALUES (NULL,'Старт'),(now(),'')"));

  std::string problem = "unchanged";
  ASSERT_EQ(0, provider_->exportTables(folder_.path(), &problem));
  EXPECT_EQ("", problem);

  for (const char* table : {"sessions", "laps", "karts", "transponders", "users", "preferences", "syslog", "clients"}) {
    SCOPED_TRACE(table);
    const std::string path = folder_.path() + "/table_" + table + ".dat";
    const std::vector<std::string> lines = fileLines(path);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(table, lines[0]);
    const auto columns = test::queryRows(db_, std::string("DESCRIBE ") + table);
    const long tabs = static_cast<long>(columns.size()) - 1;
    EXPECT_EQ(columns[0][0], lines[1].substr(0, lines[1].find('\t')));
    const auto rowCount = test::queryRows(db_, std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_EQ(std::stoul(rowCount[0][0]) + 2, lines.size());
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(tabs, std::count(lines[i].begin(), lines[i].end(), '\t')) << "line " << i + 1 << ": " << lines[i];
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
  const std::vector<std::string> karts = fileLines(folder_.path() + "/table_karts.dat");
  ASSERT_EQ(5u, karts.size());
  EXPECT_EQ("id\tkart_name\ttransponder_id\tbattery_voltage\tkart_num", karts[1]);
  EXPECT_EQ("1\t\t11\t\t7", karts[2]);
  EXPECT_EQ("2\t\t12\t3.1\t8", karts[3]);
  EXPECT_EQ(toCp1251("3\tСо ди\t13\t2.9\t9"), karts[4]);  // cp1251 bytes, the TAB a blank
}

TEST_F(TDatabaseExportTest, AFolderThatCannotBeWrittenIsReportedAndLeavesNoFile) {
  // Root writes into any folder of its own; /sys refuses everyone.
  const bool root = geteuid() == 0;
  const std::string folder = root ? "/sys" : folder_.path();
  if (!root) {
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
  }
  std::string problem;
  EXPECT_EQ(-1, provider_->exportTables(folder, &problem));
  if (!root) chmod(folder.c_str(), 0755);
  EXPECT_NE(std::string::npos, problem.find("Не удалось записать файл " + folder + "/table_clients.dat"))
      << problem;
  EXPECT_NE(std::string::npos, problem.find("нет прав на запись")) << problem;
  EXPECT_FALSE(std::filesystem::exists(folder + "/table_clients.dat"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/table_clients.dat.part"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(TDatabaseExportTest, AFolderThatDoesNotExistIsReported) {
  std::string problem;
  EXPECT_EQ(-1, provider_->exportTables(folder_.path() + "/gone", &problem));
  EXPECT_NE(std::string::npos, problem.find("папка не найдена")) << problem;
}

// A full disk: /dev/full fails every write. The file written through the
// link is the partial copy, which must be gone afterwards, and the older
// complete export of that table stays as it was.
TEST_F(TDatabaseExportTest, AFullDiskLeavesTheOlderFileAndNoPartialCopy) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string first = folder_.path() + "/" + TDatabaseExport::fileName("clients");
  {
    std::ofstream old(first);
    old << "older export\n";
  }
  // SHOW TABLES lists "clients" first; its partial copy goes to /dev/full.
  std::filesystem::create_symlink("/dev/full", first + ".part");
  std::string problem;
  EXPECT_EQ(-1, provider_->exportTables(folder_.path(), &problem));
  EXPECT_NE(std::string::npos, problem.find("на диске нет места")) << problem;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(first + ".part")));
  EXPECT_EQ(std::vector<std::string>{"older export"}, fileLines(first));
}

TEST(TDatabaseExportNames, ATableNameCannotLeaveTheFolder) {
  EXPECT_EQ("table_laps.dat", TDatabaseExport::fileName("laps"));
  EXPECT_EQ("table_@2e@2e@2fx.dat", TDatabaseExport::fileName("../x"));
}

}  // namespace
}  // namespace zz
