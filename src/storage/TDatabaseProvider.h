#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "storage/ProgressCallback.h"
#include "storage/TDbIni.h"

namespace zz {

class TDbConnection;
class TEmbeddedServer;
class TMessageTarget;

// How the provider is started. Everything has a working default.
struct TDatabaseProviderOptions {
  // The program folder; "<basePath>/DB" is the embedded server's data
  // directory and "<basePath>/db.ini" may name an external server. Empty:
  // programFolder(). Made absolute.
  std::string basePath;

  // Short progress texts during long conversions, for the start-up window.
  // Called on the constructing thread, with dbLock held: it must not use
  // the provider.
  TProgressCallback progress;

  // Shows a message box (text, caption) to the operator. Called once, on the
  // constructing thread, when the start fails after the embedded server
  // started (a connection refused, an upgrade that failed); a server that
  // does not start at all is reported by status() alone. May be empty.
  std::function<void(const std::string& text, const std::string& caption)> showMessage;

  // The administrator's initial password, used when the users table gets
  // its administrator (or has one without a usable password). Unset: the
  // environment variable kAdminPasswordVariable; empty counts as unset.
  std::optional<std::string> adminPassword;
};

// The single owner of the database. The constructor runs the whole start:
// the embedded server in "<home>/DB" (or a connection to the external server
// named in "<home>/db.ini"), the schema, the upgrades of databases written by
// older versions, the administrator user and today's session numbering. The
// destructor runs the shutdown. Construct and destroy it on the main (UI)
// thread; the embedded server is shared by every provider of the process and
// ends with the last one.
//
// Every use of the main connection, from any thread, holds dbLock(); it is
// recursive, so an operation may call another one. Lock order: the session
// lock and the remote-control queue lock come before dbLock.
class TDatabaseProvider {
 public:
  static constexpr const char* kAdminPasswordVariable = "ZEDU_ADMIN_PASSWORD";
  static constexpr const char* kAdminUser = "admin";
  // Shown through showMessage when the start fails after the server started.
  static constexpr const char* kStartFailedText = "Ошибка инициализации базы данных.";
  static constexpr const char* kErrorCaption = "Ошибка";

  // Runs the start. `mainWindow` receives the best-of-day task's messages
  // and must outlive the provider; it may be null where no task runs.
  TDatabaseProvider(TMessageTarget* mainWindow, TDatabaseProviderOptions options);
  // Runs the shutdown: empty sessions are deleted, cached results freed, the
  // connection closed, the server ended when this was its last user.
  ~TDatabaseProvider();
  TDatabaseProvider(const TDatabaseProvider&) = delete;
  TDatabaseProvider& operator=(const TDatabaseProvider&) = delete;

  // 0 after a successful start, -1 after a failed one (then nothing is open
  // and every operation does nothing).
  int status() const { return status_; }

  // What made the start fail, for the log; "" after a successful start.
  const std::string& failureReason() const { return failureReason_; }

  // The program folder in use (absolute, forward slashes).
  const std::string& basePath() const { return basePath_; }

  // Host, user, password and database, for the best-of-day task's own
  // connection.
  const TDbSettings& settings() const { return settings_; }

  // The highest session number of today; the next session gets this + 1.
  // Takes dbLock.
  int todaySessionNumber() const;

  // The main connection (null after a failed start). Use it only while
  // holding dbLock().
  TDbConnection* connection() { return connection_.get(); }

  // Serialises every use of connection().
  std::recursive_mutex& dbLock() const { return dbLock_; }

  // True when the administrator has no usable password yet (first start
  // without a configured one): the operator must set one with
  // setInitialAdminPassword before the protected windows can open.
  bool adminPasswordMissing() const;

  // Sets the administrator's password only while it is missing; a set
  // password is changed only with the current one (the settings window).
  // Returns 0 when set, -1 when a password exists already, `password` is
  // empty, or the statement fails. UTF-8. Takes dbLock.
  int setInitialAdminPassword(const std::string& password);

  // The value of preference `key`, "" when absent (also without a
  // connection). Key and value are UTF-8. Takes dbLock.
  std::string getPreference(const std::string& key) const;

  // Stores preference `key`. 0 / -1. Takes dbLock.
  int setPreference(const std::string& key, const std::string& value);

 private:
  // The start sequence after the lock is taken; 0 or -1 with
  // failureReason_ set. On failure everything opened so far is closed.
  int start();
  int upgradeAndPrepare(int storedVersion);
  int storedSchemaVersion();
  void ensureAdministrator();
  void fail(const std::string& reason, bool tellOperator);
  void closeEverything();
  // Later issues fill these: the kart list load (end of the start) and the
  // best-of-day task (after the lock is released; stopped first at shutdown).
  void loadKartList();
  void startTopTodayTask();
  void stopTopTodayTask();
  void freeCachedResults();

  TMessageTarget* mainWindow_;
  TDatabaseProviderOptions options_;
  std::string basePath_;
  TDbSettings settings_;
  int status_ = -1;
  std::string failureReason_;
  int todaySessionNumber_ = 0;  // guarded by dbLock_

  // Serialises every use of connection_, from the start's first step to the
  // shutdown, from any thread; recursive so operations may nest.
  mutable std::recursive_mutex dbLock_;
  std::shared_ptr<TEmbeddedServer> server_;   // runs while we need it
  std::unique_ptr<TDbConnection> connection_;  // the main connection; guarded by dbLock_
};

}  // namespace zz
