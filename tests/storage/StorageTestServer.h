#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"

namespace zz::test {

// The embedded server can start once per process, so every test of this
// program shares one, started on first use in a temporary home and ended
// when the program's tests are done. Tests that need a fresh process (a
// first start, a second process on the same home) run their body in a child
// with runInFreshProcess().
class StorageTestServer {
 public:
  // The shared home ("<home>/DB" is the server's data directory). Starts the
  // server on first use. Main thread only.
  static const std::string& home();

  // A connection of the test itself to the embedded server, no database
  // chosen, in cp1251. Fixtures build old databases through it.
  static TDbConnection& sql();

  // Drops the databases a provider works on ("Veduzod_InnoDB", "Veduzod"),
  // and removes db.ini and every dump file, so each test starts clean.
  static void reset();

  // Ends the shared server (called once, after the last test).
  static void shutdown();
};

// Rows of a query, each field as text, NULL as "<null>". Fails the test when
// the query fails.
using Rows = std::vector<std::vector<std::string>>;
Rows queryRows(TDbConnection& connection, const std::string& sql);

// Runs `sql` and fails the test (non-fatally) when it fails.
void execOk(TDbConnection& connection, const std::string& sql);

// What a provider told the operator and showed as progress, and what it
// asked (every question answered `answerYes`).
struct ProviderEvents {
  std::vector<std::string> progress;
  std::vector<std::pair<std::string, std::string>> messages;   // text, caption
  std::vector<std::pair<std::string, std::string>> questions;  // text, caption
  bool answerYes = false;
};

// Starts a provider on `home` (the shared home by default) with its events
// recorded in `events`. With a `window` the provider posts to it and runs
// its best-of-day task.
std::unique_ptr<TDatabaseProvider> startProvider(ProviderEvents* events,
                                                 std::optional<std::string> adminPassword = "secret",
                                                 const std::string& home = StorageTestServer::home(),
                                                 TMessageTarget* window = nullptr);

// Writes `text` to the file at `path`.
void writeFile(const std::string& path, const std::string& text);

// Runs the test's remaining checks in a new process: this program started
// again for the current test only, so no database server has run there yet.
// `body` returns the number of failed checks (printed to stderr); the
// expectation fails unless it returns 0.
#define ZZ_EXPECT_IN_FRESH_PROCESS(body)                                    \
  do {                                                                      \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                         \
    EXPECT_EXIT(::zz::test::exitWithFailures(body), ::testing::ExitedWithCode(0), ""); \
  } while (0)

[[noreturn]] void exitWithFailures(int failures);

// Counts failed checks inside a fresh process, where the test's own
// expectations cannot report back.
class ChildChecks {
 public:
  bool check(bool ok, const std::string& what);
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

}  // namespace zz::test
