#include "storage/TEmbeddedServer.h"

#include <mysql.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "common/DebugOutput.h"

namespace zz {
namespace {

std::mutex registryMutex;                  // guards the three values below
std::weak_ptr<TEmbeddedServer> liveServer;  // the running server, if any
bool serverHasRun = false;                  // it ran (or failed to start) once

std::vector<std::string> serverArguments(const std::string& dataDir) {
  return {
      "mysql_test",
      // First, or the server reads /etc/mysql and ~/.my.cnf, where an
      // unknown variable stops it.
      "--no-defaults",
      "--datadir=" + dataDir,
      "--secure_file_priv=" + dataDir,
      "--key_buffer_size=32K",
      "--innodb_buffer_pool_size=16M",
      "--innodb_log_file_size=4M",
      "--innodb_force_recovery=0",
      // No user tables inside the process; any user name is accepted.
      "--skip-grant-tables",
  };
}

}  // namespace

TEmbeddedServer::TEmbeddedServer(Key, std::string dataDir, std::vector<std::string> arguments,
                                 std::unique_ptr<TInstanceLock> lock)
    : dataDir_(std::move(dataDir)), arguments_(std::move(arguments)), lock_(std::move(lock)) {
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argv_.push_back(nullptr);
}

TEmbeddedServer::~TEmbeddedServer() {
  if (!started_) return;  // a failed start leaves nothing to end
  // mysql_server_end ends this thread's registration itself. Ended before,
  // the server's last file deletions find no thread state, and one that
  // fails (the program folder deleted while running) crashes the process.
  mysql_server_end();
  debugOutput("embedded database server ended");
}

bool TEmbeddedServer::running() {
  std::lock_guard<std::mutex> guard(registryMutex);
  return !liveServer.expired();
}

std::shared_ptr<TEmbeddedServer> TEmbeddedServer::acquire(const std::string& dataDir,
                                                          std::string* error) {
  auto fail = [error](const std::string& reason) -> std::shared_ptr<TEmbeddedServer> {
    if (error) *error = reason;
    debugOutput("embedded database server: " + reason);
    return nullptr;
  };
  std::lock_guard<std::mutex> guard(registryMutex);
  if (std::shared_ptr<TEmbeddedServer> server = liveServer.lock()) {
    if (server->dataDir() == dataDir) return server;
    return fail("already running on " + server->dataDir() + ", cannot open " + dataDir);
  }
  if (serverHasRun) return fail("cannot start a second time in this process");

  // The server exits the whole process when its data directory is missing,
  // so it is checked here first.
  std::error_code ec;
  if (dataDir.empty() || dataDir.front() != '/') return fail("data directory is not absolute: " + dataDir);
  if (!std::filesystem::is_directory(dataDir, ec)) return fail("no data directory " + dataDir);
  if (access(dataDir.c_str(), R_OK | W_OK | X_OK) != 0) {
    return fail("data directory is not writable: " + dataDir);
  }
  std::string lockError;
  std::unique_ptr<TInstanceLock> lock =
      TInstanceLock::acquire(dataDir + "/" + kLockFileName, &lockError);
  if (!lock) return fail("data directory in use: " + lockError);

  auto server = std::make_shared<TEmbeddedServer>(Key(), dataDir, serverArguments(dataDir),
                                                  std::move(lock));
  static const char* groups[] = {"embedded", "server", "this_program_SERVER", nullptr};
  serverHasRun = true;
  if (mysql_server_init(static_cast<int>(server->argv_.size() - 1), server->argv_.data(),
                        const_cast<char**>(groups)) != 0) {
    return fail("the server did not start in " + dataDir);  // the lock goes with `server`
  }
  server->started_ = true;
  liveServer = server;
  debugOutput("embedded database server started in " + dataDir);
  return server;
}

}  // namespace zz
