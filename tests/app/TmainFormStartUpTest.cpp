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
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTableView>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "app/TSingleInstance.h"
#include "app/TdbInitMsg.h"
#include "common/Cp1251.h"
#include "platform/TInstanceLock.h"
#include "storage/TDatabaseProvider.h"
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
  // One box, which says why and what to do.
  ASSERT_EQ(h.messages.size(), 1u);
  const auto& [text, caption] = h.messages[0];
  EXPECT_EQ(caption, QString::fromUtf8("Ошибка"));
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Ошибка инициализации БД!\n\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("Сервер базы данных «127.0.0.3», указанный в db.ini, не отвечает.")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("строке HOST:"))) << text.toStdString();
  EXPECT_EQ(h.form().provider(), nullptr);
  EXPECT_EQ(h.form().decoderLink(), nullptr);
  EXPECT_EQ(h.form().sessionManager(), nullptr);
  // The record processor (which makes the Logs folder) was never created.
  EXPECT_FALSE(std::filesystem::exists(AppTestHome::home() + "/Logs"));
  // Closing after a failed start is harmless.
  h.form().close();
}

// The window with its real boxes: closing it (what SIGTERM does) while the
// database's box waits for the operator answers the box and ends the
// start-up, whatever the box was.
struct OpenBoxCase {
  const char* what;
  std::function<void()> prepare;
  const char* caption;
  std::vector<const char*> told;  // parts of the box's text
};

TEST(TmainFormStartUpTest, ClosingTheWindowWhileADatabaseBoxIsOpenEndsTheStartUp) {
  const std::vector<OpenBoxCase> cases = {
      {"the box of a failed start",
       [] { writeFile(AppTestHome::home() + "/db.ini", "HOST:127.0.0.3\nUSER:track\n"); },
       "Ошибка",
       {"Ошибка инициализации БД!", "«127.0.0.3»", "не отвечает"}},
      {"the question about an old database that cannot be upgraded",
       [] {
         AppTestHome::createDatabase();
         AppTestHome::execute("UPDATE preferences SET value='seven' WHERE vkey='dbVer'");
       },
       "Подтверждение",
       {"не удалось преобразовать", "Начать работу с новой пустой базой данных?"}},
  };
  for (const OpenBoxCase& c : cases) {
    SCOPED_TRACE(c.what);
    AppTestHome::reset();
    c.prepare();
    TMainFormOptions options;  // the real message boxes
    options.runTimers = false;
    options.feedPort = 0;
    options.remoteControlPort = 0;
    TmainForm form(std::move(options));
    form.show();

    std::vector<std::pair<QString, QString>> boxes;  // caption, text
    bool startWindowShownWithTheBox = false;
    QPointer<QWidget> answered;
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      if (box != answered) {
        answered = box;
        boxes.emplace_back(box->windowTitle(), box->text());
        startWindowShownWithTheBox = form.dbInitWindow()->isVisible();
        form.close();
      } else if (std::chrono::steady_clock::now() > deadline) {
        box->defaultButton() ? box->defaultButton()->click() : box->done(0);  // fail, do not hang
      }
    });
    watcher.start(10);
    EXPECT_EQ(form.startUp(), -1);
    watcher.stop();

    EXPECT_TRUE(form.closed());
    EXPECT_EQ(form.provider(), nullptr);
    ASSERT_EQ(boxes.size(), 1u) << "a close answers the box; no other box follows";
    EXPECT_EQ(boxes[0].first, QString::fromUtf8(c.caption));
    for (const char* part : c.told) {
      EXPECT_TRUE(boxes[0].second.contains(QString::fromUtf8(part))) << boxes[0].second.toStdString();
    }
    EXPECT_FALSE(startWindowShownWithTheBox) << "the start-up window stays on top and would hide the box";
  }
  // Answered No by the close: the old database is as it was.
  EXPECT_EQ(AppTestHome::query("SELECT value FROM preferences WHERE vkey='dbVer'"),
            std::vector<std::vector<std::string>>({{"seven"}}));
  EXPECT_TRUE(AppTestHome::query("SELECT SCHEMA_NAME FROM information_schema.schemata WHERE SCHEMA_NAME "
                                 "LIKE 'Veduzod\\_InnoDB\\_old\\_%'")
                  .empty());
}

TEST(TmainFormStartUpTest, AnOldDatabaseThatCannotBeUpgradedIsSetAsideWhenTheOperatorSaysYes) {
  FormHarness h;
  AppTestHome::createDatabase();
  ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name,transponder_id,kart_num) VALUES ('Рысь',101,7)"), 0);
  ASSERT_EQ(AppTestHome::execute("UPDATE preferences SET value='seven' WHERE vkey='dbVer'"), 0);
  h.answerYes = true;
  ASSERT_TRUE(h.start());
  ASSERT_EQ(h.questions.size(), 1u);
  EXPECT_TRUE(h.messages.empty());
  const std::string aside = h.form().provider()->asideDatabase();
  EXPECT_TRUE(h.questions[0].contains(QString::fromStdString("«" + aside + "»")));
  // The old kart is kept aside; the new database starts empty and says
  // where the old one went.
  EXPECT_EQ(AppTestHome::query("SELECT kart_name FROM `" + aside + "`.karts"),
            std::vector<std::vector<std::string>>({{"Рысь"}}));
  EXPECT_EQ(h.form().provider()->kartCount(), 0);
  const std::vector<std::string> log = FormHarness::sysLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "Прежняя БД сохранена: " + aside), log.end());
  h.form().shutDown();
  EXPECT_EQ(AppTestHome::execute("DROP DATABASE `" + aside + "`"), 0);
}

// --- The program itself ---------------------------------------------------------

using Program = test::ProgramProcess;
using test::waitForText;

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

// No display (an ssh session, a cabinet PC): the window says what to do
// instead of Qt's abort, and touches nothing.
TEST(TmainFormStartUpTest, WithoutADisplayTheWindowSaysToRunHeadless) {
  test::TempDir runtime, home;
  const std::string errors = runtime.file("stderr.txt");
  Program window({"--home", home.path()}, runtime.path(), errors,
                 {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET="});
  ASSERT_TRUE(window.started());
  EXPECT_EQ(window.waitExit(), 1) << test::readFile(errors);
  const std::string text = test::readFile(errors);
  EXPECT_NE(text.find("zedu-ziduvi: нет дисплея: запустите с --headless\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("qt.qpa"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/DB"));
}

TEST(TmainFormStartUpTest, SigtermClosesTheRunningProgramLikeItsWindow) {
  test::TempDir runtime, home, otherHome;
  const std::string errors = runtime.file("first.txt");
  Program first({"--home", home.path()}, runtime.path(), errors);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitForText(errors, "start-up done")) << test::readFile(errors);

  // While it runs, a second start ends at once and brings the running
  // window to the front.
  const std::string secondErrors = runtime.file("second.txt");
  Program second({"--home", otherHome.path()}, runtime.path(), secondErrors);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(otherHome.path() + "/DB"));
  EXPECT_NE(test::readFile(secondErrors).find("already running; its window was brought to the front"),
            std::string::npos)
      << test::readFile(secondErrors);
  EXPECT_TRUE(waitForText(errors, "a second start asked for this window")) << test::readFile(errors);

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
  // The terminal it was started from closes (SIGHUP): the same closing.
  const std::string hangUpErrors = runtime.file("hangup.txt");
  Program hungUp({"--home", home.path()}, runtime.path(), hangUpErrors);
  ASSERT_TRUE(waitForText(hangUpErrors, "start-up done"));
  hungUp.signal(SIGHUP);
  EXPECT_EQ(hungUp.waitExit(), 0) << test::readFile(hangUpErrors);
  EXPECT_NE(test::readFile(hangUpErrors).find("shutdown done"), std::string::npos);
}

// SIGTERM while a database box waits for the operator ends the program;
// nothing is created behind the operator's back.
struct WaitingBoxCase {
  const char* what;
  std::function<void(const std::string& home)> prepare;
  const char* boxOpenLine;  // what the program says on stderr as the box opens
};

TEST(TmainFormStartUpTest, SigtermEndsTheProgramWhileADatabaseBoxIsOpen) {
  const std::vector<WaitingBoxCase> cases = {
      {"the box of a failed start",
       [](const std::string& home) { writeFile(home + "/db.ini", "HOST:127.0.0.3\nUSER:track\n"); },
       "database start failed: server 127.0.0.3"},
      {"the question about a database folder that is gone",
       [](const std::string& home) { writeFile(home + "/DB.created", "it was here\n"); },
       "database start: asking the operator"},
  };
  for (const WaitingBoxCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir runtime, home;
    c.prepare(home.path());
    const std::string errors = runtime.file("errors.txt");
    Program program({"--home", home.path()}, runtime.path(), errors);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitForText(errors, c.boxOpenLine)) << test::readFile(errors);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(), 1) << test::readFile(errors);
    EXPECT_EQ(test::readFile(errors).find("start-up done"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Logs"));
  }
}

TEST(TmainFormStartUpTest, DeletingTheProgramFolderWhileItRunsEndsCleanly) {
  test::TempDir runtime, parent;
  const std::string home = parent.file("home");
  std::filesystem::create_directories(home);
  const std::string errors = runtime.file("errors.txt");
  Program program({"--home", home}, runtime.path(), errors);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(waitForText(errors, "start-up done")) << test::readFile(errors);
  std::filesystem::remove_all(home);
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitExit(), 0) << test::readFile(errors);
  EXPECT_NE(test::readFile(errors).find("shutdown done"), std::string::npos) << test::readFile(errors);
}

TEST(TmainFormStartUpTest, ASettingsFileThatIsAFifoIsRefusedAndTheProgramStarts) {
  test::TempDir runtime, home;
  const std::string fifo = home.file("zedu-ziduvi.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string errors = runtime.file("errors.txt");
  Program program({"--home", home.path()}, runtime.path(), errors);
  ASSERT_TRUE(program.started());
  // A FIFO is no sign of an earlier database either: nothing is asked.
  ASSERT_TRUE(waitForText(errors, "start-up done")) << test::readFile(errors);
  EXPECT_NE(test::readFile(errors).find("settings file " + fifo + " not read"), std::string::npos);
  EXPECT_EQ(test::readFile(errors).find("asking the operator"), std::string::npos);
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitExit(), 0) << test::readFile(errors);
}

}  // namespace
}  // namespace zz
