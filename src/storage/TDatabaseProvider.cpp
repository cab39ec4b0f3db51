#include "storage/TDatabaseProvider.h"

#include <mysql.h>

#include <cstdlib>
#include <filesystem>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/ProgramFolder.h"
#include "storage/SqlQuote.h"
#include "storage/TCharsetConversion.h"
#include "storage/TDbConnection.h"
#include "storage/TEmbeddedServer.h"
#include "storage/TEngineMigration.h"
#include "storage/TLayoutMigration.h"
#include "storage/TSchema.h"
#include "storage/TUpgradeSnapshot.h"

namespace zz {
namespace {

// Preference keys and values that record what the upgrades have done.
constexpr char kPrefVersion[] = "dbVer";
constexpr char kPrefCharset[] = "charset";
constexpr char kCharsetDone[] = "cp1251";
constexpr char kPrefEngine[] = "db_engine";
constexpr char kEngineDone[] = "innoDBengine";

// Versions below this kept sessions and laps in one table, possibly in
// another character set: the character set conversion runs for them.
constexpr int kFirstSplitVersion = 4;

std::string absoluteFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder, ec);
  if (ec) path = folder;
  std::string text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::optional<std::string> configuredAdminPassword(const std::optional<std::string>& option) {
  if (option) {
    if (option->empty()) return std::nullopt;
    return option;
  }
  const char* fromEnvironment = std::getenv(TDatabaseProvider::kAdminPasswordVariable);
  if (!fromEnvironment || !*fromEnvironment) return std::nullopt;
  return std::string(fromEnvironment);
}

}  // namespace

TDatabaseProvider::TDatabaseProvider(TMessageTarget* mainWindow, TDatabaseProviderOptions options)
    : mainWindow_(mainWindow), options_(std::move(options)) {
  {
    // Held through the whole start: no other thread may use the database
    // before it is ready.
    std::lock_guard<std::recursive_mutex> guard(dbLock_);
    status_ = start();
  }
  if (status_ == 0) startTopTodayTask();
}

TDatabaseProvider::~TDatabaseProvider() {
  stopTopTodayTask();
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (connection_) {
    // Sessions in which nobody drove or no lap was completed are not kept.
    connection_->execute("DELETE FROM sessions WHERE karts=0");
    connection_->execute("DELETE FROM sessions WHERE totallaps=0");
  }
  freeCachedResults();
  closeEverything();
}

int TDatabaseProvider::start() {
  basePath_ = absoluteFolder(options_.basePath.empty() ? programFolder() : options_.basePath);
  const std::string dataDir = basePath_ + "/DB";
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);  // usually there already

  std::string error;
  server_ = TEmbeddedServer::acquire(dataDir, &error);
  if (!server_) {
    fail("embedded server: " + error, false);
    return -1;
  }
  // Ends with the server (TEmbeddedServer): an earlier end would pull the
  // thread's state from under other connections of this thread.
  mysql_thread_init();

  settings_ = TDbIni::read(basePath_ + "/db.ini");
  connection_ = TDbConnection::open(settings_, &error);
  if (!connection_) {
    fail(error, true);
    return -1;
  }
  if (TUpgradeSnapshot::recover(*connection_) != 0) {
    fail("cannot undo the upgrade an earlier start left unfinished: " + connection_->errorText(), true);
    return -1;
  }

  const int storedVersion = storedSchemaVersion();
  // The statistics and migration queries group without listing every
  // column. Backslash escapes must work: every quoted value relies on them.
  if (connection_->execute("SET sql_mode=(SELECT REPLACE(REPLACE(@@sql_mode,'ONLY_FULL_GROUP_BY',''),"
                           "'NO_BACKSLASH_ESCAPES',''))") != 0) {
    fail("cannot set the SQL mode: " + connection_->errorText(), true);
    return -1;
  }
  connection_->setAutocommit(true);
  if (storedVersion > TLayoutMigration::kCurrentVersion) {
    fail("the database was written by a newer version (schema " + std::to_string(storedVersion) + ")", true);
    return -1;
  }
  if (upgradeAndPrepare(storedVersion) != 0) return -1;

  std::unique_ptr<TDbResult> today =
      connection_->query("select max(session_num) from sessions WHERE date(start)=date(now())");
  todaySessionNumber_ = 0;
  if (today && today->next()) todaySessionNumber_ = static_cast<int>(today->integer(0).value_or(0));

  ensureAdministrator();
  loadKartList();
  return 0;
}

int TDatabaseProvider::storedSchemaVersion() {
  std::unique_ptr<TDbResult> preferences = connection_->query("SHOW TABLES LIKE 'preferences'");
  if (!preferences) return 0;
  if (preferences->rowCount() == 0) {
    // A new database, unless it is an old one that never had preferences:
    // sessions with lap rows in them.
    if (connection_->queryValue("SHOW COLUMNS FROM sessions LIKE 'lap_n'")) return 0;
    return TLayoutMigration::kCurrentVersion;
  }
  const std::optional<int64_t> version =
      parseInteger(trimmed(TSchema::readPreference(*connection_, kPrefVersion)));
  if (!version || *version < INT32_MIN || *version > INT32_MAX) return 0;
  return static_cast<int>(*version);
}

int TDatabaseProvider::upgradeAndPrepare(int storedVersion) {
  const std::string dataDir = basePath_ + "/DB";
  TDbConnection& db = *connection_;
  const bool convertCharset = storedVersion < kFirstSplitVersion ||
                              TSchema::readPreference(db, kPrefCharset) != kCharsetDone;
  TEngineMigration engineMigration(db, dataDir, options_.progress);
  const bool migrateEngine = TSchema::readPreference(db, kPrefEngine) != kEngineDone;
  const std::optional<std::vector<std::string>> tables = TUpgradeSnapshot::baseTables(db);
  if (!tables) {
    fail("cannot list the tables: " + db.errorText(), true);
    return -1;
  }

  // Every upgrade rewrites tables; a copy taken first lets a failure put
  // them back instead of leaving a half-converted database.
  const bool upgrading = storedVersion < TLayoutMigration::kCurrentVersion ||
                         (convertCharset && !tables->empty()) ||
                         (migrateEngine && engineMigration.oldDatabasePresent());
  std::unique_ptr<TUpgradeSnapshot> snapshot;
  if (upgrading) {
    snapshot = TUpgradeSnapshot::take(db, options_.progress);
    if (!snapshot) {
      fail("cannot copy the tables before the upgrade", true);
      return -1;
    }
  }
  auto undo = [&](const std::string& reason) {
    if (snapshot && snapshot->restore() != 0) {
      debugOutput("the tables could not all be restored; the next start tries again");
    }
    fail(reason, true);
    return -1;
  };

  if (convertCharset) {
    TCharsetConversion conversion(db, settings_, dataDir, options_.progress);
    if (conversion.run() != 0) return undo("the character set conversion failed");
    TSchema::writePreference(db, kPrefCharset, kCharsetDone);  // no preferences table yet when new
  }
  if (TSchema::createTables(db) != 0) return undo("cannot create the tables: " + db.errorText());
  if (migrateEngine) {
    if (engineMigration.run() != 0) return undo("the copy of the old MyISAM database failed");
    if (TSchema::writePreference(db, kPrefEngine, kEngineDone) != 0) {
      return undo("cannot record the engine migration: " + db.errorText());
    }
  }
  if (db.execute("SET names 'cp1251'") != 0) return undo("cannot switch the connection to cp1251");

  TLayoutMigration layout(db, dataDir, options_.progress);
  if (layout.run(storedVersion) != 0) return undo("the layout migration failed");
  if (TSchema::writePreference(db, kPrefCharset, kCharsetDone) != 0) {
    return undo("cannot record the character set: " + db.errorText());
  }
  if (snapshot && snapshot->discard() != 0) return undo("cannot finish the upgrade: " + db.errorText());
  return 0;
}

void TDatabaseProvider::ensureAdministrator() {
  TDbConnection& db = *connection_;
  std::unique_ptr<TDbResult> admin =
      db.query(std::string("SELECT *  FROM users WHERE username=") + sqlQuote(kAdminUser));
  if (!admin) return;
  const std::optional<std::string> password = configuredAdminPassword(options_.adminPassword);
  // The server keeps only the digest of the cp1251 bytes, as the password
  // check computes it.
  const std::string digest = password ? "md5(" + sqlQuote(toCp1251(*password)) + ")" : "NULL";
  if (admin->rowCount() == 0) {
    if (!password) {
      debugOutput(std::string("no administrator password configured (") + kAdminPasswordVariable +
                  "): the operator must set one");
    }
    db.execute("INSERT INTO users (username,password) VALUES (" + sqlQuote(kAdminUser) + "," + digest + ")");
  } else if (password) {
    // Fills a password that is missing; never replaces one.
    db.execute("UPDATE users SET password=" + digest + " WHERE username=" + sqlQuote(kAdminUser) +
               " AND (password IS NULL OR password='')");
  }
}

void TDatabaseProvider::fail(const std::string& reason, bool tellOperator) {
  failureReason_ = reason;
  debugOutput("database start failed: " + reason);
  closeEverything();
  if (tellOperator && options_.showMessage) options_.showMessage(kStartFailedText, kErrorCaption);
}

void TDatabaseProvider::closeEverything() {
  connection_.reset();
  server_.reset();
}

int TDatabaseProvider::todaySessionNumber() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return todaySessionNumber_;
}

bool TDatabaseProvider::adminPasswordMissing() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return false;
  const std::optional<std::string> count = connection_->queryValue(
      std::string("SELECT COUNT(*) FROM users WHERE username=") + sqlQuote(kAdminUser) +
      " AND password IS NOT NULL AND password<>''");
  return count && *count == "0";
}

int TDatabaseProvider::setInitialAdminPassword(const std::string& password) {
  if (password.empty()) return -1;
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  const int result = connection_->execute(
      "UPDATE users SET password=md5(" + sqlQuote(toCp1251(password)) + ") WHERE username=" +
      sqlQuote(kAdminUser) + " AND (password IS NULL OR password='')");
  return result == 0 && connection_->affectedRows() > 0 ? 0 : -1;
}

std::string TDatabaseProvider::getPreference(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return std::string();
  return fromCp1251(TSchema::readPreference(*connection_, toCp1251(key)));
}

int TDatabaseProvider::setPreference(const std::string& key, const std::string& value) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return TSchema::writePreference(*connection_, toCp1251(key), toCp1251(value));
}

void TDatabaseProvider::loadKartList() {
  // The kart register (loadKarts, ordered by kart number) is loaded here,
  // still under dbLock, once the kart operations exist.
}

void TDatabaseProvider::startTopTodayTask() {
  // The best-of-day task starts here, after dbLock is released, with its
  // own connection made from settings() and mainWindow_ for its messages.
  (void)mainWindow_;
}

void TDatabaseProvider::stopTopTodayTask() {
  // The best-of-day task is asked to stop and joined here, before dbLock is
  // taken for the shutdown.
}

void TDatabaseProvider::freeCachedResults() {
  // The list slots (stored result sets of the windows' lists) are freed
  // here, under dbLock, before the connection closes.
}

}  // namespace zz
