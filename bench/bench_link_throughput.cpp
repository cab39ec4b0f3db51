// The decoder link under load: the decoder simulator sends 40 karts at
// 1 000 passings/s for 10 s over loopback to a running link thread with a
// real record processor and session manager. Reports passings lost,
// acknowledgements missing, and the latency from the datagram being sent to
// the standings being updated (median, p99, max).
//
// Run inside a loopback-only namespace:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_link_throughput'
// Options: --karts N --rate N --seconds S
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramFolder.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "platform/TInterfaceList.h"
#include "platform/TRecordingMessageTarget.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "tools/decoder-sim/TDecoderSimulator.h"

using namespace zz;
using Clock = std::chrono::steady_clock;

namespace {

bool onlyLoopback() {
  const auto list = TInterfaceList::read();
  if (!list) return false;
  for (const auto& item : *list)
    if (item.up && item.ip >> 24 != 127) return false;
  return true;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  std::nth_element(values.begin(), values.begin() + index, values.end());
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  int karts = 40;
  double rate = 1000, seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--karts") karts = std::atoi(argv[i + 1]);
    else if (arg == "--rate") rate = std::atof(argv[i + 1]);
    else if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  if (!onlyLoopback()) {
    std::fprintf(stderr, "refusing to run: start me inside `unshare -n` with only loopback up\n");
    return 1;
  }

  char homeTemplate[] = "/tmp/zz-bench-link-XXXXXX";
  if (!mkdtemp(homeTemplate)) return 1;
  setProgramFolder(homeTemplate);
  TRecordingMessageTarget window;
  std::recursive_mutex sessionLock;  // the session lock shared by every session
  TSessionManager manager(&window, nullptr, nullptr, 2000, &sessionLock, nullptr);
  manager.startSession(2000, nullptr, {}, kNoLapLimit, kNoTimeLimit, 1);

  std::mutex timesMutex;  // guards sentAt, updatedAt
  std::map<std::pair<uint16_t, uint64_t>, Clock::time_point> sentAt, updatedAt;

  TDataProcessor processor(nullptr, &window, 0, nullptr);
  processor.setHitHandler([&](int32_t id, uint64_t ts, int32_t loop) {
    const int result = manager.processHit(id, ts, loop);
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(timesMutex);
    updatedAt.emplace(std::make_pair(static_cast<uint16_t>(id), ts), now);
    return result;
  });

  TDecoderSimulator::Options options;
  options.karts = karts;
  options.rate = rate;
  options.seconds = seconds;
  options.lapMs = 45000;
  options.jitterMs = 300;
  options.heartbeatMs = 1000;
  TDecoderSimulator simulator(options);
  if (simulator.open() != 0) {  // takes 1309 first, so the link gets 6309
    std::fprintf(stderr, "%s\n", simulator.error().c_str());
    return 1;
  }
  simulator.setSentHook([&](uint16_t id, uint64_t ts, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(timesMutex);
    sentAt.emplace(std::make_pair(id, ts), at);
  });

  TDataExchangeThread link(processor, &window);
  link.start();
  while (link.dataPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (link.dataPort() != 6309) {
    std::fprintf(stderr, "link bound port %d, expected 6309\n", link.dataPort());
    return 1;
  }

  std::atomic<bool> stop{false};
  simulator.run(stop, std::chrono::seconds(5));
  link.stopAndJoin();

  const auto stats = simulator.stats();
  std::vector<double> latenciesMs;
  size_t lost = 0;
  {
    std::lock_guard<std::mutex> guard(timesMutex);
    for (const auto& [key, sent] : sentAt) {
      const auto updated = updatedAt.find(key);
      if (updated == updatedAt.end()) {
        ++lost;
        continue;
      }
      latenciesMs.push_back(std::chrono::duration<double, std::milli>(updated->second - sent).count());
    }
  }
  int taken = 0;
  {
    TSession* session = manager.displayedSession();
    std::lock_guard<TSession> held(*session);
    for (int i = 0; i < session->participantCount(); ++i)
      taken += session->participantAt(i, 1)->hitCount();
  }
  std::vector<double> sorted = latenciesMs;
  const double median = percentile(sorted, 0.5);
  const double p99 = percentile(sorted, 0.99);
  const double worst = sorted.empty() ? 0 : *std::max_element(sorted.begin(), sorted.end());

  std::printf("karts %d, rate %.0f/s, %.0f s\n", karts, rate, seconds);
  std::printf("passings sent %llu, reached the session manager %zu, taken by the session %d\n",
              static_cast<unsigned long long>(stats.passingsSent), latenciesMs.size(), taken);
  std::printf("passings lost %zu\n", lost);
  std::printf("acknowledgements received %llu, missing %llu, unexpected %llu\n",
              static_cast<unsigned long long>(stats.acksReceived),
              static_cast<unsigned long long>(stats.acksMissing()),
              static_cast<unsigned long long>(stats.acksUnexpected));
  std::printf("latency datagram sent -> standings updated: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              median, p99, worst);
  const auto over = std::count_if(latenciesMs.begin(), latenciesMs.end(), [](double v) { return v > 5.0; });
  std::printf("passings over 5 ms: %lld of %zu\n", static_cast<long long>(over), latenciesMs.size());
  const bool ok = lost == 0 && stats.acksMissing() == 0 && p99 <= 5.0;
  std::printf("%s\n", ok ? "targets met (0 lost, 0 missing, p99 <= 5 ms)" : "TARGETS MISSED");
  std::filesystem::remove_all(homeTemplate);
  return ok ? 0 : 2;
}
