#include "storage/TDbConnection.h"

#include <mysql.h>
#include <poll.h>

#include "storage/SqlQuote.h"

namespace zz {
namespace {

std::string describe(MYSQL* handle) {
  return "error " + std::to_string(mysql_errno(handle)) + ": " + mysql_error(handle);
}

// A library handle that is closed unless it is handed on.
struct HandleGuard {
  MYSQL* handle;
  ~HandleGuard() {
    if (handle) mysql_close(handle);
  }
  MYSQL* release() {
    MYSQL* kept = handle;
    handle = nullptr;
    return kept;
  }
};

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

TDbConnection::TDbConnection(Key, MYSQL* handle) : handle_(handle) {}

TDbConnection::~TDbConnection() { mysql_close(handle_); }

std::unique_ptr<TDbConnection> TDbConnection::openEmbedded(std::string* error) {
  HandleGuard guard{mysql_init(nullptr)};
  if (!guard.handle) {
    if (error) *error = "mysql_init returned no handle";
    return nullptr;
  }
  mysql_options(guard.handle, MYSQL_OPT_USE_EMBEDDED_CONNECTION, nullptr);
  if (!mysql_real_connect(guard.handle, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0)) {
    if (error) *error = "embedded server refused the connection, " + describe(guard.handle);
    return nullptr;
  }
  return std::make_unique<TDbConnection>(Key(), guard.release());
}

std::unique_ptr<TDbConnection> TDbConnection::open(const TDbSettings& settings,
                                                   std::string* error) {
  if (!settings.external()) {
    std::unique_ptr<TDbConnection> connection = openEmbedded(error);
    if (!connection) return nullptr;
    // A database made by creating its folder would default to latin1.
    const std::string name = sqlIdentifier(settings.database);
    if (connection->execute("CREATE DATABASE IF NOT EXISTS " + name + " CHARACTER SET cp1251") != 0 ||
        connection->execute("USE " + name) != 0) {
      if (error) *error = "cannot open database " + settings.database + ", " + describe(connection->handle_);
      return nullptr;
    }
    return connection;
  }

  HandleGuard guard{mysql_init(nullptr)};
  if (!guard.handle) {
    if (error) *error = "mysql_init returned no handle";
    return nullptr;
  }
  // Without this the embedded library would answer "localhost" itself.
  mysql_options(guard.handle, MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
  const unsigned timeout = kConnectTimeoutSeconds;
  mysql_options(guard.handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  const unsigned ioTimeout = kIoTimeoutSeconds;
  mysql_options(guard.handle, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(guard.handle, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  if (!mysql_real_connect(guard.handle, settings.host.c_str(), orNull(settings.user),
                          orNull(settings.password), settings.database.c_str(), 0, nullptr, 0)) {
    if (error) *error = "server " + settings.host + " refused the connection, " + describe(guard.handle);
    return nullptr;
  }
  auto connection = std::make_unique<TDbConnection>(Key(), guard.release());
  // Some servers accept a connection to a database they cannot open.
  if (!connection->queryValue("SELECT DATABASE()")) {
    if (error) *error = "server " + settings.host + " has no database " + settings.database;
    return nullptr;
  }
  return connection;
}

int TDbConnection::send(std::string_view sql) {
  // The library connects again only on the command after the one that found
  // the link gone: a ping is that one, so the caller's statement is not lost
  // to a server that restarted while the connection was idle.
  if (reconnects_ && closedByServer()) mysql_ping(handle_);
  return mysql_real_query(handle_, sql.data(), sql.size()) == 0 ? 0 : -1;
}

bool TDbConnection::closedByServer() const {
  const my_socket socket = mysql_get_socket(handle_);
  if (socket < 0) return false;
  // Between statements the server sends nothing unless it ends the link.
  pollfd link{socket, POLLIN, 0};
  return ::poll(&link, 1, 0) > 0;
}

int TDbConnection::execute(std::string_view sql) {
  if (send(sql) != 0) return -1;
  // A statement such as REPAIR TABLE answers with rows that must be read
  // before the next statement can be sent.
  if (mysql_field_count(handle_) > 0) {
    MYSQL_RES* rows = mysql_store_result(handle_);
    if (rows) mysql_free_result(rows);
  }
  return 0;
}

std::unique_ptr<TDbResult> TDbConnection::query(std::string_view sql) {
  if (send(sql) != 0) return nullptr;
  MYSQL_RES* rows = mysql_store_result(handle_);
  if (!rows) return nullptr;
  return std::make_unique<TDbResult>(rows);
}

std::optional<std::string> TDbConnection::queryValue(std::string_view sql) {
  std::unique_ptr<TDbResult> rows = query(sql);
  if (!rows || !rows->next()) return std::nullopt;
  return rows->value(0);
}

void TDbConnection::reconnectWith(const std::string& characterSet,
                                  const std::vector<std::string>& initStatements) {
  // After connecting again the library restores the handle's own character
  // set, over any SET NAMES of an init statement.
  mysql_set_character_set(handle_, characterSet.c_str());
  for (const std::string& statement : initStatements) {
    mysql_options(handle_, MYSQL_INIT_COMMAND, statement.c_str());
  }
  my_bool reconnect = 1;
  mysql_options(handle_, MYSQL_OPT_RECONNECT, &reconnect);
  reconnects_ = true;
}

int TDbConnection::setAutocommit(bool on) { return mysql_autocommit(handle_, on ? 1 : 0) ? -1 : 0; }

unsigned TDbConnection::errorNumber() const { return mysql_errno(handle_); }

std::string TDbConnection::errorText() const { return mysql_error(handle_); }

uint64_t TDbConnection::insertId() const { return mysql_insert_id(handle_); }

uint64_t TDbConnection::affectedRows() const { return mysql_affected_rows(handle_); }

}  // namespace zz
