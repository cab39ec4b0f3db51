#include "storage/TCharsetConversion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "OldDatabases.h"
#include "StorageTestServer.h"
#include "common/Cp1251.h"
#include "storage/SqlQuote.h"

namespace zz {
namespace {

using test::ProviderEvents;
using test::queryRows;
using test::Rows;
using test::StorageTestServer;

// A current database whose text tables were declared latin1 (the old
// default) while holding cp1251 bytes, and whose "charset" preference was
// never set.
class TCharsetConversionTest : public ::testing::Test {
 protected:
  // The bytes as stored, whatever the table's label and the connection's set.
  static constexpr char kStoredBytes[] =
      "SELECT id,CAST(kart_name AS BINARY),transponder_id,kart_num FROM karts ORDER BY id";

  void SetUp() override {
    StorageTestServer::reset();
    auto first = test::startProvider(&events_);
    ASSERT_EQ(0, first->status());
    first.reset();
    execOk("USE Veduzod_InnoDB");
    execOk("DELETE FROM preferences WHERE vkey='charset'");
    execOk("ALTER TABLE karts CONVERT TO CHARACTER SET latin1");
    execOk("ALTER TABLE clients CONVERT TO CHARACTER SET latin1");
    execOk("SET names 'latin1'");
    for (size_t i = 0; i < names_.size(); ++i) {
      execOk("INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES (" + std::to_string(i + 1) + "," +
             sqlQuote(names_[i]) + "," + std::to_string(100 + i) + "," + std::to_string(i + 1) + ")");
    }
    execOk("INSERT INTO clients (id,first_name,last_name,birth_date,reg_date) VALUES (1," + sqlQuote(toCp1251("Олег")) +
           "," + sqlQuote(toCp1251("Д'Артаньян")) + ",NULL,'2020-02-29')");
    execOk("SET names 'cp1251'");
    before_ = queryRows(db_, kStoredBytes);
  }

  void execOk(const std::string& sql) { test::execOk(db_, sql); }

  const std::vector<std::string> names_ = {
      toCp1251("Рысь"),   "O'Hare",          "C:\\karts\\7",      "tab\there", std::string("nul\0x", 5),
      "\\N",              "two\nlines",      toCp1251("Ёж № 5")};
  TDbConnection& db_ = StorageTestServer::sql();
  ProviderEvents events_;
  Rows before_;
};

TEST_F(TCharsetConversionTest, TablesAreRelabelledWithTheirBytesUnchanged) {
  auto provider = test::startProvider(&events_);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  EXPECT_EQ(Rows(), queryRows(db_, "SELECT TABLE_NAME FROM information_schema.tables WHERE "
                                   "table_schema='Veduzod_InnoDB' AND TABLE_COLLATION<>'cp1251_general_ci'"));
  EXPECT_EQ(before_, queryRows(db_, kStoredBytes));
  EXPECT_EQ(Rows({{"6", "0"}, {"5", "5"}}),
            queryRows(db_, "SELECT id,isnull(kart_name) FROM karts WHERE kart_name='\\\\N' UNION ALL "
                           "SELECT id,length(kart_name) FROM karts WHERE id=5"));
  // Read as cp1251, the names are the words the track typed.
  EXPECT_EQ("Рысь", fromCp1251(queryRows(db_, "SELECT kart_name FROM karts WHERE id=1")[0][0]));
  EXPECT_EQ(Rows({{toCp1251("Олег"), toCp1251("Д'Артаньян"), "<null>", "2020-02-29"}}),
            queryRows(db_, "SELECT first_name,last_name,birth_date,reg_date FROM clients"));
  EXPECT_EQ("cp1251", provider->getPreference("charset"));
  EXPECT_TRUE(std::filesystem::exists(StorageTestServer::home() + "/DB/temp_karts.data"));
  EXPECT_FALSE(events_.progress.empty());
}

// One table cannot be dumped: no table is emptied or converted, the start
// fails, and everything stays as it was.
TEST_F(TCharsetConversionTest, AnUndumpableTableLeavesEveryTableAsItWas) {
  const Rows state = test::databaseState();
  const std::string blocker = StorageTestServer::home() + "/DB/temp_sessions.data";
  std::filesystem::create_directories(blocker + "/inside");
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(-1, provider->status());
  EXPECT_EQ(1u, events_.messages.size());
  EXPECT_EQ(state, test::databaseState());
  std::filesystem::remove_all(blocker);
}

}  // namespace
}  // namespace zz
