// Cost of one passing through the session manager: a 40-kart heat of 30
// laps each (1 240 passings), the karts overtaking one another as their lap
// times differ. Reports the time per passing; the target is 5 µs or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "timing/IHitQueue.h"
#include "timing/IKartLookup.h"
#include "timing/IRaceFeed.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "timing/TimingFakes.h"

namespace {

constexpr int kKarts = 40;
constexpr int kLaps = 30;
constexpr int32_t kFirstTransponder = 2000;
constexpr uint64_t kStartMs = 1'700'000'000'000ull;

// A feed and a queue that take the data and return, as the real ones do.
class CountingFeed : public zz::IRaceFeed {
 public:
  void registerCompetitor(const std::string&, const std::string&, int32_t, const std::string&,
                          const std::string&, const std::string&, uint32_t) override {
    ++registered;
  }
  void reportPassing(int32_t, int64_t lastLapMs, int64_t, int32_t) override {
    sum += lastLapMs;
  }
  int registered = 0;
  int64_t sum = 0;
};

class LockedQueue : public zz::IHitQueue {
 public:
  void queueHit(const zz::THitDataItem& hit) override {
    std::lock_guard<std::mutex> held(mutex_);
    hits_.push_back(hit);
  }
  void clearHits() override {
    std::lock_guard<std::mutex> held(mutex_);
    hits_.clear();
  }

 private:
  std::mutex mutex_;  // guards hits_
  std::vector<zz::THitDataItem> hits_;
};

struct Passing {
  int32_t transponderId;
  uint64_t timestampMs;
};

// Every passing of the heat in time order.
std::vector<Passing> heatPassings() {
  std::mt19937 random(7);
  std::vector<Passing> out;
  for (int kart = 0; kart < kKarts; ++kart) {
    uint64_t at = kStartMs + 500 + static_cast<uint64_t>(kart) * 400;
    const uint64_t pace = 58000 + static_cast<uint64_t>(random() % 4000);
    for (int passing = 0; passing <= kLaps; ++passing) {
      out.push_back(Passing{kFirstTransponder + kart, at});
      at += pace + random() % 1500;
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Passing& a, const Passing& b) { return a.timestampMs < b.timestampMs; });
  return out;
}

void BM_ProcessHit(benchmark::State& state) {
  const std::vector<Passing> passings = heatPassings();
  zz::test::FakeDatabase database;
  zz::test::FakeKarts karts;
  for (int kart = 0; kart < kKarts; ++kart) {
    karts.add(kart + 1, kart + 1, "Sodi", kFirstTransponder + kart);
  }
  CountingFeed feed;
  LockedQueue queue;
  std::recursive_mutex lock;
  int64_t accepted = 0;
  double hitSeconds = 0;
  for (auto _ : state) {
    auto manager = std::make_unique<zz::TSessionManager>(nullptr, &database, &karts, 2000,
                                                         &lock, &queue);
    manager->startSession(2000, &feed, {}, kLaps, zz::kNoTimeLimit, 1);
    const auto begin = std::chrono::steady_clock::now();
    for (const Passing& p : passings) {
      accepted += manager->processHit(p.transponderId, p.timestampMs, 0) == 0 ? 1 : 0;
    }
    const std::chrono::duration<double> heat = std::chrono::steady_clock::now() - begin;
    state.SetIterationTime(heat.count());
    hitSeconds += heat.count();
  }
  if (accepted != static_cast<int64_t>(passings.size()) * state.iterations()) {
    state.SkipWithError("a passing of the heat was rejected");
  }
  const double hits = static_cast<double>(state.iterations()) * static_cast<double>(passings.size());
  state.counters["ns_per_hit"] = hitSeconds * 1e9 / hits;
  state.SetItemsProcessed(static_cast<int64_t>(hits));
}

BENCHMARK(BM_ProcessHit)->Unit(benchmark::kMicrosecond)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
