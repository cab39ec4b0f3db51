// The RMonitor feed under load: 40 karts passing 1 000 times a second in
// all, 32 clients on loopback. Reports the records per second delivered to
// the clients and the delay from a passing to its "$J" on a client (median
// and 99th percentile), once with the link paced as the program runs it
// (one passing per 20 ms turn) and once taking every waiting passing per
// turn, which shows what the code itself can carry.
//
// Opens sockets: run it inside a loopback-only namespace,
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_rmonitor'
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/TTcpConnection.h"
#include "scoreboard/RMonitorRecords.h"
#include "scoreboard/TScoreboardExchangeThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKarts = 40;
constexpr int kClients = 32;
constexpr int kPassingsPerSecond = 1000;
constexpr int kSeconds = 5;
constexpr int kPassings = kPassingsPerSecond * kSeconds;
constexpr int32_t kFirstTransponder = 1001;
constexpr uint32_t kLoopback = 0x7F000001;

struct Result {
  double recordsPerSecond = 0;
  size_t recordsTotal = 0;
  size_t passingsWithOwnJ = 0;
  double medianMs = 0, p99Ms = 0, maxMs = 0;
  double seconds = 0;
};

// Reads every client; counts records; notes when client 0 saw each "$J".
class Readers {
 public:
  explicit Readers(std::vector<zz::TTcpConnection>& clients) : clients_(clients) {
    buffers_.resize(clients.size());
  }
  void run(const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    for (auto& c : clients_) fds.push_back({c.descriptor(), POLLIN, 0});
    std::vector<uint8_t> chunk(1 << 16);
    while (!stop.load()) {
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      const Clock::time_point now = Clock::now();
      for (size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        for (;;) {
          const int n = clients_[i].receive(chunk.data(), chunk.size());
          if (n <= 0) break;
          buffers_[i].append(reinterpret_cast<const char*>(chunk.data()), size_t(n));
        }
        size_t start = 0;
        for (size_t end; (end = buffers_[i].find("\r\n", start)) != std::string::npos; start = end + 2) {
          ++records_;
          lastRecord_ = now;
          if (i == 0 && buffers_[i].compare(start, 3, "$J,") == 0) {
            jLines_.emplace_back(buffers_[i].substr(start, end - start), now);
          }
        }
        buffers_[i].erase(0, start);
      }
    }
  }
  size_t records() const { return records_; }
  Clock::time_point lastRecord() const { return lastRecord_; }
  const std::vector<std::pair<std::string, Clock::time_point>>& jLines() const { return jLines_; }

 private:
  std::vector<zz::TTcpConnection>& clients_;
  std::vector<std::string> buffers_;
  size_t records_ = 0;
  Clock::time_point lastRecord_{};
  std::vector<std::pair<std::string, Clock::time_point>> jLines_;
};

Result measure(int passingsPerCycle) {
  zz::TScoreboardExchangeThread link(nullptr, 0);
  zz::TScoreboardExchangeThread::Timing timing;
  timing.passingsPerCycle = passingsPerCycle;
  link.setTiming(timing);
  link.start();
  while (link.feedPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (link.feedPort() < 0) {
    std::fprintf(stderr, "the feed port could not be bound\n");
    return {};
  }
  std::vector<zz::TTcpConnection> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(zz::TTcpConnection::connectTo({kLoopback, uint16_t(link.feedPort())}));
  }
  while (link.clientCount() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // What each passing's "$J" will read, to find the passing again.
  std::unordered_map<std::string, int> passingOfJ;
  std::vector<int64_t> lapOf(kPassings), totalOf(kPassings);
  for (int i = 0; i < kPassings; ++i) {
    const int kart = i % kKarts;
    totalOf[i] = 1000 + i;
    lapOf[i] = i < kKarts ? 0 : kKarts;  // each kart passes every 40 ms
    const std::string registration = std::to_string(kFirstTransponder + kart);
    passingOfJ["$J,\"" + registration + "\",\"" + zz::rmonitorMsText(uint64_t(lapOf[i])) + "\",\"" +
               zz::rmonitorMsText(uint64_t(totalOf[i])) + "\""] = i;
  }

  std::atomic<bool> stopReading{false};
  Readers readers(clients);
  std::thread reader([&] { readers.run(stopReading); });

  link.startFeed(1, std::time(nullptr), 1, 600, 0);
  for (int k = 0; k < kKarts; ++k) {
    const std::string registration = std::to_string(kFirstTransponder + k);
    link.registerCompetitor(registration, std::to_string(k + 1), kFirstTransponder + k, "Pilot",
                            "Number" + std::to_string(k + 1), "", 1000);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the full refresh goes out

  std::vector<Clock::time_point> sentAt(kPassings);
  const Clock::time_point begin = Clock::now();
  for (int i = 0; i < kPassings; ++i) {
    std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1'000'000LL / kPassingsPerSecond));
    const int kart = i % kKarts;
    sentAt[i] = Clock::now();
    link.reportPassing(kFirstTransponder + kart, lapOf[i], totalOf[i], i / kKarts);
  }
  while (link.waitingPassings() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stopReading = true;
  reader.join();
  link.stopAndJoin();

  Result result;
  std::vector<double> delays;
  std::vector<bool> seen(kPassings, false);
  for (const auto& [line, at] : readers.jLines()) {
    const auto found = passingOfJ.find(line);
    if (found == passingOfJ.end() || seen[size_t(found->second)]) continue;
    seen[size_t(found->second)] = true;
    delays.push_back(std::chrono::duration<double, std::milli>(at - sentAt[size_t(found->second)]).count());
  }
  std::sort(delays.begin(), delays.end());
  result.passingsWithOwnJ = delays.size();
  if (!delays.empty()) {
    result.medianMs = delays[delays.size() / 2];
    result.p99Ms = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    result.maxMs = delays.back();
  }
  result.seconds = std::chrono::duration<double>(readers.lastRecord() - begin).count();
  result.recordsTotal = readers.records();
  result.recordsPerSecond = result.seconds > 0 ? double(readers.records()) / result.seconds : 0;
  return result;
}

void report(const char* title, const Result& r) {
  std::printf("%s\n", title);
  std::printf("  records delivered to %d clients: %zu in %.2f s = %.0f records/s (%.0f per client)\n",
              kClients, r.recordsTotal, r.seconds, r.recordsPerSecond, r.recordsPerSecond / kClients);
  std::printf("  passings with their own $J on client 0: %zu of %d\n", r.passingsWithOwnJ, kPassings);
  std::printf("  delay passing -> its $J: median %.1f ms, p99 %.1f ms, max %.1f ms\n", r.medianMs,
              r.p99Ms, r.maxMs);
}

}  // namespace

int main() {
  std::printf("RMonitor feed: %d karts, %d passings/s for %d s, %d clients, 20 ms turns\n", kKarts,
              kPassingsPerSecond, kSeconds, kClients);
  report("As the program runs (one passing per turn):", measure(1));
  report("Every waiting passing per turn:", measure(int(zz::TScoreboardExchangeThread::kPassingRing)));
  return 0;
}
