// The decoder's acknowledgements through a heat's finish, with the whole
// timing core as the headless program runs it (the database, the decoder
// link and its record processor, the session model, the heat's controller,
// the data and remote-control servers, the boards' commands) and this
// program's main thread as its main loop. A decoder on loopback sends a
// pack of karts crossing the line one after another (100 ms apart by
// default); after some laps the operator's finish is handled on the main
// thread, and then every kart crosses once more, the whole pack within the
// pack's lap. Reports the delay from a passing sent to its acknowledgement
// back at the decoder, for the laps before the finish and for the final
// crossings of the same run, and how often the finish was handled.
//
// Opens UDP ports 1309 (the decoder), the link's, 1311, 1312 and 59999:
// run it inside a loopback-only namespace.
//   bench_finish_acks [--karts N] [--laps N] [--gap-ms N] [--board 0|1]
// --board 1 has a text board report itself, so the finish also sends the
// boards' finish commands.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/TProgramCore.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "control/IRaceObserver.h"
#include "control/TLoopScheduler.h"
#include "control/TRaceController.h"
#include "decoder/TDataProcessor.h"
#include "platform/TInterfaceList.h"
#include "platform/TLoopMessageTarget.h"
#include "platform/TSocketAddress.h"
#include "platform/TUdpSocket.h"
#include "timing/TSession.h"

using namespace zz;
using zz::bench::Clock;
using zz::bench::die;
using zz::bench::msBetween;

namespace {

constexpr uint16_t kDecoderPort = 1309;  // where the link sends its replies
constexpr uint16_t kPassingStatus = 0x0BB8;  // loop 0, 3.0 V
constexpr uint16_t kFirstTransponder = 2001;

bool onlyLoopback() {
  const auto list = TInterfaceList::read();
  if (!list) return false;
  for (const auto& item : *list)
    if (item.up && item.ip >> 24 != 127) return false;
  return true;
}

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

uint64_t wallMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct Spread {
  size_t count = 0;
  double median = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto at = [&values](double p) {
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
  };
  s.median = at(0.5);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

void printSpread(const char* what, const Spread& s) {
  std::printf("%-44s median %8.2f ms, p99 %8.2f ms, max %8.2f ms  (n = %zu)\n", what, s.median,
              s.p99, s.max, s.count);
}

// Counts what the controller reports.
struct FinishCounter : IRaceObserver {
  std::atomic<int> finishes{0};
  void heatFinished(TSession& /*session*/) override { ++finishes; }
};

struct Options {
  int karts = 40;
  int laps = 5;        // laps of the pack before the finish
  int gapMs = 100;     // between two karts' crossings
  bool board = false;
};

// The decoder: sends passings and sees their acknowledgements.
class TPackDecoder {
 public:
  TPackDecoder() {
    const uint16_t ports[] = {kDecoderPort};
    if (socket_.bindFirstFree(ports, 0x7F000001) != kDecoderPort) die("cannot bind UDP 1309");
  }

  void setLinkPort(uint16_t port) { link_ = TSocketAddress{0x7F000001, port}; }

  void send(uint16_t transponder, uint64_t timestampMs) {
    const auto record = TDataProcessor::buildRecord(TDataProcessor::kTypePassing, transponder,
                                                    timestampMs, kPassingStatus, 0);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sent_[key(transponder, timestampMs)] = Clock::now();
    }
    socket_.sendTo(record.data(), record.size(), link_);
  }

  void sendText(const std::string& text) {
    std::string bytes = text;
    bytes.push_back('\0');
    socket_.sendTo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), link_);
  }

  // Reads what arrived, noting each acknowledgement's moment (polled every
  // 0.2 ms: the socket does not wait).
  void receive() {
    uint8_t buffer[2048];
    while (true) {
      TSocketAddress from;
      const int length = socket_.receiveFrom(buffer, sizeof buffer, &from);
      if (length < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return;
      }
      const auto at = Clock::now();
      constexpr size_t kSize = TDataProcessor::kRecordSize;
      for (size_t i = 0; i + kSize <= static_cast<size_t>(length); i += kSize) {
        const uint8_t* r = buffer + i;
        if (r[0] != 0xAA || r[1] != 0x55) continue;
        const uint16_t type = static_cast<uint16_t>(r[2] | r[3] << 8);
        if (type != TDataProcessor::kTypePassingAck) continue;
        const uint16_t id = static_cast<uint16_t>(r[4] | r[5] << 8);
        uint64_t value = 0;
        for (int b = 7; b >= 0; --b) value = value << 8 | r[6 + b];
        std::lock_guard<std::mutex> guard(mutex_);
        acked_.emplace(key(id, value), at);
      }
    }
  }

  // Delay to the acknowledgement of each passing sent; nullopt when none came.
  std::optional<double> ackDelayMs(uint16_t transponder, uint64_t timestampMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto sent = sent_.find(key(transponder, timestampMs));
    const auto acked = acked_.find(key(transponder, timestampMs));
    if (sent == sent_.end() || acked == acked_.end()) return std::nullopt;
    return msBetween(sent->second, acked->second);
  }

  size_t acknowledged() {
    std::lock_guard<std::mutex> guard(mutex_);
    return acked_.size();
  }

 private:
  static uint64_t key(uint16_t id, uint64_t ts) {
    return static_cast<uint64_t>(id) << 48 | (ts & ((uint64_t{1} << 48) - 1));
  }

  TUdpSocket socket_;
  TSocketAddress link_;
  std::mutex mutex_;
  std::map<uint64_t, Clock::time_point> sent_, acked_;
};

int measure(const Options& options, const std::string& home) {
  setProgramFolder(home);
  TPackDecoder decoder;  // before the link: it takes 1309, the link its next port

  TRaceController* controller = nullptr;
  TProgramCore* corePtr = nullptr;
  TLoopMessageTarget target([&](uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (controller == nullptr) return;
    if (message == kMsgStorage) {
      corePtr->refreshStorageAlarm();
      return;
    }
    if (message == kMsgBestOfDayChanged) {
      if (wParam == 0) corePtr->serveBestOfDay();
      return;
    }
    controller->handleMessage(message, wParam, lParam);
  });
  TLoopScheduler scheduler(steadyMs);
  TProgramCoreOptions coreOptions;
  coreOptions.target = &target;
  coreOptions.stopServing = [&target](TWorkerThread& worker) { target.stopServing(worker); };
  coreOptions.scheduler = &scheduler;
  TProgramCore core(std::move(coreOptions));
  corePtr = &core;
  core.readSettingsFile();
  TDatabaseProviderOptions dbOptions;
  dbOptions.basePath = home;
  dbOptions.adminPassword = "bench";
  if (core.startDatabase(std::move(dbOptions)) != 0) die("the database did not start: " + core.failureText());
  core.readPreferences();
  for (int k = 0; k < options.karts; ++k) {
    core.provider()->addKart("Sodi", kFirstTransponder + k, k + 1);
  }
  core.createObjects();
  controller = core.controller();
  FinishCounter counter;
  controller->addObserver(&counter);
  THeatSettings settings = core.heatSettingsFromPreferences();
  settings.autoFinish = false;
  controller->setHeatSettings(settings);
  core.reloadBestOfDay();
  core.startLink();
  scheduler.arm(TControlTimer::kSecond);
  scheduler.arm(TControlTimer::kBoardResend);

  auto serve = [&](int64_t maxWaitMs) {
    const std::optional<int64_t> next = scheduler.msToNext();
    target.runFor(next ? std::min(*next, maxWaitMs) : maxWaitMs);
    scheduler.runDue([controller](TControlTimer timer) { controller->tick(timer); });
  };
  const auto boundBy = Clock::now() + std::chrono::seconds(10);
  while (core.decoderLink()->dataPort() <= 0 && Clock::now() < boundBy) serve(5);
  if (core.decoderLink()->dataPort() <= 0) die("the decoder link did not bind");
  decoder.setLinkPort(static_cast<uint16_t>(core.decoderLink()->dataPort()));
  if (options.board) {
    decoder.sendText("SCOREBOARD:100");
    const auto reportedBy = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < reportedBy && controller->boardStatusText().empty()) serve(5);
  }
  controller->startSession(TRaceController::Sender::kButton);

  std::atomic<bool> finishWanted{false}, finishDone{false}, sending{true};
  std::atomic<int> finalSent{0};
  std::thread ackReader([&] {
    while (sending.load()) decoder.receive();
  });
  std::vector<std::pair<uint16_t, uint64_t>> beforeFinish, finalCrossings;
  std::thread pack([&] {
    auto slot = Clock::now();
    auto crossing = [&](int kart, std::vector<std::pair<uint16_t, uint64_t>>& into) {
      std::this_thread::sleep_until(slot);
      slot += std::chrono::milliseconds(options.gapMs);
      const uint16_t transponder = static_cast<uint16_t>(kFirstTransponder + kart);
      const uint64_t ts = wallMs();
      decoder.send(transponder, ts);
      into.emplace_back(transponder, ts);
      // The board keeps reporting, as a real one answers the commands.
      if (options.board && kart % 10 == 0) decoder.sendText("SCOREBOARD:100");
    };
    // The first crossing of each kart starts its laps.
    for (int lap = 0; lap <= options.laps; ++lap) {
      for (int kart = 0; kart < options.karts; ++kart) crossing(kart, beforeFinish);
    }
    // The finish comes after the pack's last lap was taken, as the
    // operator sees it.
    const auto ackedBy = Clock::now() + std::chrono::seconds(30);
    while (decoder.acknowledged() < beforeFinish.size() && Clock::now() < ackedBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finishWanted.store(true);
    while (!finishDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    slot = Clock::now();
    for (int kart = 0; kart < options.karts; ++kart) {
      crossing(kart, finalCrossings);
      ++finalSent;
    }
  });

  bool finished = false;
  auto lastSent = std::optional<Clock::time_point>();
  while (true) {
    serve(5);
    if (!finished && finishWanted.load()) {
      controller->finishSession(TRaceController::Sender::kButton);
      finished = true;
      finishDone.store(true);
    }
    if (!lastSent && finalSent.load() == options.karts) lastSent = Clock::now();
    // Time for the last acknowledgements and the heat's close.
    if (lastSent && Clock::now() - *lastSent > std::chrono::seconds(10)) break;
    const size_t all = static_cast<size_t>(options.karts) * static_cast<size_t>(options.laps + 2);
    if (lastSent && decoder.acknowledged() == all && Clock::now() - *lastSent > std::chrono::seconds(2)) {
      break;
    }
  }
  pack.join();
  sending.store(false);
  ackReader.join();

  std::vector<double> midHeat, atFinish;
  size_t missing = 0;
  for (const auto& [id, ts] : beforeFinish) {
    if (const auto ms = decoder.ackDelayMs(id, ts)) midHeat.push_back(*ms);
    else ++missing;
  }
  for (const auto& [id, ts] : finalCrossings) {
    if (const auto ms = decoder.ackDelayMs(id, ts)) atFinish.push_back(*ms);
    else ++missing;
  }
  int laps = 0;
  {
    TSession* session = controller->displayedSession();
    if (session != nullptr) laps = session->totalLaps();
  }
  std::printf("karts %d, %d laps before the finish, crossings %d ms apart, board %s\n",
              options.karts, options.laps, options.gapMs, options.board ? "on" : "off");
  const Spread mid = spread(midHeat), fin = spread(atFinish);
  printSpread("passing -> acknowledgement, before the finish:", mid);
  printSpread("passing -> acknowledgement, final crossings:", fin);
  std::printf("finish p99 / mid-heat p99: %.2f\n", mid.p99 > 0 ? fin.p99 / mid.p99 : 0.0);
  std::printf("finish handled %d times; heat laps %d (expected %d); %zu passings not acknowledged\n",
              counter.finishes.load(), laps, options.karts * (options.laps + 1), missing);
  std::fflush(stdout);

  controller->removeObserver(&counter);
  controller = nullptr;
  core.shutDown();
  return missing == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--karts") options.karts = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--laps") options.laps = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--gap-ms") options.gapMs = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--board") options.board = std::atoi(argv[i + 1]) != 0;
  }
  if (!onlyLoopback()) die("refusing to run: start me inside a loopback-only namespace");
  std::string home = (std::filesystem::temp_directory_path() / "zz-bench-finish-XXXXXX").string();
  if (!mkdtemp(home.data())) die("no temporary folder");
  const int result = measure(options, home);
  std::filesystem::remove_all(home);
  return result;
}
