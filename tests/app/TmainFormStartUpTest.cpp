// Start-up and shutdown: the settings file and the preferences reach the
// window, a database that does not start ends the program cleanly, a second
// start ends at once, and SIGTERM closes the program as its window does.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "AppTestSupport.h"
#include "app/TSingleInstance.h"
#include "app/TdbInitMsg.h"
#include "common/Cp1251.h"
#include "platform/TInstanceLock.h"
#include "support/TempDir.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

extern char** environ;

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(TmainFormStartUpTest, SettingsFileAndPreferencesReachTheWindow) {
  FormHarness h;
  writeFile(AppTestHome::home() + "/zedu-ziduvi.ini",
            "LAPS_SUM_TYPE=BEST_3\r\n" + toCp1251("LAPS_SUM_TITLE=Лучшие 3") + "\r\n");
  AppTestHome::createDatabase();
  for (const char* statement :
       {"INSERT INTO preferences (vkey, value) VALUES ('lap_time_gap', 'abc')",
        "INSERT INTO preferences (vkey, value) VALUES ('lap_format', '3')",
        "INSERT INTO preferences (vkey, value) VALUES ('auto_finish', 'yes')",
        "INSERT INTO preferences (vkey, value) VALUES ('limit_type', 'laps')",
        "INSERT INTO preferences (vkey, value) VALUES ('limit_laps', '7')"}) {
    ASSERT_EQ(AppTestHome::execute(statement), 0) << statement;
  }
  ASSERT_TRUE(h.start());
  const TProgramPreferences& prefs = h.form().preferences();
  EXPECT_EQ(prefs.minLapMs, 2000);
  EXPECT_EQ(prefs.decimals, 3);
  EXPECT_EQ(h.form().settingsFile().lapSumCount, 3);
  QTableView* standings = h.form().standingsView();
  EXPECT_EQ(standings->model()->headerData(9, Qt::Horizontal).toString(), "Лучшие 3");
  EXPECT_FALSE(h.form().dbInitWindow()->isVisible());

  QApplication::setActiveWindow(&h.form());
  QTest::keyClick(&h.form(), Qt::Key_F5);
  TSession* session = h.form().sessionManager()->displayedSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->lapLimit(), 7);
  EXPECT_EQ(session->minLapMs(), 2000);
  EXPECT_EQ(session->decimals(), 3);
  // The limit is stored again at each start.
  const auto stored = AppTestHome::query("SELECT value FROM preferences WHERE vkey='limit_laps'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], "7");

  const std::vector<std::string> log = FormHarness::sysLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Запуск программы.");
}

TEST(TmainFormStartUpTest, ADatabaseThatDoesNotStartEndsTheStartAndCreatesNothing) {
  FormHarness h;
  // An external server where none answers.
  writeFile(AppTestHome::home() + "/db.ini", "HOST: 127.0.0.3\nUSER: track\n");
  EXPECT_FALSE(h.start());
  bool told = false;
  for (const auto& [text, caption] : h.messages) {
    if (text == "Ошибка инициализации БД!" && caption.isEmpty()) told = true;
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(h.form().provider(), nullptr);
  EXPECT_EQ(h.form().decoderLink(), nullptr);
  EXPECT_EQ(h.form().sessionManager(), nullptr);
  // The record processor (which makes the Logs folder) was never created.
  EXPECT_FALSE(std::filesystem::exists(AppTestHome::home() + "/Logs"));
  // Closing after a failed start is harmless.
  h.form().close();
}

// --- The program itself ---------------------------------------------------------

class Program {
 public:
  // Starts the program with `arguments`; its stderr goes to `errorFile`.
  Program(const std::vector<std::string>& arguments, const std::string& runtimeDir,
          const std::string& errorFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("QT_QPA_PLATFORM=") ||
          entry.starts_with("ZEDU_DEBUG=")) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("ZEDU_DEBUG=1");
    std::vector<std::string> args = {ZZ_PROGRAM_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void signal(int number) { kill(pid_, number); }

  // The exit code once the program has ended within the deadline.
  std::optional<int> waitExit() {
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
    while (!exitCode_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

bool waitForText(const std::string& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TmainFormStartUpTest, ASecondStartEndsAtOnceBeforeTheDatabase) {
  test::TempDir runtime, home;
  std::string error;
  auto held = TInstanceLock::acquire(runtime.path() + "/" + TSingleInstance::kGuid + ".lock",
                                     &error);
  ASSERT_TRUE(held) << error;
  Program second({"--home", home.path()}, runtime.path(), home.file("stderr.txt"));
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/DB"));
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/Logs"));
}

TEST(TmainFormStartUpTest, SigtermClosesTheRunningProgramLikeItsWindow) {
  test::TempDir runtime, home, otherHome;
  const std::string errors = runtime.file("first.txt");
  Program first({"--home", home.path()}, runtime.path(), errors);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitForText(errors, "start-up done")) << test::readFile(errors);

  // While it runs, a second start ends at once.
  Program second({"--home", otherHome.path()}, runtime.path(), runtime.file("second.txt"));
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(otherHome.path() + "/DB"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0) << test::readFile(errors);
  EXPECT_NE(test::readFile(errors).find("shutdown done"), std::string::npos)
      << test::readFile(errors);
  // The lock went with it: the program starts again, and SIGINT closes it
  // even before its start-up has ended.
  const std::string againErrors = runtime.file("again.txt");
  Program again({"--home", home.path()}, runtime.path(), againErrors);
  ASSERT_TRUE(waitForText(againErrors, "decoder link started"));
  again.signal(SIGINT);
  EXPECT_EQ(again.waitExit(), 0) << test::readFile(againErrors);
  EXPECT_NE(test::readFile(againErrors).find("shutdown done"), std::string::npos);
}

}  // namespace
}  // namespace zz
