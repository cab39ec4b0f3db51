// The live-timing page's server under a crowd: 1 000 event clients on
// loopback while a 40-kart heat takes 40 passings a second for 30 s. Each
// passing is timed in a real session and published as the controller does
// (the state built under the session lock, handed to the server); the
// clients read every event and note when the event of each passing arrived.
//
// Reports the delay from a passing (just timed in the session) to its
// event at the clients, median and p99 over every client and passing
// (target p99 <= 50 ms), events lost to skipping (a slow client only gets
// the newest state), the server's CPU per client and the memory per
// client. ZZ_BENCH_SECONDS and ZZ_BENCH_CLIENTS change the run.
// The clients run in a child process, so the CPU and memory measured in
// this one are the server's and the publisher's alone.
// Runs inside a loopback-only namespace, like every test with sockets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/TWebPage.h"
#include "net/TWebPublisher.h"
#include "net/TWebServer.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKarts = 40;
constexpr int32_t kFirstTransponder = 3000;
constexpr int kPassingsPerSecond = 40;

int envOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The clients: non-blocking sockets on one epoll thread. Each splits its
// stream into events and notes the arrival of each state's sequence.
class Crowd {
 public:
  Crowd(uint16_t port, int count) : port_(port), clients_(static_cast<size_t>(count)) {}

  bool connectAll() {
    epoll_ = epoll_create1(0);
    for (size_t i = 0; i < clients_.size(); ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
      const char request[] = "GET /events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
      if (send(fd, request, sizeof request - 1, 0) != static_cast<ssize_t>(sizeof request - 1)) return false;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      clients_[i].fd = fd;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    return true;
  }

  // published[sequence]: when the state of a passing was published (ns of
  // the monotonic clock, which both processes share); 0 for other states.
  void start(std::atomic<int64_t>* published, size_t capacity) {
    published_ = published;
    capacity_ = capacity;
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    thread_.join();
    for (const Client& c : clients_) close(c.fd);
    close(epoll_);
  }

  std::vector<double> delaysMs;  // every (client, passing) delay
  int64_t events = 0;
  double cpuSeconds = 0;

 private:
  struct Client {
    int fd = -1;
    std::string buffer;
  };

  void run() {
    std::vector<epoll_event> ready(256);
    std::vector<char> chunk(1 << 16);
    while (!stop_) {
      const int n = epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 50);
      const Clock::time_point now = Clock::now();
      for (int e = 0; e < n; ++e) {
        Client& c = clients_[ready[static_cast<size_t>(e)].data.u64];
        // A chunk at a time: the client keeps only a partial event, so
        // the memory measured is the server's.
        while (true) {
          const ssize_t got = recv(c.fd, chunk.data(), chunk.size(), 0);
          if (got <= 0) break;
          c.buffer.append(chunk.data(), static_cast<size_t>(got));
          size_t begin = 0, end;
          while ((end = c.buffer.find("\n\n", begin)) != std::string::npos) {
            note(std::string_view(c.buffer.data() + begin, end - begin), now);
            begin = end + 2;
          }
          c.buffer.erase(0, begin);
          if (c.buffer.capacity() > 4 * c.buffer.size() + 65536) c.buffer.shrink_to_fit();
        }
      }
    }
    cpuSeconds = threadCpuSeconds();
  }

  void note(std::string_view frame, Clock::time_point now) {
    const size_t at = frame.find("\"sequence\":");
    if (at == std::string_view::npos) return;
    const long sequence = std::atol(frame.data() + at + 11);
    if (sequence <= 0 || sequence >= static_cast<long>(capacity_)) return;
    const int64_t sentNs = published_[sequence].load();
    if (sentNs <= 0) return;  // a clock tick, not a passing
    ++events;
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    delaysMs.push_back(static_cast<double>(nowNs - sentNs) / 1e6);
  }

  const uint16_t port_;
  std::vector<Client> clients_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int64_t>* published_ = nullptr;
  size_t capacity_ = 0;
};

// What the clients' process hands back.
struct CrowdResult {
  int ok = 0;
  int64_t events = 0;
  double medianMs = 0, p99Ms = 0, maxMs = 0;
  double cpuSeconds = 0;
};

void BM_WebClientsDuringHeat(benchmark::State& state) {
  const int seconds = envOr("ZZ_BENCH_SECONDS", 30);
  const int clients = envOr("ZZ_BENCH_CLIENTS", 1000);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(3 * clients + 256));
  setrlimit(RLIMIT_NOFILE, &limit);

  for (auto _ : state) {
    const int total = seconds * kPassingsPerSecond;
    const size_t capacity = static_cast<size_t>(total + seconds + 64);
    // Shared with the clients' process: the publish times, then its result.
    const size_t sharedBytes = capacity * sizeof(std::atomic<int64_t>) + sizeof(CrowdResult);
    void* shared = mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* published = new (shared) std::atomic<int64_t>[capacity]();
    auto* result = new (static_cast<char*>(shared) + capacity * sizeof(std::atomic<int64_t>)) CrowdResult();
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    // Forked before any thread exists here.
    const pid_t child = fork();
    if (child == 0) {
      uint16_t port = 0;
      if (read(toChild[0], &port, sizeof port) != sizeof port) _exit(1);
      Crowd crowd(port, clients);
      const char connected = crowd.connectAll() ? 'c' : 'f';
      if (write(toParent[1], &connected, 1) != 1 || connected != 'c') _exit(1);
      crowd.start(published, capacity);
      char stop = 0;
      if (read(toChild[0], &stop, 1) != 1) _exit(1);
      crowd.stop();
      std::vector<double>& d = crowd.delaysMs;
      std::sort(d.begin(), d.end());
      auto at = [&](double q) { return d.empty() ? 0.0 : d[static_cast<size_t>(q * static_cast<double>(d.size() - 1))]; };
      result->events = crowd.events;
      result->medianMs = at(0.5);
      result->p99Ms = at(0.99);
      result->maxMs = d.empty() ? 0.0 : d.back();
      result->cpuSeconds = crowd.cpuSeconds;
      result->ok = 1;
      _exit(0);
    }

    std::recursive_mutex lock;
    zz::test::FakeDatabase db;
    zz::test::FakeKarts karts;
    zz::test::FakeClock clock;
    std::vector<std::string> pilots;
    for (int k = 0; k < kKarts; ++k) {
      karts.add(k + 1, k + 1, "Sodi RT8", kFirstTransponder + k);
      pilots.push_back("0;" + std::to_string(k + 1) + ";-1:Пилот Номер " + std::to_string(k + 1));
    }
    zz::TSession heat(&db, &karts, 2000, 0, nullptr, 2, pilots, zz::kNoLapLimit, 1800, 7, &lock, nullptr,
                      clock.clock());
    const long rssBefore = rssKiB();
    zz::TWebServer::Options options;
    options.port = 0;
    options.address = "127.0.0.1";
    options.page = zz::TWebPage::html();
    zz::TWebServer server(options);
    const uint16_t port = server.start() == 0 ? server.boundPort() : 0;
    zz::TWebPublisher::Sources sources;
    sources.displayedSession = [&] { return &heat; };
    zz::TWebPublisher publisher(&lock, server, sources);
    char connected = 0;
    if (write(toChild[1], &port, sizeof port) != sizeof port || read(toParent[0], &connected, 1) != 1 ||
        connected != 'c' || port == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      state.SkipWithError("the clients could not connect (RLIMIT_NOFILE?)");
      return;
    }
    const auto connectDeadline = Clock::now() + std::chrono::seconds(30);
    while (server.eventClientCount() < clients && Clock::now() < connectDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int followers = server.eventClientCount();
    const long rssConnected = rssKiB();

    const double processCpuStart = processCpuSeconds();
    const double controllerCpuStart = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    const uint64_t heatStartMs = static_cast<uint64_t>(heat.startTime()) * 1000;
    long rssPeak = rssConnected;
    int64_t sequence = 0;
    auto nowNs = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * i / kPassingsPerSecond));
      // Kart i % 40 crosses; its laps are 3 s, so the heat takes 40 a second.
      const int kart = i % kKarts;
      const uint64_t at = heatStartMs + 5000 + static_cast<uint64_t>(i) * 75 + static_cast<uint64_t>(kart) * 7;
      heat.processHit(kFirstTransponder + kart, at, 0);
      // The publisher numbers its states from 1; this one is the next.
      published[++sequence].store(nowNs());
      publisher.standingsChanged();
      if (i % kPassingsPerSecond == kPassingsPerSecond - 1) {
        ++sequence;  // the clock's second: a state with no passing, not timed
        publisher.clockTicked(i / kPassingsPerSecond + 1);
        rssPeak = std::max(rssPeak, rssKiB());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double controllerCpu = threadCpuSeconds() - controllerCpuStart;
    const double processCpu = processCpuSeconds() - processCpuStart;
    const char stop = 's';
    if (write(toChild[1], &stop, 1) != 1) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    server.stop();
    const double serverCpu = processCpu - controllerCpu;

    const double expected = static_cast<double>(total) * clients;
    state.counters["clients"] = clients;
    state.counters["followers"] = followers;
    state.counters["passings"] = total;
    state.counters["delay_median_ms"] = result->medianMs;
    state.counters["delay_p99_ms"] = result->p99Ms;
    state.counters["delay_max_ms"] = result->maxMs;
    state.counters["events_skipped_pct"] = 100.0 * (expected - static_cast<double>(result->events)) / expected;
    state.counters["server_cpu_pct_of_core"] = 100.0 * serverCpu / wall;
    state.counters["server_cpu_us_per_client_s"] = 1e6 * serverCpu / wall / clients;
    state.counters["publisher_cpu_pct_of_core"] = 100.0 * controllerCpu / wall;
    state.counters["clients_cpu_pct_of_core"] = 100.0 * result->cpuSeconds / wall;
    state.counters["server_KiB_per_client"] = static_cast<double>(rssConnected - rssBefore) / clients;
    state.counters["server_peak_KiB_per_client"] = static_cast<double>(rssPeak - rssBefore) / clients;
    if (result->ok == 0) state.SkipWithError("the clients' process gave no result");
    munmap(shared, sharedBytes);
    close(toChild[0]);
    close(toChild[1]);
    close(toParent[0]);
    close(toParent[1]);
  }
}
BENCHMARK(BM_WebClientsDuringHeat)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
