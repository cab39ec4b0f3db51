/*
 * Tests the copy of the old MyISAM database Veduzod into Veduzod_InnoDB that the provider makes
 * when it starts. SetUp builds the old tables through a latin1 connection, so the cp1251 bytes are
 * stored as they are. It then switches the connection to cp1251, the set the checks read with. One
 * test checks that values come across byte for byte, that every copied table is InnoDB, and that a
 * table the schema lacks stays behind. It also checks that the db_engine preference is set and
 * that a later start does not copy again. The other test checks that rows that do not fit fail the
 * start and leave nothing copied.
 */
#include "storage/TEngineMigration.h"

#include <gtest/gtest.h>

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

// The MyISAM database "Veduzod" of the versions before InnoDB, latin1
// tables holding cp1251 bytes, next to a track that never ran the InnoDB
// version.
class TEngineMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageTestServer::reset();
    execOk("CREATE DATABASE Veduzod CHARACTER SET latin1");
    execOk("USE Veduzod");
    // With the connection and the columns both latin1, the server does no conversion, so the bytes
    // from toCp1251 land unchanged.
    execOk("SET names 'latin1'");
    const std::string tail = " CHARACTER SET latin1 ENGINE=MyISAM";
    execOk("CREATE TABLE karts (id INTEGER NOT NULL AUTO_INCREMENT, kart_name VARCHAR(32), transponder_id INTEGER "
           "NOT NULL, battery_voltage FLOAT, kart_num INT NOT NULL DEFAULT 0, PRIMARY KEY (id))" + tail);
    // The C++ literal gives the SQL text 'C:\\path\ttab', which the server stores as C:\path, a
    // tab, then "tab". That is the value checked after the copy. Its voltage is a real 4.25, while
    // kart 3's NULL voltage reads back as "<null>".
    execOk("INSERT INTO karts VALUES (3," + sqlQuote(toCp1251("Рысь 'Быстрая'")) + ",4001,NULL,12),"
           "(8,'C:\\\\path\\ttab',4002,4.25,13)");
    execOk("CREATE TABLE sessions (id INTEGER NOT NULL AUTO_INCREMENT, start DATETIME, null_session TINYINT "
           "DEFAULT 0, duration INTEGER, karts INTEGER, bestlap INTEGER, totallaps INTEGER, actual_sumtime INTEGER, "
           "session_num INTEGER DEFAULT 0, PRIMARY KEY (id))" + tail);
    execOk("INSERT INTO sessions VALUES (41,'2019-07-01 12:00:00',0,600,2,31000,20,640,1)");
    execOk("CREATE TABLE laps (id INTEGER NOT NULL AUTO_INCREMENT, session_id INTEGER, lap_n INTEGER, lap_time "
           "INTEGER, transponder_id INTEGER, kart_id INTEGER, pilot_name varchar(64), valid TINYINT DEFAULT 1, "
           "hit_timestamp BIGINT NOT NULL DEFAULT 0, client_id INTEGER DEFAULT -1, null_session TINYINT DEFAULT 0, "
           "PRIMARY KEY (id,lap_n,transponder_id,session_id))" + tail);
    // The second pilot name uses a backslash-escaped quote and stores O'Neil. This lap also has
    // valid 0 and client_id 12, which are not defaults.
    execOk("INSERT INTO laps VALUES (1,41,1,31000,4001,3," + sqlQuote(toCp1251("Анна")) +
           ",1,1561982431000,-1,0),(2,41,1,32000,4002,8,'O\\'Neil',0,1561982432000,12,0)");
    // The current schema has no old_notes, so the copy must leave this table behind.
    execOk("CREATE TABLE old_notes (id INTEGER, note VARCHAR(10))" + tail);
    execOk("INSERT INTO old_notes VALUES (1,'x')");
    // Later statements and reads go through cp1251, so the copied bytes compare against toCp1251
    // strings.
    execOk("SET names 'cp1251'");
  }

  void execOk(const std::string& sql) { test::execOk(db_, sql); }

  TDbConnection& db_ = StorageTestServer::sql();
  ProviderEvents events_;
};

TEST_F(TEngineMigrationTest, OldTablesAreCopiedOnceWithTheirBytes) {
  auto provider = test::startProvider(&events_);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  EXPECT_EQ(Rows({{"3", toCp1251("Рысь 'Быстрая'"), "4001", "<null>", "12"},
                  {"8", "C:\\path\ttab", "4002", "4.25", "13"}}),
            queryRows(db_, "SELECT * FROM Veduzod_InnoDB.karts ORDER BY id"));
  EXPECT_EQ(Rows({{"41", "2019-07-01 12:00:00", "0", "600", "2", "31000", "20", "640", "1"}}),
            queryRows(db_, "SELECT * FROM Veduzod_InnoDB.sessions"));
  EXPECT_EQ(Rows({{"41", "1", "31000", "4001", "3", toCp1251("Анна"), "1", "1561982431000", "-1", "0"},
                  {"41", "1", "32000", "4002", "8", "O'Neil", "0", "1561982432000", "12", "0"}}),
            queryRows(db_, "SELECT session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,valid,"
                           "hit_timestamp,client_id,null_session FROM Veduzod_InnoDB.laps ORDER BY id"));
  // DISTINCT gives a single row only when all copied tables share one engine.
  EXPECT_EQ(Rows({{"InnoDB"}}), queryRows(db_, "SELECT DISTINCT ENGINE FROM information_schema.tables WHERE "
                                               "table_schema='Veduzod_InnoDB'"));
  // A table the current schema does not know stays behind.
  EXPECT_EQ(Rows(), queryRows(db_, "SHOW TABLES FROM Veduzod_InnoDB LIKE 'old_notes'"));
  EXPECT_EQ("innoDBengine", provider->getPreference("db_engine"));

  // Done once: a kart deleted since does not come back at the next start.
  provider.reset();
  // Kart 8 is removed from the new database only, and the old Veduzod still holds it. A second
  // copy at the next start would bring it back.
  execOk("DELETE FROM Veduzod_InnoDB.karts WHERE id=8");
  provider = test::startProvider(&events_);
  ASSERT_EQ(0, provider->status());
  EXPECT_EQ(Rows({{"3"}}), queryRows(db_, "SELECT id FROM Veduzod_InnoDB.karts"));
}

// Old rows that cannot go into today's tables must not vanish in silence:
// the start fails, nothing is half-copied, and the old database is intact.
TEST_F(TEngineMigrationTest, RowsThatDoNotFitFailTheStartAndCopyNothing) {
  // The extra column makes the old sessions rows unable to fit the current sessions table.
  execOk("ALTER TABLE Veduzod.sessions ADD COLUMN lap_n INTEGER");
  const Rows oldBefore = queryRows(db_, "SELECT * FROM Veduzod.sessions");
  auto provider = test::startProvider(&events_);
  // The failure gives status -1 and exactly one message through the provider's events.
  EXPECT_EQ(-1, provider->status());
  EXPECT_EQ(1u, events_.messages.size());
  // Not even the karts, which would fit, are in Veduzod_InnoDB, so the copy is all or nothing.
  EXPECT_EQ(Rows(), queryRows(db_, "SELECT TABLE_NAME FROM information_schema.tables WHERE "
                                   "table_schema='Veduzod_InnoDB'"));
  // The old rows equal the snapshot taken before the start, extra column included.
  EXPECT_EQ(oldBefore, queryRows(db_, "SELECT * FROM Veduzod.sessions"));
}

}  // namespace
}  // namespace zz
