#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

class TSession;

// What a later start needs to rebuild a heat whose laps may not all be in
// the database: written when an operator heat starts, again at its finish,
// and kept past its close until the database has stored every write of it.
// The passings themselves are in the daily log.
struct TRunningHeat {
  int32_t sessionId = -1;       // the id its rows are stored under
  int32_t sessionNumber = 0;    // run number of the day
  int64_t startedAt = 0;        // PC Unix seconds of the start
  int64_t finishedAt = 0;       // PC Unix seconds of the finish; 0 while running
  int32_t minLapMs = 0;
  int32_t lapLimit = 0;
  int32_t timeLimitSeconds = 0;
  int32_t decimals = 2;
  // Closed heats: the newest passing it took (decoder ms), so a rebuild
  // leaves the next heat's passings alone; 0 while the heat is open.
  uint64_t lastPassingMs = 0;
  std::vector<std::string> pilots;  // "competitorId;kartId;clientId:name", UTF-8
};

// The file "<home>/Logs/running_heat.txt" (cp1251, one "key=value" a line,
// one "pilot=" line per pilot) records the open heat. Written durably at
// the start: a new copy is synced and renamed over the old one, so a crash
// leaves the old or the new, whole. The finish appends its lines
// ("finished=", and "session_id=" when the id changed) and syncs them; a key
// read again takes its later value, and a last line without its line end
// (an append cut short) is left out. A closed heat whose writes may still
// wait in the storage writer's memory keeps its record, renamed to
// "closed_heat_<session id>.txt" beside it, until they are stored.
//
// Threads: the session manager calls it under the session lock; one writer.
// removeRecord() may run on any thread (the storage writer's).
class TRunningHeatFile {
 public:
  static constexpr const char* kFileName = "running_heat.txt";
  static constexpr const char* kClosedPrefix = "closed_heat_";

  // `path` is the file's full path; closed records go to its folder.
  explicit TRunningHeatFile(std::string path);

  // The session manager's hooks. Failures go to stderr: timing never waits
  // for this file. heatFinished writes only what changed since the last
  // call (nothing when the finish is handled again).
  void heatStarted(const TSession& session);
  void heatFinished(const TSession& session);
  // `keep`: the heat has writes the database may not have stored yet; its
  // record becomes a closed record, whose path is returned for removal once
  // they are stored. Otherwise the record goes and "" is returned.
  std::string heatClosed(const TSession& session, bool keep);
  // The open heat is `heat` (rebuilt at the start and going on): the hooks
  // update its record from now on.
  void adopt(const TRunningHeat& heat) { current_ = heat; }

  // 0 / -1.
  int write(const TRunningHeat& heat);
  // The open heat recorded; nothing when there is no file or it cannot be
  // read.
  std::optional<TRunningHeat> read() const;
  void remove();
  // The closed records waiting for their writes, oldest heat first.
  std::vector<std::string> closedRecords() const;
  // One record at `path`; nothing when it is missing, cut or damaged.
  static std::optional<TRunningHeat> readFrom(const std::string& path);
  static void removeRecord(const std::string& path);
  // Where the closed record of the heat with this id is kept.
  std::string closedPath(int32_t sessionId) const;

  const std::string& path() const { return path_; }

 private:
  static TRunningHeat describe(const TSession& session);
  std::string folder() const;
  // Appends `lines` to the file and syncs them. 0 / -1 (no file, or a
  // failed write or sync).
  int append(const std::string& lines);

  const std::string path_;
  std::optional<TRunningHeat> current_;  // what the file holds now
};

}  // namespace zz
