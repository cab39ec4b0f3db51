/*
 * Exercises TDatabaseProvider start-up on the embedded MariaDB server and, when one is available,
 * on an external server named in db.ini. It covers schema creation, version checks, administrator
 * password handling, preferences, cleanup at shutdown and failure reporting. Tests that need a
 * clean embedded server, the data directory lock or a changed user id run in a fresh process
 * through ZZ_EXPECT_IN_FRESH_PROCESS and return a ChildChecks failure count. The fixture tests
 * share StorageTestServer, which is reset before each test, and read its tables through db_ to see
 * what a provider start did. The external fixture logs in as root over a socket named in the
 * environment, creates a database and a user, and then writes db.ini so the provider picks that
 * server.
 */
#include "storage/TDatabaseProvider.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "StorageTestServer.h"
#include "common/Cp1251.h"
#include "platform/TInstanceLock.h"
#include "storage/SqlQuote.h"
#include "storage/TEmbeddedServer.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::ChildChecks;
using test::execOk;
using test::ProviderEvents;
using test::queryRows;
using test::Rows;
using test::StorageTestServer;

namespace fs = std::filesystem;

// Every start-failure message must open with this text followed by a newline, and must carry the
// caption below as its second element.
const std::string kStartFailed = "Ошибка инициализации базы данных.";
const std::string kErrorCaption = "Ошибка";

// The stored rows of a few tables, to show what a start did or did not change.
Rows preferences(TDbConnection& db) {
  // Ordered by key so that the comparison with fixed Rows does not depend on storage order.
  return queryRows(db, "SELECT vkey,value FROM Veduzod_InnoDB.preferences ORDER BY vkey");
}

// ---------------------------------------------------------------------------
// Starts that need a process of their own.

int firstStartInAnEmptyHome() {
  // ChildChecks gathers the results, and its failure count becomes the child process's outcome.
  ChildChecks c;
  test::TempDir home;
  ProviderEvents events;
  // The password given here becomes the administrator's, which is checked further down as an md5
  // digest.
  auto provider = test::startProvider(&events, "s3cret", home.path());
  c.check(provider->status() == 0, "status 0, reason: " + provider->failureReason());
  c.check(fs::is_directory(home.path() + "/DB/Veduzod_InnoDB"), "DB/Veduzod_InnoDB created");
  // A freshly created database has nothing to convert, so the provider reports no progress.
  c.check(events.progress.empty(), "no conversion work on a new database");
  c.check(events.messages.empty(), "no message");
  std::string error;
  // This is a second connection to the server the provider started; error is filled only when it
  // returns null.
  auto db = TDbConnection::openEmbedded(&error);
  // check returns whether it passed, so the queries run only on a live connection.
  if (c.check(db != nullptr, "test connection: " + error)) {
    const Rows tables = queryRows(*db,
                                  "SELECT TABLE_NAME,ENGINE,TABLE_COLLATION FROM information_schema.tables "
                                  "WHERE table_schema='Veduzod_InnoDB' ORDER BY TABLE_NAME");
    // This is the order ORDER BY TABLE_NAME yields. A case-insensitive collation compares 's' as
    // 'S', which sorts before '_', so karts comes before kart_days.
    const Rows expectedTables = {
        {"clients", "InnoDB", "cp1251_general_ci"}, {"karts", "InnoDB", "cp1251_general_ci"},
        {"kart_days", "InnoDB", "cp1251_general_ci"},
        {"laps", "InnoDB", "cp1251_general_ci"},    {"preferences", "InnoDB", "cp1251_general_ci"},
        {"sessions", "InnoDB", "cp1251_general_ci"}, {"syslog", "InnoDB", "cp1251_general_ci"},
        {"transponders", "InnoDB", "cp1251_general_ci"}, {"users", "InnoDB", "cp1251_general_ci"}};
    c.check(tables == expectedTables, "exactly the eight tables and the kart day totals, InnoDB and cp1251");
    // A new database gets exactly these three rows. dbVer 7 is the current version, since a stored
    // 8 is refused as newer further down.
    c.check(preferences(*db) == Rows({{"charset", "cp1251"}, {"dbVer", "7"}, {"db_engine", "innoDBengine"}}),
            "dbVer, charset and db_engine stored");
    // Comparing the stored value with md5 of the password yields "1" on a match, so the test never
    // has to spell out the digest.
    c.check(queryRows(*db, "SELECT username,password=md5('s3cret') FROM Veduzod_InnoDB.users") ==
                Rows({{"admin", "1"}}),
            "administrator with the digest of the configured password");
    c.check(queryRows(*db, "SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.schemata "
                           "WHERE SCHEMA_NAME='Veduzod_InnoDB'") == Rows({{"cp1251"}}),
            "database created with cp1251");
  }
  // The test connection is closed before the provider, which leaves the provider as the server's
  // last user when it is destroyed.
  db.reset();
  provider.reset();
  c.check(!TEmbeddedServer::running(), "the server ended with its last user");
  // The lock can only be taken again if the provider released it on destruction.
  c.check(TInstanceLock::acquire(home.path() + "/DB/zedu-ziduvi.lock", nullptr) != nullptr,
          "the data directory is free again");
  return c.failures();
}

TEST(TDatabaseProviderProcess, FirstStartInAnEmptyHomeCreatesEverything) {
  // Runs in its own process so that this embedded server and its lock are not the shared test
  // server's.
  ZZ_EXPECT_IN_FRESH_PROCESS(firstStartInAnEmptyHome());
}

// Runs in a child process while the parent's shared server holds the lock on this same home.
int secondProcessOnTheSameHome(const std::string& home) {
  ChildChecks c;
  ProviderEvents events;
  // The start is timed to tell a quick refusal from one that waits for the server's own lock.
  const auto started = std::chrono::steady_clock::now();
  auto provider = test::startProvider(&events, "x", home);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // A status of -1 marks a refused start.
  c.check(provider->status() == -1, "the second process is refused");
  c.check(provider->failureReason().find("in use") != std::string::npos,
          "reason names the lock: " + provider->failureReason());
  // The server's own lock would have made it wait 30 s.
  c.check(seconds < 20, "refused at once, not after the server's wait: " + std::to_string(seconds) + " s");
  c.check(provider->connection() == nullptr, "nothing open");
  return c.failures();
}

// The parent sets the variable and the child finds it already set, so only the parent calls
// StorageTestServer::home() and holds the server on that home.
TEST(TDatabaseProviderProcess, SecondProcessOnTheSameHomeFailsAtOnce) {
  // The child inherits the home through the environment instead of starting
  // a server of its own.
  const char* inherited = std::getenv("ZZ_TEST_LOCKED_HOME");
  if (!inherited) setenv("ZZ_TEST_LOCKED_HOME", StorageTestServer::home().c_str(), 1);
  const std::string home = std::getenv("ZZ_TEST_LOCKED_HOME");
  ZZ_EXPECT_IN_FRESH_PROCESS(secondProcessOnTheSameHome(home));
  // Only the process that set the variable removes it, so the environment is left as it was found.
  if (!inherited) unsetenv("ZZ_TEST_LOCKED_HOME");
}

int unusableHomesFailCleanly() {
  ChildChecks c;
  // Root may write anywhere: the checks run as an ordinary user.
  if (geteuid() == 0) {
    c.check(setgid(65534) == 0 && setuid(65534) == 0, "became nobody");
  }
  // Both broken homes live under a directory this user owns, so only their own permissions or
  // contents make them unusable.
  test::TempDir parent;  // owned by whoever we are now
  const std::string readOnly = parent.file("readonly");
  fs::create_directories(readOnly);
  // Read and execute only: the provider can enter the home but cannot create DB inside it.
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string fileAsDb = parent.file("fileasdb");
  fs::create_directories(fileAsDb);
  // A regular file called DB takes the place where the data directory must go.
  test::writeFile(fileAsDb + "/DB", "not a folder");

  // The same checks run for each broken home, and each must be refused without leaving a server
  // behind.
  for (const std::string& home : {readOnly, fileAsDb}) {
    ProviderEvents events;
    auto provider = test::startProvider(&events, "x", home);
    c.check(provider->status() == -1, home + " refused");
    c.check(!provider->failureReason().empty(), "a reason is given for " + home);
    c.check(!TEmbeddedServer::running(), "no server left running");
  }
  // The refusals left the process able to start the server properly.
  const std::string good = parent.file("good");
  ProviderEvents events;
  auto provider = test::startProvider(&events, "x", good);
  c.check(provider->status() == 0, "a good home still starts: " + provider->failureReason());
  provider.reset();
  // Write permission is restored so the temporary tree can be removed afterwards.
  fs::permissions(readOnly, fs::perms::owner_all);
  return c.failures();
}

TEST(TDatabaseProviderProcess, UnwritableOrBrokenDataDirectoryFailsCleanly) {
  ZZ_EXPECT_IN_FRESH_PROCESS(unusableHomesFailCleanly());
}

int failedConnectionLeavesNothingOpen() {
  ChildChecks c;
  test::TempDir home;
  // Nothing listens on port 1 of loopback.
  test::writeFile(home.file("db.ini"), "HOST:127.0.0.1\nUSER:nobody\n");
  setenv("MYSQL_TCP_PORT", "1", 1);
  ProviderEvents events;
  auto provider = test::startProvider(&events, "x", home.path());
  c.check(provider->status() == -1, "refused connection fails the start");
  // Exactly one message: the start-failure text, a newline and the detail, with the error caption.
  c.check(events.messages.size() == 1 && events.messages[0].first.starts_with(kStartFailed + "\n") &&
              events.messages[0].second == kErrorCaption,
          "the operator is told");
  c.check(provider->failureKind() == TDbStartFailure::Kind::kServerUnreachable,
          "the reason is a server that does not answer");
  // Even a start that fails on the external server has to end the embedded server and give back
  // the lock it took.
  c.check(!TEmbeddedServer::running(), "the embedded server was ended");
  c.check(TInstanceLock::acquire(home.path() + "/DB/zedu-ziduvi.lock", nullptr) != nullptr,
          "the data directory lock was released");
  return c.failures();
}

TEST(TDatabaseProviderProcess, FailedConnectionEndsTheServerAndReleasesTheLock) {
  ZZ_EXPECT_IN_FRESH_PROCESS(failedConnectionLeavesNothingOpen());
}

// ---------------------------------------------------------------------------
// Starts on the shared server.

class TDatabaseProviderTest : public ::testing::Test {
 protected:
  // A start without a password reads it from the environment, so the variable is cleared before
  // and after each test to keep it from leaking into the next one.
  void SetUp() override {
    StorageTestServer::reset();
    unsetenv(TDatabaseProvider::kAdminPasswordVariable);
  }
  void TearDown() override { unsetenv(TDatabaseProvider::kAdminPasswordVariable); }

  // Bound to the shared server's connection, so tables can be inspected after a provider starts or
  // is destroyed.
  TDbConnection& db_ = StorageTestServer::sql();
  ProviderEvents events_;
};

// Each column row reads name, type, nullable, default, and "<null>" stands for a NULL default as
// queryRows returns it.
struct ExpectedTable {
  std::string table;
  Rows columns;  // name, type, nullable, default
};

// Names, order, types, defaults and keys of the eight tables, as the other
// parts of the program (select *, exports) depend on them.
TEST_F(TDatabaseProviderTest, TablesHaveExactlyTheDescribedColumnsAndKeys) {
  // Only the event sink is passed; the password and home are left to startProvider's defaults.
  auto provider = test::startProvider(&events_);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  const std::vector<ExpectedTable> expected = {
      {"sessions",
       {{"id", "int(11)", "NO", "<null>"}, {"start", "datetime", "YES", "NULL"},
        {"null_session", "tinyint(4)", "YES", "0"}, {"duration", "int(11)", "YES", "NULL"},
        {"karts", "int(11)", "YES", "NULL"}, {"bestlap", "int(11)", "YES", "NULL"},
        {"totallaps", "int(11)", "YES", "NULL"}, {"actual_sumtime", "int(11)", "YES", "NULL"},
        {"session_num", "int(11)", "YES", "0"}}},
      {"laps",
       {{"id", "int(11)", "NO", "<null>"}, {"session_id", "int(11)", "NO", "<null>"},
        {"lap_n", "int(11)", "NO", "<null>"}, {"lap_time", "int(11)", "YES", "NULL"},
        {"transponder_id", "int(11)", "NO", "<null>"}, {"kart_id", "int(11)", "YES", "NULL"},
        {"pilot_name", "varchar(64)", "YES", "NULL"}, {"valid", "tinyint(4)", "YES", "1"},
        {"hit_timestamp", "bigint(20)", "NO", "0"}, {"client_id", "int(11)", "YES", "-1"},
        {"null_session", "tinyint(4)", "YES", "0"}}},
      {"karts",
       {{"id", "int(11)", "NO", "<null>"}, {"kart_name", "varchar(32)", "YES", "NULL"},
        {"transponder_id", "int(11)", "NO", "<null>"}, {"battery_voltage", "float", "YES", "NULL"},
        {"kart_num", "int(11)", "NO", "0"}}},
      {"transponders",
       {{"id", "int(11)", "NO", "<null>"}, {"pass_count", "int(11)", "NO", "1"},
        {"battery_voltage", "float", "YES", "NULL"}, {"last_hit_ts", "bigint(20)", "NO", "0"}}},
      {"users",
       {{"id", "int(11)", "NO", "<null>"}, {"username", "varchar(32)", "YES", "NULL"},
        {"password", "varchar(64)", "YES", "NULL"}}},
      {"preferences", {{"vkey", "varchar(16)", "NO", "<null>"}, {"value", "varchar(512)", "YES", "NULL"}}},
      {"syslog",
       {{"id", "int(11)", "NO", "<null>"}, {"timestamp", "datetime", "YES", "NULL"},
        {"event", "varchar(64)", "YES", "NULL"}}},
      {"clients",
       {{"id", "int(11)", "NO", "<null>"}, {"first_name", "varchar(255)", "YES", "NULL"},
        {"last_name", "varchar(255)", "YES", "NULL"}, {"middle_name", "varchar(255)", "YES", "NULL"},
        {"sex", "tinyint(4)", "YES", "NULL"}, {"birth_date", "date", "YES", "NULL"},
        {"club_card_no", "varchar(32)", "YES", "NULL"}, {"phone_num", "varchar(20)", "YES", "NULL"},
        {"e_mail", "varchar(255)", "YES", "NULL"}, {"best_lap", "int(11)", "YES", "NULL"},
        {"best_lap_date", "datetime", "YES", "NULL"}, {"club_level", "int(11)", "YES", "NULL"},
        {"reg_date", "date", "YES", "NULL"}}},
  };
  for (const ExpectedTable& table : expected) {
    // Ordering by ORDINAL_POSITION checks the column order as well as the columns, and the table
    // name is printed when a comparison fails.
    EXPECT_EQ(table.columns,
              queryRows(db_, "SELECT COLUMN_NAME,COLUMN_TYPE,IS_NULLABLE,COLUMN_DEFAULT FROM "
                             "information_schema.columns WHERE table_schema='Veduzod_InnoDB' AND TABLE_NAME='" +
                                 table.table + "' ORDER BY ORDINAL_POSITION"))
        << table.table;
  }
  // Among the laps columns, only id has a non-empty EXTRA, so it is the only auto-increment column
  // there.
  EXPECT_EQ(Rows({{"id", "auto_increment"}}),
            queryRows(db_, "SELECT COLUMN_NAME,EXTRA FROM information_schema.columns WHERE "
                           "table_schema='Veduzod_InnoDB' AND TABLE_NAME='laps' AND EXTRA<>''"));
  // GROUP_CONCAT ordered by SEQ_IN_INDEX lists each index's columns in key order, so composite
  // keys are checked position by position; for example, the laps primary key must read
  // id,lap_n,transponder_id,session_id.
  EXPECT_EQ(Rows({{"clients", "clients_card", "club_card_no"},
                  {"clients", "clients_name", "last_name,first_name"},
                  {"clients", "PRIMARY", "id"},
                  {"clients", "s", "id,last_name,club_card_no,phone_num"},
                  {"karts", "PRIMARY", "id"},
                  {"kart_days", "PRIMARY", "day,kart_id"},
                  {"laps", "laps_fastest", "null_session,lap_time,hit_timestamp,kart_id,session_id,valid,pilot_name"},
                  {"laps", "laps_period", "hit_timestamp,kart_id,lap_time,null_session"},
                  {"laps", "laps_recent", "null_session,hit_timestamp"},
                  {"laps", "laps_s", "session_id,lap_time,hit_timestamp,client_id,valid"},
                  {"laps", "PRIMARY", "id,lap_n,transponder_id,session_id"},
                  {"preferences", "PRIMARY", "vkey"},
                  {"sessions", "PRIMARY", "id"},
                  {"sessions", "s_id", "start,null_session"},
                  {"syslog", "PRIMARY", "id"},
                  {"transponders", "PRIMARY", "id"},
                  {"users", "PRIMARY", "id"}}),
            queryRows(db_, "SELECT TABLE_NAME,INDEX_NAME,GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) "
                           "FROM information_schema.statistics WHERE table_schema='Veduzod_InnoDB' "
                           "GROUP BY TABLE_NAME,INDEX_NAME ORDER BY TABLE_NAME,INDEX_NAME"));
}

TEST_F(TDatabaseProviderTest, SecondStartRunsOnlyTheVersionStepAndKeepsRows) {
  auto first = test::startProvider(&events_);
  ASSERT_EQ(0, first->status()) << first->failureReason();
  // The first provider is destroyed so that the second start behaves like a restart on an existing
  // database.
  first.reset();
  // A session whose stored totals disagree with its laps: only the layout
  // steps E and F would touch them.
  execOk(db_, "INSERT INTO Veduzod_InnoDB.sessions (id,start,karts,totallaps,actual_sumtime) "
              "VALUES (5,'2024-01-01 10:00:00',1,99,1)");
  execOk(db_, "INSERT INTO Veduzod_InnoDB.laps (session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name) "
              "VALUES (5,1,30000,7,1,'x')");
  // Events are cleared so that only the second start's progress is looked at.
  events_ = {};
  auto second = test::startProvider(&events_);
  ASSERT_EQ(0, second->status()) << second->failureReason();
  EXPECT_TRUE(events_.progress.empty());
  // The mismatched totals survive, which shows that no layout step ran.
  EXPECT_EQ(Rows({{"99", "1"}}), queryRows(db_, "SELECT totallaps,actual_sumtime FROM Veduzod_InnoDB.sessions"));
  // The administrator row is not added a second time.
  EXPECT_EQ(Rows({{"1"}}), queryRows(db_, "SELECT count(*) FROM Veduzod_InnoDB.users"));
  // No table whose name starts with zzsnap remains after the start.
  EXPECT_EQ(Rows({{"0"}}), queryRows(db_, "SELECT count(*) FROM information_schema.tables WHERE "
                                          "table_schema='Veduzod_InnoDB' AND TABLE_NAME LIKE 'zzsnap%'"));
}

TEST_F(TDatabaseProviderTest, AdministratorPasswordComesFromTheEnvironmentWhenNotGiven) {
  // A Cyrillic password checks that the digest is taken over its cp1251 bytes, which the query
  // builds with toCp1251 and sqlQuote.
  setenv(TDatabaseProvider::kAdminPasswordVariable, "из окружения", 1);
  // With no password passed in, the provider takes it from the variable set above.
  auto provider = test::startProvider(&events_, std::nullopt);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  EXPECT_FALSE(provider->adminPasswordMissing());
  EXPECT_EQ(Rows({{"1"}}), queryRows(db_, "SELECT password=md5(" + sqlQuote(toCp1251("из окружения")) +
                                              ") FROM Veduzod_InnoDB.users WHERE username='admin'"));
  // A set password is never replaced, neither by a new start nor by the
  // first-password operation.
  EXPECT_EQ(-1, provider->setInitialAdminPassword("other"));
  provider.reset();
  // The restart sees a different environment password, yet the stored digest still matches the
  // first one.
  setenv(TDatabaseProvider::kAdminPasswordVariable, "changed", 1);
  provider = test::startProvider(&events_, std::nullopt);
  EXPECT_EQ(Rows({{"1"}}), queryRows(db_, "SELECT password=md5(" + sqlQuote(toCp1251("из окружения")) +
                                              ") FROM Veduzod_InnoDB.users WHERE username='admin'"));
}

TEST_F(TDatabaseProviderTest, WithoutAConfiguredPasswordTheOperatorMustSetOne) {
  // SetUp cleared the variable, so no password is available from any source.
  auto provider = test::startProvider(&events_, std::nullopt);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  EXPECT_TRUE(provider->adminPasswordMissing());
  // No password a typed text could match.
  EXPECT_EQ(Rows({{"admin", "<null>"}}), queryRows(db_, "SELECT username,password FROM Veduzod_InnoDB.users"));
  // An empty password is refused and leaves the password missing.
  EXPECT_EQ(-1, provider->setInitialAdminPassword(""));
  EXPECT_EQ(0, provider->setInitialAdminPassword("новый пароль"));
  EXPECT_FALSE(provider->adminPasswordMissing());
  // Once a password has been set, the operation refuses to run again.
  EXPECT_EQ(-1, provider->setInitialAdminPassword("again"));
  EXPECT_EQ(Rows({{"1"}}), queryRows(db_, "SELECT password=md5(" + sqlQuote(toCp1251("новый пароль")) +
                                              ") FROM Veduzod_InnoDB.users"));
}

TEST_F(TDatabaseProviderTest, AMissingPasswordIsFilledWhenOneIsConfiguredLater) {
  // The first start leaves the administrator without a password, and the second start's "later"
  // fills it in.
  test::startProvider(&events_, std::nullopt).reset();
  auto provider = test::startProvider(&events_, "later");
  EXPECT_FALSE(provider->adminPasswordMissing());
  EXPECT_EQ(Rows({{"1"}}), queryRows(db_, "SELECT password=md5('later') FROM Veduzod_InnoDB.users"));
}

TEST_F(TDatabaseProviderTest, TodaysSessionNumberIsTheHighestOfToday) {
  test::startProvider(&events_).reset();
  // Two sessions today, numbered 1 and 3, and one yesterday, numbered 7. The result is 3 because
  // only today's rows count.
  execOk(db_, "INSERT INTO Veduzod_InnoDB.sessions (start,karts,totallaps,session_num) VALUES "
              "(now(),1,1,1),(now(),1,1,3),(now() - INTERVAL 1 DAY,1,1,7)");
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(3, provider->todaySessionNumber());
  // With no session today, the number falls to 0.
  execOk(db_, "DELETE FROM Veduzod_InnoDB.sessions WHERE date(start)=date(now())");
  provider = test::startProvider(&events_);
  EXPECT_EQ(0, provider->todaySessionNumber());
}

TEST_F(TDatabaseProviderTest, ShutdownDeletesSessionsWithoutKartsOrLaps) {
  auto provider = test::startProvider(&events_);
  ASSERT_EQ(0, provider->status());
  // Session 1 has no karts and session 2 has no laps, so both are deleted. Session 3 has both.
  // Session 4 holds NULLs, which are not zero, so it stays.
  execOk(db_, "INSERT INTO Veduzod_InnoDB.sessions (id,start,karts,totallaps) VALUES "
              "(1,now(),0,5),(2,now(),3,0),(3,now(),2,4),(4,now(),NULL,NULL)");
  provider.reset();
  EXPECT_EQ(Rows({{"3"}, {"4"}}), queryRows(db_, "SELECT id FROM Veduzod_InnoDB.sessions ORDER BY id"));
}

TEST_F(TDatabaseProviderTest, PreferencesKeepTextUnchanged) {
  auto provider = test::startProvider(&events_);
  // Double quotes, an apostrophe, a backslash and a percent sign all have to survive quoting
  // unchanged.
  const std::string value = "Клуб \"Вираж\" O'Neil \\ 50%";
  EXPECT_EQ(0, provider->setPreference("club_name", value));
  EXPECT_EQ(value, provider->getPreference("club_name"));
  // A key that has no row reads as an empty string.
  EXPECT_EQ("", provider->getPreference("absent"));
  // What is stored are the value's cp1251 bytes, not the UTF-8 text.
  EXPECT_EQ(Rows({{toCp1251(value)}}),
            queryRows(db_, "SELECT value FROM Veduzod_InnoDB.preferences WHERE vkey='club_name'"));
}

TEST_F(TDatabaseProviderTest, RefusedConnectionTellsTheOperatorAndTheServerStaysUsable) {
  // Whatever listens there (nothing, or the test's external server), this
  // user and password do not get in.
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  "HOST:127.0.0.1\nUSER:no_such_user\nPASSWORD:wrong\nDATABASE:Veduzod_InnoDB\n");
  auto failed = test::startProvider(&events_);
  EXPECT_EQ(-1, failed->status());
  EXPECT_EQ(nullptr, failed->connection());
  ASSERT_EQ(1u, events_.messages.size());
  // The message is the fixed start-failure text, a newline and failureText().
  EXPECT_EQ(kStartFailed + "\n" + failed->failureText(), events_.messages[0].first);
  EXPECT_EQ(kErrorCaption, events_.messages[0].second);
  // A failed provider refuses writes with -1 and returns empty strings for reads.
  EXPECT_EQ(-1, failed->setPreference("k", "v"));
  EXPECT_EQ("", failed->getPreference("dbVer"));
  failed.reset();

  // Without db.ini, the next start falls back to the embedded server.
  std::filesystem::remove(StorageTestServer::home() + "/db.ini");
  events_ = {};
  auto working = test::startProvider(&events_);
  EXPECT_EQ(0, working->status()) << working->failureReason();
  EXPECT_TRUE(events_.messages.empty());
}

TEST_F(TDatabaseProviderTest, GarbageDbIniStillMeansTheEmbeddedServer) {
  // The bytes include embedded NULs; sizeof - 1 drops only the array's final terminator, so the
  // string keeps them. The run of '#' then forms one long final line.
  static const char kGarbage[] = "\xff\xfe garbage\nhost:nothing\nHOST:\n\0\0\0\n";
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  std::string(kGarbage, sizeof(kGarbage) - 1) + std::string(3000, '#'));
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(0, provider->status()) << provider->failureReason();
  // No line in the garbage sets a usable HOST, so the settings stay embedded.
  EXPECT_FALSE(provider->settings().external());
}

TEST_F(TDatabaseProviderTest, NonNumericVersionOnTheCurrentLayoutFailsAndChangesNothing) {
  test::startProvider(&events_).reset();
  execOk(db_, "INSERT INTO Veduzod_InnoDB.sessions (id,start,karts,totallaps) VALUES (1,now(),1,1)");
  // A non-numeric version on tables that already have the current layout.
  execOk(db_, "UPDATE Veduzod_InnoDB.preferences SET value='seven' WHERE vkey='dbVer'");
  // These snapshots prove that the refused start altered neither rows nor tables.
  const Rows sessionsBefore = queryRows(db_, "SELECT * FROM Veduzod_InnoDB.sessions");
  const Rows tablesBefore = queryRows(db_, "SHOW TABLES FROM Veduzod_InnoDB");

  // Read as version 0, the old-layout steps cannot apply to these tables.
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(-1, provider->status());
  // The operator gets exactly one message about the failure.
  EXPECT_EQ(1u, events_.messages.size());
  EXPECT_EQ(sessionsBefore, queryRows(db_, "SELECT * FROM Veduzod_InnoDB.sessions"));
  EXPECT_EQ(tablesBefore, queryRows(db_, "SHOW TABLES FROM Veduzod_InnoDB"));
  EXPECT_EQ(Rows({{"seven"}}), queryRows(db_, "SELECT value FROM Veduzod_InnoDB.preferences WHERE vkey='dbVer'"));
}

TEST_F(TDatabaseProviderTest, DatabaseOfANewerVersionIsRefused) {
  test::startProvider(&events_).reset();
  // 8 is above the current version 7, so the start is refused and the stored value is kept.
  execOk(db_, "UPDATE Veduzod_InnoDB.preferences SET value='8' WHERE vkey='dbVer'");
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(-1, provider->status());
  EXPECT_NE(std::string::npos, provider->failureReason().find("newer"));
  EXPECT_EQ(Rows({{"8"}}), queryRows(db_, "SELECT value FROM Veduzod_InnoDB.preferences WHERE vkey='dbVer'"));
}

// ---------------------------------------------------------------------------
// An external server named in db.ini (started by tools/test.sh).

class TDatabaseProviderExternalTest : public TDatabaseProviderTest {
 protected:
  void SetUp() override {
    TDatabaseProviderTest::SetUp();
    const char* socket = std::getenv("ZZ_EXTERNAL_DB_SOCKET");
    const char* port = std::getenv("ZZ_EXTERNAL_DB_PORT");
    // The tests are skipped when either variable is missing or empty.
    if (!socket || !*socket || !port || !*port) {
      GTEST_SKIP() << "no external MariaDB (ZZ_EXTERNAL_DB_SOCKET/ZZ_EXTERNAL_DB_PORT unset); "
                      "tools/test.sh starts one";
    }
    StorageTestServer::home();  // the embedded server reads the port when it starts
    root_ = mysql_init(nullptr);
    // The option makes the client library connect to a real server instead of the embedded one
    // linked into this process.
    mysql_options(root_, MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
    // "localhost" together with a socket path connects over the Unix socket as root without a
    // password.
    ASSERT_NE(nullptr, mysql_real_connect(root_, "localhost", "root", nullptr, nullptr, 0, socket, 0))
        << mysql_error(root_);
    // The database and user are recreated for every test. An account exists for both host forms
    // because MariaDB matches accounts by client host, and db.ini reaches the server over TCP at
    // 127.0.0.1.
    rootSql("DROP DATABASE IF EXISTS zz_track");
    rootSql("CREATE DATABASE zz_track");
    rootSql("DROP USER IF EXISTS 'zz_timer'@'127.0.0.1'");
    rootSql("DROP USER IF EXISTS 'zz_timer'@'localhost'");
    rootSql("CREATE USER 'zz_timer'@'127.0.0.1' IDENTIFIED BY 'Kart-2024'");
    rootSql("CREATE USER 'zz_timer'@'localhost' IDENTIFIED BY 'Kart-2024'");
    rootSql("GRANT ALL ON zz_track.* TO 'zz_timer'@'127.0.0.1'");
    rootSql("GRANT ALL ON zz_track.* TO 'zz_timer'@'localhost'");
  }
  void TearDown() override {
    // root_ stays null when SetUp skipped the test before connecting, so there is nothing to drop
    // or close.
    if (root_) {
      rootSql("DROP DATABASE IF EXISTS zz_track");
      mysql_close(root_);
    }
    // Removing db.ini sends later tests on the shared home back to the embedded server.
    std::filesystem::remove(StorageTestServer::home() + "/db.ini");
    TDatabaseProviderTest::TearDown();
  }
  void rootSql(const std::string& sql) {
    EXPECT_EQ(0, mysql_query(root_, sql.c_str())) << sql << ": " << mysql_error(root_);
  }
  // Mirrors queryRows on the root connection and shows NULL as "<null>".
  Rows rootRows(const std::string& sql) {
    Rows rows;
    if (mysql_query(root_, sql.c_str()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(root_);
      return rows;
    }
    TDbResult result(mysql_store_result(root_));
    while (result.next()) {
      std::vector<std::string> row;
      // value_or turns a NULL field into the same "<null>" marker used in the expected rows.
      for (unsigned i = 0; i < result.fieldCount(); ++i) row.push_back(result.value(i).value_or("<null>"));
      rows.push_back(row);
    }
    return rows;
  }

  MYSQL* root_ = nullptr;
};

TEST_F(TDatabaseProviderExternalTest, StartsOnTheServerNamedInDbIni) {
  // The comment line at the top must not disturb the parsing.
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  "# track server\nHOST:127.0.0.1\nUSER:zz_timer\nPASSWORD:Kart-2024\nDATABASE:zz_track\n");
  auto provider = test::startProvider(&events_, "ext-pass");
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  EXPECT_TRUE(provider->settings().external());
  // The same nine tables, created in the database named in db.ini.
  EXPECT_EQ(Rows({{"clients"}, {"karts"}, {"kart_days"}, {"laps"}, {"preferences"}, {"sessions"}, {"syslog"},
                  {"transponders"}, {"users"}}),
            rootRows("SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema='zz_track' "
                     "ORDER BY TABLE_NAME"));
  EXPECT_EQ(Rows({{"charset", "cp1251"}, {"dbVer", "7"}, {"db_engine", "innoDBengine"}}),
            rootRows("SELECT vkey,value FROM zz_track.preferences ORDER BY vkey"));
  EXPECT_EQ(Rows({{"admin", "1"}}), rootRows("SELECT username,password=md5('ext-pass') FROM zz_track.users"));
  // Nothing went to the embedded server's database of the same home.
  EXPECT_EQ(Rows({{"0"}}), queryRows(db_, "SELECT count(*) FROM information_schema.tables WHERE "
                                          "table_schema='Veduzod_InnoDB'"));
  // Text reaches the external server as cp1251 bytes.
  EXPECT_EQ(0, provider->setPreference("club_name", "Картодром"));
  // CAST AS BINARY compares the raw stored bytes, so the root connection's charset cannot hide the
  // encoding.
  EXPECT_EQ(Rows({{toCp1251("Картодром")}}),
            rootRows("SELECT CAST(value AS BINARY) FROM zz_track.preferences WHERE vkey='club_name'"));
}

TEST_F(TDatabaseProviderExternalTest, WrongPasswordFailsWithTheMessage) {
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  "HOST:127.0.0.1\nUSER:zz_timer\nPASSWORD:not-the-password\nDATABASE:zz_track\n");
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(-1, provider->status());
  EXPECT_EQ(nullptr, provider->connection());
  ASSERT_EQ(1u, events_.messages.size());
  EXPECT_EQ(kStartFailed + "\n" + provider->failureText(), events_.messages[0].first);
  EXPECT_EQ(kErrorCaption, events_.messages[0].second);
  // The box names the cause and the lines of db.ini to correct.
  EXPECT_EQ(TDbStartFailure::Kind::kWrongLogin, provider->failureKind());
  // The text names the rejected login and points to the USER: and PASSWORD: lines.
  EXPECT_NE(std::string::npos, events_.messages[0].first.find("не принял имя пользователя или пароль"));
  EXPECT_NE(std::string::npos, events_.messages[0].first.find("USER: и PASSWORD:"));
  // A refused login creates nothing on the server.
  EXPECT_EQ(Rows(), rootRows("SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema='zz_track'"));
}

TEST_F(TDatabaseProviderExternalTest, MissingDatabaseOnTheServerFails) {
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  "HOST:127.0.0.1\nUSER:zz_timer\nPASSWORD:Kart-2024\nDATABASE:zz_typo\n");
  auto provider = test::startProvider(&events_);
  EXPECT_EQ(-1, provider->status());
  EXPECT_EQ(1u, events_.messages.size());
  EXPECT_EQ(TDbStartFailure::Kind::kNoDatabase, provider->failureKind());
  // The failure text quotes the database name from db.ini in guillemets.
  EXPECT_NE(std::string::npos, provider->failureText().find("«zz_typo»"));
}

}  // namespace
}  // namespace zz
