#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

class TSession;

// What a later start needs to rebuild a heat the program did not live to
// close: written when an operator heat starts, again at its finish, and
// removed when it is closed. The passings themselves are in the daily log.
struct TRunningHeat {
  int32_t sessionId = -1;       // the id its rows are stored under
  int32_t sessionNumber = 0;    // run number of the day
  int64_t startedAt = 0;        // PC Unix seconds of the start
  int64_t finishedAt = 0;       // PC Unix seconds of the finish; 0 while running
  int32_t minLapMs = 0;
  int32_t lapLimit = 0;
  int32_t timeLimitSeconds = 0;
  int32_t decimals = 2;
  std::vector<std::string> pilots;  // "competitorId;kartId;clientId:name", UTF-8
};

// The file "<home>/Logs/running_heat.txt" (cp1251, one "key=value" a line,
// one "pilot=" line per pilot). Written durably at the start: a new copy is
// synced and renamed over the old one, so a crash leaves the old or the
// new, whole. The finish appends its lines ("finished=", and "session_id="
// when the id changed) and syncs them; a key read again takes its later
// value, and a last line without its line end (an append cut short) is
// left out.
//
// Threads: the session manager calls it under the session lock; one writer.
class TRunningHeatFile {
 public:
  static constexpr const char* kFileName = "running_heat.txt";

  // `path` is the file's full path.
  explicit TRunningHeatFile(std::string path);

  // The session manager's hooks. Failures go to stderr: timing never waits
  // for this file. heatFinished writes only what changed since the last
  // call (nothing when the finish is handled again).
  void heatStarted(const TSession& session);
  void heatFinished(const TSession& session);
  void heatClosed();

  // 0 / -1.
  int write(const TRunningHeat& heat);
  // The heat recorded; nothing when there is no file or it cannot be read.
  std::optional<TRunningHeat> read() const;
  void remove();

  const std::string& path() const { return path_; }

 private:
  static TRunningHeat describe(const TSession& session);
  // Appends `lines` to the file and syncs them. 0 / -1 (no file, or a
  // failed write or sync).
  int append(const std::string& lines);

  const std::string path_;
  std::optional<TRunningHeat> current_;  // what the file holds now
};

}  // namespace zz
