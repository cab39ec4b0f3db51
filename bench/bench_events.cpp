// Costs of a full race event: 512 competitors, 16 karts, 40 planned
// sessions (32 run and scored, 2 qualifications and 30 races), each
// competitor with its runs and laps. Measured: ranking every order, scoring
// a finished 16-kart heat of 10 laps, and one change written through to the
// event file. Target: 50 ms or less each (median).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/TZentorEvent.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace {

constexpr int kCompetitors = 512;
constexpr int kKarts = 16;
constexpr int kSessions = 40;
constexpr int kRunSessions = 32;
constexpr int kLaps = 10;

std::string freshHome() {
  char pattern[] = "/tmp/zz-bench-events-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? std::string(made) : std::string("/tmp");
}

struct EventFixture {
  std::string home = freshHome();
  zz::test::FakeKarts karts;
  zz::TZentorEvent event{home, nullptr, &karts};

  EventFixture() {
    event.create("Bench");
    event.setWriteThrough(false);
    for (int k = 0; k < kKarts; ++k) {
      karts.add(100 + k, k + 1, "Kart", 1000 + k);
      event.addKart(100 + k);
    }
    for (int i = 0; i < kCompetitors; ++i) event.addCompetitor("Пилот " + std::to_string(i));
    for (int s = 0; s < kSessions; ++s) {
      zz::TSessionsListItem* item = event.addSession(s - 1, -1);
      item->sessionType = s < 2 ? zz::kRunQualTime : zz::kRunRaceLaps;
      item->setPointsScheme("25,18,15,12,10,8,6,4,2,1");
      for (int k = 0; k < kKarts; ++k) {
        item->slots[static_cast<size_t>(k)].competitorId = 1 + (s * kKarts + k) % kCompetitors;
      }
    }
    for (int i = 1; i <= kCompetitors; ++i) event.recountSeats(i);
    // Every seat of a run session has a run with its laps.
    for (int s = 0; s < kRunSessions; ++s) {
      const zz::TSessionsListItem& item = *event.sessionAt(s);
      for (int k = 0; k < kKarts; ++k) {
        const int32_t id = item.slots[static_cast<size_t>(k)].competitorId;
        std::vector<int32_t> laps;
        for (int l = 0; l < kLaps; ++l) laps.push_back(60000 + (id * 37 + l * 11) % 900);
        if (s < 2) event.setQualification(id, laps[0], false);
        event.recordRun(id, item.key, laps[0], k + 1, item.pointsForPlace(k + 1), item.sessionType,
                        0, kLaps, laps, 1.0, 0);
      }
    }
    for (int t = 0; t < 16; ++t) {
      event.addTeam("Команда " + std::to_string(t), false);
      for (int m = 0; m < 4; ++m) event.setTeam(t * 4 + m, t);
    }
    event.setWriteThrough(true);
  }
  ~EventFixture() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

EventFixture& fixture() {
  static EventFixture f;
  return f;
}

void BM_RankEveryOrder(benchmark::State& state) {
  zz::TZentorEvent& e = fixture().event;
  for (auto _ : state) {
    e.rankQualification();
    e.rankResults();
    e.sortCompetitors(zz::TZentorEvent::kOrderQualification);
    e.sortCompetitors(zz::TZentorEvent::kOrderResults);
    e.sortCompetitors(zz::TZentorEvent::kOrderBestTime);
    e.sortCompetitors(zz::TZentorEvent::kOrderName);
    e.sortCompetitors(zz::TZentorEvent::kOrderTeam);
    e.rebuildBestTimeView();
    e.rebuildPresentationView(1);
    e.sortTeams(3);
    benchmark::DoNotOptimize(e.qualList.data());
  }
}
BENCHMARK(BM_RankEveryOrder)->Unit(benchmark::kMillisecond);

void BM_ScoreFinishedSession(benchmark::State& state) {
  EventFixture& f = fixture();
  zz::TSessionsListItem* planned = f.event.sessionAt(kRunSessions);  // a race not yet run
  std::vector<std::string> pilots;
  for (int k = 0; k < kKarts; ++k) {
    pilots.push_back(std::to_string(planned->slots[static_cast<size_t>(k)].competitorId) + ";" +
                     std::to_string(100 + k) + ";-1:P");
  }
  zz::test::FakeClock clock;
  std::recursive_mutex lock;
  zz::TSession heat(nullptr, &f.karts, 1000, 0, nullptr, 2, pilots, kLaps, zz::kNoTimeLimit, 1,
                    &lock, nullptr, clock.clock());
  const uint64_t t0 = static_cast<uint64_t>(clock.now) * 1000 + 1000;
  for (int l = 0; l <= kLaps; ++l) {
    for (int k = 0; k < kKarts; ++k) {
      heat.processHit(1000 + k, t0 + static_cast<uint64_t>(l) * (60000 + k * 50) + k, 0);
    }
  }
  heat.setEventSession(planned);
  heat.setRunType(planned->sessionType);
  heat.setSessionId(4242);
  for (auto _ : state) f.event.scoreFinishedSession(heat, planned->sessionType);
  if (f.event.lastWriteResult() != 0) state.SkipWithError("the event file was not written");
}
BENCHMARK(BM_ScoreFinishedSession)->Unit(benchmark::kMillisecond);

void BM_ChangeWrittenThrough(benchmark::State& state) {
  zz::TZentorEvent& e = fixture().event;
  for (auto _ : state) e.addPenalty(1, 0);
  if (e.lastWriteResult() != 0) state.SkipWithError("the event file was not written");
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(e.filePath()));
}
BENCHMARK(BM_ChangeWrittenThrough)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
