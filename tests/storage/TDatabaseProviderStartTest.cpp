// A start that fails tells the operator why and what to do; an old database
// that cannot be upgraded may be set aside, untouched, for a new one; a data
// folder that is gone is not replaced without asking; a preference the
// table cannot hold is refused.
#include "storage/TDatabaseProvider.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "OldDatabases.h"
#include "StorageTestServer.h"
#include "common/Cp1251.h"
#include "storage/SqlQuote.h"
#include "storage/TDatabaseAside.h"
#include "storage/TDbStartFailure.h"
#include "storage/TEmbeddedServer.h"
#include "support/FifoWatchdog.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::ChildChecks;
using test::execOk;
using test::ProviderEvents;
using test::queryRows;
using test::Rows;
using test::StorageTestServer;
using Kind = TDbStartFailure::Kind;

namespace fs = std::filesystem;

const std::string kStartFailed = "Ошибка инициализации базы данных.";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TDatabaseProviderStartTest : public ::testing::Test {
 protected:
  void SetUp() override { StorageTestServer::reset(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove(StorageTestServer::home() + "/db.ini", ec);
    fs::remove_all(StorageTestServer::home() + "/DB/laps.data", ec);
    for (const auto& row : asideDatabases()) execOk(db_, "DROP DATABASE " + sqlIdentifier(row[0]));
  }
  static Rows asideDatabases() {
    return queryRows(StorageTestServer::sql(),
                     "SELECT SCHEMA_NAME FROM information_schema.schemata WHERE SCHEMA_NAME LIKE "
                     "'Veduzod\\_InnoDB\\_old\\_%' ORDER BY SCHEMA_NAME");
  }

  TDbConnection& db_ = StorageTestServer::sql();
  ProviderEvents events_;
};

// ---------------------------------------------------------------------------
// What the box says.

struct FailureCase {
  const char* what;
  std::function<void(const std::string& home)> prepare;
  Kind kind;
  std::vector<std::string> told;  // parts of the operator's text
};

TEST_F(TDatabaseProviderStartTest, AFailedStartNamesItsReasonAndWhatToDo) {
  const std::string home = StorageTestServer::home();
  const std::vector<FailureCase> cases = {
      {"no server answers at the address of db.ini",
       [](const std::string& h) { test::writeFile(h + "/db.ini", "HOST:127.0.0.3\nUSER:track\nPASSWORD:x\n"); },
       Kind::kServerUnreachable,
       {"«127.0.0.3»", "не отвечает", "строке HOST:"}},
      {"a database of a newer version",
       [](const std::string&) {
         ProviderEvents first;
         test::startProvider(&first).reset();
         execOk(StorageTestServer::sql(), "UPDATE Veduzod_InnoDB.preferences SET value='8' WHERE vkey='dbVer'");
       },
       Kind::kNewerVersion,
       {"более новой версией", "Запустите ту версию"}},
      {"db.ini is a device",
       [](const std::string& h) { fs::create_symlink("/dev/null", h + "/db.ini"); },
       Kind::kDbIniUnusable,
       {"db.ini»", "не обычный файл"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    StorageTestServer::reset();
    c.prepare(home);
    events_ = {};
    auto provider = test::startProvider(&events_);
    EXPECT_EQ(-1, provider->status());
    EXPECT_EQ(c.kind, provider->failureKind()) << provider->failureReason();
    ASSERT_EQ(1u, events_.messages.size());
    const std::string& told = events_.messages[0].first;
    EXPECT_TRUE(told.starts_with(kStartFailed + "\n")) << told;
    EXPECT_EQ("Ошибка", events_.messages[0].second);
    for (const std::string& part : c.told) EXPECT_TRUE(contains(told, part)) << part << " in " << told;
    EXPECT_TRUE(events_.questions.empty());
    std::error_code ec;
    fs::remove(home + "/db.ini", ec);
  }
}

TEST_F(TDatabaseProviderStartTest, ADbIniThatIsAFifoIsRefusedNotReadForever) {
  const std::string path = StorageTestServer::home() + "/db.ini";
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  test::FifoWatchdog watchdog(path);
  auto provider = test::startProvider(&events_);
  EXPECT_FALSE(watchdog.fired()) << "the start waited for a writer on the FIFO";
  EXPECT_EQ(-1, provider->status());
  EXPECT_EQ(Kind::kDbIniUnusable, provider->failureKind());
  EXPECT_TRUE(contains(provider->failureText(), path));
}

// ---------------------------------------------------------------------------
// Starts that need a process of their own (a server that must not have run).

int unusableDataFolderIsNamed() {
  ChildChecks c;
  // Root may read anything: the checks run as an ordinary user.
  if (geteuid() == 0) c.check(setgid(65534) == 0 && setuid(65534) == 0, "became nobody");
  test::TempDir parent;
  const std::string readOnlyHome = parent.file("readonly");
  fs::create_directories(readOnlyHome);
  fs::permissions(readOnlyHome, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string lockedHome = parent.file("locked");
  fs::create_directories(lockedHome + "/DB");
  fs::permissions(lockedHome + "/DB", fs::perms::none);
  for (const std::string& home : {readOnlyHome, lockedHome}) {
    ProviderEvents events;
    auto provider = test::startProvider(&events, "x", home);
    c.check(provider->status() == -1, home + " refused");
    c.check(provider->failureKind() == Kind::kFolderUnusable, "folder unusable: " + provider->failureReason());
    c.check(events.messages.size() == 1 && contains(events.messages[0].first, "«" + home + "/DB»") &&
                contains(events.messages[0].first, "права доступа"),
            "the box names the folder and the rights to check");
  }
  fs::permissions(readOnlyHome, fs::perms::owner_all);
  fs::permissions(lockedHome + "/DB", fs::perms::owner_all);
  return c.failures();
}

TEST(TDatabaseProviderStartProcess, AnUnusableDataFolderIsNamed) {
  ZZ_EXPECT_IN_FRESH_PROCESS(unusableDataFolderIsNamed());
}

int fullDiskIsNamed() {
  ChildChecks c;
  test::TempDir mountPoint;
  // The small disk exists only in this process's own view of the mounts.
  c.check(::unshare(CLONE_NEWNS) == 0, "a mount namespace of its own");
  c.check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mounts kept private");
  if (!c.check(::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=16m") == 0, "a 16 MB disk")) {
    return c.failures();
  }
  {
    ProviderEvents events;
    const std::string home = mountPoint.file("home");
    auto provider = test::startProvider(&events, "x", home);
    c.check(provider->status() == -1, "the start fails");
    c.check(provider->failureKind() == Kind::kDiskFull, "a full disk: " + provider->failureReason());
    c.check(events.messages.size() == 1 && contains(events.messages[0].first, "нет свободного места") &&
                contains(events.messages[0].first, "Освободите место"),
            "the box says the disk is full and what to do");
  }
  ::umount2(mountPoint.path().c_str(), MNT_DETACH);
  return c.failures();
}

TEST(TDatabaseProviderStartProcess, AFullDiskIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "a small disk needs a mount namespace, which needs root";
  ZZ_EXPECT_IN_FRESH_PROCESS(fullDiskIsNamed());
}

// A folder that is gone while the program has worked there.
struct VanishedCase {
  const char* what;
  const char* evidence;  // file written in the home; null for none
  bool fifo;             // the evidence is a FIFO, not a file
  bool answerYes;
  bool starts;
  bool asked;
};

int vanishedFolder(const VanishedCase& vc) {
  ChildChecks c;
  test::TempDir home;
  if (vc.evidence != nullptr) {
    const std::string path = home.path() + vc.evidence;
    if (vc.fifo) {
      c.check(::mkfifo(path.c_str(), 0600) == 0, "FIFO made");
    } else {
      test::writeFile(path, "LAPS_SUM_TYPE=BEST_3\n");
    }
  }
  ProviderEvents events;
  events.answerYes = vc.answerYes;
  auto provider = test::startProvider(&events, "x", home.path());
  c.check((provider->status() == 0) == vc.starts, "started: " + provider->failureReason());
  c.check(events.questions.size() == (vc.asked ? 1u : 0u), "asked once, or not at all");
  if (vc.asked && !events.questions.empty()) {
    c.check(contains(events.questions[0].first, "«" + home.path() + "/DB» не найдена") &&
                events.questions[0].second == "Подтверждение",
            "the question names the folder");
  }
  c.check(fs::is_directory(home.path() + "/DB") == vc.starts, "a new folder only when starting");
  if (vc.starts) {
    c.check(fs::is_regular_file(home.path() + TDatabaseProvider::kDatabaseStampFile), "the stamp is written");
  } else {
    c.check(provider->failureKind() == Kind::kFolderMissing, "the folder is missing");
    c.check(events.messages.size() == 1 && contains(events.messages[0].first, "Верните папку"),
            "the box says to bring the folder back");
  }
  provider.reset();
  return c.failures();
}

TEST(TDatabaseProviderStartProcess, AVanishedDataFolderIsReplacedOnlyWhenTheOperatorSaysSo) {
  const std::vector<VanishedCase> cases = {
      {"stamp, No", TDatabaseProvider::kDatabaseStampFile, false, false, false, true},
      {"settings file, No", TDatabaseProvider::kSettingsFileName, false, false, false, true},
      {"stamp, Yes", TDatabaseProvider::kDatabaseStampFile, false, true, true, true},
      {"a first start", nullptr, false, false, true, false},
      {"a FIFO is no settings file", TDatabaseProvider::kSettingsFileName, true, false, true, false},
  };
  for (const VanishedCase& vc : cases) {
    SCOPED_TRACE(vc.what);
    ZZ_EXPECT_IN_FRESH_PROCESS(vanishedFolder(vc));
  }
}

// ---------------------------------------------------------------------------
// An old database whose upgrade cannot finish.

struct OldCase {
  const char* what;
  std::function<void()> build;
};

std::vector<OldCase> brokenOldDatabases() {
  return {
      {"version 3 whose lap dump cannot be written",
       [] {
         test::buildOldDatabase(3);
         fs::create_directories(StorageTestServer::home() + "/DB/laps.data/inside");
       }},
      {"the current layout with a version that is no number",
       [] {
         ProviderEvents events;
         test::startProvider(&events).reset();
         execOk(StorageTestServer::sql(),
                "INSERT INTO Veduzod_InnoDB.sessions (id,start,karts,totallaps) VALUES (1,now(),1,1)");
         execOk(StorageTestServer::sql(), "UPDATE Veduzod_InnoDB.preferences SET value='seven' WHERE vkey='dbVer'");
       }},
  };
}

TEST_F(TDatabaseProviderStartTest, AnOldDatabaseThatCannotBeUpgradedIsKeptAsItWasWhenTheOperatorSaysNo) {
  for (const OldCase& oc : brokenOldDatabases()) {
    SCOPED_TRACE(oc.what);
    StorageTestServer::reset();
    fs::remove_all(StorageTestServer::home() + "/DB/laps.data");
    oc.build();
    const Rows before = test::databaseState();
    events_ = {};
    auto provider = test::startProvider(&events_);
    EXPECT_EQ(-1, provider->status());
    EXPECT_EQ(Kind::kUpgradeFailed, provider->failureKind()) << provider->failureReason();
    ASSERT_EQ(1u, events_.questions.size());
    EXPECT_EQ("Подтверждение", events_.questions[0].second);
    EXPECT_TRUE(contains(events_.questions[0].first, "Начать работу с новой пустой базой данных?"));
    ASSERT_EQ(1u, events_.messages.size());
    EXPECT_TRUE(contains(events_.messages[0].first, "не удалось преобразовать"));
    EXPECT_EQ(before, test::databaseState());
    EXPECT_EQ(Rows(), asideDatabases());
    EXPECT_EQ("", provider->asideDatabase());
  }
}

TEST_F(TDatabaseProviderStartTest, AnOldDatabaseThatCannotBeUpgradedIsSetAsideUntouchedForANewOne) {
  for (const OldCase& oc : brokenOldDatabases()) {
    SCOPED_TRACE(oc.what);
    StorageTestServer::reset();
    fs::remove_all(StorageTestServer::home() + "/DB/laps.data");
    for (const auto& row : asideDatabases()) execOk(db_, "DROP DATABASE " + sqlIdentifier(row[0]));
    oc.build();
    const Rows before = test::databaseState();
    events_ = {};
    events_.answerYes = true;
    auto provider = test::startProvider(&events_);
    ASSERT_EQ(0, provider->status()) << provider->failureReason();
    EXPECT_TRUE(events_.messages.empty());
    ASSERT_EQ(1u, events_.questions.size());

    // The old database, every table as it was, under the name the operator
    // was told, in a folder of its own.
    const std::string aside = provider->asideDatabase();
    EXPECT_TRUE(std::regex_match(aside, std::regex("Veduzod_InnoDB_old_[0-9]{8}_[0-9]{6}"))) << aside;
    EXPECT_TRUE(contains(events_.questions[0].first, "«" + aside + "»")) << events_.questions[0].first;
    EXPECT_EQ(Rows({{aside}}), asideDatabases());
    EXPECT_EQ(before, test::databaseState(aside));
    EXPECT_TRUE(fs::is_directory(StorageTestServer::home() + "/DB/" + aside));

    // A new database of the current layout, which says where the old went.
    EXPECT_EQ(Rows({{"7"}}), queryRows(db_, "SELECT value FROM Veduzod_InnoDB.preferences WHERE vkey='dbVer'"));
    EXPECT_EQ(Rows({{"0"}}), queryRows(db_, "SELECT count(*) FROM Veduzod_InnoDB.sessions"));
    EXPECT_EQ(Rows({{toCp1251("Прежняя БД сохранена: " + aside)}}),
              queryRows(db_, "SELECT event FROM Veduzod_InnoDB.syslog"));

    // The next start finds nothing to ask.
    provider.reset();
    events_ = {};
    provider = test::startProvider(&events_);
    EXPECT_EQ(0, provider->status()) << provider->failureReason();
    EXPECT_TRUE(events_.questions.empty());
    provider.reset();
  }
}

TEST_F(TDatabaseProviderStartTest, SettingADatabaseAsideNeverReusesAName) {
  execOk(db_, "CREATE DATABASE zz_aside CHARACTER SET cp1251");
  execOk(db_, "USE zz_aside");
  execOk(db_, "CREATE TABLE laps (id INTEGER, pilot VARCHAR(20)) ENGINE=InnoDB");
  execOk(db_, "INSERT INTO laps VALUES (1,'a'),(2,'b')");
  const std::time_t now = 1'781'500'000;
  std::string error;
  const std::optional<std::string> first = TDatabaseAside::move(db_, "zz_aside", now, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(TDatabaseAside::asideName("zz_aside", now), *first);
  EXPECT_EQ(Rows({{"1", "a"}, {"2", "b"}}), queryRows(db_, "SELECT * FROM " + sqlIdentifier(*first) + ".laps ORDER BY 1"));
  EXPECT_EQ(Rows(), queryRows(db_, "SHOW TABLES FROM zz_aside"));

  execOk(db_, "CREATE TABLE karts (id INTEGER) ENGINE=InnoDB");
  const std::optional<std::string> second = TDatabaseAside::move(db_, "zz_aside", now, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(*first + "_2", *second);
  EXPECT_EQ(Rows({{"laps"}}), queryRows(db_, "SHOW TABLES FROM " + sqlIdentifier(*first)));
  EXPECT_EQ(Rows({{"karts"}}), queryRows(db_, "SHOW TABLES FROM " + sqlIdentifier(*second)));

  // A name the server cannot hold is cut, the moment kept.
  const std::string longName = TDatabaseAside::asideName(std::string(80, 'x'), now);
  EXPECT_LE(longName.size() + 2, TDatabaseAside::kMaxNameLength);
  EXPECT_EQ(TDatabaseAside::asideName("zz_aside", now).substr(8), longName.substr(longName.size() - 20));

  for (const std::string& name : {*first, *second, std::string("zz_aside")}) {
    execOk(db_, "DROP DATABASE " + sqlIdentifier(name));
  }
}

// ---------------------------------------------------------------------------
// Preferences the table cannot hold.

TEST_F(TDatabaseProviderStartTest, APreferenceLongerThanTheTableHoldsIsRefusedAndTheOldValueStays) {
  auto provider = test::startProvider(&events_);
  ASSERT_EQ(0, provider->status()) << provider->failureReason();
  ASSERT_EQ(0, provider->setPreference("rc_allow", "127.0.0.5"));
  struct Case {
    std::string key;
    std::string value;
    int result;
  };
  std::string cyrillic;
  for (int i = 0; i < 512; ++i) cyrillic += "ж";
  const std::vector<Case> cases = {
      {"rc_allow", std::string(512, '1'), 0},
      {"rc_allow", std::string(513, '1'), -1},
      {"rc_allow", cyrillic, 0},
      {"rc_allow", cyrillic + "ж", -1},
      {"sixteen_chars_ok", "1", 0},
      {"seventeen_chars_k", "1", -1},
  };
  std::string stored = "127.0.0.5";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + std::to_string(c.value.size()) + " bytes");
    EXPECT_EQ(c.result, provider->setPreference(c.key, c.value));
    EXPECT_EQ(c.result == 0, TDatabaseProvider::preferenceFits(c.value) && c.key.size() <= 16);
    if (c.key == "rc_allow") {
      if (c.result == 0) stored = c.value;
      EXPECT_EQ(stored, provider->getPreference("rc_allow"));
    } else {
      EXPECT_EQ(c.result == 0 ? "1" : "", provider->getPreference(c.key));
    }
  }
}

}  // namespace
}  // namespace zz
