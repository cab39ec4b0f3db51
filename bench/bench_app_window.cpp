// The operator's window, measured as the operator meets it.
//
// 1. Start-up: the program is started in a fresh folder once (the database
//    is created), then again several times on that warm database; each time
//    from the start of the process to the window being usable (database up,
//    decoder link started) and to the end of the start-up sequence, then it
//    is closed with SIGTERM.
// 2. Passing to screen: the main window in this process, with the decoder
//    simulator sending 40 karts over loopback to its decoder link; for every
//    passing, the time from its datagram being sent to the first repaint of
//    the window that shows it (the standings read the session when painted).
//
// Run inside a loopback-only namespace, on the offscreen platform or under
// Xvfb:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_app_window'
// Options: --karts N (40) --rate N passings/s (40) --seconds S (30)
//          --starts N warm starts (5)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/TmainForm.h"
#include "common/ProgramFolder.h"
#include "platform/TInterfaceList.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TEmbeddedServer.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "tools/decoder-sim/TDecoderSimulator.h"

extern char** environ;

using namespace zz;
using Clock = std::chrono::steady_clock;
using zz::bench::msSince;

namespace {

bool onlyLoopback() {
  const auto list = TInterfaceList::read();
  if (!list) return false;
  for (const auto& item : *list)
    if (item.up && item.ip >> 24 != 127) return false;
  return true;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const size_t last = values.size() - 1;
  const size_t index = std::min(last, static_cast<size_t>(p * static_cast<double>(last) + 0.5));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
  return values[index];
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct StartTimes {
  double usableMs = -1;  // the decoder link started: window, database and link up
  double doneMs = -1;    // the start-up sequence ended
  bool closedCleanly = false;
};

// Runs the program once on `home` until its start-up ends, then closes it.
StartTimes timeOneStart(const std::string& home, const std::string& runtimeDir) {
  StartTimes times;
  const std::string errors = home + "/bench-stderr.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("ZEDU_DEBUG=")) continue;
    env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  env.push_back("ZEDU_DEBUG=1");
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  }
  std::vector<std::string> args = {ZZ_PROGRAM_PATH, "--home", home};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto began = Clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return times;
  const auto deadline = began + std::chrono::seconds(60);
  while (Clock::now() < deadline && times.doneMs < 0) {
    const std::string text = readFile(errors);
    if (times.usableMs < 0 && text.find("decoder link started") != std::string::npos) {
      times.usableMs = msSince(began);
    }
    if (text.find("start-up done") != std::string::npos) times.doneMs = msSince(began);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  times.closedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return times;
}

// Watches the window's repaints: after each one has been painted and
// flushed, every passing the session held at that moment is on screen.
class ScreenWatch : public QObject {
 public:
  ScreenWatch(TmainForm& form, std::map<std::pair<uint16_t, uint64_t>, Clock::time_point>& shown)
      : form_(form), shown_(shown) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &form_ && event->type() == QEvent::UpdateRequest) {
      // Runs once this repaint (painting and flushing) is over.
      QTimer::singleShot(0, this, [this] { markShown(Clock::now()); });
    }
    return false;
  }

 private:
  void markShown(Clock::time_point at) {
    if (form_.sessionManager() == nullptr) return;
    TSession* session = form_.sessionManager()->displayedSession();
    if (session == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(form_.sessionLock());
    for (int32_t i = 0; i < session->participantCount(); ++i) {
      const TParticipant* p = session->participantAt(i, 0);
      int32_t& seen = seenHits_[p->transponderId()];
      for (; seen < p->hitCount(); ++seen) {
        shown_.emplace(std::make_pair(static_cast<uint16_t>(p->transponderId()),
                                      p->hitTimestamp(seen)),
                       at);
      }
    }
  }

  TmainForm& form_;
  std::map<std::pair<uint16_t, uint64_t>, Clock::time_point>& shown_;
  std::map<int32_t, int32_t> seenHits_;  // hits of each transponder already on screen
};

}  // namespace

int main(int argc, char** argv) {
  int karts = 40, starts = 5;
  double rate = 40, seconds = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--karts") karts = std::atoi(argv[i + 1]);
    else if (arg == "--rate") rate = std::atof(argv[i + 1]);
    else if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (arg == "--starts") starts = std::atoi(argv[i + 1]);
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!onlyLoopback()) {
    std::fprintf(stderr, "refusing to run: start me inside `unshare -n` with only loopback up\n");
    return 1;
  }
  char homeTemplate[] = "/tmp/zz-bench-window-XXXXXX";
  if (!mkdtemp(homeTemplate)) return 1;
  const std::string root = homeTemplate;

  // --- 1. Start-up ---------------------------------------------------------------
  const std::string startHome = root + "/start";
  std::filesystem::create_directories(startHome);
  const StartTimes cold = timeOneStart(startHome, root);
  std::vector<double> usable, done;
  bool allClosed = cold.closedCleanly;
  for (int i = 0; i < starts; ++i) {
    const StartTimes warm = timeOneStart(startHome, root);
    usable.push_back(warm.usableMs);
    done.push_back(warm.doneMs);
    allClosed = allClosed && warm.closedCleanly;
  }
  std::printf("start-up, first (database created): usable %.0f ms, sequence done %.0f ms\n",
              cold.usableMs, cold.doneMs);
  std::printf("start-up, warm database, %d runs: usable median %.0f ms (max %.0f), "
              "sequence done median %.0f ms (max %.0f)\n",
              starts, percentile(usable, 0.5), *std::max_element(usable.begin(), usable.end()),
              percentile(done, 0.5), *std::max_element(done.begin(), done.end()));
  std::printf("every run closed by SIGTERM with exit code 0: %s\n", allClosed ? "yes" : "NO");

  // --- 2. Passing to screen ---------------------------------------------------------
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // as the program does
  const std::string home = root + "/latency";
  std::filesystem::create_directories(home + "/DB");
  setProgramFolder(home);
  std::string error;
  // Held for the whole run: the server starts once per process.
  std::shared_ptr<TEmbeddedServer> server = TEmbeddedServer::acquire(home + "/DB", &error);
  if (!server) {
    std::fprintf(stderr, "no database: %s\n", error.c_str());
    return 1;
  }
  {
    TDatabaseProviderOptions options;
    options.basePath = home;
    TDatabaseProvider provider(nullptr, options);
    for (int i = 0; i < karts; ++i) provider.addKart("Kart", 1001 + i, i + 1);
  }

  std::mutex timesMutex;  // guards sentAt
  std::map<std::pair<uint16_t, uint64_t>, Clock::time_point> sentAt, shownAt;
  TDecoderSimulator::Options simOptions;
  simOptions.karts = karts;
  simOptions.rate = rate;
  simOptions.seconds = seconds;
  simOptions.lapMs = 30000;
  simOptions.jitterMs = 400;
  // The karts' crossings run on a clock far ahead of the wall clock (a lap
  // of 30 s every second); heartbeats would report that clock as stepping.
  simOptions.heartbeatMs = 0;
  TDecoderSimulator simulator(simOptions);
  if (simulator.open() != 0) {  // takes 1309 first, so the link gets 6309
    std::fprintf(stderr, "%s\n", simulator.error().c_str());
    return 1;
  }
  simulator.setSentHook([&](uint16_t id, uint64_t ts, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(timesMutex);
    sentAt.emplace(std::make_pair(id, ts), at);
  });

  int result = 0;
  {
    TmainForm form;
    ScreenWatch watch(form, shownAt);
    form.installEventFilter(&watch);
    form.show();
    if (form.startUp() != 0) return 1;
    while (form.decoderLink()->dataPort() == 0) QApplication::processEvents();
    form.startSession(TmainForm::Sender::kButton);

    std::atomic<bool> simulatorDone{false};
    std::atomic<bool> stop{false};
    std::thread track([&] {
      simulator.run(stop, std::chrono::seconds(2));
      simulatorDone = true;
    });
    while (!simulatorDone) QApplication::processEvents(QEventLoop::AllEvents, 5);
    track.join();
    for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> latencies;
    size_t notShown = 0;
    {
      std::lock_guard<std::mutex> guard(timesMutex);
      for (const auto& [key, sent] : sentAt) {
        const auto shown = shownAt.find(key);
        if (shown == shownAt.end()) {
          ++notShown;
          continue;
        }
        const auto delay = shown->second - sent;
        latencies.push_back(std::chrono::duration<double, std::milli>(delay).count());
      }
    }
    const double median = percentile(latencies, 0.5);
    const double p99 = percentile(latencies, 0.99);
    const double worst =
        latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    std::printf("platform %s, %d karts, %.0f passings/s for %.0f s\n",
                qPrintable(QGuiApplication::platformName()), karts, rate, seconds);
    std::printf("passings sent %zu, on screen %zu, never shown %zu\n", sentAt.size(),
                latencies.size(), notShown);
    std::printf("datagram sent -> standings repainted: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                median, p99, worst);
    const bool ok = notShown == 0 && p99 <= 50.0 && percentile(usable, 0.5) <= 2000.0;
    std::printf("%s\n", ok ? "targets met (start-up <= 2 s, p99 <= 50 ms)" : "TARGETS MISSED");
    result = ok ? 0 : 2;
    // Nobody is there to answer "close over a running heat?".
    form.closeBySignal();
  }
  server.reset();  // the server's files go after it has ended
  std::filesystem::remove_all(root);
  return result;
}
