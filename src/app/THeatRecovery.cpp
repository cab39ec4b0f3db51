#include "app/THeatRecovery.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "decoder/TDataProcessor.h"
#include "decoder/TLoggedClockSteps.h"
#include "decoder/TPassingLogLine.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TRunningHeatFile.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

constexpr int kDaysSearched = 3;  // the start's day and the two after it
constexpr const char* kRecoveredLogFormat = "Восстановлен прерванный заезд №";

std::string logPath(const std::string& folder, int64_t unixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char name[64];
  std::snprintf(name, sizeof name, "log_%02d_%02d_%04d.txt", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return folder + name;
}

// The passings logged from `startedAt` on, in the order they arrived, and
// the decoder clock steps logged meanwhile.
std::vector<TPassingLogLine> passingsSince(const std::string& folder, int64_t startedAt,
                                           TLoggedClockSteps& steps) {
  std::vector<TPassingLogLine> lines;
  std::string previousPath;
  for (int day = 0; day < kDaysSearched; ++day) {
    const std::string path = logPath(folder, startedAt + int64_t{day} * 86400);
    if (path == previousPath) continue;  // a day of 25 hours
    previousPath = path;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
      const std::optional<TPassingLogLine> line = TPassingLogLine::parse(text);
      if (line && static_cast<int64_t>(line->pcSeconds) >= startedAt) lines.push_back(*line);
      const std::optional<TLoggedClockSteps::Step> step = TLoggedClockSteps::parse(text);
      if (step && static_cast<int64_t>(step->pcSeconds) >= startedAt) steps.add(*step);
    }
  }
  return lines;
}

// On the clock the live program timed it on.
std::array<uint8_t, TDataProcessor::kRecordSize> toRecord(const TPassingLogLine& line,
                                                          const TLoggedClockSteps& steps) {
  return TDataProcessor::buildRecord(TDataProcessor::kTypePassing,
                                     static_cast<uint16_t>(line.transponderId),
                                     steps.toFirstClock(line.timestampMs, line.pcSeconds),
                                     static_cast<uint16_t>(line.status),
                                     static_cast<uint16_t>(line.flags));
}

// A folder of its own for the replaying processor's log, so the replay
// never appends to the track's logs.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zz-recovery-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string logFolder() const { return path_ + "/"; }

 private:
  std::string path_;
};

}  // namespace

THeatRecovery::Result THeatRecovery::run(TDatabaseProvider& provider, TRunningHeatFile& file,
                                         const std::string& logFolder,
                                         std::chrono::milliseconds storeTimeout) {
  Result result;
  const std::optional<TRunningHeat> heat = file.read();
  if (!heat) {
    // A damaged record names no heat to rebuild.
    file.remove();
    return result;
  }
  TLoggedClockSteps steps;
  const std::vector<TPassingLogLine> passings = passingsSince(logFolder, heat->startedAt, steps);

  int64_t now = heat->startedAt;
  std::recursive_mutex sessionLock;
  TSessionManager manager(nullptr, &provider, &provider, heat->minLapMs, &sessionLock, nullptr);
  manager.setClock([&now] { return now; });
  manager.setDecimals(heat->decimals);
  // What was stored of the heat while it ran is replaced as a whole.
  if (heat->sessionId >= 0) provider.deleteSessionLaps(heat->sessionId);
  TSession* session = manager.startSession(heat->minLapMs, nullptr, heat->pilots, heat->lapLimit,
                                           heat->timeLimitSeconds, heat->sessionNumber);
  if (heat->sessionId >= 0) session->setSessionId(heat->sessionId);
  {
    ScratchFolder scratch;
    TDataProcessor processor(
        nullptr, nullptr, 0, nullptr,
        [&now] { return TDataProcessor::pcTimeAt(now); },
        scratch.logFolder());
    processor.setSessionManager(&manager);
    bool finished = false;
    for (const TPassingLogLine& line : passings) {
      const int64_t arrived = static_cast<int64_t>(line.pcSeconds);
      if (!finished && heat->finishedAt > 0 && arrived > heat->finishedAt) {
        now = heat->finishedAt;
        manager.finishSession();
        finished = true;
      }
      now = arrived;
      const auto record = toRecord(line, steps);
      processor.processRecord(record.data(), record.size());
      processor.discardReplies();
    }
    if (!finished) {
      if (heat->finishedAt > 0) now = heat->finishedAt;
      manager.finishSession();
    }
  }
  result.recovered = session->maxLaps() > 0;
  result.sessionNumber = heat->sessionNumber;
  result.laps = session->totalLaps();
  if (result.recovered) {
    provider.writeSysLog(kRecoveredLogFormat + std::to_string(heat->sessionNumber));
  }
  result.stored = provider.flushWrites(storeTimeout) == 0;
  if (result.stored) file.remove();
  return result;
}

}  // namespace zz
