// The provider's smaller operations: the best-times log, users, the system
// log, and what every operation does without a connection.
#include "storage/TDatabaseProvider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "common/LapTimeFormat.h"
#include "storage/SqlQuote.h"
#include "timing/TSession.h"

namespace zz {
namespace {

using test::Rows;

class ProviderOperationsTest : public test::ProviderFixture {
 protected:
  // The local "dd.mm.yyyy hh:nn" of a Unix moment, as the server formats it.
  std::string serverLocalTime(const std::string& unixSeconds, const std::string& format = "%d.%m.%Y %H:%i") {
    return value("SELECT DATE_FORMAT(FROM_UNIXTIME(" + unixSeconds + "),'" + format + "')");
  }
};

// Laps since 5 March 2024 of two karts and a kart that is gone, one lap of
// a null session, one of a deleted session and one from before the period.
class BestTimesLogTest : public ProviderOperationsTest {
 protected:
  void SetUp() override {
    ProviderOperationsTest::SetUp();
    test::execOk(db_, "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES (1,'Sodi',11,7),(2,'Rotax',12,3)");
    test::execOk(db_, "INSERT INTO sessions (id,start,karts,totallaps,session_num) VALUES (1,'2024-03-05 10:00:00',3,4,12)");
    const std::string day = "UNIX_TIMESTAMP('2024-03-05 10:00:00')*1000";
    // The names as the connection carries them, in cp1251.
    test::execOk(db_, toCp1251("INSERT INTO laps (id,session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,null_session,"
                      "hit_timestamp) VALUES "
                      "(1,1,1,41234,11,1,'Анна',0," + day + "+41234),"
                      "(2,1,1,39990,12,2,'Борис',0," + day + "+39990),"
                      "(3,1,2,40500,12,2,'Борис',0," + day + "+80490),"
                      "(4,1,1,42000,13,5,'',0," + day + "+42000),"            // kart 5 deleted
                      "(5,2,1,38000,11,1,'',1," + day + "+900000),"           // null session
                      "(6,9,1,40100,11,1,'',0," + day + "+1000000),"          // session 9 deleted
                      "(7,1,1,30000,11,1,'',0," + day + "-86400000)"));       // the day before
  }
  std::vector<std::string> ids() {
    std::vector<std::string> result;
    for (int64_t row = 0; row < provider_->bestTimesLogCount(); ++row) {
      result.push_back(provider_->getBestTimesLogCell(row, 5));
    }
    return result;
  }
};

TEST_F(BestTimesLogTest, LapsOfOperatorSessionsNewestOrFastestFirst) {
  EXPECT_EQ(5, provider_->loadBestTimesLog("2024-03-05", 0));
  EXPECT_EQ(ids(), (std::vector<std::string>{"6", "3", "4", "1", "2"}));
  EXPECT_EQ(0, provider_->bestTimesSortMode());
  provider_->loadBestTimesLog("2024-03-05", 1);
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "6", "3", "1", "4"}));
  // Other modes keep the last one.
  provider_->loadBestTimesLog("2024-03-05", 7);
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "6", "3", "1", "4"}));
  EXPECT_EQ(1, provider_->bestTimesSortMode());
  // An earlier start date brings the earlier lap; a text that is no date
  // brings nothing and cannot break the statement.
  EXPECT_EQ(6, provider_->loadBestTimesLog("2024-03-04", -1));
  EXPECT_EQ(0, provider_->loadBestTimesLog("2024'); DELETE FROM laps; --", -1));
  EXPECT_EQ("7", value("SELECT count(*) FROM laps"));
}

TEST_F(BestTimesLogTest, CellsShowTimeLapKartDriverAndValidity) {
  ASSERT_EQ(5, provider_->loadBestTimesLog("2024-03-05", 1));
  const std::string stamp = value("SELECT hit_timestamp DIV 1000 FROM laps WHERE id=2");
  // To the second: two laps of one kart are a lap apart.
  EXPECT_EQ(serverLocalTime(stamp, "%d.%m.%Y %H:%i:%s"), provider_->getBestTimesLogCell(0, 0));
  EXPECT_EQ("39.99", provider_->getBestTimesLogCell(0, 1));
  EXPECT_EQ("Rotax 3", provider_->getBestTimesLogCell(0, 2));
  EXPECT_EQ("Борис", provider_->getBestTimesLogCell(0, 3));
  EXPECT_EQ("1", provider_->getBestTimesLogCell(0, 4));
  EXPECT_EQ("", provider_->getBestTimesLogCell(4, 2)) << "a deleted kart has no name and number";
  EXPECT_EQ("12", provider_->getBestTimesLogCell(0, 6)) << "the heat's number of its day";
  EXPECT_EQ("", provider_->getBestTimesLogCell(1, 6)) << "lap 6's session was deleted";
  EXPECT_EQ("", provider_->getBestTimesLogCell(0, 7));
  EXPECT_EQ("", provider_->getBestTimesLogCell(5, 0));
  provider_->setLapFormat(3);
  EXPECT_EQ("39.990", provider_->getBestTimesLogCell(0, 1));
  EXPECT_EQ(formatLapTime(42000, 3), provider_->getBestTimesLogCell(4, 1));
}

TEST_F(BestTimesLogTest, RowsAreMarkedAndNamedByTheirLap) {
  ASSERT_EQ(5, provider_->loadBestTimesLog("2024-03-05", 1));
  EXPECT_EQ(0, provider_->setLapValid(1, 0));
  EXPECT_EQ(-1, provider_->setLapValid(5, 0));
  EXPECT_EQ(Rows({{"6"}}), test::queryRows(db_, "SELECT id FROM laps WHERE valid=0"));
  const std::string name = "O'Neil \\ Д'Артаньян";
  EXPECT_EQ(0, provider_->setLapPilotName(0, name));
  EXPECT_EQ(-1, provider_->setLapPilotName(-1, name));
  EXPECT_EQ(toCp1251(name), value("SELECT pilot_name FROM laps WHERE id=2"));
  provider_->loadBestTimesLog("2024-03-05", 1);
  EXPECT_EQ(name, provider_->getBestTimesLogCell(0, 3));
  EXPECT_EQ("0", provider_->getBestTimesLogCell(1, 4));
}

TEST_F(ProviderOperationsTest, UsersAreCheckedByNameAndPasswordDigest) {
  // The fixture's administrator password.
  EXPECT_EQ(0, provider_->checkUser("admin", "secret"));
  EXPECT_EQ(-1, provider_->checkUser("admin", "Secret"));
  EXPECT_EQ(-1, provider_->checkUser("x' OR '1'='1", "y' OR '1'='1"));
  EXPECT_EQ(-1, provider_->setUserPassword("admin", ""));
  const std::string password = "пароль 'с' \\ кавычками";
  EXPECT_EQ(0, provider_->setUserPassword("admin", password));
  EXPECT_EQ(0, provider_->checkUser("admin", password));
  EXPECT_EQ(-1, provider_->checkUser("admin", "secret"));
  EXPECT_EQ("1", value("SELECT password=md5(" + sqlQuote(toCp1251(password)) + ") FROM users"));
  // Two users of the same name and password are one too many.
  test::execOk(db_, "INSERT INTO users (username,password) SELECT username,password FROM users");
  EXPECT_EQ(-1, provider_->checkUser("admin", password));
}

TEST_F(ProviderOperationsTest, TheSystemLogKeepsEventsNewestFirst) {
  test::execOk(db_, "INSERT INTO syslog (timestamp,event) VALUES (NOW() - INTERVAL 1 DAY,'old')");
  provider_->writeSysLog("Запуск программы.");
  provider_->writeSysLog(std::string(70, 'e'));
  stored();
  EXPECT_EQ(std::string(64, 'e'), value("SELECT event FROM syslog WHERE event LIKE 'eee%'")) << "cut to the column";
  ASSERT_EQ(3, provider_->loadSysLog());
  EXPECT_EQ(3, provider_->sysLogCount());
  EXPECT_EQ("old", provider_->getSysLogCell(2, 1));
  EXPECT_EQ(serverLocalTime(value("SELECT UNIX_TIMESTAMP(timestamp) FROM syslog WHERE event='old'")),
            provider_->getSysLogCell(2, 0));
  EXPECT_EQ("", provider_->getSysLogCell(2, 2));
  EXPECT_EQ("", provider_->getSysLogCell(3, 1));
  const std::string newest = provider_->getSysLogCell(0, 1) + provider_->getSysLogCell(1, 1);
  EXPECT_NE(std::string::npos, newest.find("Запуск программы."));

  // A failed load is no success and leaves the list empty.
  test::execOk(db_, "RENAME TABLE syslog TO syslog_away");
  EXPECT_EQ(-1, provider_->loadSysLog());
  EXPECT_EQ(0, provider_->sysLogCount());
  EXPECT_EQ("", provider_->getSysLogCell(0, 1));
  test::execOk(db_, "RENAME TABLE syslog_away TO syslog");
}

TEST_F(ProviderOperationsTest, FailedListLoadsLeaveTheirListsEmpty) {
  test::execOk(db_, "INSERT INTO sessions (start,karts,totallaps) VALUES (now(),1,1)");
  ASSERT_EQ(0, provider_->addClient("a", "b", "c", 0, "", "", "", ""));
  ASSERT_EQ(1, provider_->loadSessionList());
  ASSERT_EQ(1, provider_->loadClients(-1));
  test::execOk(db_, "RENAME TABLE sessions TO sessions_away, clients TO clients_away");
  EXPECT_EQ(-1, provider_->loadSessionList());
  EXPECT_EQ(0, provider_->sessionListCount());
  EXPECT_EQ(-1, provider_->getSessionListItem(0).sessionId);
  EXPECT_EQ(0, provider_->loadClients(-1));
  EXPECT_EQ(0, provider_->clientCount());
  EXPECT_EQ(0, provider_->countClients("a", "b", "c", ""));
  test::execOk(db_, "RENAME TABLE sessions_away TO sessions, clients_away TO clients");
}

// Every operation of a provider whose start failed.
TEST_F(ProviderOperationsTest, WithoutAConnectionEveryOperationFails) {
  provider_.reset();
  test::writeFile(test::StorageTestServer::home() + "/db.ini", "HOST:127.0.0.1\nUSER:no_such_user\nPASSWORD:x\n");
  auto failed = test::startProvider(&events_);
  std::filesystem::remove(test::StorageTestServer::home() + "/db.ini");
  ASSERT_EQ(-1, failed->status());
  TDatabaseProvider& p = *failed;

  EXPECT_EQ(-1, p.loadKarts(true));
  EXPECT_EQ(0, p.kartCount());
  EXPECT_EQ(-1, p.addKart("a", 1, 1));
  EXPECT_EQ(-1, p.updateKart(1, "a", 1, 1));
  EXPECT_EQ(-1, p.deleteKart(1));
  EXPECT_EQ(1, p.storeTransponderPass(4101, 1000, 2.9f));
  EXPECT_EQ(-1, p.findKartByTransponder(4101));
  EXPECT_EQ("Kart", p.getKartById(1).name);
  EXPECT_EQ(0, p.kartTypeCount());

  std::recursive_mutex lock;
  TSession session(&p, &p, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 1, &lock, nullptr, [] { return 1781000000; });
  ASSERT_EQ(0, session.processHit(101, 1781000001000ULL, 1));
  ASSERT_EQ(0, session.processHit(101, 1781000041000ULL, 1));
  EXPECT_EQ(-1, p.saveSession(session));
  EXPECT_EQ(-1, session.sessionId());
  EXPECT_EQ(-1, p.storeLap(1, 1, -1, 101, 40000, "x", 1, -1, 1, 1, 40, 40000));
  EXPECT_EQ(-1, p.deleteSession(1));
  EXPECT_EQ(1, p.nextSessionNumber());
  EXPECT_EQ(-1, p.loadSessionList());
  EXPECT_EQ(-1, p.getSessionListItem(0).sessionId);
  EXPECT_EQ(-1, p.loadSessionLaps(1));
  EXPECT_EQ(0, p.getSessionStart(1));
  EXPECT_EQ(0, p.getSessionEnd(1));
  TStoredLap lap;
  EXPECT_EQ(-1, p.getSessionLap(0, 1, lap));
  EXPECT_EQ(-1, p.updateClientBestLap(1, 40000));
  EXPECT_EQ(-1, session.loadFromDatabase(1));

  EXPECT_EQ(-1, p.loadBestTimesLog("2024-01-01", 0));
  EXPECT_EQ(0, p.bestTimesLogCount());
  EXPECT_EQ("", p.getBestTimesLogCell(0, 0));
  EXPECT_EQ(-1, p.setLapValid(0, 0));
  EXPECT_EQ(-1, p.setLapPilotName(0, "x"));
  EXPECT_EQ(-1, p.setSessionPilotName(1, 1, 1, "x"));
  EXPECT_EQ(-1, p.checkUser("admin", "secret"));
  EXPECT_EQ(-1, p.setUserPassword("admin", "x"));
  EXPECT_EQ("", p.getPreference("dbVer"));
  EXPECT_EQ(-1, p.setPreference("k", "v"));
  p.writeSysLog("nothing");
  EXPECT_EQ(-1, p.loadSysLog());
  EXPECT_EQ(0, p.sysLogCount());
  EXPECT_EQ(0, p.loadKartStatistics("", "", "", ""));
  EXPECT_EQ(0, p.loadRunStatistics("", "", "", "", true));
  EXPECT_EQ(0, p.loadRunLog("", "", "", "", true));
  EXPECT_EQ(-1, p.getRunLogSessionId(0));
  EXPECT_EQ(0, p.countClients("a", "b", "c", "d"));
  EXPECT_EQ(-1, p.addClient("a", "b", "c", 0, "1.1.2000", "d", "e", "f"));
  EXPECT_EQ(-1, p.updateClient(1, "a", "b", "c", 0, "1.1.2000", "d", "e", "f"));
  EXPECT_EQ(0, p.loadClients(1));
  EXPECT_EQ(-1, p.deleteClient(1));
}

}  // namespace
}  // namespace zz
