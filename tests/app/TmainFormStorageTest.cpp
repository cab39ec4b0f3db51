// What the operator sees when passings cannot be kept: the storage panel,
// one message, the system log, and timing that goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "app/TmainForm.h"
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

}  // namespace
}  // namespace zz
