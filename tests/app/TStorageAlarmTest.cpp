// What the operator is told about the passing journal and the database
// writes: the panel, and a message once when a failure begins.
#include "app/TStorageAlarm.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

using State = TStorageWriter::State;

TStorageWriter::Status db(State state, size_t pending = 0, uint64_t rejected = 0,
                          const std::string& reason = "", const std::string& lastRejected = "") {
  TStorageWriter::Status status;
  status.state = state;
  status.pending = pending;
  status.rejected = rejected;
  status.reason = reason;
  status.lastRejected = lastRejected;
  return status;
}

struct Step {
  const char* what;
  std::string journalError;
  TStorageWriter::Status status;
  const char* panel;
  bool alarm;
  std::vector<std::string> logLines;  // of the notices, in order
  int messages;                       // notices with a message for the operator
};

TEST(TStorageAlarmTest, AFailureIsToldOnceWhenItBeginsAndThePanelFollowsTheState) {
  const std::vector<Step> steps = {
      {"all well", "", db(State::kOk), "БД: ОК", false, {}, 0},
      {"the link is lost", "", db(State::kDisconnected, 12, 0, "error 2013: Lost connection"),
       "БД: нет связи (ждут записи: 12)", true, {"Нет связи с базой данных."}, 1},
      {"still lost, more waiting: no second message", "",
       db(State::kDisconnected, 40, 0, "error 2003"), "БД: нет связи (ждут записи: 40)", true, {}, 0},
      {"the database answers but refuses", "", db(State::kFailing, 40, 0, "error 1021: Disk full"),
       "БД: ошибка записи (ждут записи: 40)", true, {}, 0},
      {"the disk is full for the journal too", "Logs/log_14_12_2026.txt: No space left on device",
       db(State::kFailing, 41), "Журнал проездов: ошибка записи", true,
       {"Ошибка записи журнала проездов."}, 1},
      {"space again", "", db(State::kOk), "БД: ОК", false,
       {"Журнал проездов снова записывается.", "База данных снова принимает записи."}, 0},
      {"one lap refused", "", db(State::kOk, 0, 1, "", "круг 3 транспондера 12: error 1264"),
       "БД: не сохранено записей: 1", true, {"Не сохранено в базе: круг 3 транспондера 12: error 1264"},
       1},
      {"nothing new", "", db(State::kOk, 0, 1), "БД: не сохранено записей: 1", true, {}, 0},
      {"the table refuses from the start", "", db(State::kFailing, 3, 1, "error 1812"),
       "БД: ошибка записи (ждут записи: 3)", true, {"База данных не принимает записи."}, 1},
  };
  TStorageAlarm alarm;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::vector<TStorageAlarm::Notice> notices = alarm.update(step.journalError, step.status);
    EXPECT_EQ(step.panel, alarm.panelText());
    EXPECT_EQ(step.alarm, alarm.alarm());
    std::vector<std::string> logLines;
    int messages = 0;
    for (const auto& notice : notices) {
      logLines.push_back(notice.logLine);
      if (!notice.message.empty()) ++messages;
    }
    EXPECT_EQ(step.logLines, logLines);
    EXPECT_EQ(step.messages, messages);
  }
}

TEST(TStorageAlarmTest, TheMessageSaysWhyAndThatTimingGoesOn) {
  TStorageAlarm alarm;
  const auto lost = alarm.update("", db(State::kDisconnected, 1, 0, "error 2013: Lost connection"));
  ASSERT_EQ(1u, lost.size());
  EXPECT_NE(std::string::npos, lost[0].message.find("error 2013: Lost connection"));
  EXPECT_NE(std::string::npos, lost[0].message.find("Хронометраж продолжается"));
  const auto journal = alarm.update("/home/track/Logs/log_14_12_2026.txt: Read-only file system",
                                    db(State::kDisconnected, 1));
  ASSERT_EQ(1u, journal.size());
  EXPECT_NE(std::string::npos, journal[0].message.find("Read-only file system"));
  EXPECT_NE(std::string::npos, journal[0].message.find("декодеру"));
}

TEST(TStorageAlarmTest, AnEventFileThatCannotBeWrittenIsToldOnceBesideTheOtherFailures) {
  struct EventStep {
    const char* what;
    std::string eventFileError;
    TStorageWriter::Status status;
    const char* panel;
    std::vector<std::string> logLines;
    int messages;
  };
  const std::string denied = "/track/DB/Events/Кубок.evt: Is a directory";
  const std::vector<EventStep> steps = {
      {"written", "", db(State::kOk), "БД: ОК", {}, 0},
      {"the file fails", denied, db(State::kOk), "Соревнование: ошибка записи файла",
       {"Ошибка записи файла соревнования."}, 1},
      {"fails again for another reason: nothing new", "/track/DB/Events/Кубок.evt: No space left on device",
       db(State::kOk), "Соревнование: ошибка записи файла", {}, 0},
      {"the database goes too: its state on the panel", denied, db(State::kDisconnected, 2, 0, "error 2013"),
       "БД: нет связи (ждут записи: 2)", {"Нет связи с базой данных."}, 1},
      {"both back", "", db(State::kOk), "БД: ОК",
       {"База данных снова принимает записи.", "Файл соревнования снова записывается."}, 0},
  };
  TStorageAlarm alarm;
  for (const EventStep& step : steps) {
    SCOPED_TRACE(step.what);
    const std::vector<TStorageAlarm::Notice> notices = alarm.update("", step.status, step.eventFileError);
    EXPECT_EQ(step.panel, alarm.panelText());
    EXPECT_EQ(!step.eventFileError.empty() || step.status.state != State::kOk, alarm.alarm());
    std::vector<std::string> logLines;
    int messages = 0;
    for (const auto& notice : notices) {
      logLines.push_back(notice.logLine);
      if (notice.message.empty()) continue;
      ++messages;
      if (!step.eventFileError.empty() && step.status.state == State::kOk) {
        EXPECT_NE(std::string::npos, notice.message.find(denied)) << notice.message;
      }
    }
    EXPECT_EQ(step.logLines, logLines);
    EXPECT_EQ(step.messages, messages);
  }
}

}  // namespace
}  // namespace zz
