// Throughput of the decoder record processor: 20-byte passing records
// through processRecord, replies taken after each record as the link thread
// does, with the daily log written (opened and closed for every record) and
// with the log unavailable. Target: 20 000 records/s with the log on.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace {

using zz::TDataProcessor;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zz-bench-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::array<uint8_t, 20> passingRecord(uint16_t id, uint64_t timestampMs) {
  return TDataProcessor::buildRecord(TDataProcessor::kTypePassing, id, timestampMs,
                                     (1 << 12) | 3000, 0);
}

// One record after another from ten karts, 7 ms apart, into a hit counter.
void BM_ProcessRecord(benchmark::State& state) {
  const bool logOn = state.range(0) != 0;
  ScratchFolder home;
  // Without the log the program folder is a plain file, so the log folder
  // cannot be made and every open fails at once (even for root).
  const std::string notAFolder = home.path() + "/not-a-folder";
  if (!logOn) std::fclose(std::fopen(notAFolder.c_str(), "w"));
  zz::setProgramFolder(logOn ? home.path() : notAFolder);
  TDataProcessor processor(nullptr, nullptr, 0, nullptr);
  int64_t hits = 0;
  processor.setHitHandler([&hits](int32_t, uint64_t, int32_t) {
    ++hits;
    return 0;
  });
  uint8_t replies[TDataProcessor::kRecordSize];
  // Passings of today: the processor refuses a stamp more than a day away.
  uint64_t timestampMs = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  uint16_t kart = 0;
  for (auto _ : state) {
    const auto record = passingRecord(static_cast<uint16_t>(4101 + kart), timestampMs);
    benchmark::DoNotOptimize(processor.processRecord(record.data(), record.size()));
    processor.takeReplies(replies, sizeof replies);
    kart = static_cast<uint16_t>((kart + 1) % 10);
    timestampMs += 7;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits"] = static_cast<double>(hits);
  zz::setProgramFolder(".");
}
BENCHMARK(BM_ProcessRecord)->ArgName("log")->Arg(1)->Arg(0);

// A whole heat into a real session manager: 10 karts, 30 laps each, log on.
void BM_ProcessRecordIntoSession(benchmark::State& state) {
  ScratchFolder home;
  zz::setProgramFolder(home.path());
  constexpr int kKarts = 10;
  constexpr int kPassings = 31;
  std::vector<std::array<uint8_t, 20>> heat;
  // The heat starts now: passings before its start are no laps of it.
  const uint64_t start = static_cast<uint64_t>(std::time(nullptr)) * 1000 + 1000;
  for (int lap = 0; lap < kPassings; ++lap) {
    for (int k = 0; k < kKarts; ++k) {
      const uint64_t at = start + 1000 + 400 * k + 42000ULL * lap + 37 * (k * lap % 11);
      heat.push_back(passingRecord(static_cast<uint16_t>(4101 + k), at));
    }
  }
  uint8_t replies[TDataProcessor::kRecordSize];
  for (auto _ : state) {
    std::recursive_mutex sessionLock;  // the session lock of this heat
    zz::TSessionManager manager(nullptr, nullptr, nullptr, 2000, &sessionLock, nullptr);
    manager.startSession(2000, nullptr, {}, kPassings - 1, zz::kNoTimeLimit, 1);
    TDataProcessor processor(nullptr, nullptr, 0, nullptr);
    processor.setSessionManager(&manager);
    for (const auto& record : heat) {
      processor.processRecord(record.data(), record.size());
      processor.takeReplies(replies, sizeof replies);
    }
    if (processor.newData() == 0) state.SkipWithError("no passing was taken");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(heat.size()));
  zz::setProgramFolder(".");
}
BENCHMARK(BM_ProcessRecordIntoSession)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
