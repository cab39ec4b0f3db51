#include "app/THeatRecovery.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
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

// The replay's "now": the arrival second of the passing being replayed.
// The sessions it creates keep reading it, so a heat left open falls back
// to the live clock once the replay is over (now 0).
struct ReplayTime {
  std::atomic<int64_t> now{0};
};

// What was stored of the heat is replaced as a whole; the heat is started in
// `manager` (whose clock reads `time`) and takes its logged passings. A
// heat closed or with no live manager to go on in is finished.
TSession* rebuild(TDatabaseProvider& provider, TSessionManager& manager, const TRunningHeat& heat,
                  const std::string& logFolder, ReplayTime& time, bool leaveOpen) {
  TLoggedClockSteps steps;
  const std::vector<TPassingLogLine> passings = passingsSince(logFolder, heat.startedAt, steps);
  std::atomic<int64_t>& now = time.now;
  now = heat.startedAt;
  if (heat.sessionId >= 0) provider.deleteSessionLaps(heat.sessionId);
  TSession* session = manager.startSession(heat.minLapMs, nullptr, heat.pilots, heat.lapLimit,
                                           heat.timeLimitSeconds, heat.sessionNumber);
  if (heat.sessionId >= 0) session->setSessionId(heat.sessionId);
  ScratchFolder scratch;
  TDataProcessor processor(
      nullptr, nullptr, 0, nullptr,
      [&now] { return TDataProcessor::pcTimeAt(now); },
      scratch.logFolder());
  processor.setSessionManager(&manager);
  if (heat.lastPassingMs != 0) {
    // A closed heat took nothing newer: what follows is the next heat's.
    processor.setHitHandler([&manager, &heat](int32_t transponderId, uint64_t timestampMs,
                                              int32_t loopNumber) {
      if (timestampMs > heat.lastPassingMs) return -1;
      return manager.processHit(transponderId, timestampMs, loopNumber);
    });
  }
  bool finished = false;
  for (const TPassingLogLine& line : passings) {
    const int64_t arrived = static_cast<int64_t>(line.pcSeconds);
    if (!finished && heat.finishedAt > 0 && arrived > heat.finishedAt) {
      now = heat.finishedAt;
      manager.finishSession();
      finished = true;
    }
    now = arrived;
    const auto record = toRecord(line, steps);
    processor.processRecord(record.data(), record.size());
    processor.discardReplies();
  }
  if (!finished && (heat.finishedAt > 0 || !leaveOpen)) {
    if (heat.finishedAt > 0) now = heat.finishedAt;
    manager.finishSession();
  }
  return session;
}

// A heat's id was handed out by the run that crashed; when none of its rows
// reached the database, the ids of this run would start below it again.
void keepIdTaken(TDatabaseProvider& provider, int32_t sessionId) {
  for (int32_t id = provider.reserveSessionId(); id != -1 && id < sessionId;
       id = provider.reserveSessionId()) {
  }
}

// The open record of a heat finished here becomes a closed one, so a removal
// once its writes are stored can never hit the record of a later heat.
std::string closeOpenRecord(TRunningHeatFile& file, const TRunningHeat& heat) {
  const std::string closed = file.closedPath(heat.sessionId);
  if (heat.sessionId < 0 || std::rename(file.path().c_str(), closed.c_str()) != 0) {
    return file.path();
  }
  return closed;
}

}  // namespace

THeatRecovery::Result THeatRecovery::run(TDatabaseProvider& provider, TRunningHeatFile& file,
                                         const std::string& logFolder,
                                         std::chrono::milliseconds storeTimeout,
                                         TSessionManager* live) {
  Result result;
  result.stored = true;
  // Records whose heat is rebuilt here and finished: removed once stored.
  std::vector<std::string> finishedRecords;
  auto told = [&](const TSession& session, const TRunningHeat& heat, bool goesOn) {
    if (session.maxLaps() == 0 && !goesOn) return;
    result.recovered = true;
    result.sessionNumber = heat.sessionNumber;
    result.laps = session.totalLaps();
    result.heats.push_back({heat.sessionNumber, session.totalLaps(), goesOn});
    provider.writeSysLog(kRecoveredLogFormat + std::to_string(heat.sessionNumber));
  };
  // A heat of its own manager, closed when the manager goes.
  auto rebuildAndFinish = [&](const TRunningHeat& heat) {
    keepIdTaken(provider, heat.sessionId);
    ReplayTime time;
    std::recursive_mutex sessionLock;
    TSessionManager manager(nullptr, &provider, &provider, heat.minLapMs, &sessionLock, nullptr);
    manager.setClock([&time] { return time.now.load(); });
    manager.setDecimals(heat.decimals);
    told(*rebuild(provider, manager, heat, logFolder, time, false), heat, false);
  };

  for (const std::string& path : file.closedRecords()) {
    const std::optional<TRunningHeat> heat = TRunningHeatFile::readFrom(path);
    if (!heat) {
      TRunningHeatFile::removeRecord(path);
      continue;
    }
    rebuildAndFinish(*heat);
    finishedRecords.push_back(path);
  }

  const std::optional<TRunningHeat> heat = file.read();
  if (!heat) {
    // A damaged record names no heat to rebuild.
    file.remove();
  } else if (live != nullptr) {
    keepIdTaken(provider, heat->sessionId);
    const TUnixClock liveClock = live->clock();
    auto time = std::make_shared<ReplayTime>();
    live->setClock([time, liveClock] {
      const int64_t replayed = time->now.load();
      return replayed != 0 ? replayed : liveClock();
    });
    TSession* session = rebuild(provider, *live, *heat, logFolder, *time, true);
    time->now = 0;
    live->setClock(liveClock);
    const bool goesOn = live->currentSession() == session;
    told(*session, *heat, goesOn);
    if (goesOn) {
      file.adopt(*heat);
    } else {
      finishedRecords.push_back(closeOpenRecord(file, *heat));
    }
  } else {
    rebuildAndFinish(*heat);
    finishedRecords.push_back(closeOpenRecord(file, *heat));
  }

  if (finishedRecords.empty()) return result;
  result.stored = provider.flushWrites(storeTimeout) == 0;
  for (const std::string& path : finishedRecords) {
    if (result.stored) {
      TRunningHeatFile::removeRecord(path);
    } else {
      provider.whenStored([path] { TRunningHeatFile::removeRecord(path); });
    }
  }
  return result;
}

}  // namespace zz
