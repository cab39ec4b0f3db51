// The hit path under load, wired as the main window wires it: the decoder
// simulator sends passings over loopback to the decoder link thread; the
// record processor writes them to the daily log (synced before the
// acknowledgement leaves), runs the passing callback on the UI thread
// (call-and-wait), hands them to the session manager with an operator
// session running, and to the database provider (embedded MariaDB), whose
// writer thread stores transponder passes, laps and the session row.
// This program's main thread plays the UI thread: it serves the
// call-and-wait requests and the posted messages in order, and reads the
// standings on each standings message, as the window repaints them.
//
// Reports passings sent, acknowledged, timed, stored in the database (after
// the writer caught up) and lost; the delay from a datagram sent to its
// acknowledgement reaching the simulator, and to the standings (median, p99,
// max); and, to tell where the link thread's time goes, its daily log syncs
// and its call-and-waits.
//
// Run as root inside a loopback-only namespace (the acknowledgements are
// watched on lo with a packet socket):
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_link_throughput'
// Options: --karts N --rate N --seconds S
// The program folder is a fresh folder under $TMPDIR (else /tmp): the daily
// log and the database are on that folder's disk.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <mysql.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "platform/TInterfaceList.h"
#include "platform/TMessageTarget.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include "timing/TParticipant.h"
#include "timing/TRunningHeatFile.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "tools/decoder-sim/TDecoderSimulator.h"

using namespace zz;
using Clock = std::chrono::steady_clock;

namespace {

// Set on the decoder link thread only; its syncs are the daily log's.
thread_local bool timeLogSyncs = false;
std::vector<double> logSyncsMs;  // written by the link thread, read after it ended

}  // namespace

// The link's cycle waits for the daily log's sync before its replies leave,
// so the sync's time bounds the link's rate. The program is linked into this
// benchmark, so its calls come here; every other thread (the database's
// included) goes straight to the C library.
extern "C" int fdatasync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdatasync"));
  if (!timeLogSyncs) return real(fd);
  const auto before = std::chrono::steady_clock::now();
  const int result = real(fd);
  logSyncsMs.push_back(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
  return result;
}

namespace {

constexpr int32_t kMinLapMs = 2000;              // the program's default
constexpr uintptr_t kStandingsRefresh = 1;       // wParam of kMsgStandingsChanged
constexpr int kLapMs = 45000;

bool onlyLoopback() {
  const auto list = TInterfaceList::read();
  if (!list) return false;
  for (const auto& item : *list)
    if (item.up && item.ip >> 24 != 127) return false;
  return true;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  std::nth_element(values.begin(), values.begin() + index, values.end());
  return values[index];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Spread {
  size_t count = 0;
  double median = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  s.max = *std::max_element(values.begin(), values.end());
  s.p99 = percentile(values, 0.99);
  s.median = percentile(values, 0.5);
  return s;
}

void printSpread(const char* what, const Spread& s) {
  std::printf("%-52s median %7.3f ms, p99 %8.3f ms, max %8.3f ms  (n = %zu)\n", what,
              s.median, s.p99, s.max, s.count);
}

// The main window as the hit path sees it, played by the thread that
// constructs it: posted messages and call-and-wait requests wait in one
// queue and run on that thread in order, as Qt's event queue runs them.
class TUiThreadTarget : public TMessageTarget {
 public:
  using Dispatcher = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  TUiThreadTarget() : uiThread_(std::this_thread::get_id()) {}
  TUiThreadTarget(const TUiThreadTarget&) = delete;
  TUiThreadTarget& operator=(const TUiThreadTarget&) = delete;

  // Before anything posts.
  void setDispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.push_back(Item{nullptr, nullptr, message, wParam, lParam});
    }
    queued_.notify_one();
  }

  void callAndWait(const std::function<void()>& fn) override {
    if (std::this_thread::get_id() == uiThread_) {
      fn();
      return;
    }
    const auto called = Clock::now();
    bool done = false;
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(Item{&fn, &done, 0, 0, 0});
    queued_.notify_one();
    finished_.wait(lock, [&done] { return done; });
    callsMs_.push_back(msBetween(called, Clock::now()));
  }

  // How long each call-and-wait kept its caller waiting, ms.
  std::vector<double> callTimes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return callsMs_;
  }

  // UI thread: waits up to `wait` for work, then runs everything queued.
  void serve(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    queued_.wait_for(lock, wait, [this] { return !queue_.empty(); });
    while (!queue_.empty()) {
      const Item item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      if (item.call != nullptr) {
        (*item.call)();
      } else if (dispatcher_) {
        dispatcher_(item.message, item.wParam, item.lParam);
      }
      lock.lock();
      if (item.done != nullptr) {
        *item.done = true;
        finished_.notify_all();
      }
    }
  }

 private:
  struct Item {
    const std::function<void()>* call;  // null for a posted message
    bool* done;                         // the caller's flag, under mutex_
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };

  const std::thread::id uiThread_;
  Dispatcher dispatcher_;
  std::mutex mutex_;                  // guards queue_, callsMs_ and every Item::done
  std::condition_variable queued_;    // an item was queued
  std::condition_variable finished_;  // a call ran
  std::deque<Item> queue_;
  std::vector<double> callsMs_;
};

// The moments of each passing on its way, keyed by transponder and
// timestamp (the simulator never sends one twice).
class TPassingTimes {
 public:
  struct Times {
    std::optional<Clock::time_point> sent, acknowledged, timed, shown;
  };

  explicit TPassingTimes(size_t expected) { times_.reserve(expected + expected / 4); }

  void sent(uint16_t id, uint64_t ts, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex_);
    times_[key(id, ts)].sent = at;
  }
  void acknowledged(uint16_t id, uint64_t ts, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex_);
    Times& t = times_[key(id, ts)];
    if (t.acknowledged) ++repeatedAcks_;
    else t.acknowledged = at;
  }
  void timed(uint16_t id, uint64_t ts, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex_);
    times_[key(id, ts)].timed = at;
    timedOrder_.push_back(key(id, ts));
  }
  // How many passings the session has taken so far; read before the
  // standings are, so each of them is in what is read.
  size_t timedSoFar() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return timedOrder_.size();
  }
  // The first `count` timed passings are now in the standings.
  void shown(size_t count, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (; shownUpTo_ < count; ++shownUpTo_) times_[timedOrder_[shownUpTo_]].shown = at;
  }

  std::unordered_map<uint64_t, Times> copy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return times_;
  }
  uint64_t repeatedAcks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return repeatedAcks_;
  }

 private:
  static uint64_t key(uint16_t id, uint64_t ts) {
    return static_cast<uint64_t>(id) << 48 | (ts & ((uint64_t{1} << 48) - 1));
  }

  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<uint64_t, Times> times_;
  std::vector<uint64_t> timedOrder_;  // keys in the order the session took them
  size_t shownUpTo_ = 0;              // timedOrder_ entries with a shown time
  uint64_t repeatedAcks_ = 0;
};

// Sees each acknowledgement the moment it reaches the simulator's UDP port
// on lo. The simulator keeps no times of its own; a packet socket gets a
// copy of every datagram on lo without changing its way.
class TAckWatch {
 public:
  using Seen =
      std::function<void(uint16_t transponder, uint64_t timestampMs, Clock::time_point at)>;

  TAckWatch() = default;
  ~TAckWatch() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  TAckWatch(const TAckWatch&) = delete;
  TAckWatch& operator=(const TAckWatch&) = delete;

  // 0, or -1 with the reason on stderr (a packet socket needs root).
  int open(uint16_t port, Seen seen) {
    port_ = port;
    seen_ = std::move(seen);
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) {
      std::perror("packet socket on lo");
      return -1;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::perror("bind to lo");
      return -1;
    }
    // Room for a few seconds of datagrams, so the watch never drops any.
    const int bytes = 32 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    return 0;
  }

  void start() { thread_ = std::thread([this] { loop(); }); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Datagrams the packet socket dropped since open().
  uint64_t drops() {
    tpacket_stats stats{};
    socklen_t length = sizeof stats;
    if (::getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
      drops_ += stats.tp_drops;
    return drops_;
  }

 private:
  void loop() {
    std::vector<uint8_t> packet(65536);
    while (!stop_.load()) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      while (true) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, packet.data(), packet.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) break;
        const auto at = Clock::now();
        // lo shows every datagram twice: leaving and arriving.
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        handleIpPacket(packet.data(), static_cast<size_t>(n), at);
      }
    }
  }

  void handleIpPacket(const uint8_t* ip, size_t length, Clock::time_point at) {
    if (length < 20 || ip[9] != IPPROTO_UDP) return;
    const size_t headerLength = static_cast<size_t>(ip[0] & 0x0F) * 4;
    if (length < headerLength + 8) return;
    const uint8_t* udp = ip + headerLength;
    const uint16_t destination = static_cast<uint16_t>(udp[2] << 8 | udp[3]);
    if (destination != port_) return;
    const uint8_t* payload = udp + 8;
    const size_t payloadLength = length - headerLength - 8;
    constexpr size_t kSize = TDataProcessor::kRecordSize;
    for (size_t at20 = 0; at20 + kSize <= payloadLength; at20 += kSize) {
      const uint8_t* r = payload + at20;
      if (r[0] != 0xAA || r[1] != 0x55 || r[18] != 0xDE || r[19] != 0xAD) continue;
      const uint16_t type = static_cast<uint16_t>(r[2] | r[3] << 8);
      if (type != TDataProcessor::kTypePassingAck) continue;
      const uint16_t id = static_cast<uint16_t>(r[4] | r[5] << 8);
      uint64_t value = 0;
      for (int i = 7; i >= 0; --i) value = value << 8 | r[6 + i];
      seen_(id, value, at);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  Seen seen_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  uint64_t drops_ = 0;
};

// The namespace's UDP counters: datagrams dropped for a full receive buffer.
struct UdpCounters {
  uint64_t inErrors = 0, receiveBufferErrors = 0;
};

UdpCounters readUdpCounters() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  UdpCounters counters;
  while (std::getline(in, header)) {
    if (header.rfind("Udp:", 0) != 0 || !std::getline(in, values)) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == "InErrors") counters.inErrors = std::strtoull(number.c_str(), nullptr, 10);
      if (name == "RcvbufErrors")
        counters.receiveBufferErrors = std::strtoull(number.c_str(), nullptr, 10);
    }
    break;
  }
  return counters;
}

// What one fdatasync of a log line costs in `folder`, before the run.
Spread probeLogSync(const std::string& folder) {
  const std::string path = folder + "/sync-probe.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  std::vector<double> ms;
  if (fd < 0) return {};
  const std::string line = "01.01.2026 12:00:00\t 1001\t1767268800\t1767268800123 2950\t00\n";
  for (int i = 0; i < 200; ++i) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    const auto before = Clock::now();
    if (::fdatasync(fd) != 0) break;
    ms.push_back(msBetween(before, Clock::now()));
  }
  ::close(fd);
  std::filesystem::remove(path);
  return spread(ms);
}

std::optional<int64_t> queryNumber(TDatabaseProvider& provider, const std::string& sql) {
  std::lock_guard<std::recursive_mutex> guard(provider.dbLock());
  if (provider.connection() == nullptr) return std::nullopt;
  const std::optional<std::string> value = provider.connection()->queryValue(sql);
  if (!value || value->empty()) return std::nullopt;
  return std::strtoll(value->c_str(), nullptr, 10);
}

std::string loadNow() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Options {
  int karts = 40;
  double rate = 1000;  // passings per second
  double seconds = 10;
};

// One run in the program folder `home`. 0 when every passing was
// acknowledged, timed and stored; 2 when not; 1 when it could not run.
int measure(const Options& options, const std::string& home) {
  const int karts = options.karts;
  const double rate = options.rate, seconds = options.seconds;
  setProgramFolder(home);

  TUiThreadTarget window;  // this thread is the UI thread from here on
  TDatabaseProviderOptions dbOptions;
  dbOptions.basePath = home;
  dbOptions.adminPassword = "bench";
  TDatabaseProvider provider(&window, dbOptions);
  if (provider.status() != 0) {
    std::fprintf(stderr, "the database did not start: %s\n", provider.failureReason().c_str());
    return 1;
  }
  const Spread logSync = probeLogSync(home + "/Logs");

  std::recursive_mutex sessionLock;  // the session lock shared by every session
  // Before the manager: its end finishes the heat and writes this file.
  TRunningHeatFile runningHeat(programPath("/Logs/") + TRunningHeatFile::kFileName);
  TSessionManager manager(&window, &provider, &provider, kMinLapMs, &sessionLock, nullptr);
  manager.setRunningHeatFile(&runningHeat);
  TSession* const session = manager.startSession(kMinLapMs, nullptr, {}, kNoLapLimit,
                                                 kNoTimeLimit, provider.nextSessionNumber());

  const size_t expected = static_cast<size_t>(rate * seconds) + 16;
  TPassingTimes times(expected);
  std::atomic<uint64_t> refused{0};       // hits the session did not take
  std::atomic<uint64_t> callbacks{0};     // passing callbacks run on the UI thread
  std::atomic<uint64_t> refreshes{0};     // standings messages served
  std::atomic<int64_t> standingsRead{0};  // what the last refresh read, kept from the optimiser

  TDataProcessor processor(&provider, &window, 0, nullptr);
  processor.setOnPassing([&](int32_t, uint64_t) {
    // The window's automatic start looks at the displayed session first;
    // a running heat ends it there.
    TSession* shown = manager.displayedSession();
    if (shown != nullptr && shown->isRunning() != 0) ++callbacks;
  });
  // What setSessionManager() installs, with the moment the model took it.
  processor.setHitHandler([&](int32_t id, uint64_t ts, int32_t loop) {
    const int result = manager.processHit(id, ts, loop);
    if (result == 0) times.timed(static_cast<uint16_t>(id), ts, Clock::now());
    else ++refused;
    return result;
  });

  window.setDispatcher([&](uint32_t message, uintptr_t wParam, intptr_t) {
    if (message != kMsgStandingsChanged || wParam != kStandingsRefresh) return;
    // As the window repaints its tables: every row, under the session lock.
    const size_t taken = times.timedSoFar();
    int64_t read = 0;
    {
      TSession* shown = manager.displayedSession();
      if (shown == nullptr) return;
      std::lock_guard<TSession> held(*shown);
      for (int i = 0; i < shown->participantCount(); ++i) {
        const TParticipant* p = shown->participantAt(i, 1);
        read += p->lapCount() + p->bestLap() + p->lastLap() + p->gapToLeaderMs() +
                static_cast<int64_t>(p->displayName().size());
      }
    }
    standingsRead.store(read, std::memory_order_relaxed);
    times.shown(taken, Clock::now());
    ++refreshes;
  });

  TDecoderSimulator::Options simOptions;
  simOptions.karts = karts;
  simOptions.rate = rate;
  simOptions.seconds = seconds;
  simOptions.lapMs = kLapMs;
  simOptions.jitterMs = 300;
  // At a forced rate the karts' crossings run ahead of the wall clock, which
  // a decoder's heartbeats would report as a clock that keeps stepping: the
  // rate runs measure the link alone, without heartbeats.
  simOptions.heartbeatMs = rate > 0 ? 0 : 1000;
  TDecoderSimulator simulator(simOptions);
  if (simulator.open() != 0) {  // takes 1309 first, so the link gets 6309
    std::fprintf(stderr, "%s\n", simulator.error().c_str());
    return 1;
  }
  simulator.setSentHook(
      [&](uint16_t id, uint64_t ts, Clock::time_point at) { times.sent(id, ts, at); });

  TAckWatch ackWatch;
  if (ackWatch.open(simOptions.bindPort, [&](uint16_t id, uint64_t ts, Clock::time_point at) {
        times.acknowledged(id, ts, at);
      }) != 0) {
    return 1;
  }
  ackWatch.start();

  TDataExchangeThread link(processor, &window);
  link.setThreadHooks(
      [] {
        mysql_thread_init();
        timeLogSyncs = true;
      },
      [] { mysql_thread_end(); });
  link.start();
  while (link.dataPort() == 0) window.serve(std::chrono::milliseconds(1));
  if (link.dataPort() != 6309) {
    std::fprintf(stderr, "link bound port %d, expected 6309\n", link.dataPort());
    return 1;
  }

  const UdpCounters udpBefore = readUdpCounters();
  const std::string loadBefore = loadNow();
  const uint64_t cyclesBefore = link.cycles();
  const auto began = Clock::now();
  std::atomic<bool> stop{false}, simulatorDone{false};
  std::thread decoder([&] {
    simulator.run(stop, std::chrono::seconds(5));
    simulatorDone.store(true);
  });
  size_t mostPending = 0;
  auto nextSample = Clock::now();
  while (!simulatorDone.load()) {
    window.serve(std::chrono::milliseconds(20));
    if (Clock::now() >= nextSample) {
      nextSample += std::chrono::milliseconds(100);
      mostPending = std::max(mostPending, provider.writerStatus().pending);
    }
  }
  decoder.join();
  const double runSeconds = msBetween(began, Clock::now()) / 1000;
  const uint64_t cycles = link.cycles() - cyclesBefore;
  const std::string loadAfter = loadNow();

  // The link may be waiting for a passing callback: keep serving until it
  // has ended.
  link.requestStop();
  std::atomic<bool> linkEnded{false};
  std::thread joiner([&] {
    link.join();
    linkEnded.store(true);
  });
  while (!linkEnded.load()) window.serve(std::chrono::milliseconds(5));
  joiner.join();
  ackWatch.stop();
  const UdpCounters udpAfter = readUdpCounters();

  const auto flushBegan = Clock::now();
  const int flushed = provider.flushWrites(std::chrono::seconds(120));
  const double catchUpMs = msBetween(flushBegan, Clock::now());
  const TStorageWriter::Status writer = provider.writerStatus();
  window.serve(std::chrono::milliseconds(0));

  int taken = 0, modelLaps = 0;
  int32_t sessionId = -1;
  {
    std::lock_guard<TSession> held(*session);
    sessionId = session->sessionId();
    for (int i = 0; i < session->participantCount(); ++i) {
      taken += session->participantAt(i, 1)->hitCount();
      modelLaps += session->participantAt(i, 1)->lapCount();
    }
  }
  const std::string id = std::to_string(sessionId);
  const std::optional<int64_t> storedLaps =
      queryNumber(provider, "SELECT COUNT(*) FROM laps WHERE session_id=" + id);
  const std::optional<int64_t> storedPasses =
      queryNumber(provider, "SELECT IFNULL(SUM(pass_count),0) FROM transponders");
  const std::optional<int64_t> storedRowLaps =
      queryNumber(provider, "SELECT IFNULL(MAX(totallaps),-1) FROM sessions WHERE id=" + id);

  const auto stats = simulator.stats();
  std::vector<double> ackMs, timedMs, shownMs;
  size_t lost = 0, unacknowledged = 0;
  for (const auto& [key, t] : times.copy()) {
    if (!t.sent) continue;
    if (t.acknowledged) ackMs.push_back(msBetween(*t.sent, *t.acknowledged));
    else ++unacknowledged;
    if (t.timed) timedMs.push_back(msBetween(*t.sent, *t.timed));
    else ++lost;
    if (t.shown) shownMs.push_back(msBetween(*t.sent, *t.shown));
  }

  std::printf("karts %d, rate %.0f/s, %.0f s (run %.1f s); load before %s, after %s\n", karts,
              rate, seconds, runSeconds, loadBefore.c_str(), loadAfter.c_str());
  std::printf("program folder %s; one log fdatasync there before the run: median %.3f ms, "
              "p99 %.3f ms, max %.3f ms\n",
              home.c_str(), logSync.median, logSync.p99, logSync.max);
  std::printf("passings sent %llu, acknowledged %llu (simulator; %zu seen on lo), timed %zu "
              "(session holds %d, refused %llu, impossible %llu)\n",
              static_cast<unsigned long long>(stats.passingsSent),
              static_cast<unsigned long long>(stats.acksReceived), ackMs.size(), timedMs.size(),
              taken, static_cast<unsigned long long>(refused.load()),
              static_cast<unsigned long long>(processor.implausiblePassings()));
  std::printf("passings lost (sent, never timed) %zu; not acknowledged %zu; acknowledgements "
              "unexpected %llu, repeated %llu\n",
              lost, unacknowledged, static_cast<unsigned long long>(stats.acksUnexpected),
              static_cast<unsigned long long>(times.repeatedAcks()));
  std::printf("UDP receive errors in the namespace %llu (buffer full %llu); watch drops %llu\n",
              static_cast<unsigned long long>(udpAfter.inErrors - udpBefore.inErrors),
              static_cast<unsigned long long>(udpAfter.receiveBufferErrors -
                                              udpBefore.receiveBufferErrors),
              static_cast<unsigned long long>(ackWatch.drops()));
  std::printf("database (session id %d): laps stored %s of %d in the model, session row "
              "totallaps %s, transponder passes stored %s of %zu timed\n",
              sessionId, storedLaps ? std::to_string(*storedLaps).c_str() : "?", modelLaps,
              storedRowLaps ? std::to_string(*storedRowLaps).c_str() : "?",
              storedPasses ? std::to_string(*storedPasses).c_str() : "?", timedMs.size());
  std::printf("writer: most pending %zu, caught up %.0f ms after the last passing (%s), stored "
              "%llu writes, rejected %llu%s%s\n",
              mostPending, catchUpMs, flushed == 0 ? "done" : "NOT DONE",
              static_cast<unsigned long long>(writer.stored),
              static_cast<unsigned long long>(writer.rejected),
              writer.reason.empty() ? "" : ", ", writer.reason.c_str());
  std::printf("link cycles %llu (%.2f ms each on average); passing callbacks %llu; standings "
              "refreshes %llu\n",
              static_cast<unsigned long long>(cycles), cycles ? runSeconds * 1000 / cycles : 0.0,
              static_cast<unsigned long long>(callbacks.load()),
              static_cast<unsigned long long>(refreshes.load()));
  const std::vector<double> callsMs = window.callTimes();
  const Spread calls = spread(callsMs);
  const Spread syncs = spread(logSyncsMs);
  double callsTotalMs = 0, syncsTotalMs = 0;
  const auto pauseMs = TDataExchangeThread::Timing{}.cycleSleep.count();  // the program's
  for (const double ms : callsMs) callsTotalMs += ms;
  for (const double ms : logSyncsMs) syncsTotalMs += ms;
  std::printf("link thread: %zu log syncs (%.0f ms in all), %zu call-and-waits (%.0f ms in all), "
              "%.0f ms of cycle pauses, in %.0f ms\n",
              syncs.count, syncsTotalMs, calls.count, callsTotalMs,
              static_cast<double>(cycles) * static_cast<double>(pauseMs), runSeconds * 1000);
  printSpread("daily log fdatasync on the link thread:", syncs);
  printSpread("call-and-wait (passing callback on the UI thread):", calls);
  const Spread ack = spread(ackMs);
  printSpread("datagram sent -> acknowledgement at the simulator:", ack);
  printSpread("datagram sent -> session model took it:", spread(timedMs));
  printSpread("datagram sent -> standings read on the UI thread:", spread(shownMs));

  const bool complete = lost == 0 && unacknowledged == 0 && flushed == 0 && storedLaps &&
                        *storedLaps == modelLaps && storedPasses &&
                        *storedPasses == static_cast<int64_t>(timedMs.size());
  std::printf("%s\n", complete ? "lossless: every passing acknowledged, timed and stored"
                               : "NOT LOSSLESS");
  std::fflush(stdout);
  return complete ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--karts") options.karts = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--rate") options.rate = std::atof(argv[i + 1]);
    else if (arg == "--seconds") options.seconds = std::atof(argv[i + 1]);
  }
  if (!onlyLoopback()) {
    std::fprintf(stderr, "refusing to run: start me inside `unshare -n` with only loopback up\n");
    return 1;
  }
  // The simulator's karts lap every 45 s of decoder time whatever the rate,
  // so their clock runs ahead of the PC's; beyond a day the processor
  // refuses the passings as impossible.
  const double aheadMs =
      options.rate * options.seconds / options.karts * (kLapMs + 37.0 * options.karts);
  const double spanMs = static_cast<double>(TDataProcessor::kPlausibleClockSpanMs);
  if (aheadMs > spanMs * 0.95) {
    const int enough = static_cast<int>(options.karts * aheadMs / (spanMs * 0.9)) + 1;
    std::fprintf(stderr,
                 "too few karts: their clock would run %.0f h ahead; use --karts %d or more\n",
                 aheadMs / 3.6e6, enough);
    return 1;
  }

  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  std::string home = (tmp / "zz-bench-link-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  // Everything of the run has ended, the database too, before its folder goes.
  const int result = measure(options, home);
  std::filesystem::remove_all(home);
  return result;
}
