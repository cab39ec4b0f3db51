#include "storage/TUpgradeSnapshot.h"

#include <gtest/gtest.h>

#include "OldDatabases.h"
#include "StorageTestServer.h"

namespace zz {
namespace {

using test::ProviderEvents;
using test::queryRows;
using test::Rows;
using test::StorageTestServer;

class TUpgradeSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageTestServer::reset();
    execOk("CREATE DATABASE Veduzod_InnoDB CHARACTER SET cp1251");
    execOk("USE Veduzod_InnoDB");
    execOk("CREATE TABLE karts (id INTEGER NOT NULL AUTO_INCREMENT, kart_name VARCHAR(32), PRIMARY KEY (id)) "
           "CHARACTER SET cp1251");
    execOk("INSERT INTO karts VALUES (1,'one'),(2,'two'),(9,'nine')");
    execOk("DELETE FROM karts WHERE id=9");  // the counter stays at 10
  }

  void execOk(const std::string& sql) { test::execOk(db_, sql); }

  TDbConnection& db_ = StorageTestServer::sql();
};

TEST_F(TUpgradeSnapshotTest, RestorePutsTablesBackAndDropsTablesMadeSince) {
  const Rows before = test::databaseState();
  auto snapshot = TUpgradeSnapshot::take(db_, nullptr);
  ASSERT_NE(nullptr, snapshot);
  execOk("DELETE FROM karts");
  execOk("ALTER TABLE karts ADD COLUMN extra INTEGER");
  execOk("CREATE TABLE laps (id INTEGER)");
  EXPECT_EQ(0, snapshot->restore());
  EXPECT_EQ(before, test::databaseState());
  execOk("INSERT INTO karts (kart_name) VALUES ('new')");
  EXPECT_EQ(Rows({{"10"}}), queryRows(db_, "SELECT max(id) FROM karts"));
}

TEST_F(TUpgradeSnapshotTest, DiscardLeavesOnlyTheUpgradedTables) {
  auto snapshot = TUpgradeSnapshot::take(db_, nullptr);
  ASSERT_NE(nullptr, snapshot);
  execOk("UPDATE karts SET kart_name='changed' WHERE id=1");
  EXPECT_EQ(0, snapshot->discard());
  EXPECT_EQ(Rows({{"karts"}}), queryRows(db_, "SHOW TABLES"));
  EXPECT_EQ(Rows({{"changed"}}), queryRows(db_, "SELECT kart_name FROM karts WHERE id=1"));
}

// The program was killed in the middle of an upgrade: the next start puts
// the tables back first, then upgrades them properly.
TEST_F(TUpgradeSnapshotTest, InterruptedUpgradeIsUndoneAtTheNextStart) {
  StorageTestServer::reset();
  test::buildOldDatabase(3);
  const Rows before = test::databaseState();
  auto snapshot = TUpgradeSnapshot::take(db_, nullptr);
  ASSERT_NE(nullptr, snapshot);
  execOk("DELETE FROM Veduzod_InnoDB.sessions WHERE lap_n>0");
  execOk("CREATE TABLE Veduzod_InnoDB.laps (id INTEGER)");
  snapshot.reset();  // no restore, no discard: the process died

  EXPECT_EQ(0, TUpgradeSnapshot::recover(db_));
  EXPECT_EQ(before, test::databaseState());

  // Interrupted again, then started normally.
  snapshot = TUpgradeSnapshot::take(db_, nullptr);
  execOk("DROP TABLE Veduzod_InnoDB.sessions");
  snapshot.reset();
  ProviderEvents events;
  auto provider = test::startProvider(&events);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  EXPECT_EQ(test::expectedSessions(), queryRows(db_, test::kSessionsQuery));
  EXPECT_EQ(test::expectedLaps(true, 3), queryRows(db_, test::kLapsQuery));
}

// Copies without the marker belong to a snapshot that was still being taken
// (the originals were not touched yet) or being discarded: they are dropped.
TEST_F(TUpgradeSnapshotTest, CopiesWithoutTheMarkerAreDropped) {
  execOk("CREATE TABLE zzsnap_karts LIKE karts");
  const Rows karts = queryRows(db_, "SELECT * FROM karts");
  EXPECT_EQ(0, TUpgradeSnapshot::recover(db_));
  EXPECT_EQ(Rows({{"karts"}}), queryRows(db_, "SHOW TABLES"));
  EXPECT_EQ(karts, queryRows(db_, "SELECT * FROM karts"));
}

}  // namespace
}  // namespace zz
