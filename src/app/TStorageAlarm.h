#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/TStorageWriter.h"

namespace zz {

// What the operator is told about the passing journal, the database writes
// and the open race event's file: the status panel's text and colour, and
// the messages to show once when something starts failing (a failure that
// goes on is not repeated). Plain logic for the main window, fed with the
// journal's error, the storage writer's status and the event file's error
// whenever any changes.
class TStorageAlarm {
 public:
  // Something to tell once: a message for the operator (may be empty when
  // only the system log hears of it) and a system log line.
  struct Notice {
    std::string message;  // UTF-8, shown with the caption "Ошибка"
    std::string logLine;  // UTF-8, at most 64 characters
  };

  // journalError: "" while the journal is written; eventFileError: "" while
  // the open race event's file is (or none is open). Returns what to tell
  // now.
  std::vector<Notice> update(const std::string& journalError, const TStorageWriter::Status& db,
                             const std::string& eventFileError = std::string());

  // The status panel.
  const std::string& panelText() const { return panelText_; }
  // True: the panel is red.
  bool alarm() const { return alarm_; }

 private:
  std::string journalError_;
  std::string eventFileError_;
  TStorageWriter::State dbState_ = TStorageWriter::State::kOk;
  uint64_t rejected_ = 0;
  std::string panelText_ = "БД: ОК";
  bool alarm_ = false;
};

}  // namespace zz
