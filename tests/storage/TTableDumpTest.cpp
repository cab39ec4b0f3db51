/*
 * Tests TTableDump on the shared test server: query results are written to a tab-separated file
 * and loaded back into a table. Each fixture test starts from a reset server with a cp1251
 * database holding a `source` table and a `target` made LIKE it, so rows copied from one to the
 * other can be compared directly. The tests cover tricky values, the exact file layout, loading in
 * statements with a full rollback on failure, and malformed input. Standalone tests cover the temp
 * file names and the line format on its own.
 */
#include "storage/TTableDump.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "StorageTestServer.h"
#include "common/Cp1251.h"
#include "storage/SqlQuote.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::queryRows;
using test::Rows;

// `target` has the same columns and key as `source`, so a dump of `source` loads into it
// unchanged.
class TTableDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StorageTestServer::reset();
    execOk("CREATE DATABASE Veduzod_InnoDB CHARACTER SET cp1251");
    execOk("USE Veduzod_InnoDB");
    execOk("CREATE TABLE source (id INTEGER NOT NULL, name VARCHAR(64), note VARCHAR(64), PRIMARY KEY (id)) "
           "CHARACTER SET cp1251");
    execOk("CREATE TABLE target LIKE source");
  }

  void execOk(const std::string& sql) { test::execOk(db_, sql); }

  // Both text columns go through `sqlValue`; the checks on id 9 below show that `nullopt` arrives
  // as NULL rather than as text.
  void insert(int id, const std::optional<std::string>& name, const std::optional<std::string>& note) {
    execOk("INSERT INTO source VALUES (" + std::to_string(id) + "," + sqlValue(name) + "," + sqlValue(note) + ")");
  }

  TDbConnection& db_ = test::StorageTestServer::sql();
  test::TempDir folder_;
};

// Quotes, backslashes, tabs, line ends, NUL, the text "\N" and NULL each
// come back byte for byte: the file format and the loader's quoting agree.
TEST_F(TTableDumpTest, TrickyValuesComeBackUnchanged) {
  // Entry i becomes id i+1, so `nullopt` (index 8) is id 9 and the text \N (index 5) is id 6; the
  // checks below use those ids.
  const std::vector<std::optional<std::string>> names = {
      toCp1251("Д'Арк"),
      std::string("C:\\new\\table"),
      std::string("tab\there"),
      std::string("two\nlines\r\n"),
      std::string("nul\0inside", 10),
      std::string("\\N"),
      std::string("\\"),
      std::string(""),
      std::nullopt,
      std::string("end\\"),
  };
  for (size_t i = 0; i < names.size(); ++i) insert(static_cast<int>(i + 1), names[i], std::string("n\t'\\"));

  const std::string path = folder_.file("temp_source.data");
  // `write` and `load` return the number of rows handled, and -1 on failure, as the later tests
  // show.
  ASSERT_EQ(static_cast<int64_t>(names.size()), TTableDump::write(db_, "SELECT * FROM source", path));
  ASSERT_EQ(static_cast<int64_t>(names.size()), TTableDump::load(db_, "target", {"id", "name", "note"}, path));

  // `isnull(name)` is compared as well, so a NULL and the two-character text \N cannot pass for
  // each other.
  EXPECT_EQ(queryRows(db_, "SELECT id,name,note,isnull(name) FROM source ORDER BY id"),
            queryRows(db_, "SELECT id,name,note,isnull(name) FROM target ORDER BY id"));
  EXPECT_EQ(Rows({{"1"}}), queryRows(db_, "SELECT isnull(name) FROM target WHERE id=9"));
  EXPECT_EQ(Rows({{"0", "\\N"}}), queryRows(db_, "SELECT isnull(name),name FROM target WHERE id=6"));
}

TEST_F(TTableDumpTest, FileHoldsOneLinePerRowWithTabsAndNullMarks) {
  insert(1, toCp1251("Иван"), std::nullopt);
  insert(2, std::string("a\tb"), std::string("x\\y"));
  const std::string path = folder_.file("d.data");
  ASSERT_EQ(2, TTableDump::write(db_, "SELECT * FROM source ORDER BY id", path));
  // Row 1 shows NULL written as \N; row 2 shows a tab inside a value written as \t and a backslash
  // doubled.
  EXPECT_EQ(toCp1251("1\tИван\t\\N\n") + "2\ta\\tb\tx\\\\y\n", test::readFile(path));
}

// 250 rows go in three statements of at most 100 rows; a row the server
// rejects stops the load, which reports the failure and leaves no row.
TEST_F(TTableDumpTest, LoadsInStatementsOfAHundredAndStopsAtTheFirstFailure) {
  std::string file;
  // Each line holds id, name "kart <id>" and a NULL note, so 250 rows need three statements of at
  // most 100.
  for (int id = 1; id <= 250; ++id) file += std::to_string(id) + "\tkart " + std::to_string(id) + "\t\\N\n";
  const std::string path = folder_.file("many.data");
  test::writeFile(path, file);
  EXPECT_EQ(250, TTableDump::load(db_, "target", {"id", "name", "note"}, path));
  EXPECT_EQ(Rows({{"250", "1", "250"}}), queryRows(db_, "SELECT count(*),min(id),max(id) FROM target"));

  // The server refuses row 150 even with IGNORE: the first statement (rows
  // 1-100) had gone in and is taken back with the rest.
  execOk("CREATE TABLE strict_target LIKE target");
  execOk("CREATE TRIGGER refuse BEFORE INSERT ON strict_target FOR EACH ROW "
         "IF NEW.id = 150 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
  EXPECT_EQ(-1, TTableDump::load(db_, "strict_target", {"id", "name", "note"}, path));
  EXPECT_EQ(Rows({{"0"}}), queryRows(db_, "SELECT count(*) FROM strict_target"));
  execOk("DROP TRIGGER refuse");
  // With the trigger gone, the same file loads all 250 rows, so the earlier failure came from the
  // trigger alone.
  EXPECT_EQ(250, TTableDump::load(db_, "strict_target", {"id", "name", "note"}, path));
}

TEST_F(TTableDumpTest, MalformedFilesAndMissingTargetsFailCleanly) {
  const std::string path = folder_.file("bad.data");
  test::writeFile(path, "1\tonly two values\n");
  // A line with too few fields fails, and so does one with too many; the count below shows neither
  // left a row.
  EXPECT_EQ(-1, TTableDump::load(db_, "target", {"id", "name", "note"}, path));
  test::writeFile(path, "1\ta\tb\textra\n");
  EXPECT_EQ(-1, TTableDump::load(db_, "target", {"id", "name", "note"}, path));
  EXPECT_EQ(Rows({{"0"}}), queryRows(db_, "SELECT count(*) FROM target"));

  EXPECT_EQ(-1, TTableDump::load(db_, "target", {"id", "name", "note"}, folder_.file("absent.data")));
  EXPECT_EQ(-1, TTableDump::write(db_, "SELECT * FROM no_such_table", folder_.file("x.data")));
  EXPECT_EQ(-1, TTableDump::write(db_, "SELECT * FROM source", folder_.file("no/such/folder.data")));

  // An empty file loads nothing and succeeds.
  test::writeFile(path, "");
  EXPECT_EQ(0, TTableDump::load(db_, "target", {"id", "name", "note"}, path));
}

TEST(TTableDumpNames, TableNamesCannotLeaveTheFolder) {
  // Bytes that could form a path are escaped as @ and two hex digits, e.g. a space becomes @20, so
  // no name can climb out with "../".
  EXPECT_EQ("temp_laps.data", TTableDump::tempFileName("laps"));
  EXPECT_EQ("temp_@2e@2e@2f@2e@2e@2fetc.data", TTableDump::tempFileName("../../etc"));
  EXPECT_EQ("temp_a@20b.data", TTableDump::tempFileName("a b"));
}

TEST(TTableDumpLines, FormatAndParseAreInverse) {
  const std::vector<std::optional<std::string>> values = {std::nullopt, std::string("\\N"), std::string(""),
                                                          std::string("a\tb\\c\n\r"),
                                                          std::string("\0", 1)};
  // A raw newline would split one row across two file lines, so none may appear.
  const std::string line = TTableDump::formatLine(values);
  EXPECT_EQ(std::string::npos, line.find('\n'));
  EXPECT_EQ(values, TTableDump::parseLine(line));
}

}  // namespace
}  // namespace zz
