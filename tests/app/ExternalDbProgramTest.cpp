/*
 * Runs the program as a separate process against an external MariaDB server that the environment
 * names. It skips itself when that server is absent. SetUp() creates a fresh database and user and
 * writes db.ini into the program's home, and TearDown() drops that database. stopServer() and
 * startServer() run tools/external-db.sh in bash, so a test can take the server away while the
 * program runs; after a stop, TearDown() starts it again. The fixture's UDP socket plays a decoder
 * on port 1309 and resends each passing until the program acknowledges it.
 */
#include "ExternalDbProgramTest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "AppTestSupport.h"
#include "StorageTestServer.h"
#include "decoder/TDataProcessor.h"
#include "net/RemoteClient.h"
#include "storage/TDbResult.h"
#include "support/WaitUntil.h"

// Handed to execve(), so the bash child inherits this process's environment.
extern char** environ;

namespace zz::test {
namespace {

// Runs `call`, functions of tools/external-db.sh, in bash; its exit status.
int runDbTool(const std::string& call, const std::string& port) {
  // The port is set as a shell variable before the script is sourced, so its functions read it.
  const std::string script = "EXTERNAL_DB_PORT=" + port + "; source '" ZZ_EXTERNAL_DB_SCRIPT "' && " + call;
  const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A server started here must keep neither this program's connections
    // nor its files open.
    close_range(3, ~0U, 0);
    execve("/bin/bash", const_cast<char* const*>(argv), environ);
    // 127 is the exit status when bash itself could not be executed.
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // A child killed by a signal, or a failed wait, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MYSQL* connectRoot(const std::string& socket) {
  MYSQL* root = mysql_init(nullptr);
  // This makes the embedded client library connect to the running server through the socket
  // instead of starting a server of its own.
  mysql_options(root, MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
  if (mysql_real_connect(root, "localhost", "root", nullptr, nullptr, 0, socket.c_str(), 0) == nullptr ||
      mysql_query(root, "SET NAMES cp1251") != 0) {
    // A failure is recorded as a test failure, but the handle is still returned.
    ADD_FAILURE() << mysql_error(root);
  }
  return root;
}

}  // namespace

void ExternalDbProgramTest::SetUp() {
  const char* socket = std::getenv("ZZ_EXTERNAL_DB_SOCKET");
  const char* port = std::getenv("ZZ_EXTERNAL_DB_PORT");
  if (!socket || !*socket || !port || !*port) {
    GTEST_SKIP() << "no external MariaDB (ZZ_EXTERNAL_DB_SOCKET/ZZ_EXTERNAL_DB_PORT unset); "
                    "tools/test.sh starts one";
  }
  port_ = port;
  // The client library here is the embedded server's: started by
  // mysql_init alone it would take the system's /var/lib/mysql, which
  // another test run may hold. The shared test server gives it a home.
  StorageTestServer::home();
  socket_ = socket;
  root_ = mysql_init(nullptr);
  mysql_options(root_, MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
  ASSERT_NE(nullptr, mysql_real_connect(root_, "localhost", "root", nullptr, nullptr, 0, socket, 0))
      << mysql_error(root_);
  // Every test starts from an empty database in cp1251 and a freshly created user, granted rights
  // only on that database.
  for (const std::string& sql :
       {std::string("SET NAMES cp1251"), "DROP DATABASE IF EXISTS " + database_,
        "CREATE DATABASE " + database_ + " CHARACTER SET cp1251",
        std::string("DROP USER IF EXISTS 'zz_crash'@'127.0.0.1'"),
        std::string("CREATE USER 'zz_crash'@'127.0.0.1' IDENTIFIED BY 'Kart-2024'"),
        "GRANT ALL ON " + database_ + ".* TO 'zz_crash'@'127.0.0.1'"}) {
    ASSERT_EQ(0, mysql_query(root_, sql.c_str())) << sql << ": " << mysql_error(root_);
  }
  // The program reads its server, user, password and database from this file in its home.
  std::ofstream(home_.file("db.ini")) << "HOST:127.0.0.1\nUSER:zz_crash\nPASSWORD:Kart-2024\n"
                                      << "DATABASE:" << database_ << "\n";
  const uint16_t ports[] = {kRepliesPort};
  ASSERT_EQ(kRepliesPort, decoder_.bindFirstFree(ports, kLoopback)) << "UDP 1309 is taken";
}

void ExternalDbProgramTest::TearDown() {
  // The later tests need the server, whatever happened here.
  if (serverStopped_ && !startServer()) ADD_FAILURE() << "the external server did not start again";
  if (root_ != nullptr) {
    mysql_query(root_, ("DROP DATABASE IF EXISTS " + database_).c_str());
    mysql_close(root_);
  }
}

std::unique_ptr<ProgramProcess> ExternalDbProgramTest::start(const std::string& errors,
                                                             const std::vector<std::string>& extra,
                                                             const rlimit* fileLimit) {
  // --home always comes first, and extra arguments follow it. MYSQL_TCP_PORT points the program's
  // client library at the external server's port.
  std::vector<std::string> arguments{"--home", home_.path()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return std::make_unique<ProgramProcess>(
      arguments, runtime_.path(), errors,
      std::vector<std::string>{"MYSQL_TCP_PORT=" + port_, "ZEDU_ADMIN_PASSWORD=secret"}, fileLimit);
}

bool ExternalDbProgramTest::exec(const std::string& sql) {
  const std::string use = "USE " + database_;
  // The database is selected again before each statement, because the root connection may be new
  // after startServer().
  if (mysql_query(root_, use.c_str()) != 0 || mysql_query(root_, sql.c_str()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(root_);
    return false;
  }
  return true;
}

ExternalDbProgramTest::Rows ExternalDbProgramTest::rows(const std::string& sql) {
  Rows result;
  if (!exec(sql)) return result;
  TDbResult rowsRead(mysql_store_result(root_));
  while (rowsRead.next()) {
    std::vector<std::string> row;
    // NULL fields read as "<null>".
    for (unsigned i = 0; i < rowsRead.fieldCount(); ++i) row.push_back(rowsRead.value(i).value_or("<null>"));
    result.push_back(row);
  }
  return result;
}

bool ExternalDbProgramTest::stopServer() {
  const char* folder = std::getenv("ZZ_EXTERNAL_DB_DIR");
  if (folder == nullptr || *folder == 0) {
    ADD_FAILURE() << "ZZ_EXTERNAL_DB_DIR unset: the server cannot be stopped";
    return false;
  }
  if (root_ != nullptr) {
    // The root connection is closed before the stop, so it is not left on a server that is going
    // away.
    mysql_close(root_);
    root_ = nullptr;
  }
  // The flag is set before the script runs, so TearDown() tries a restart even when the stop
  // failed halfway.
  serverStopped_ = true;
  return runDbTool(std::string("external_db_stop '") + folder + "'", port_) == 0;
}

bool ExternalDbProgramTest::startServer() {
  const char* folder = std::getenv("ZZ_EXTERNAL_DB_DIR");
  if (folder == nullptr || *folder == 0) return false;
  if (runDbTool(std::string("external_db_run '") + folder + "'", port_) != 0) return false;
  serverStopped_ = false;
  if (root_ != nullptr) mysql_close(root_);
  // The earlier connection belonged to the stopped server, so a new root connection is opened.
  root_ = connectRoot(socket_);
  return true;
}

bool ExternalDbProgramTest::pass(uint16_t transponder, uint64_t timestampMs) {
  const auto record =
      TDataProcessor::buildRecord(TDataProcessor::kTypePassing, transponder, timestampMs, 0x0BB8, 0);
  const auto expected =
      TDataProcessor::buildRecord(TDataProcessor::kTypePassingAck, transponder, timestampMs, 0, 0);
  uint8_t reply[2048];
  // The epoch start makes the first round send at once.
  auto lastSent = std::chrono::steady_clock::time_point();
  return waitUntil([&] {
    // A decoder resends what is not acknowledged.
    if (std::chrono::steady_clock::now() - lastSent > std::chrono::milliseconds(200)) {
      decoder_.sendTo(record.data(), record.size(), {kLoopback, kLinkPort});
      lastSent = std::chrono::steady_clock::now();
    }
    const int length = decoder_.receiveFrom(reply, sizeof reply, nullptr);
    for (int at = 0; at + 20 <= length; at += 20) {
      // Only a byte-for-byte acknowledgement of this same transponder and timestamp ends the wait.
      if (std::equal(expected.begin(), expected.end(), reply + at)) return true;
    }
    return false;
  });
}

}  // namespace zz::test
