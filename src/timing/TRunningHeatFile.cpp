#include "timing/TRunningHeatFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "common/Cp1251.h"
#include "common/DurableFile.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {
namespace {

std::string pilotText(const TPilotName& pilot) {
  return std::to_string(pilot.competitorId) + ";" + std::to_string(pilot.kartId) + ";" +
         std::to_string(pilot.clientId) + ":" + pilot.pilotName;
}

bool readInt(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    out = std::stoll(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// The session id in a closed record's file name; -1 for another name.
int64_t closedRecordId(const std::string& name) {
  const std::string prefix = TRunningHeatFile::kClosedPrefix;
  const std::string suffix = ".txt";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return -1;
  }
  int64_t id = -1;
  if (!readInt(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), id)) return -1;
  return id;
}

}  // namespace

TRunningHeatFile::TRunningHeatFile(std::string path) : path_(std::move(path)) {}

TRunningHeat TRunningHeatFile::describe(const TSession& session) {
  TRunningHeat heat;
  heat.sessionId = session.sessionId();
  heat.sessionNumber = session.sessionNumber();
  heat.startedAt = session.startTime();
  heat.finishedAt = session.finishTime();
  heat.minLapMs = session.minLapMs();
  heat.lapLimit = session.lapLimit();
  heat.timeLimitSeconds = session.timeLimit();
  heat.decimals = session.decimals();
  for (const TPilotName& pilot : session.pilots()) heat.pilots.push_back(pilotText(pilot));
  return heat;
}

void TRunningHeatFile::heatStarted(const TSession& session) {
  current_ = describe(session);
  if (write(*current_) != 0) {
    std::cerr << "zedu-ziduvi: cannot write " << path_ << ": a crash now could not be recovered\n";
  }
}

void TRunningHeatFile::heatFinished(const TSession& session) {
  if (!current_) return;
  const int64_t finishedAt = session.finishTime();
  const int32_t sessionId = session.sessionId();
  // The close repeats the finish's steps: nothing new, nothing written.
  if (current_->finishedAt == finishedAt && current_->sessionId == sessionId) return;
  std::string lines;
  if (current_->sessionId != sessionId) lines += "session_id=" + std::to_string(sessionId) + "\n";
  if (current_->finishedAt != finishedAt) lines += "finished=" + std::to_string(finishedAt) + "\n";
  current_->finishedAt = finishedAt;
  current_->sessionId = sessionId;
  // Appended and synced once: the link waits for the session lock while
  // this runs, so it must cost one sync, not a rewrite and a rename.
  if (append(lines) == 0) return;
  if (write(*current_) != 0) std::cerr << "zedu-ziduvi: cannot write " << path_ << "\n";
}

int TRunningHeatFile::append(const std::string& lines) {
  // No O_CREAT: a record that is gone is written whole instead.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool ok = writeAll(fd, lines) == lines.size() && ::fdatasync(fd) == 0;
  ::close(fd);
  return ok ? 0 : -1;
}

std::string TRunningHeatFile::heatClosed(const TSession& session, bool keep) {
  if (!current_) return std::string();
  TRunningHeat heat = *current_;
  current_.reset();
  heat.sessionId = session.sessionId();
  if (!keep || heat.sessionId < 0) {
    remove();
    return std::string();
  }
  heat.finishedAt = session.finishTime();
  for (int32_t i = 0; i < session.participantCount(); ++i) {
    const TParticipant& p = *session.participantAt(i, 0);
    // Passings are kept in time order: the newest is the last.
    if (p.hitCount() > 0) heat.lastPassingMs = std::max(heat.lastPassingMs, p.hitTimestamp(p.hitCount() - 1));
  }
  // Renamed, never copied: a crash leaves either the open record or the
  // closed one, not both.
  const std::string closed = closedPath(heat.sessionId);
  if (write(heat) != 0 || std::rename(path_.c_str(), closed.c_str()) != 0) {
    std::cerr << "zedu-ziduvi: cannot keep the record of heat " << heat.sessionNumber << " in "
              << closed << ": a crash before its laps are stored could not be recovered\n";
    remove();
    return std::string();
  }
  // A rename is durable only once its folder is on the disk.
  syncFolderOf(closed);
  return closed;
}

int TRunningHeatFile::write(const TRunningHeat& heat) {
  std::string text;
  auto line = [&text](const char* key, int64_t value) {
    text += std::string(key) + "=" + std::to_string(value) + "\n";
  };
  line("session_id", heat.sessionId);
  line("session_num", heat.sessionNumber);
  line("started", heat.startedAt);
  line("finished", heat.finishedAt);
  line("min_lap", heat.minLapMs);
  line("lap_limit", heat.lapLimit);
  line("time_limit", heat.timeLimitSeconds);
  line("decimals", heat.decimals);
  if (heat.lastPassingMs != 0) line("last_passing", static_cast<int64_t>(heat.lastPassingMs));
  for (const std::string& pilot : heat.pilots) text += "pilot=" + toCp1251(pilot) + "\n";
  text += "end=1\n";

  return replaceFileDurably(path_, text) ? 0 : -1;
}

std::optional<TRunningHeat> TRunningHeatFile::read() const { return readFrom(path_); }

std::optional<TRunningHeat> TRunningHeatFile::readFrom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TRunningHeat heat;
  bool complete = false;
  size_t at = 0;
  while (at < content.size()) {
    const size_t end = content.find('\n', at);
    // A line without its end is an append a crash cut short: what came
    // before it stands.
    if (end == std::string::npos) break;
    std::string text = content.substr(at, end - at);
    at = end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    if (key == "pilot") {
      heat.pilots.push_back(fromCp1251(value));
      continue;
    }
    int64_t number = 0;
    if (!readInt(value, number)) return std::nullopt;
    if (key == "session_id") heat.sessionId = static_cast<int32_t>(number);
    else if (key == "session_num") heat.sessionNumber = static_cast<int32_t>(number);
    else if (key == "started") heat.startedAt = number;
    else if (key == "finished") heat.finishedAt = number;
    else if (key == "min_lap") heat.minLapMs = static_cast<int32_t>(number);
    else if (key == "lap_limit") heat.lapLimit = static_cast<int32_t>(number);
    else if (key == "time_limit") heat.timeLimitSeconds = static_cast<int32_t>(number);
    else if (key == "decimals") heat.decimals = static_cast<int32_t>(number);
    else if (key == "last_passing") heat.lastPassingMs = static_cast<uint64_t>(number);
    else if (key == "end") complete = true;
  }
  if (!complete || heat.startedAt <= 0) return std::nullopt;
  return heat;
}

void TRunningHeatFile::remove() { std::remove(path_.c_str()); }

void TRunningHeatFile::removeRecord(const std::string& path) { std::remove(path.c_str()); }

std::string TRunningHeatFile::folder() const {
  const size_t slash = path_.rfind('/');
  return slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
}

std::string TRunningHeatFile::closedPath(int32_t sessionId) const {
  return folder() + kClosedPrefix + std::to_string(sessionId) + ".txt";
}

std::vector<std::string> TRunningHeatFile::closedRecords() const {
  std::vector<std::pair<int64_t, std::string>> found;
  std::error_code ec;
  const std::string where = folder().empty() ? std::string(".") : folder();
  for (const auto& entry : std::filesystem::directory_iterator(where, ec)) {
    const int64_t id = closedRecordId(entry.path().filename().string());
    if (id >= 0) found.emplace_back(id, entry.path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& record : found) paths.push_back(std::move(record.second));
  return paths;
}

}  // namespace zz
