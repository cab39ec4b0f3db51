#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/TDbIni.h"
#include "storage/TDbResult.h"

typedef struct st_mysql MYSQL;

namespace zz {

// One connection to the database server, closed when the object goes. The
// embedded server must be running (TEmbeddedServer) before any connection
// is opened, and the calling thread must be registered with the library
// (mysql_thread_init). A connection is used by one thread at a time; the
// owner serialises (the provider's main connection: under dbLock).
class TDbConnection {
  struct Key {  // only the open functions make connections
    explicit Key() = default;
  };

 public:
  // Seconds an external server has to answer before the start gives up.
  static constexpr unsigned kConnectTimeoutSeconds = 15;
  // Seconds an external server may take to take or answer one statement: a
  // server that stops answering fails the statement instead of hanging the
  // caller.
  static constexpr unsigned kIoTimeoutSeconds = 10;
  // The SQL mode every connection of the program works in: the statistics
  // and migration queries group without listing every column, and every
  // quoted value relies on backslash escapes.
  static constexpr const char* kSessionModeStatement =
      "SET sql_mode=(SELECT REPLACE(REPLACE(@@sql_mode,'ONLY_FULL_GROUP_BY',''),"
      "'NO_BACKSLASH_ESCAPES',''))";

  TDbConnection(Key, MYSQL* handle);
  ~TDbConnection();
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // Connects to `settings.database`. With a host, on that external server
  // (TCP, port 0 = the library's default: 3306 or $MYSQL_TCP_PORT), where the
  // database must exist. Without one, on the embedded server, where a
  // missing database is created with the cp1251 character set. Returns null
  // on failure with the reason in `*error` (when given).
  static std::unique_ptr<TDbConnection> open(const TDbSettings& settings, std::string* error);

  // Connects to the embedded server without choosing a database.
  static std::unique_ptr<TDbConnection> openEmbedded(std::string* error);

  // Runs a statement; a result set it returns is read and dropped. 0 on
  // success, -1 on failure (errorNumber()/errorText() say why).
  int execute(std::string_view sql);

  // Runs a statement that returns rows and stores them; null when the
  // statement fails or returns no result set.
  std::unique_ptr<TDbResult> query(std::string_view sql);

  // The first field of the first row of `sql`; nothing when the statement
  // fails, returns no row or the field is NULL.
  std::optional<std::string> queryValue(std::string_view sql);

  // An external server's connection: after a lost link (a restarted server)
  // the next statement connects again by itself, in `characterSet`, and runs
  // `initStatements` first (the session's mode). Switches to `characterSet`
  // now as well.
  void reconnectWith(const std::string& characterSet, const std::vector<std::string>& initStatements);

  // Switches autocommit on or off. 0 / -1.
  int setAutocommit(bool on);

  unsigned errorNumber() const;
  std::string errorText() const;
  uint64_t insertId() const;
  uint64_t affectedRows() const;

  // The library's handle, for code that needs a call not wrapped here.
  MYSQL* handle() { return handle_; }

 private:
  // Sends a statement; reconnects first when the server closed the link.
  int send(std::string_view sql);
  // True when the server has ended this idle link (a restart, a timeout).
  bool closedByServer() const;

  MYSQL* handle_;
  bool reconnects_ = false;  // reconnectWith() was called
};

}  // namespace zz
