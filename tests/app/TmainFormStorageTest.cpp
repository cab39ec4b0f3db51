// What the operator sees when passings or the race event cannot be kept:
// the storage panel, one message, the system log, and timing that goes on.
// The race event's headers come before Qt's keyword macros.
#include "app/TRaceEventSteps.h"
#include "events/TEventFile.h"
#include "events/TZentorEvent.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "app/TRaceEventMenu.h"
#include "app/TmainForm.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "decoder/TPassingLogLine.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

constexpr uint16_t kSodi = 1001;

std::string todaysLog() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "log_%02d_%02d_%04d.txt", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return programPath("/Logs/") + name;
}

class TmainFormStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
    AppTestHome::createDatabase();
    ASSERT_EQ(0, AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                      "VALUES ('Sodi', 1001, 7)"));
  }
  QString panel() { return h.form().findChild<QLabel*>("storagePanel")->text(); }
  int count(const std::string& line) {
    const auto log = FormHarness::sysLog();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  FormHarness h;
};

TEST_F(TmainFormStorageTest, ALogThatCannotBeWrittenWithholdsTheAcknowledgementAndTellsTheOperatorOnce) {
  ASSERT_TRUE(h.start());
  EXPECT_EQ("БД: ОК", panel());
  QApplication::setActiveWindow(&h.form());
  QTest::keyClick(&h.form(), Qt::Key_F5);

  // The day's log cannot be created: a folder stands in its place.
  const std::string log = todaysLog();
  std::filesystem::remove(log);
  ASSERT_TRUE(std::filesystem::create_directories(log));
  const size_t acks = h.decoder().recordsOfType(TDataProcessor::kTypePassingAck).size();
  h.decoder().sendRecord(TDataProcessor::kTypePassing, kSodi, h.at(1000), 0x0BB8, 0);
  ASSERT_TRUE(test::waitFor([&] { return panel() == "Журнал проездов: ошибка записи"; }))
      << panel().toStdString();
  h.decoder().sendRecord(TDataProcessor::kTypePassing, kSodi, h.at(1000), 0x0BB8, 0);  // resent
  ASSERT_TRUE(h.decoder().settle());
  EXPECT_EQ(acks, h.decoder().recordsOfType(TDataProcessor::kTypePassingAck).size())
      << "nothing is acknowledged that is not in the log";
  ASSERT_EQ(1u, h.messages.size());
  EXPECT_EQ("Ошибка", h.messages[0].second);
  EXPECT_TRUE(h.messages[0].first.contains("Журнал проездов не записывается"));
  // Timing goes on meanwhile.
  TSession* heat = h.form().sessionManager()->displayedSession();
  ASSERT_NE(nullptr, heat);
  EXPECT_EQ(1, heat->participantCount());

  // Space again: the decoder's next resend is acknowledged, timed once.
  std::filesystem::remove(log);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(61000)));
  ASSERT_TRUE(test::waitFor([&] { return panel() == "БД: ОК"; })) << panel().toStdString();
  EXPECT_EQ(1u, h.messages.size()) << "no message for the return";
  heat->lock();
  EXPECT_EQ(1, heat->participantAt(0, 0)->lapCount());
  heat->unlock();
  size_t lines = 0;
  for (const std::string& text : {test::readFile(log)}) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++lines;
  }
  EXPECT_EQ(2u, lines) << test::readFile(log);
  EXPECT_EQ(1, count("Ошибка записи журнала проездов."));
  EXPECT_EQ(1, count("Журнал проездов снова записывается."));
}

// The open race event's file cannot be written (a folder stands in its
// place): the storage panel turns red, the operator is told once, the system
// log hears of it; the window's timer writes the file once it can, and the
// close leaves what the file lacks beside it.
TEST_F(TmainFormStorageTest, AnEventFileThatCannotBeWrittenIsToldOnceRetriedAndKeptAtTheClose) {
  ASSERT_TRUE(h.start());
  TRaceEventMenu* menu = h.form().raceEvents();
  ASSERT_TRUE(menu->createEvent("Этап 2", 0));
  TZentorEvent& e = *menu->steps().event();
  e.addCompetitor("Анна");
  const std::string path = e.filePath();
  ASSERT_TRUE(std::filesystem::exists(path));
  h.form().timeoutTick();
  EXPECT_EQ("БД: ОК", panel());

  std::filesystem::remove(path);
  ASSERT_TRUE(std::filesystem::create_directories(path + "/in the way"));
  e.addCompetitor("Борис");
  h.form().timeoutTick();
  EXPECT_EQ("Соревнование: ошибка записи файла", panel().toStdString());
  ASSERT_EQ(1u, h.messages.size());
  EXPECT_EQ("Ошибка", h.messages[0].second);
  EXPECT_TRUE(h.messages[0].first.contains("Файл соревнования не записывается")) << h.messages[0].first.toStdString();
  EXPECT_TRUE(h.messages[0].first.contains(QString::fromStdString(path)));
  // More changes, more seconds: no second message.
  e.addCompetitor("Вера");
  for (int i = 0; i < 7; ++i) {
    h.advance(1);
    h.form().timeoutTick();
  }
  EXPECT_EQ(1u, h.messages.size());
  EXPECT_EQ(1, count("Ошибка записи файла соревнования."));

  // Writable again: the timer's next try writes every change.
  std::filesystem::remove_all(path);
  h.advance(TRaceEventSteps::kRetrySeconds);
  h.form().timeoutTick();
  EXPECT_EQ("БД: ОК", panel().toStdString());
  EXPECT_EQ(TEventFile::serialize(e), test::readFile(path));
  EXPECT_NE(std::string::npos, test::readFile(path).find("NAME:" + toCp1251("Вера") + "\r\n"));
  EXPECT_EQ(1u, h.messages.size()) << "no message for the return";
  EXPECT_EQ(1, count("Файл соревнования снова записывается."));

  // Unwritable again when the operator closes the program: nothing is asked,
  // the changes go beside the file.
  std::filesystem::remove(path);
  ASSERT_TRUE(std::filesystem::create_directories(path + "/in the way"));
  e.addCompetitor("Глеб");
  const std::string content = TEventFile::serialize(e);
  h.form().close();
  ASSERT_TRUE(h.form().closed());
  EXPECT_TRUE(h.questions.empty());
  EXPECT_EQ(content, test::readFile(path + ".unsaved"));
  EXPECT_EQ(1, count("Изменения соревнования не записаны в его файл."));
}

}  // namespace
}  // namespace zz
