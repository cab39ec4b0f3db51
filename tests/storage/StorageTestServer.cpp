#include "StorageTestServer.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "storage/TEmbeddedServer.h"
#include "support/TempDir.h"

namespace zz::test {
namespace {

struct Shared {
  std::unique_ptr<TempDir> home;
  std::shared_ptr<TEmbeddedServer> server;
  std::unique_ptr<TDbConnection> connection;
};

Shared& shared() {
  static Shared value;
  return value;
}

void startShared() {
  Shared& s = shared();
  if (s.server) return;
  // The client library reads the external server's port once, when the
  // embedded server starts: db.ini has no port line.
  if (const char* port = std::getenv("ZZ_EXTERNAL_DB_PORT"); port && *port) {
    setenv("MYSQL_TCP_PORT", port, 1);
  }
  s.home = std::make_unique<TempDir>();
  std::filesystem::create_directories(s.home->path() + "/DB");
  std::string error;
  s.server = TEmbeddedServer::acquire(s.home->path() + "/DB", &error);
  if (!s.server) {
    std::fprintf(stderr, "the shared embedded server did not start: %s\n", error.c_str());
    std::abort();
  }
  s.connection = TDbConnection::openEmbedded(&error);
  if (!s.connection || s.connection->execute("SET names 'cp1251'") != 0) {
    std::fprintf(stderr, "no connection to the shared embedded server: %s\n", error.c_str());
    std::abort();
  }
}

class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { StorageTestServer::shutdown(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

const std::string& StorageTestServer::home() {
  startShared();
  return shared().home->path();
}

TDbConnection& StorageTestServer::sql() {
  startShared();
  return *shared().connection;
}

void StorageTestServer::reset() {
  TDbConnection& db = sql();
  execOk(db, "DROP DATABASE IF EXISTS Veduzod_InnoDB");
  execOk(db, "DROP DATABASE IF EXISTS Veduzod");
  execOk(db, "SET names 'cp1251'");
  const std::string dbFolder = home() + "/DB";
  std::error_code ec;
  std::filesystem::remove(home() + "/db.ini", ec);
  // Writes an earlier test left for the next start must not reach this one.
  std::filesystem::remove(home() + "/Logs/" + TDatabaseProvider::kSpillFileName, ec);
  for (const auto& entry : std::filesystem::directory_iterator(dbFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.substr(name.size() - 5) == ".data") {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

void StorageTestServer::shutdown() {
  Shared& s = shared();
  s.connection.reset();
  s.server.reset();
  s.home.reset();
}

Rows queryRows(TDbConnection& connection, const std::string& sql) {
  Rows rows;
  std::unique_ptr<TDbResult> result = connection.query(sql);
  if (!result) {
    ADD_FAILURE() << sql << " failed: " << connection.errorText();
    return rows;
  }
  while (result->next()) {
    std::vector<std::string> row;
    for (unsigned i = 0; i < result->fieldCount(); ++i) {
      row.push_back(result->value(i).value_or("<null>"));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void execOk(TDbConnection& connection, const std::string& sql) {
  EXPECT_EQ(0, connection.execute(sql)) << sql << " failed: " << connection.errorText();
}

std::unique_ptr<TDatabaseProvider> startProvider(ProviderEvents* events,
                                                 std::optional<std::string> adminPassword,
                                                 const std::string& home, TMessageTarget* window) {
  TDatabaseProviderOptions options;
  options.basePath = home;
  options.adminPassword = std::move(adminPassword);
  options.progress = [events](const std::string& text) { events->progress.push_back(text); };
  options.showMessage = [events](const std::string& text, const std::string& caption) {
    events->messages.emplace_back(text, caption);
  };
  options.askYesNo = [events](const std::string& text, const std::string& caption) {
    events->questions.emplace_back(text, caption);
    return events->answerYes;
  };
  return std::make_unique<TDatabaseProvider>(window, std::move(options));
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void exitWithFailures(int failures) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(failures == 0 ? 0 : 1);
}

bool ChildChecks::check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    ++failures_;
  }
  return ok;
}

}  // namespace zz::test
