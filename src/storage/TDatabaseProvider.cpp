/*
 * Owns the program's database and is the single entry point to it. The constructor, under dbLock_,
 * finds the data folder, starts the embedded server, opens the main connection, undoes an
 * unfinished upgrade, upgrades and prepares the schema, and only on success starts a background
 * writer and the best-of-the-day task. Passings, laps, session rows, deletions and syslog lines go
 * through queueWrite to the writer, which stores them on its own connection. Lists and edits for
 * the windows run on the main connection under the recursive dbLock_, and their results are cached
 * in per-list members that the windows read back cell by cell. A failed start records a kind and
 * reason and closes the connection and server; calls that need the connection then return their
 * failure value.
 */
#include "storage/TDatabaseProvider.h"

#include <mysql.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/LapTimeFormat.h"
#include "common/ProgramFolder.h"
#include "storage/LocalTimeText.h"
#include "storage/StatisticsCells.h"
#include "storage/SqlQuote.h"
#include "storage/TReloadTopTodayTask.h"
#include "storage/TStatisticsQueries.h"
#include "timing/TSession.h"
#include "storage/TCharsetConversion.h"
#include "storage/TDatabaseAside.h"
#include "storage/TDbConnection.h"
#include "storage/TEmbeddedServer.h"
#include "storage/TDatabaseExport.h"
#include "storage/TEngineMigration.h"
#include "storage/TKartDayTotals.h"
#include "storage/TLayoutMigration.h"
#include "storage/TQueryIndexes.h"
#include "storage/TSchema.h"
#include "storage/TUpgradeSnapshot.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"

namespace zz {
namespace {

// Preference keys and values that record what the upgrades have done.
constexpr char kPrefVersion[] = "dbVer";
// Each of the charset and engine upgrades records its completion as one of these preference
// values; a start that reads anything else runs that step again.
constexpr char kPrefCharset[] = "charset";
constexpr char kCharsetDone[] = "cp1251";
constexpr char kPrefEngine[] = "db_engine";
constexpr char kEngineDone[] = "innoDBengine";

// Versions below this kept sessions and laps in one table, possibly in
// another character set: the character set conversion runs for them.
constexpr int kFirstSplitVersion = 4;

// How long a rebuild of the best of the day waits for queued laps.
constexpr std::chrono::milliseconds kRebuildWaitForWrites{500};

// Falls back to the path as given when it cannot be made absolute. Trailing slashes are dropped,
// though not a lone "/", so basePath_ + "/DB" never holds a double slash; "./data/" becomes
// "<current folder>/data".
std::string absoluteFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder, ec);
  if (ec) path = folder;
  std::string text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// All blanks give an empty string; otherwise spaces, TABs, CR and LF are cut from both ends, so "
// 5\n" becomes "5".
std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Days since the epoch of the local calendar date of `when`: two moments of
// the same local day give the same number.
int64_t localDayNumber(std::time_t when) {
  std::tm local {};
  localtime_r(&when, &local);
  // tm_yday is at most 365, so multiplying the year by 400 keeps days of different years apart: 1
  // January of tm_year 125 gives 125*400+0 = 50000. The number is only compared for equality.
  return static_cast<int64_t>(local.tm_year) * 400 + local.tm_yday;
}

// An option that is set wins, and an empty one means no password, without looking at the
// environment. Otherwise the environment variable is used, with unset and empty both meaning none.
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
  // The writer and the task start outside dbLock_, and only after a successful start; startWriter
  // takes the lock itself for the part of its setup that reads the database.
  if (status_ == 0) {
    startWriter();
    startTopTodayTask();
  }
}

TDatabaseProvider::~TDatabaseProvider() {
  // Whatever is queued is written (or spilled for the next start) first.
  if (writer_) writer_->stopAndDrain();
  // The writer and the best-of-the-day task are both gone before the lock is taken, so neither is
  // still running when the connection and server close below.
  writer_.reset();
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
  // An empty basePath option means the program's folder. Either way the path is made absolute once
  // here, and every later path (DB, db.ini, Logs, the stamp file) is built from it.
  basePath_ = absoluteFolder(options_.basePath.empty() ? programFolder() : options_.basePath);
  const std::string dataDir = basePath_ + "/DB";
  // A FIFO or a device in its place would be read forever.
  const std::string dbIni = basePath_ + "/db.ini";
  if (!ordinaryFileOrAbsent(dbIni)) {
    fail(TDbStartFailure::Kind::kDbIniUnusable, "db.ini is no ordinary file");
    return -1;
  }
  // Read first: a missing data folder means lost data only for the
  // embedded server's own database.
  settings_ = TDbIni::read(dbIni);
  if (!settings_.external() && databaseFolderVanished(dataDir)) {
    // A No, or having nobody to ask, ends the start rather than quietly building a new empty
    // database in place of one that was lost.
    if (!ask(TDbStartFailure::folderMissingQuestion(dataDir))) {
      fail(TDbStartFailure::Kind::kFolderMissing, "the database folder " + dataDir + " is gone");
      return -1;
    }
    debugOutput("the database folder " + dataDir + " was gone; the operator chose a new database");
  }
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);  // usually there already
  // Read, write and search rights are all required; creating the folder may fail silently above,
  // so this is the check that decides.
  if (!std::filesystem::is_directory(dataDir, ec) || ::access(dataDir.c_str(), R_OK | W_OK | X_OK) != 0) {
    fail(TDbStartFailure::Kind::kFolderUnusable, "cannot create, read or write " + dataDir);
    return -1;
  }

  std::string error;
  server_ = TEmbeddedServer::acquire(dataDir, &error);
  if (!server_) {
    // The failure kind is taken from the error text: only a message containing "in use" means
    // another process holds the data folder.
    const bool inUse = error.find("in use") != std::string::npos;
    fail(inUse ? TDbStartFailure::Kind::kFolderInUse : TDbStartFailure::Kind::kServerFailed,
         "embedded server: " + error);
    return -1;
  }
  // Ends with the server (TEmbeddedServer): an earlier end would pull the
  // thread's state from under other connections of this thread.
  mysql_thread_init();

  // Opened with the settings read from db.ini, which may name an external server rather than the
  // embedded one.
  connection_ = TDbConnection::open(settings_, &error);
  if (!connection_) {
    fail(TDbStartFailure::ofConnectionError(error, settings_.external()), error);
    return -1;
  }
  // A failed recovery is only noted (kUpgradeFailed, or kDiskFull), not yet failed, because
  // setOldDatabaseAside acts only on kUpgradeFailed; a full disk therefore ends the start at once.
  if (TUpgradeSnapshot::recover(*connection_) != 0) {
    noteFailure(TDbStartFailure::diskFull(dataDir) ? TDbStartFailure::Kind::kDiskFull
                                                   : TDbStartFailure::Kind::kUpgradeFailed,
                "cannot undo the upgrade an earlier start left unfinished: " + connection_->errorText());
    if (setOldDatabaseAside() != 0) {
      fail(failureKind_, failureReason_);
      return -1;
    }
  }

  const int storedVersion = storedSchemaVersion();
  // The statistics and migration queries group without listing every
  // column. Backslash escapes must work: every quoted value relies on them.
  if (connection_->execute("SET sql_mode=(SELECT REPLACE(REPLACE(@@sql_mode,'ONLY_FULL_GROUP_BY',''),"
                           "'NO_BACKSLASH_ESCAPES',''))") != 0) {
    fail(TDbStartFailure::Kind::kOther, "cannot set the SQL mode: " + connection_->errorText());
    return -1;
  }
  connection_->setAutocommit(true);
  // A schema newer than this program knows is refused before upgradeAndPrepare can rewrite any of
  // its tables.
  if (storedVersion > TLayoutMigration::kCurrentVersion) {
    fail(TDbStartFailure::Kind::kNewerVersion,
         "the database was written by a newer version (schema " + std::to_string(storedVersion) + ")");
    return -1;
  }
  if (upgradeAndPrepare(storedVersion) != 0) {
    // The upgrade put the old tables back as they were; the operator may
    // keep them aside and go on with a new database.
    if (setOldDatabaseAside() != 0 || upgradeAndPrepare(TLayoutMigration::kCurrentVersion) != 0) {
      fail(failureKind_, failureReason_);
      return -1;
    }
  }
  // Clears what a failed first upgrade left, once setting the old database aside and the second
  // pass have succeeded.
  failureKind_ = TDbStartFailure::Kind::kNone;
  failureReason_.clear();

  std::unique_ptr<TDbResult> today =
      connection_->query("select max(session_num) from sessions WHERE date(start)=date(now())");
  todaySessionNumber_ = 0;
  // With no session today max() yields NULL, which value_or turns into 0, so nextSessionNumber
  // gives 1.
  if (today && today->next()) todaySessionNumber_ = static_cast<int>(today->integer(0).value_or(0));

  ensureAdministrator();
  loadKartList();
  // Only the embedded server's folder is stamped; databaseFolderVanished later looks for the stamp
  // to tell a lost folder from a first start.
  if (!settings_.external()) writeDatabaseStamp();
  if (!asideDatabase_.empty()) {
    // Where the old history went, for whoever looks later.
    connection_->execute("INSERT INTO syslog (timestamp,event) VALUES (now()," +
                         sqlText("Прежняя БД сохранена: " + asideDatabase_, kSysLogEventChars) + ")");
  }
  return 0;
}

int TDatabaseProvider::storedSchemaVersion() {
  std::unique_ptr<TDbResult> preferences = connection_->query("SHOW TABLES LIKE 'preferences'");
  // A failed SHOW TABLES reads as version 0, the oldest layout.
  if (!preferences) return 0;
  if (preferences->rowCount() == 0) {
    // A new database, unless it is an old one that never had preferences:
    // sessions with lap rows in them.
    if (connection_->queryValue("SHOW COLUMNS FROM sessions LIKE 'lap_n'")) return 0;
    // No preferences table and no lap_n column in sessions (or no sessions table, so the query
    // gives nothing): a new database, taken as already current.
    return TLayoutMigration::kCurrentVersion;
  }
  const std::optional<int64_t> version =
      parseInteger(trimmed(TSchema::readPreference(*connection_, kPrefVersion)));
  // A missing, non-numeric or out-of-int value reads as 0; after trimming, " 7\n" gives 7 while
  // "abc" gives 0.
  if (!version || *version < INT32_MIN || *version > INT32_MAX) return 0;
  return static_cast<int>(*version);
}

int TDatabaseProvider::upgradeAndPrepare(int storedVersion) {
  const std::string dataDir = basePath_ + "/DB";
  TDbConnection& db = *connection_;
  // Versions before the split always convert; later ones convert until the charset preference
  // reads cp1251.
  const bool convertCharset = storedVersion < kFirstSplitVersion ||
                              TSchema::readPreference(db, kPrefCharset) != kCharsetDone;
  TEngineMigration engineMigration(db, dataDir, options_.progress);
  // A new database in place of one set aside leaves the old engine's
  // database where it is, untouched.
  const bool migrateEngine = TSchema::readPreference(db, kPrefEngine) != kEngineDone;
  const bool copyOldEngine = migrateEngine && !newDatabase_;
  const std::optional<std::vector<std::string>> tables = TUpgradeSnapshot::baseTables(db);
  if (!tables) return noteFailure(TDbStartFailure::Kind::kOther, "cannot list the tables: " + db.errorText());

  // Every upgrade rewrites tables; a copy taken first lets a failure put
  // them back instead of leaving a half-converted database.
  const bool upgrading = storedVersion < TLayoutMigration::kCurrentVersion ||
                         (convertCharset && !tables->empty()) ||
                         (copyOldEngine && engineMigration.oldDatabasePresent());
  // Only an old database being upgraded may be set aside for a new one.
  const TDbStartFailure::Kind failedKind =
      upgrading ? TDbStartFailure::Kind::kUpgradeFailed : TDbStartFailure::Kind::kOther;
  // Any failure counts as a full disk when the server's error says so or the data folder's disk is
  // full right now. Otherwise it is kUpgradeFailed during an upgrade, which lets the start offer
  // to set the old database aside, or kOther when nothing was being upgraded.
  auto failedWith = [&](unsigned errorNumber, const std::string& errorText) {
    return TDbStartFailure::diskFullError(errorNumber, errorText) || TDbStartFailure::diskFull(dataDir)
               ? TDbStartFailure::Kind::kDiskFull
               : failedKind;
  };
  std::unique_ptr<TUpgradeSnapshot> snapshot;
  if (upgrading) {
    // Taken before the first rewrite, so each undo below can put every table back as it was.
    snapshot = TUpgradeSnapshot::take(db, options_.progress);
    if (!snapshot) {
      return noteFailure(failedWith(db.errorNumber(), db.errorText()),
                         "cannot copy the tables before the upgrade: " + db.errorText());
    }
  }
  auto undo = [&](const std::string& reason) {
    // What failed, before the restore's statements replace it.
    const TDbStartFailure::Kind kind = failedWith(db.errorNumber(), db.errorText());
    const std::string detail = db.errorText();
    // A failed restore still reports the original failure; the snapshot that is left is what
    // TUpgradeSnapshot::recover undoes at the next start.
    if (snapshot && snapshot->restore() != 0) {
      debugOutput("the tables could not all be restored; the next start tries again");
    }
    return noteFailure(kind, detail.empty() ? reason : reason + " (" + detail + ")");
  };

  if (convertCharset) {
    TCharsetConversion conversion(db, settings_, dataDir, options_.progress);
    if (conversion.run() != 0) return undo("the character set conversion failed");
    TSchema::writePreference(db, kPrefCharset, kCharsetDone);  // no preferences table yet when new
  }
  // Runs on every start, upgrade or not.
  if (TSchema::createTables(db) != 0) return undo("cannot create the tables: " + db.errorText());
  if (migrateEngine) {
    if (copyOldEngine && engineMigration.run() != 0) return undo("the copy of the old MyISAM database failed");
    // The engine preference is written even when there was no old database to copy, so the check
    // is not repeated at later starts.
    if (TSchema::writePreference(db, kPrefEngine, kEngineDone) != 0) {
      return undo("cannot record the engine migration: " + db.errorText());
    }
  }
  // The layout migration below and everything after it run with the connection in cp1251.
  if (db.execute("SET names 'cp1251'") != 0) return undo("cannot switch the connection to cp1251");

  TLayoutMigration layout(db, dataDir, options_.progress);
  // After this, kartDayTotals_ decides which kart statistics query the windows run: the one over
  // kept day totals when ensure succeeded, the scan of the laps otherwise.
  if (layout.run(storedVersion) != 0) return undo("the layout migration failed");
  // Slower lists are no reason to refuse the start.
  TQueryIndexes::ensure(db);
  // An upgrade rewrote the laps: their day totals are counted again.
  kartDayTotals_ = TKartDayTotals::ensure(db, upgrading) == 0;
  // Written a second time because only now, after createTables, is the preferences table sure to
  // exist.
  if (TSchema::writePreference(db, kPrefCharset, kCharsetDone) != 0) {
    return undo("cannot record the character set: " + db.errorText());
  }
  // Discarding the snapshot is the last step; until it succeeds, any failure can still put every
  // table back.
  if (snapshot && snapshot->discard() != 0) return undo("cannot finish the upgrade: " + db.errorText());
  return 0;
}

void TDatabaseProvider::ensureAdministrator() {
  TDbConnection& db = *connection_;
  std::unique_ptr<TDbResult> admin =
      db.query(std::string("SELECT *  FROM users WHERE username=") + sqlQuote(kAdminUser));
  // Nothing is done when the users table cannot be read.
  if (!admin) return;
  const std::optional<std::string> password = configuredAdminPassword(options_.adminPassword);
  // The server keeps only the digest of the cp1251 bytes, as the password
  // check computes it.
  const std::string digest = password ? "md5(" + sqlQuote(toCp1251(*password)) + ")" : "NULL";
  // A missing administrator row is created even without a password (NULL), so adminPasswordMissing
  // later reports that one must be set.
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

void TDatabaseProvider::fail(TDbStartFailure::Kind kind, const std::string& reason) {
  using Kind = TDbStartFailure::Kind;
  const std::string dataDir = basePath_ + "/DB";
  // A full disk shows itself as anything from a server that does not start
  // to a folder that cannot be made; the operator must hear the cause.
  const bool maybeTheDisk = kind == Kind::kServerFailed || kind == Kind::kOther ||
                            kind == Kind::kSetAsideFailed ||
                            (kind == Kind::kFolderUnusable && !std::filesystem::exists(dataDir));
  // Example: kServerFailed on a full disk is reported as kDiskFull, while kWrongLogin is never
  // turned into kDiskFull, whatever the disk.
  failureKind_ = maybeTheDisk && TDbStartFailure::diskFull(dataDir) ? Kind::kDiskFull : kind;
  failureReason_ = reason;
  debugOutput("database start failed: " + reason);
  // After this, every call that checks connection_ fails at once instead of using a half-started
  // database.
  closeEverything();
  if (options_.showMessage) {
    options_.showMessage(std::string(kStartFailedText) + "\n" + failureText(), kErrorCaption);
  }
}

// Records a failure without closing anything or telling the operator, for a step that may still be
// recovered; returns -1 so callers can return its result directly.
int TDatabaseProvider::noteFailure(TDbStartFailure::Kind kind, const std::string& reason) {
  failureKind_ = kind;
  failureReason_ = reason;
  debugOutput("database start: " + reason);
  return -1;
}

std::string TDatabaseProvider::failureText() const {
  using Kind = TDbStartFailure::Kind;
  if (failureKind_ == Kind::kNone) return std::string();
  std::string place = basePath_ + "/DB";
  if (failureKind_ == Kind::kDbIniUnusable) place = basePath_ + "/db.ini";
  // The place named to the operator follows the kind: db.ini's path, the server host, the database
  // name, or by default the data folder.
  if (failureKind_ == Kind::kServerUnreachable || failureKind_ == Kind::kWrongLogin) place = settings_.host;
  if (failureKind_ == Kind::kNoDatabase) place = settings_.database;
  std::string text = TDbStartFailure::operatorText(failureKind_, place);
  if (!failureReason_.empty()) text += "\nПодробности: " + failureReason_;
  return text;
}

int TDatabaseProvider::setOldDatabaseAside() {
  // Only a failed upgrade may be set aside; any other kind, kDiskFull included, returns -1 and
  // leaves the recorded failure as it is.
  if (failureKind_ != TDbStartFailure::Kind::kUpgradeFailed) return -1;
  const std::time_t now = std::time(nullptr);
  const std::optional<std::vector<std::string>> tables = TDatabaseAside::tables(*connection_);
  // With no table of its own the old history is only in the old engine's
  // database, which stays where it is.
  const bool nothingToMove = tables && tables->empty();
  // A failed listing (no value) is not nothingToMove, so move is tried and reports its own error.
  const std::string keptAs =
      nothingToMove ? std::string(TEngineMigration::kOldDatabase) : TDatabaseAside::asideName(settings_.database, now);
  // The name in the question comes from the same now passed to move, so it names the database that
  // move creates unless that name is taken and a suffix is added.
  if (!ask(TDbStartFailure::newDatabaseQuestion(keptAs))) return -1;
  if (nothingToMove) {
    asideDatabase_ = keptAs;
  } else {
    std::string error;
    // The server moves no table with triggers to another database; the
    // totals they keep are rebuilt wherever the laps are used again.
    TKartDayTotals::dropTriggers(*connection_);
    const std::optional<std::string> aside = TDatabaseAside::move(*connection_, settings_.database, now, &error);
    if (!aside) return noteFailure(TDbStartFailure::Kind::kSetAsideFailed, error);
    asideDatabase_ = *aside;
  }
  // newDatabase_ makes the next upgradeAndPrepare leave the old engine's database where it is
  // instead of copying it.
  newDatabase_ = true;
  debugOutput("starting on a new database; the old one is kept as " + asideDatabase_);
  return 0;
}

bool TDatabaseProvider::ask(const std::string& question) {
  // Nobody to ask means No: nothing is replaced without a person saying so.
  if (!options_.askYesNo) return false;
  debugOutput("database start: asking the operator");
  const bool yes = options_.askYesNo(question, TDbStartFailure::kQuestionCaption);
  debugOutput(yes ? "database start: the operator said yes" : "database start: the operator said no");
  return yes;
}

bool TDatabaseProvider::databaseFolderVanished(const std::string& dataDir) const {
  std::error_code ec;
  // A dangling link (a disk that is not mounted) is gone too; a folder that
  // cannot even be looked at is left to the folder check.
  if (std::filesystem::exists(dataDir, ec) || ec) return false;
  // A missing folder counts as vanished only when the stamp file or the settings file is present
  // beside it; with neither, the folder is created as on a first start.
  return std::filesystem::is_regular_file(basePath_ + kDatabaseStampFile, ec) ||
         std::filesystem::is_regular_file(basePath_ + kSettingsFileName, ec);
}

void TDatabaseProvider::writeDatabaseStamp() {
  const std::string path = basePath_ + kDatabaseStampFile;
  std::error_code ec;
  // An existing stamp is never rewritten; a failed write is only logged.
  if (std::filesystem::exists(path, ec)) return;
  std::ofstream stamp(path, std::ios::trunc);
  stamp << "The database " << settings_.database << " lives in DB/ beside this file.\n";
  if (!stamp) debugOutput("cannot write " + path);
}

bool TDatabaseProvider::ordinaryFileOrAbsent(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return true;  // absent, or unreadable: read as absent
  // Anything that does exist must be a regular file; a folder, FIFO or device in its place is
  // refused.
  return S_ISREG(info.st_mode);
}

void TDatabaseProvider::closeEverything() {
  // The connection is closed first, while the server it uses still runs.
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
  // True only when the query succeeds and finds no administrator with a non-empty password; false
  // with no connection or a failed query.
  return count && *count == "0";
}

int TDatabaseProvider::setInitialAdminPassword(const std::string& password) {
  if (password.empty()) return -1;
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  const int result = connection_->execute(
      "UPDATE users SET password=md5(" + sqlQuote(toCp1251(password)) + ") WHERE username=" +
      sqlQuote(kAdminUser) + " AND (password IS NULL OR password='')");
  // Succeeds only when a row actually changed: an administrator who already has a password, or no
  // administrator row at all, gives -1, so this never overwrites a password.
  return result == 0 && connection_->affectedRows() > 0 ? 0 : -1;
}

std::string TDatabaseProvider::getPreference(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return std::string();
  return fromCp1251(TSchema::readPreference(*connection_, toCp1251(key)));
}

bool TDatabaseProvider::preferenceFits(const std::string& value) {
  // Measured after conversion, because the table holds cp1251 bytes: a Cyrillic letter is two
  // bytes in UTF-8 but one in cp1251.
  return toCp1251(value).size() <= kMaxPreferenceLength;
}

int TDatabaseProvider::setPreference(const std::string& key, const std::string& value) {
  // The table refuses a longer value (a lenient server would cut it, and a
  // cut allowed list is another list): it is refused here, nothing written.
  if (!preferenceFits(value) || toCp1251(key).size() > kMaxPreferenceKeyLength) {
    debugOutput("preference " + key + " refused: longer than the preferences table holds");
    return -1;
  }
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return TSchema::writePreference(*connection_, toCp1251(key), toCp1251(value));
}

void TDatabaseProvider::loadKartList() { loadKarts(true); }

void TDatabaseProvider::startTopTodayTask() {
  // Its table is only ever shown in the main window.
  if (mainWindow_ == nullptr) return;
  topTodayTask_ = std::make_unique<TReloadTopTodayTask>(settings_, mainWindow_);
  topTodayTask_->start();
}

void TDatabaseProvider::stopTopTodayTask() {
  // First in the shutdown: its connection must close while the server runs.
  topTodayTask_.reset();
}

void TDatabaseProvider::freeCachedResults() {
  karts_.clear();
  sessions_.clear();
  clients_.clear();
  sysLog_.clear();
  bestTimes_.clear();
  kartStatistics_.clear();
  runStatistics_.clear();
  runLog_.clear();
}


// --- Karts and transponders --------------------------------------------------

int TDatabaseProvider::loadKarts(bool ordered) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return karts_.load(*connection_, ordered);
}

int TDatabaseProvider::kartCount() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  // Reads the cached kart list only, with no query, so it answers even without a connection and
  // shows what the last load gave.
  return karts_.count();
}

TKart TDatabaseProvider::getKart(int index) const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return karts_.at(index);
}

TKart TDatabaseProvider::getKartById(int32_t id) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return karts_.byId(id);
}

int32_t TDatabaseProvider::findKartByTransponder(int32_t transponderId) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return karts_.findByTransponder(transponderId);
}

int TDatabaseProvider::addKart(const std::string& name, int32_t transponderId, int32_t kartNumber) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return karts_.add(*connection_, name, transponderId, kartNumber);
}

int TDatabaseProvider::updateKart(int32_t kartId, const std::string& name, int32_t transponderId,
                                  int32_t kartNumber) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return karts_.update(*connection_, kartId, name, transponderId, kartNumber);
}

int TDatabaseProvider::deleteKart(int32_t kartId) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return karts_.remove(*connection_, kartId);
}

int TDatabaseProvider::kartTypeCount() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return karts_.kartTypeCount();
}

std::string TDatabaseProvider::getKartType(int index) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return karts_.kartType(index);
}

int TDatabaseProvider::storeTransponderPass(int32_t transponderId, uint64_t timestampMs, float voltage) {
  // Returns 1, not -1, when there is no writer (a failed start); the pass is then neither stored
  // nor remembered.
  if (!writer_) return 1;
  {
    std::lock_guard<std::mutex> guard(passMutex_);
    // operator[] creates 0 for a transponder not seen yet, which the check below treats as no
    // earlier pass. Example: last 1000, a report at 1000 or 999 is ignored, one at 1001 is queued
    // and becomes the last.
    uint64_t& last = lastPass_[transponderId];
    // A repeated or late report of a passing is counted once.
    if (last != 0 && timestampMs <= last) return 0;
    last = timestampMs;
  }
  // The cached kart state changes only after the writer has stored the pass; the callback takes
  // dbLock_ itself because it runs later, outside this call.
  queueWrite({TKartRegister::passStatement(transponderId, timestampMs, voltage)},
             "проезд транспондера " + std::to_string(transponderId), std::string(),
             [this, transponderId, timestampMs, voltage] {
               std::lock_guard<std::recursive_mutex> guard(dbLock_);
               karts_.notePass(transponderId, timestampMs, voltage);
             });
  return 0;
}

std::vector<TTransponder> TDatabaseProvider::transponders() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return karts_.transponders();
}

// --- Sessions and laps ---------------------------------------------------------

int32_t TDatabaseProvider::reserveSessionId() {
  // -1 without a writer; otherwise hands out increasing ids atomically, starting above every
  // stored or spilled session as set in startWriter.
  if (!writer_) return -1;
  return nextSessionId_.fetch_add(1);
}

void TDatabaseProvider::storeSessionRow(const TSessionRow& row) {
  // A null session has no number of the day: it must not restart the
  // numbering of the operator's sessions.
  if (row.nullSession == 0) todaySessionNumber_ = row.sessionNumber;
  queueWrite({TSessionStore::sessionRowStatement(row)},
             "заезд №" + std::to_string(row.sessionNumber) + " (id " +
                 std::to_string(row.sessionId) + ")",
             "session:" + std::to_string(row.sessionId));
}

void TDatabaseProvider::storeLap(const TLapRow& lap) {
  queueWrite(TSessionStore::lapStatements(lap),
             "круг " + std::to_string(lap.lapNumber) + " транспондера " +
                 std::to_string(lap.transponderId) + " (заезд id " + std::to_string(lap.sessionId) +
                 ")");
}

int TDatabaseProvider::deleteSessionLaps(int32_t sessionId) {
  // -1 is the id of a session that was never stored: nothing to delete, reported as success.
  if (sessionId == -1) return 0;
  return queueWrite({TSessionStore::deleteLapsStatement(sessionId)},
                    "удаление кругов заезда id " + std::to_string(sessionId))
             ? 0
             : -1;
}

void TDatabaseProvider::whenStored(std::function<void()> done) {
  // A write without statements: its commit comes after every earlier one.
  queueWrite({}, "отметка сохранения", std::string(), std::move(done));
}

TStorageWriter::Status TDatabaseProvider::writerStatus() const {
  return writer_ ? writer_->status() : TStorageWriter::Status();
}

// -1 when there is no writer; otherwise the writer's own result of waiting up to timeout.
int TDatabaseProvider::flushWrites(std::chrono::milliseconds timeout) {
  return writer_ ? writer_->flush(timeout) : -1;
}

bool TDatabaseProvider::queueWrite(std::vector<std::string> statements, std::string what,
                                   std::string replaceKey, std::function<void()> onStored) {
  // Returns false only when there is no writer; a queued write's own later failure is not seen
  // here.
  if (!writer_) return false;
  TStorageWriter::Write write;
  write.statements = std::move(statements);
  write.what = std::move(what);
  write.replaceKey = std::move(replaceKey);
  write.onStored = std::move(onStored);
  writer_->enqueue(std::move(write));
  return true;
}

void TDatabaseProvider::startWriter() {
  // Copied into the connect lambda, so the writer's connections do not read this object's
  // settings_ member.
  const TDbSettings settings = settings_;
  auto connect = [settings](std::string* error) -> std::unique_ptr<TDbConnection> {
    std::unique_ptr<TDbConnection> db = TDbConnection::open(settings, error);
    if (!db) return nullptr;
    // Every writer connection gets the same session mode and cp1251 names as the main one; a
    // failure hands back the error text and no connection.
    if (db->execute(TDbConnection::kSessionModeStatement) != 0 ||
        db->execute("SET names 'cp1251'") != 0) {
      if (error) *error = db->errorText();
      return nullptr;
    }
    return db;
  };
  std::error_code ec;
  // The spill file lives in Logs; an error here is ignored, since the folder usually exists
  // already.
  std::filesystem::create_directories(basePath_ + "/Logs", ec);
  TStorageWriter::Options options;
  if (settings_.external()) {
    // A commit whose answer a broken link lost is looked up, not repeated.
    options.markStatement = [](const std::string& mark) {
      return "INSERT INTO preferences (vkey,value) VALUES (" + sqlQuote(kWriterMarkKey) + "," +
             sqlQuote(mark) + ") ON DUPLICATE KEY UPDATE value=VALUES(value)";
    };
    options.markQuery = "SELECT value FROM preferences WHERE vkey=" + sqlQuote(kWriterMarkKey);
  }
  writer_ = std::make_unique<TStorageWriter>(connect, basePath_ + "/Logs/" + kSpillFileName, options);
  {
    std::lock_guard<std::recursive_mutex> guard(dbLock_);
    // A restarted external server must not cost the windows their link.
    if (settings_.external()) {
      connection_->reconnectWith("cp1251", {TDbConnection::kSessionModeStatement});
    }
    // Ids above every stored session and every lap's session: laps outlive
    // their deleted session rows and must never join a new session.
    const std::optional<std::string> highest = connection_->queryValue(
        "SELECT GREATEST(IFNULL((SELECT MAX(id) FROM sessions),0),"
        "IFNULL((SELECT MAX(session_id) FROM laps),0))");
    const std::optional<int64_t> value = highest ? parseInteger(*highest) : std::nullopt;
    // With no sessions and no laps, or a failed query, highestId is 0 and the first new id is 1.
    int64_t highestId = value.value_or(0);
    // Heats an earlier run could not store yet keep their ids and their
    // numbers of the day: their writes wait in the spill file and are run
    // after this start, so no new heat may take either.
    const int64_t today = localDayNumber(std::time(nullptr));
    int spilledNumberToday = 0;
    writer_->forEachSpilled([&](const TStorageWriter::Write& write) {
      for (const std::string& statement : write.statements) {
        const std::optional<TSessionStore::StatementSession> session = TSessionStore::sessionOf(statement);
        if (!session) continue;
        highestId = std::max<int64_t>(highestId, session->sessionId);
        // Only session rows of a real session whose start falls on today's local date raise
        // today's number. Example: stored maximum 4 today and a spilled row numbered 6 started
        // today give next number 7; a spilled row numbered 9 from yesterday changes nothing.
        if (session->sessionRow && session->nullSession == 0 &&
            localDayNumber(static_cast<std::time_t>(session->startSeconds)) == today) {
          spilledNumberToday = std::max(spilledNumberToday, session->sessionNumber);
        }
      }
    });
    // Example: highest stored id 120 and a spilled lap of session 123 make the first new id 124.
    nextSessionId_ = static_cast<int32_t>(highestId + 1);
    if (spilledNumberToday > todaySessionNumber_) todaySessionNumber_ = spilledNumberToday;
  }
  // Each writer thread gets the client library's per-thread setup when it starts and its teardown
  // when it ends.
  writer_->setThreadHooks([] { mysql_thread_init(); }, [] { mysql_thread_end(); });
  TMessageTarget* const window = mainWindow_;
  // The window pointer is copied, so the listener only posts a message and never touches this
  // object.
  writer_->setListener([window] {
    if (window != nullptr) window->post(kMsgStorage, kWriterStateChanged, 0);
  });
  writer_->start();
}

int TDatabaseProvider::saveSession(TSession& session) {
  // The session lock comes before dbLock; held throughout, so the session
  // cannot change between what is read and the id it gets.
  std::lock_guard<TSession> sessionHeld(session);
  // Taken before dbLock_, which keeps the session-then-database lock order; a session that yields
  // no snapshot still fails with -1 once the lock is held.
  const std::optional<TSessionStore::Snapshot> snapshot = TSessionStore::snapshot(session);
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_ || !snapshot) return -1;
  const int32_t id = sessions_.save(*connection_, *snapshot, reserveSessionId());
  if (id < 0) return -1;
  // The id is set only on success, while the session lock is still held.
  session.setSessionId(id);
  // A null session has no number of the day: it must not restart the
  // numbering of the operator's sessions.
  if (snapshot->nullSession == 0) todaySessionNumber_ = snapshot->sessionNumber;
  return 0;
}

int TDatabaseProvider::storeLap(int32_t sessionId, int32_t lapNumber, int32_t kartId, int32_t transponderId,
                                int32_t lapTimeMs, const std::string& pilotName, uint64_t hitTimestampMs,
                                int32_t clientId, int32_t valid, int32_t sessionLapCount,
                                int32_t durationSeconds, int64_t lapTimeSumMs) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return sessions_.storeLap(*connection_, sessionId, lapNumber, kartId, transponderId, lapTimeMs, pilotName,
                            hitTimestampMs, clientId, valid, sessionLapCount, durationSeconds, lapTimeSumMs);
}

int TDatabaseProvider::deleteSession(int32_t sessionId) {
  if (sessionId == -1) return 0;
  return queueWrite({TSessionStore::deleteSessionStatement(sessionId)},
                    "удаление заезда id " + std::to_string(sessionId))
             ? 0
             : -1;
}

int TDatabaseProvider::nextSessionNumber() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  // One past the last number stored or spilled today; after resetTopToday the base is 0, so the
  // next number is 1.
  return todaySessionNumber_ + 1;
}

int64_t TDatabaseProvider::loadSessionList() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return sessions_.loadSessionList(*connection_);
}

int64_t TDatabaseProvider::sessionListCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return sessions_.sessionListCount();
}

TSessionLogItem TDatabaseProvider::getSessionListItem(int64_t index) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return sessions_.sessionListItem(index);
}

int32_t TDatabaseProvider::loadSessionLaps(int32_t sessionId) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return sessions_.loadSessionLaps(*connection_, sessionId);
}

int64_t TDatabaseProvider::getSessionStart(int32_t sessionId) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return 0;
  return sessions_.sessionStart(*connection_, sessionId);
}

int64_t TDatabaseProvider::getSessionEnd(int32_t sessionId) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return 0;
  return sessions_.sessionEnd(*connection_, sessionId);
}

int TDatabaseProvider::getSessionLap(int32_t row, int32_t sessionId, TStoredLap& out) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return sessions_.sessionLap(*connection_, row, sessionId, out);
}

int TDatabaseProvider::updateClientBestLap(int32_t clientId, int32_t bestLapMs) {
  const std::string statement = TSessionStore::clientBestLapStatement(clientId, bestLapMs);
  // An empty statement means there is nothing to write, reported as success.
  if (statement.empty()) return 0;
  return queueWrite({statement}, "лучший круг клиента " + std::to_string(clientId)) ? 0 : -1;
}

// --- Best-times log --------------------------------------------------------------

int64_t TDatabaseProvider::loadBestTimesLog(const std::string& fromDate, int sortMode) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  // Only 0 (newest first) and 1 (fastest first) change the remembered order; any other value
  // reloads in the current one.
  if (sortMode == 0 || sortMode == 1) bestTimesSortMode_ = sortMode;
  if (!connection_) {
    bestTimes_.clear();
    return -1;
  }
  const char* order = bestTimesSortMode_ == 0 ? "laps.hit_timestamp desc" : "laps.lap_time asc";
  // At most 3000 laps, null-session laps left out; column 5 is the lap id that setLapValid and
  // setLapPilotName read back by row.
  return bestTimes_.load(
      *connection_,
      "select laps.hit_timestamp/1000,laps.lap_time,CONCAT(karts.kart_name,\" \",karts.kart_num),"
      "laps.pilot_name,laps.valid,laps.id,sessions.session_num "
      "from laps left join karts on karts.id = laps.kart_id "
      "left join sessions on sessions.id = laps.session_id where "
      "laps.hit_timestamp >= UNIX_TIMESTAMP(" +
          sqlText(fromDate) + ")*1000 and laps.null_session=0 order by " + order + " LIMIT 3000");
}

int64_t TDatabaseProvider::bestTimesLogCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return bestTimes_.rowCount();
}

int TDatabaseProvider::bestTimesSortMode() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return bestTimesSortMode_;
}

std::string TDatabaseProvider::getBestTimesLogCell(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (column == 0) {
    const std::optional<std::string> stamp = bestTimes_.field(row, 0);
    // Column 0 holds hit_timestamp/1000 as decimal text; wholeSecondsOf turns it into whole
    // seconds for the local date and time.
    const std::optional<int64_t> seconds = stamp ? wholeSecondsOf(*stamp) : std::nullopt;
    // To the second: two laps of one kart are a lap apart.
    return seconds ? localDateTimeText(*seconds, "%d.%m.%Y %H:%M:%S") : std::string();
  }
  if (column == 1) {
    const std::optional<int64_t> lapMs = bestTimes_.integer(row, 1);
    // Column 1 is the lap time in milliseconds, shown with the current 2 or 3 decimals.
    return lapMs ? formatLapTime(static_cast<int32_t>(*lapMs), static_cast<unsigned>(lapFormat_))
                 : std::string();
  }
  // Columns 2 to 6 are shown as the server gives them: kart, pilot, valid, lap id, session number.
  if (column >= 2 && column <= 6) return bestTimes_.text(row, column);
  return std::string();
}

int TDatabaseProvider::setLapValid(int64_t row, int valid) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  // The lap is found through the last loaded best-times list; a row outside it gives -1 and
  // nothing is changed.
  const std::optional<int64_t> lapId = bestTimes_.integer(row, 5);
  if (!lapId) return -1;
  return connection_->execute("update laps set valid=" + std::to_string(valid) +
                              " where id=" + std::to_string(*lapId));
}

int TDatabaseProvider::setLapPilotName(int64_t row, const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  const std::optional<int64_t> lapId = bestTimes_.integer(row, 5);
  if (!lapId) return -1;
  return connection_->execute("update laps set pilot_name=" + sqlText(name, TSessionStore::kPilotNameChars) +
                              " where id=" + std::to_string(*lapId));
}

int TDatabaseProvider::setSessionPilotName(int32_t sessionId, int32_t kartId, int32_t transponderId,
                                           const std::string& name) {
  return queueWrite({TSessionStore::pilotNameStatement(sessionId, kartId, transponderId, name)},
                    "имя пилота в заезде id " + std::to_string(sessionId))
             ? 0
             : -1;
}

void TDatabaseProvider::setLapFormat(int decimals) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  // Only 3 stays 3; any other value gives 2 decimals.
  lapFormat_ = decimals == 3 ? 3 : 2;
}

int TDatabaseProvider::lapFormat() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return lapFormat_;
}

void TDatabaseProvider::reloadTopToday(const std::string& from, const TSession* session) {
  if (!topTodayTask_) return;
  // With a session, its laps are merged into the shown list; without one, the list is rebuilt from
  // the database after queued laps get up to 500 ms to be stored.
  if (session != nullptr) {
    topTodayTask_->merge(*session);
  } else {
    // A failing database makes the rebuild fail anyway: do not hold the
    // window longer.
    if (writer_) writer_->flush(kRebuildWaitForWrites);
    topTodayTask_->requestReload(from, lapFormat());
  }
}

std::vector<TTopTodayItem> TDatabaseProvider::topTodayItems() {
  return topTodayTask_ ? topTodayTask_->items() : std::vector<TTopTodayItem>();
}

int32_t TDatabaseProvider::topTodayCount() { return topTodayTask_ ? topTodayTask_->count() : 0; }

std::string TDatabaseProvider::getTopTodayCell(int32_t row, int32_t column) {
  return topTodayTask_ ? topTodayTask_->cell(row, column) : std::string();
}

std::string TDatabaseProvider::getTopTodayPilot(int32_t row) {
  return topTodayTask_ ? topTodayTask_->pilot(row) : std::string();
}

int32_t TDatabaseProvider::getTopTodayKartNumber(int32_t row) {
  return topTodayTask_ ? topTodayTask_->kartNumber(row) : 0;
}

int32_t TDatabaseProvider::getTopTodayLapTime(int32_t row) {
  return topTodayTask_ ? topTodayTask_->lapTime(row) : 0;
}

std::string TDatabaseProvider::getTopTodayRecordDate() {
  return topTodayTask_ ? topTodayTask_->recordDate() : std::string();
}

void TDatabaseProvider::resetTopToday() {
  {
    std::lock_guard<std::recursive_mutex> guard(dbLock_);
    todaySessionNumber_ = 0;
  }
  // After the numbering, so the window's refresh sees both.
  if (topTodayTask_) topTodayTask_->reset();
}

// --- Users -------------------------------------------------------------------------

int TDatabaseProvider::checkUser(const std::string& userName, const std::string& password) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  std::unique_ptr<TDbResult> rows = connection_->query(
      "SELECT id FROM users WHERE username=" + sqlText(userName) + " AND password=md5(" + sqlText(password) + ")");
  // Exactly one matching row passes; none, several, or a failed query gives -1.
  return rows && rows->rowCount() == 1 ? 0 : -1;
}

int TDatabaseProvider::setUserPassword(const std::string& userName, const std::string& newPassword) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  // An empty new password is refused without a query.
  if (!connection_ || newPassword.empty()) return -1;
  return connection_->execute("UPDATE users SET password=md5(" + sqlText(newPassword) +
                              ") WHERE username=" + sqlText(userName));
}

// --- System log --------------------------------------------------------------------

void TDatabaseProvider::writeSysLog(const std::string& utf8Text) {
  // Width of syslog.event, in characters.
  constexpr size_t kEventChars = 64;
  // Stamped now, not when the writer gets to it.
  const std::string now = std::to_string(static_cast<int64_t>(std::time(nullptr)));
  queueWrite({"INSERT INTO syslog (timestamp,event) VALUES (FROM_UNIXTIME(" + now + ")," +
              sqlText(utf8Text, kEventChars) + ")"},
             "системный журнал: " + utf8Text);
}

int64_t TDatabaseProvider::loadSysLog() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) {
    sysLog_.clear();
    return -1;
  }
  // The newest 1000 entries; column 0 is the Unix time that getSysLogCell turns into local time.
  return sysLog_.load(*connection_,
                      "SELECT UNIX_TIMESTAMP(timestamp),event FROM syslog ORDER by timestamp DESC LIMIT 1000");
}

int64_t TDatabaseProvider::sysLogCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return sysLog_.rowCount();
}

std::string TDatabaseProvider::getSysLogCell(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (column == 0) {
    const std::optional<std::string> stamp = sysLog_.field(row, 0);
    const std::optional<int64_t> seconds = stamp ? wholeSecondsOf(*stamp) : std::nullopt;
    return seconds ? localDateTimeText(*seconds) : std::string();
  }
  if (column == 1) return sysLog_.text(row, 1);
  return std::string();
}

// --- Statistics --------------------------------------------------------------------

int64_t TDatabaseProvider::loadKartStatistics(const std::string& fromDate, const std::string& toDate,
                                              const std::string& fromTime, const std::string& toTime) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  // Cleared first, so a missing connection or a failed query leaves an empty list and returns 0
  // rather than -1.
  kartStatistics_.clear();
  if (!connection_) return 0;
  const int64_t rows = kartStatistics_.load(
      *connection_, kartDayTotals_ ? TStatisticsQueries::kartStatistics(fromDate, toDate, fromTime, toTime)
                                   : TStatisticsQueries::kartStatisticsScan(fromDate, toDate, fromTime, toTime));
  return rows < 0 ? 0 : rows;
}

int64_t TDatabaseProvider::kartStatisticsCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return kartStatistics_.rowCount();
}

std::string TDatabaseProvider::getKartStatisticsCell(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return kartStatistics_.text(row, column);
}

int64_t TDatabaseProvider::loadRunStatistics(const std::string& fromDate, const std::string& toDate,
                                             const std::string& fromTime, const std::string& toTime,
                                             bool byPeriod) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  runStatistics_.clear();
  if (!connection_) return 0;
  const int64_t rows = runStatistics_.load(
      *connection_, TStatisticsQueries::runStatistics(fromDate, toDate, fromTime, toTime, byPeriod));
  return rows < 0 ? 0 : rows;
}

int64_t TDatabaseProvider::runStatisticsCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return runStatistics_.rowCount();
}

std::string TDatabaseProvider::getRunStatisticsField(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return runStatistics_.text(row, column);
}

namespace {

// The result row a statistics list row shows: list row 0 the last (the
// totals), list row k row k - 1. -1 when there is none.
int64_t resultRowOf(int64_t listRow, int64_t rows) {
  // Example with 4 result rows: list row 0 gives result row 3 (the totals), list row 1 gives 0,
  // list row 3 gives 2, list row 4 gives -1.
  if (listRow < 0 || listRow >= rows) return -1;
  return listRow == 0 ? rows - 1 : listRow - 1;
}

constexpr char kTotalText[] = "Всего";
constexpr char kBold[] = "bold";

}  // namespace

std::string TDatabaseProvider::getRunStatisticsCell(int64_t listRow, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  const int64_t row = resultRowOf(listRow, runStatistics_.rowCount());
  if (row < 0) return std::string();
  // Duration classes and the totals carry 0 in the fifth column; periods
  // carry a session id.
  const bool periodRow = listRow != 0 && runStatistics_.integer(row, 4).value_or(0) != 0;
  // Column -1 is the row's style: "bold" for the totals and the duration classes, empty for period
  // rows.
  switch (column) {
    case -1: return periodRow ? std::string() : kBold;
    case 0:
      if (listRow == 0) return kTotalText;
      return periodRow ? periodText(runStatistics_.text(row, 0)) : runStatistics_.text(row, 0);
    case 1:
    case 2:
    case 3: return runStatistics_.text(row, column);
    default: return std::string();
  }
}

std::string TDatabaseProvider::getRunLogCell(int64_t listRow, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  const int64_t row = resultRowOf(listRow, runLog_.rowCount());
  if (row < 0) return std::string();
  // Sessions carry their id in the first column, classes and totals 0.
  const bool sessionRow = listRow != 0 && runLog_.integer(row, 0).value_or(0) != 0;
  // Column -2 gives a session row's sixth result field, -1 the style as in the run statistics;
  // display columns 2 and 3 read result fields 3 and 4, and column 4 shows field 7 as minutes.
  switch (column) {
    case -2: return sessionRow ? runLog_.text(row, 5) : std::string();
    case -1: return sessionRow ? std::string() : kBold;
    case 0:
      if (listRow == 0) return kTotalText;
      if (!sessionRow) return runLog_.text(row, 1);
      // Session rows keep their start as Unix seconds in field 1, class rows a label shown as it
      // is.
      return localDateTimeText(runLog_.integer(row, 1).value_or(0), "%d.%m.%y %H:%M");
    case 1:
      return sessionRow ? durationText(runLog_.integer(row, 2).value_or(0)) : runLog_.text(row, 2);
    case 2:
    case 3: return runLog_.text(row, column + 1);
    case 4: return minutesText(runLog_.integer(row, 7).value_or(0));
    default: return std::string();
  }
}

int64_t TDatabaseProvider::loadRunLog(const std::string& fromDate, const std::string& toDate,
                                      const std::string& fromTime, const std::string& toTime,
                                      bool withSessions) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  runLog_.clear();
  if (!connection_) return 0;
  const int64_t rows =
      runLog_.load(*connection_, TStatisticsQueries::runLog(fromDate, toDate, fromTime, toTime, withSessions));
  return rows < 0 ? 0 : rows;
}

int64_t TDatabaseProvider::runLogCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return runLog_.rowCount();
}

std::string TDatabaseProvider::getRunLogField(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return runLog_.text(row, column);
}

int32_t TDatabaseProvider::getRunLogSessionId(int64_t listRow) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  const int64_t rows = runLog_.rowCount();
  if (rows == 0 || listRow < 0) return -1;
  // List row 0 is the totals, the result's last row.
  const int64_t row = listRow == 0 ? rows - 1 : listRow - 1;
  const std::optional<int64_t> id = runLog_.integer(row, 0);
  // Totals and class rows carry 0 in this field, so they give 0, not -1.
  return id ? static_cast<int32_t>(*id) : -1;
}

// --- Clients -----------------------------------------------------------------------

int64_t TDatabaseProvider::countClients(const std::string& firstName, const std::string& lastName,
                                        const std::string& middleName, const std::string& clubCardNo) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return 0;
  return clients_.count(*connection_, firstName, lastName, middleName, clubCardNo);
}

int TDatabaseProvider::addClient(const std::string& firstName, const std::string& lastName,
                                 const std::string& middleName, int32_t sex, const std::string& birthDate,
                                 const std::string& clubCardNo, const std::string& phone,
                                 const std::string& email) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return clients_.add(*connection_,
                      TClientFields{firstName, lastName, middleName, sex, birthDate, clubCardNo, phone, email});
}

int TDatabaseProvider::updateClient(int32_t clientId, const std::string& firstName, const std::string& lastName,
                                    const std::string& middleName, int32_t sex, const std::string& birthDate,
                                    const std::string& clubCardNo, const std::string& phone,
                                    const std::string& email) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return clients_.update(*connection_, clientId,
                         TClientFields{firstName, lastName, middleName, sex, birthDate, clubCardNo, phone, email});
}

int64_t TDatabaseProvider::loadClients(int sortColumn) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) {
    clients_.clear();
    return 0;
  }
  return clients_.load(*connection_, sortColumn);
}

int64_t TDatabaseProvider::clientCount() {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return clients_.rowCount();
}

std::string TDatabaseProvider::getClientField(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  return clients_.field(row, column);
}

std::string TDatabaseProvider::getClientCell(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (row < 0 || row >= clients_.rowCount()) return std::string();
  // Display columns and the table's columns they show.
  constexpr int kLastName = 2, kFirstName = 1, kMiddleName = 3, kCard = 6, kPhone = 7, kRegDate = 12;
  // The display shows last name before first name, while the table keeps the first name in column
  // 1 and the last name in column 2.
  switch (column) {
    // Column 0 is a running number from 1, not the client's id.
    case 0: return std::to_string(row + 1);
    case 1: return clients_.field(row, kLastName);
    case 2: return clients_.field(row, kFirstName);
    case 3: return clients_.field(row, kMiddleName);
    case 4: return clients_.field(row, kCard);
    case 5: return clients_.field(row, kPhone);
    case 6: return registrationDateText(clients_.field(row, kRegDate));
    default: return std::string();
  }
}

int TDatabaseProvider::deleteClient(int32_t clientId) {
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) return -1;
  return clients_.remove(*connection_, clientId);
}

}  // namespace zz

namespace zz {

int TDatabaseProvider::exportTables(const std::string& folder, std::string* problem) {
  // The whole export holds dbLock_, so nothing else uses the main connection meanwhile; problem is
  // left empty when every file was written.
  std::lock_guard<std::recursive_mutex> guard(dbLock_);
  if (!connection_) {
    if (problem) *problem = "Нет соединения с базой данных";
    return -1;
  }
  TDatabaseExport::Result result;
  const int status = TDatabaseExport::exportTables(*connection_, folder, result);
  if (problem) *problem = result.problem;
  return status;
}

}  // namespace zz
