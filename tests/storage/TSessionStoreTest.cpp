// Sessions and laps through the provider, with real sessions of the timing
// model: storing a finished session, its final laps, the journal and the
// rebuild of a stored session.
#include "storage/TSessionStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "timing/TParticipant.h"
#include "support/WaitUntil.h"
#include "timing/TSession.h"

namespace zz {
namespace {

using test::Rows;

// The clock every session here reads through nowSeconds_, so a stored start of a session that was
// never advanced equals this value exactly; kStartMs is the same instant in milliseconds and the
// base of every passing stamp drive() makes.
constexpr int64_t kStartSeconds = 1781000000;
// Multiplying by 1000ULL gives an unsigned 64-bit value, the type drive() accumulates passing
// stamps in before handing them to processHit.
constexpr uint64_t kStartMs = kStartSeconds * 1000ULL;

// Builds real sessions on the fixture's provider, which is passed as both of the first two
// TSession arguments; stored() and value() come from ProviderFixture.
class SessionStoreTest : public test::ProviderFixture {
 protected:
  // Each session gets no lap or time limit, the given day number and null-session flag, the shared
  // sessionLock_, and a clock lambda reading nowSeconds_, so a test moves time by changing that
  // field before calling finish().
  std::unique_ptr<TSession> newSession(const std::vector<std::string>& pilots, int32_t number,
                                       int32_t nullSession = 0) {
    return std::make_unique<TSession>(provider_.get(), provider_.get(), 0, nullSession, nullptr, 2, pilots,
                                      kNoLapLimit, kNoTimeLimit, number, &sessionLock_, nullptr,
                                      [this] { return nowSeconds_; });
  }

  // `laps` laps of transponder `id`; lap k lasts base + 37 * k ms.
  void drive(TSession& session, int32_t id, int laps, int32_t baseMs) {
    // The first crossing is 1 s after the start plus 100 ms per last digit of the id, so
    // transponders 101 to 104 open at +1100, +1200, +1300 and +1400 ms and never share a stamp.
    uint64_t at = kStartMs + 1000 + static_cast<uint64_t>(id % 10) * 100;
    // This hit only opens the first lap, since a first crossing is no lap, so `laps` laps take
    // laps + 1 hits; a failing ASSERT here ends only drive(), not the calling test.
    ASSERT_EQ(0, session.processHit(id, at, 1));
    for (int k = 0; k < laps; ++k) {
      // With base 40000 the laps last 40000, 40037, 40074 ms and so on; lap times grow, so each
      // driver's best lap is always the first.
      at += static_cast<uint64_t>(baseMs + 37 * k);
      ASSERT_EQ(0, session.processHit(id, at, 1));
    }
  }

  // Karts "Sodi" numbered 1 to 4 carrying transponders 101 to 104.
  void addKarts() {
    // Argument order is name, transponder, number; as in drive(), a failing ASSERT leaves only
    // this helper.
    for (int32_t n = 1; n <= 4; ++n) ASSERT_EQ(0, provider_->addKart("Sodi", 100 + n, n));
  }
  // The kart found for a transponder, as decimal text, the form both pilot entries and the rows
  // from queryRows use.
  std::string kartOf(int32_t transponderId) {
    return std::to_string(provider_->findKartByTransponder(transponderId));
  }

  // Shared by every session newSession builds; the rebuilt session in the rebuild test gets none.
  std::recursive_mutex sessionLock_;  // the session lock of these sessions
  int64_t nowSeconds_ = kStartSeconds;
};

// The session row must exist and carry running totals while the heat is still going; finish() must
// then update that same row rather than add one.
TEST_F(SessionStoreTest, AHeatIsStoredAsItRunsAndTheFinishCompletesItsRow) {
  addKarts();
  // Only transponder 101's kart gets a named pilot, so the lap rows below carry a name for 101
  // alone and an empty one for the rest.
  auto session = newSession({"0;" + kartOf(101) + ";-1:Пилот 'Один'"}, 4);
  // Four drivers with 30 laps each and base times 40101 to 40104 ms, 120 laps in all.
  for (int32_t id = 101; id <= 104; ++id) drive(*session, id, 30, 40000 + id);
  stored();

  // Before the finish every lap is there, and the row with its totals.
  ASSERT_NE(-1, session->sessionId());
  const std::string id = std::to_string(session->sessionId());
  const int64_t sumMs = session->totalLapTime();
  // Start is kStartSeconds because the clock has not moved, duration is still 0, totallaps is 4 ×
  // 30 = 120, session_num is the 4 passed in, and the sum of lap times is stored in whole seconds,
  // cut by integer division.
  EXPECT_EQ(Rows({{std::to_string(kStartSeconds), "0", "0", "4", std::to_string(session->bestLap()), "120", "4",
                   std::to_string(sumMs / 1000)}}),
            test::queryRows(db_, "SELECT UNIX_TIMESTAMP(start),null_session,duration,karts,bestlap,totallaps,"
                                 "session_num,actual_sumtime FROM sessions WHERE id=" + id));
  // Storing session number 4 makes the provider hand out 5 next.
  EXPECT_EQ(5, provider_->nextSessionNumber());

  // Advancing the clock by 1300 s before finish() is what gives the duration of 1300 checked
  // below.
  nowSeconds_ += 1300;
  session->finish();
  stored();
  EXPECT_EQ("1300", value("SELECT duration FROM sessions WHERE id=" + id));
  EXPECT_EQ("1", value("SELECT count(*) FROM sessions"));

  // Every lap as timed: number, time and the passing that ended it.
  std::lock_guard<TSession> held(*session);
  for (int32_t place = 0; place < session->participantCount(); ++place) {
    const TParticipant* p = session->participantAt(place, 0);
    const Rows laps = test::queryRows(
        db_, "SELECT lap_n,lap_time,hit_timestamp,kart_id,pilot_name,valid,null_session,client_id FROM laps "
             "WHERE session_id=" + id + " AND transponder_id=" + std::to_string(p->transponderId()) +
                 " ORDER BY lap_n");
    // Thirty rows per transponder, matching the 30 laps drive() made.
    ASSERT_EQ(30u, laps.size());
    for (int32_t lap = 0; lap < 30; ++lap) {
      // lap_n is 1-based while lapTime is indexed from 0; hitTimestamp uses lap + 1 because stamp
      // 0 is the opening crossing, so each row holds the passing that ended its lap. The name is
      // compared in CP1251, the encoding the column holds.
      EXPECT_EQ(laps[lap], (std::vector<std::string>{std::to_string(lap + 1), std::to_string(p->lapTime(lap)),
                                                      std::to_string(p->hitTimestamp(lap + 1)),
                                                      kartOf(p->transponderId()),
                                                      p->transponderId() == 101 ? toCp1251("Пилот 'Один'") : "",
                                                      "1", "0", "-1"}));
    }
  }
}

TEST_F(SessionStoreTest, ATableThatRefusesWritesKeepsThemUntilItTakesThemAgain) {
  // Every transponder's 25th lap fails with SQLSTATE 45000 and the message "disk full", which the
  // writer status must then report.
  test::execOk(db_, "CREATE TRIGGER refuse_lap BEFORE INSERT ON laps FOR EACH ROW BEGIN "
              "IF NEW.lap_n = 25 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disk full'; END IF; END");
  auto session = newSession({}, 1);
  for (int32_t id = 101; id <= 104; ++id) drive(*session, id, 30, 40000);
  session->finish();
  // With a lap refused, flushWrites cannot empty the queue within 1.5 s and returns -1.
  EXPECT_EQ(-1, provider_->flushWrites(std::chrono::milliseconds(1500)));
  const TStorageWriter::Status failing = provider_->writerStatus();
  EXPECT_EQ(TStorageWriter::State::kFailing, failing.state);
  EXPECT_NE(std::string::npos, failing.reason.find("disk full")) << failing.reason;
  // The refused laps stay queued: pending is above zero and none counts as rejected.
  EXPECT_GT(failing.pending, 0u);
  EXPECT_EQ(0u, failing.rejected) << "a refusing table is no reason to drop a lap";

  // Once the trigger is gone the queued laps must go through on their own, with no new hit to push
  // them.
  test::execOk(db_, "DROP TRIGGER refuse_lap");
  stored();
  EXPECT_EQ(TStorageWriter::State::kOk, provider_->writerStatus().state);
  EXPECT_EQ("120", value("SELECT count(*) FROM laps"));
  // Counting distinct transponder and lap pairs equal to all rows shows that retried writes never
  // store a lap twice.
  EXPECT_EQ("120", value("SELECT count(DISTINCT transponder_id,lap_n) FROM laps")) << "no lap twice";
  // The session row's total also catches up to all 120 laps.
  EXPECT_EQ("120", value("SELECT totallaps FROM sessions"));
}

TEST_F(SessionStoreTest, LapsWaitWhileTheirTableFileIsUnreadableAndAreStoredOnceItIsBack) {
  auto session = newSession({}, 1);
  drive(*session, 101, 3, 40000);
  stored();
  // The laps table's file goes (kept aside here, as from a backup).
  const std::string folder = test::StorageTestServer::home() + "/DB/Veduzod_InnoDB/";
  const std::string aside = test::StorageTestServer::home() + "/laps-aside";
  std::filesystem::remove_all(aside);
  std::filesystem::create_directories(aside);
  // FLUSH TABLES FOR EXPORT holds the table still and writes laps.cfg beside laps.ibd, so the two
  // files are copied consistently; UNLOCK TABLES releases it.
  test::execOk(db_, "FLUSH TABLES laps FOR EXPORT");
  for (const char* file : {"laps.ibd", "laps.cfg"}) {
    std::filesystem::copy_file(folder + file, aside + "/" + file);
  }
  test::execOk(db_, "UNLOCK TABLES");
  // DISCARD TABLESPACE removes the table's data file, so each write to laps fails until the file
  // is imported again.
  test::execOk(db_, "ALTER TABLE laps DISCARD TABLESPACE");

  // These three laps of 102 are timed while laps cannot be written, so they can only wait in the
  // queue.
  drive(*session, 102, 3, 41000);
  // waitUntil polls until the writer reports the failure, since the writes run apart from the
  // test.
  ASSERT_TRUE(test::waitUntil(
      [&] { return provider_->writerStatus().state == TStorageWriter::State::kFailing; }));
  EXPECT_GT(provider_->writerStatus().pending, 0u);
  EXPECT_EQ(0u, provider_->writerStatus().rejected);

  for (const char* file : {"laps.ibd", "laps.cfg"}) {
    std::filesystem::copy_file(aside + "/" + file, folder + file);
  }
  // IMPORT TABLESPACE takes back the copied files, with the first three laps of 101 in them.
  test::execOk(db_, "ALTER TABLE laps IMPORT TABLESPACE");
  stored();
  EXPECT_EQ(TStorageWriter::State::kOk, provider_->writerStatus().state);
  // 6 is the three laps of 101 kept in the file plus the three of 102 that waited.
  EXPECT_EQ("6", value("SELECT count(*) FROM laps"));
  EXPECT_EQ("6", value("SELECT count(DISTINCT transponder_id,lap_n) FROM laps"));
  std::filesystem::remove_all(aside);
}

TEST_F(SessionStoreTest, ALapTheDatabaseCannotHoldIsRefusedAloneTheHeatIsStored) {
  auto session = newSession({}, 1);
  drive(*session, 101, 3, 40000);
  drive(*session, 102, 3, 41000);
  // A passing stamped 2^64-1 (a decoder's garbage) makes a lap the signed
  // column cannot take.
  ASSERT_EQ(0, session->processHit(103, kStartMs + 1000, 1));
  // The lap from the opening stamp to this one is far beyond any value the column can take, so
  // only this write can fail.
  ASSERT_EQ(0, session->processHit(103, UINT64_MAX, 1));
  drive(*session, 104, 3, 42000);
  session->finish();
  stored();
  const TStorageWriter::Status status = provider_->writerStatus();
  EXPECT_EQ(TStorageWriter::State::kOk, status.state);
  // Exactly one write is dropped, and lastRejected names transponder 103 so the loss can be
  // traced.
  EXPECT_EQ(1u, status.rejected);
  EXPECT_NE(std::string::npos, status.lastRejected.find("103")) << status.lastRejected;
  // 9 is three laps each of 101, 102 and 104; the bad lap does not hold up the others or the
  // session row.
  EXPECT_EQ("9", value("SELECT count(*) FROM laps"));
  EXPECT_EQ("0", value("SELECT count(*) FROM laps WHERE transponder_id=103"));
  EXPECT_EQ("1", value("SELECT count(*) FROM sessions"));
}

TEST_F(SessionStoreTest, SessionsWithoutLapsAreNotStored) {
  auto empty = newSession({}, 1);
  // A session with no lap gives -1 and writes no row.
  EXPECT_EQ(-1, provider_->saveSession(*empty));
  ASSERT_EQ(0, empty->processHit(101, kStartMs + 500, 1));  // a first crossing is no lap
  EXPECT_EQ(-1, provider_->saveSession(*empty));
  // sessionId stays -1, the same value other tests use for a session never stored.
  EXPECT_EQ(-1, empty->sessionId());
  EXPECT_EQ("0", value("SELECT count(*) FROM sessions"));
}

TEST_F(SessionStoreTest, ANullSessionLeavesTheDayNumberingAlone) {
  auto heat = newSession({}, 3);
  drive(*heat, 101, 2, 40000);
  heat->finish();
  // Finishing heat 3 moves the day numbering to 4.
  ASSERT_EQ(4, provider_->nextSessionNumber());
  // Day number 0 with the null-session flag set: karts lapping between heats.
  auto between = newSession({}, 0, 1);
  drive(*between, 102, 2, 40000);
  between->finish();
  stored();
  ASSERT_NE(-1, between->sessionId());
  EXPECT_EQ("1", value("SELECT null_session FROM sessions WHERE id=" + std::to_string(between->sessionId())));
  EXPECT_EQ(4, provider_->nextSessionNumber()) << "karts lapping between heats do not restart the numbering";
  // resetTopToday restarts the day numbering at 1.
  provider_->resetTopToday();
  EXPECT_EQ(1, provider_->nextSessionNumber());
}

TEST_F(SessionStoreTest, FinalLapsAndDriverNamesWithQuotesAndBackslashesRoundTrip) {
  // A single quote, a backslash and Cyrillic in one name, each of which must survive quoting and
  // the CP1251 column.
  const std::string name = "O'Neil \\ Д'Артаньян";
  auto session = newSession({}, 1);
  drive(*session, 101, 2, 40000);
  session->finish();
  stored();
  const int32_t id = session->sessionId();
  ASSERT_NE(-1, id);

  // The last three arguments end up as totallaps, duration and actual_sumtime: 3, 125, and 121999
  // ms cut to 121 s.
  EXPECT_EQ(0, provider_->storeLap(id, 3, -1, 101, 41000, name, kStartMs + 200000, -1, 1, 3, 125, 121999));
  EXPECT_EQ(Rows({{"3", "125", "121"}}),
            test::queryRows(db_, "SELECT totallaps,duration,actual_sumtime FROM sessions WHERE id=" + std::to_string(id)))
      << "summed lap time in seconds";
  // loadSessionLaps returns the id it loaded, after which getSessionLap reads laps by 0-based
  // index.
  ASSERT_EQ(id, provider_->loadSessionLaps(id));
  TStoredLap lap;
  // Index 2 is the third lap, the one just stored; index 3 is past the end and gives -1.
  ASSERT_EQ(0, provider_->getSessionLap(2, id, lap));
  EXPECT_EQ(name, lap.pilotName);
  EXPECT_EQ(3, lap.lapNumber);
  EXPECT_EQ(41000, lap.lapTimeMs);
  EXPECT_EQ(kStartMs + 200000, lap.hitTimestampMs);
  EXPECT_EQ(-1, provider_->getSessionLap(3, id, lap));

  // Quote, backslash and SQL text in one name; reading it back unchanged shows it was written as
  // data.
  const std::string renamed = "Д'Артаньян \\'; DROP TABLE laps; --";
  // Renames the pilot on every lap of transponder 101 in this session, so a single distinct name
  // is left.
  EXPECT_EQ(0, provider_->setSessionPilotName(id, -1, 101, renamed));
  stored();
  EXPECT_EQ(Rows({{toCp1251(renamed)}}), test::queryRows(db_, "SELECT DISTINCT pilot_name FROM laps"));
  // A name longer than the column is cut, not lost with the lap.
  EXPECT_EQ(0, provider_->storeLap(id, 4, -1, 101, 41000, std::string(80, 'n'), kStartMs + 241000, -1, 1, 4, 166,
                                   163000));
  EXPECT_EQ(std::string(64, 'n'), value("SELECT pilot_name FROM laps WHERE lap_n=4"));
}

TEST_F(SessionStoreTest, AStoredSessionIsRebuiltAsItWasTimed) {
  auto live = newSession({}, 2);
  // Three drivers with five laps each and base times 39000, 39500 and 40000 ms.
  for (int32_t id = 101; id <= 103; ++id) drive(*live, id, 5, 39000 + 500 * (id - 101));
  live->finish();
  stored();
  ASSERT_NE(-1, live->sessionId());

  // Deleting the session row keeps its laps, which still rebuild.
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "session row deleted" : "session row present");
    if (deleted) {
      EXPECT_EQ(0, provider_->deleteSession(live->sessionId()));
      stored();
    }
    // A blank session with no pilots, number 0 and no lock; loadFromDatabase fills it from the
    // stored laps.
    TSession rebuilt(provider_.get(), provider_.get(), 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr,
                     nullptr, [this] { return nowSeconds_; });
    ASSERT_EQ(0, rebuilt.loadFromDatabase(live->sessionId()));
    // The start time comes from the session row, so once it is deleted the rebuild starts at 0
    // while the laps still match.
    EXPECT_EQ(deleted ? 0 : kStartSeconds, rebuilt.startTime());
    ASSERT_EQ(live->participantCount(), rebuilt.participantCount());
    // Only the live session is locked; the rebuilt one has no lock to take.
    std::lock_guard<TSession> held(*live);
    for (int32_t i = 0; i < live->participantCount(); ++i) {
      const TParticipant* a = live->participantAt(i, 0);
      const TParticipant* b = rebuilt.participantAt(i, 0);
      EXPECT_EQ(a->transponderId(), b->transponderId());
      EXPECT_EQ(a->lapCount(), b->lapCount());
      EXPECT_EQ(a->bestLap(), b->bestLap());
      for (int32_t lap = 0; lap < a->lapCount(); ++lap) EXPECT_EQ(a->lapTime(lap), b->lapTime(lap));
    }
  }
  // An id of -1 and an id with nothing stored both give -1, and unknown sessions report start and
  // end as 0.
  EXPECT_EQ(-1, provider_->loadSessionLaps(-1));
  EXPECT_EQ(-1, provider_->loadSessionLaps(9999)) << "nothing of it is stored";
  EXPECT_EQ(0, provider_->getSessionStart(9999));
  EXPECT_EQ(0, provider_->getSessionEnd(9999));
}

TEST_F(SessionStoreTest, TheJournalListsOperatorSessionsNewestFirst) {
  // Row 2 is a null session and row 3 has no duration; these are the cases the journal must
  // handle.
  test::execOk(db_, "INSERT INTO sessions (id,start,null_session,duration,karts,bestlap,totallaps,session_num) VALUES "
              "(1,FROM_UNIXTIME(1781000000),0,600,8,41234,80,1),"
              "(2,FROM_UNIXTIME(1781003600),1,300,2,40000,10,0),"
              "(3,FROM_UNIXTIME(1781007200),0,NULL,5,42000,30,2)");
  // Only the two operator sessions are listed; null session 2 is left out.
  EXPECT_EQ(2, provider_->loadSessionList());
  EXPECT_EQ(2, provider_->sessionListCount());
  // Index 0 is the newest by start, id 3, so the list runs newest first.
  const TSessionLogItem newest = provider_->getSessionListItem(0);
  EXPECT_EQ(3, newest.sessionId);
  EXPECT_EQ(2, newest.dayNumber);
  EXPECT_EQ(1781007200, newest.start);
  // With a NULL duration the end is reported as 0 rather than as the start.
  EXPECT_EQ(0, newest.end) << "no duration";
  const TSessionLogItem older = provider_->getSessionListItem(1);
  EXPECT_EQ(1, older.sessionId);
  EXPECT_EQ(8, older.karts);
  EXPECT_EQ(41234, older.bestLap);
  EXPECT_EQ(0, older.reserved);
  // End is start plus duration: 1781000000 + 600.
  EXPECT_EQ(1781000600, older.end);
  // An index past the list gives an item with id -1 and start 0, as does a negative index.
  const TSessionLogItem outside = provider_->getSessionListItem(2);
  EXPECT_EQ(-1, outside.sessionId);
  EXPECT_EQ(0, outside.start);
  EXPECT_EQ(-1, provider_->getSessionListItem(-1).sessionId);
}

TEST_F(SessionStoreTest, AClientsBestLapOnlyEverImproves) {
  ASSERT_EQ(0, provider_->addClient("Иван", "Петров", "", 0, "", "", "", ""));
  const std::string client = value("SELECT id FROM clients");
  const int32_t id = std::stoi(client);
  // 42000 is slower and 0 is no time, so after the three calls the best stays 41000.
  EXPECT_EQ(0, provider_->updateClientBestLap(id, 41000));
  EXPECT_EQ(0, provider_->updateClientBestLap(id, 42000));
  EXPECT_EQ(0, provider_->updateClientBestLap(id, 0));
  stored();
  EXPECT_EQ("41000", value("SELECT best_lap FROM clients"));
  // A faster time replaces the best lap and sets best_lap_date.
  EXPECT_EQ(0, provider_->updateClientBestLap(id, 40500));
  stored();
  EXPECT_EQ(Rows({{"40500", "1"}}), test::queryRows(db_, "SELECT best_lap,best_lap_date IS NOT NULL FROM clients"));

  // A stored session improves the best lap of its drivers' clients.
  addKarts();
  // The client's id in the pilot entry is what lands in the laps' client_id column below.
  auto session = newSession({"0;" + kartOf(101) + ";" + client + ":Иван Петров"}, 1);
  drive(*session, 101, 3, 40000);
  session->finish();
  stored();
  // The session's best lap is the first 40000 ms lap, faster than 40500, so storing the session
  // lowers the client's best.
  EXPECT_EQ("40000", value("SELECT best_lap FROM clients"));
  EXPECT_EQ(Rows({{client, toCp1251("Иван Петров")}}),
            test::queryRows(db_, "SELECT DISTINCT client_id,pilot_name FROM laps"));
}

// What a queued statement writes to is read back from the statement itself,
// for writes that wait in the spill file across a restart.
TEST(SessionStoreStatementTest, TheSessionOfAQueuedStatementIsReadBackFromIt) {
  TSessionRow row;
  row.sessionId = 4711;
  row.startSeconds = kStartSeconds;
  row.nullSession = 0;
  row.durationSeconds = 600;
  row.karts = 12;
  row.bestLapMs = 31250;
  row.totalLaps = 140;
  row.sessionNumber = 23;
  row.lapTimeSumMs = 4321000;
  // sessionOf reads the session back from the statement text alone, with no database involved.
  const std::optional<TSessionStore::StatementSession> fromRow =
      TSessionStore::sessionOf(TSessionStore::sessionRowStatement(row));
  ASSERT_TRUE(fromRow);
  EXPECT_EQ(4711, fromRow->sessionId);
  EXPECT_TRUE(fromRow->sessionRow);
  EXPECT_EQ(kStartSeconds, fromRow->startSeconds);
  EXPECT_EQ(0, fromRow->nullSession);
  EXPECT_EQ(23, fromRow->sessionNumber);

  // A null session with day number 0 must come back as such from the statement.
  row.nullSession = 1;
  row.sessionNumber = 0;
  const std::optional<TSessionStore::StatementSession> nullRow =
      TSessionStore::sessionOf(TSessionStore::sessionRowStatement(row));
  ASSERT_TRUE(nullRow);
  EXPECT_EQ(1, nullRow->nullSession);
  EXPECT_EQ(0, nullRow->sessionNumber);

  TLapRow lap;
  lap.sessionId = 815;
  lap.lapNumber = 3;
  lap.lapTimeMs = 30500;
  lap.transponderId = 17;
  lap.pilotName = "O'Нил, 1,2 (ВАЗ)";  // commas and brackets inside the values
  lap.hitTimestampMs = kStartMs + 90000;
  // A lap that replaces another yields two statements, and each must name the lap's session, not a
  // session row.
  lap.replaces = true;
  const std::vector<std::string> statements = TSessionStore::lapStatements(lap);
  ASSERT_EQ(2u, statements.size());
  for (const std::string& statement : statements) {
    const std::optional<TSessionStore::StatementSession> fromLap = TSessionStore::sessionOf(statement);
    ASSERT_TRUE(fromLap) << statement;
    EXPECT_EQ(815, fromLap->sessionId);
    EXPECT_FALSE(fromLap->sessionRow);
  }
  // A session delete, a client's best lap, an unrelated insert and an empty string name no session
  // to read, so each gives no result.
  for (const std::string& other :
       {TSessionStore::deleteSessionStatement(815), TSessionStore::clientBestLapStatement(5, 30500),
        std::string("INSERT INTO syslog (timestamp,event) VALUES (now(),'x')"), std::string()}) {
    EXPECT_FALSE(TSessionStore::sessionOf(other)) << other;
  }
}

}  // namespace
}  // namespace zz
