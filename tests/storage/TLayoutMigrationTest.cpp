#include "storage/TLayoutMigration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "OldDatabases.h"
#include "StorageTestServer.h"
#include "common/Cp1251.h"

namespace zz {
namespace {

using test::ProviderEvents;
using test::queryRows;
using test::Rows;
using test::StorageTestServer;

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class TLayoutMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { StorageTestServer::reset(); }

  // Starts the provider on the database the test built; the start must work.
  void migrate() {
    provider_ = test::startProvider(&events_);
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
  }

  TDbConnection& db_ = StorageTestServer::sql();
  ProviderEvents events_;
  std::unique_ptr<TDatabaseProvider> provider_;
};

struct SingleTableCase {
  int version;
  std::optional<std::string> dbVer;  // stored text when it is not the version
};

void PrintTo(const SingleTableCase& value, std::ostream* out) {
  *out << "version " << value.version;
  if (value.dbVer) *out << " stored as \"" << *value.dbVer << "\"";
}

class SingleTableVersions : public TLayoutMigrationTest,
                            public ::testing::WithParamInterface<SingleTableCase> {};

// Versions 0 to 3 (and a version text that is not a number, or empty) run
// every step; version 0 has no preferences table at all and must not pass
// for a new database. In every case:
// each lap row becomes a row of laps pointing at its session, which keeps its
// id; days are numbered 1, 2 ... with null sessions unnumbered; totals and
// summed times are computed; names keep their bytes.
TEST_P(SingleTableVersions, EveryRowArrivesWhereItBelongs) {
  const SingleTableCase param = GetParam();
  test::buildOldDatabase(param.version, param.dbVer);
  migrate();

  EXPECT_EQ(test::expectedSessions(), queryRows(db_, test::kSessionsQuery));
  EXPECT_EQ(test::expectedLaps(param.version >= 3, param.version), queryRows(db_, test::kLapsQuery));
  EXPECT_EQ(Rows({{"charset", "cp1251"}, {"dbVer", "7"}, {"db_engine", "innoDBengine"}}),
            queryRows(db_, "SELECT vkey,value FROM Veduzod_InnoDB.preferences ORDER BY vkey"));
  // Every table, old or new, is cp1251 now; no copy of the upgrade is left.
  EXPECT_EQ(Rows(), queryRows(db_, "SELECT TABLE_NAME,TABLE_COLLATION FROM information_schema.tables WHERE "
                                   "table_schema='Veduzod_InnoDB' AND (TABLE_COLLATION<>'cp1251_general_ci' "
                                   "OR TABLE_NAME LIKE 'zzsnap%')"));
  EXPECT_EQ(Rows({{"9"}}), queryRows(db_, "SELECT count(*) FROM information_schema.tables WHERE "
                                          "table_schema='Veduzod_InnoDB'"));
  if (param.version == 2) {
    EXPECT_EQ(Rows({{toCp1251("Рысь"), "7"}}), queryRows(db_, "SELECT kart_name,kart_num FROM Veduzod_InnoDB.karts"));
  }
  // Progress: per session of step A but the last, per statement of step B,
  // then the split.
  EXPECT_TRUE(contains(events_.progress, "sessions 1/6"));
  EXPECT_TRUE(contains(events_.progress, "sessions 5/6"));
  EXPECT_FALSE(contains(events_.progress, "sessions 6/6"));
  EXPECT_TRUE(contains(events_.progress, "sessions 5/5"));
  EXPECT_TRUE(contains(events_.progress, "laps"));
  EXPECT_TRUE(contains(events_.progress, "sessions"));
  EXPECT_TRUE(std::filesystem::exists(StorageTestServer::home() + "/DB/laps.data"));
  EXPECT_TRUE(std::filesystem::exists(StorageTestServer::home() + "/DB/sessions.data"));
}

INSTANTIATE_TEST_SUITE_P(Versions, SingleTableVersions,
                         ::testing::Values(SingleTableCase{0, std::nullopt}, SingleTableCase{1, std::nullopt},
                                           SingleTableCase{2, std::nullopt}, SingleTableCase{3, std::nullopt},
                                           SingleTableCase{3, std::string("three")},
                                           SingleTableCase{1, std::string("")}),
                         [](const ::testing::TestParamInfo<SingleTableCase>& info) {
                           return "v" + std::to_string(info.param.version) +
                                  (info.param.dbVer ? "_text" + std::to_string(info.param.dbVer->size()) : "");
                         });

// Version 4 had the totals and day numbers already: only the split and the
// later steps run, and the stored numbers stay as they were.
TEST_F(TLayoutMigrationTest, Version4GetsItsLapsSplitOut) {
  test::buildOldDatabase(4);
  migrate();
  EXPECT_EQ(test::expectedSessions(), queryRows(db_, test::kSessionsQuery));
  EXPECT_EQ(test::expectedLaps(true, 4), queryRows(db_, test::kLapsQuery));
  EXPECT_FALSE(contains(events_.progress, "sessions 1/5"));  // no step A
  EXPECT_EQ(Rows({{"7"}}), queryRows(db_, "SELECT value FROM Veduzod_InnoDB.preferences WHERE vkey='dbVer'"));
}

TEST_F(TLayoutMigrationTest, Version5RecountsLapsAndSumsTimes) {
  test::buildOldDatabase(5);
  migrate();
  EXPECT_EQ(test::expectedSessions(), queryRows(db_, test::kSessionsQuery));
  EXPECT_EQ(test::expectedLaps(true, 5), queryRows(db_, test::kLapsQuery));
}

TEST_F(TLayoutMigrationTest, Version6OnlySumsTimes) {
  test::buildOldDatabase(6);
  migrate();
  Rows expected = test::expectedSessions();
  for (auto& row : expected) row[6] = "99";  // the stored lap count is left alone
  EXPECT_EQ(expected, queryRows(db_, test::kSessionsQuery));
  EXPECT_EQ(test::expectedLaps(true, 6), queryRows(db_, test::kLapsQuery));
}

// The split cannot write its dump: steps A to C had already changed the old
// table, and all of it is put back; the start fails.
TEST_F(TLayoutMigrationTest, FailingMigrationLeavesTheTablesAsTheyWere) {
  test::buildOldDatabase(3);
  const Rows before = test::databaseState();
  const std::string blocker = StorageTestServer::home() + "/DB/laps.data";
  std::filesystem::create_directories(blocker + "/inside");

  auto provider = test::startProvider(&events_);
  EXPECT_EQ(-1, provider->status());
  EXPECT_EQ(1u, events_.messages.size());
  EXPECT_EQ(before, test::databaseState());
  std::filesystem::remove_all(blocker);

  // With the obstacle gone the same database migrates.
  provider.reset();
  migrate();
  EXPECT_EQ(test::expectedSessions(), queryRows(db_, test::kSessionsQuery));
}

}  // namespace
}  // namespace zz
