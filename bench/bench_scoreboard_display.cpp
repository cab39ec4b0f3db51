// The full-screen scoreboard: the redraw of a full picture at 1920x1080
// (target 16 ms, one frame), and the delay from a passing on the data
// server to the picture redrawn with it (server and client over loopback).
// Run it in a loopback-only namespace:
//   unshare -n sh -c 'ip link set lo up; ./bench/bench_scoreboard_display'
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/TScoreboardPainter.h"
#include "common/Messages.h"
#include "net/TDataClient.h"
#include "net/TDataServer.h"
#include "platform/TRecordingMessageTarget.h"
#include "timing/TimingFakes.h"

namespace {

using namespace zz;

void fillPicture(TScoreboardPainter& painter) {
  painter.session.sort = 1;
  painter.session.sessionNumber = 14;
  painter.session.lapLimit = 10;
  painter.session.currentLap = 4;
  for (int i = 0; i < 20; ++i) {
    TSessionDataItem& row = painter.session.rows[static_cast<size_t>(i)];
    row = {i + 1, "Константин Пилот " + std::to_string(i + 1), 61234 + i, 62345 + i, 5, i * 1000, i * 100};
  }
  for (int i = 0; i < TBestDayResults::kItems; ++i) {
    painter.bestDay.items[static_cast<size_t>(i)] = {i + 1, "Лучший Пилот " + std::to_string(i), 60000 + i};
  }
}

void BM_RedrawFullHd(benchmark::State& state) {
  TScoreboardPainter painter;
  fillPicture(painter);
  std::vector<uint8_t> pixels(1920 * 1080 * 4);
  for (auto _ : state) {
    painter.paint(pixels.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RedrawFullHd)->Unit(benchmark::kMillisecond);

// A passing taken by the session, the standings handed to the server, the
// lines to the client, the set copied and the picture redrawn.
void BM_PassingToFrame(benchmark::State& state) {
  test::FakeKarts karts;
  for (int k = 1; k <= 20; ++k) karts.add(k, k, "Sodi", 1000 + k);
  test::FakeDatabase db;
  test::FakeClock clock;
  std::recursive_mutex lock;
  TSession heat(&db, &karts, 1000, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 3, &lock, nullptr,
                clock.clock());
  const uint64_t start = static_cast<uint64_t>(heat.startTime()) * 1000;
  TDataServer server(&lock, &karts, 0);
  server.start();
  while (server.boundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TRecordingMessageTarget window;
  TDataClient client(server.boundPort());
  client.setServer("127.0.0.1", &window);
  client.start();
  TScoreboardPainter painter;
  fillPicture(painter);
  std::vector<uint8_t> pixels(1920 * 1080 * 4);
  // Session sets posted so far (the predicate runs under the target's lock:
  // it reads the list it is handed).
  auto sessionPosts = [](const std::vector<TRecordingMessageTarget::Message>& messages) {
    size_t n = 0;
    for (const auto& m : messages) n += m.message == kMsgDataClient && m.wParam == 0 ? 1 : 0;
    return n;
  };
  // Connected and the first picture in.
  window.waitFor([&](const auto& m) { return sessionPosts(m) > 0; }, std::chrono::seconds(30));
  uint64_t passing = start + 1000;
  for (auto _ : state) {
    const size_t before = sessionPosts(window.messages());
    const auto began = std::chrono::steady_clock::now();
    passing += 1500;
    heat.processHit(1000 + static_cast<int32_t>(passing / 1500 % 20) + 1, passing, 0);
    server.setSession(&heat, 1);
    server.notify(3);
    window.waitFor([&](const auto& m) { return sessionPosts(m) > before; }, std::chrono::seconds(30));
    painter.session = client.copySessionData();
    painter.paint(pixels.data(), 1920, 1080, 1920 * 4);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}
BENCHMARK(BM_PassingToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
