#include "app/THeadlessHost.h"

#include <csignal>
#include <chrono>
#include <iostream>
#include <memory>

#include "app/TProgramCore.h"
#include "app/TSingleInstance.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "control/TLoopScheduler.h"
#include "control/TRaceController.h"
#include "platform/TInstanceLock.h"
#include "platform/TLoopMessageTarget.h"
#include "timing/TSession.h"

namespace zz {
namespace {

// The loop never sleeps longer, so a stop request is seen within it.
constexpr int64_t kMaxWaitMs = 100;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

extern "C" void onStopSignal(int) { THeadlessHost::requestStop(); }

// Prints what the operator would see in the window: heats, the decoder,
// the boards.
class TConsoleObserver : public IRaceObserver {
 public:
  void heatStarted(TSession& /*session*/, int32_t number) override {
    finishTold_ = false;
    std::cerr << "zedu-ziduvi: heat " << number << " started\n";
  }
  void heatFinished(TSession& session) override {
    // Told again for each kart's last crossing; the operator needs it once.
    if (finishTold_) return;
    finishTold_ = true;
    std::cerr << "zedu-ziduvi: heat " << session.sessionNumber() << " finished\n";
  }
  void decoderStatus(const std::string& text, bool alive) override {
    if (text == lastDecoder_ && alive == decoderAlive_) return;
    lastDecoder_ = text;
    decoderAlive_ = alive;
    std::cerr << "zedu-ziduvi: " << text << "\n";
  }
  void boardStatus(const std::string& text) override {
    if (text == lastBoard_) return;
    lastBoard_ = text;
    std::cerr << "zedu-ziduvi: " << text << "\n";
  }
  void notice(const std::string& text) override { std::cerr << "zedu-ziduvi: " << text << "\n"; }

 private:
  std::string lastDecoder_;
  bool decoderAlive_ = false;
  std::string lastBoard_;
  bool finishTold_ = false;  // the heat started last was told finished
};

}  // namespace

std::atomic<bool> THeadlessHost::stopRequested_{false};

void THeadlessHost::requestStop() { stopRequested_.store(true); }

int THeadlessHost::run(const Options& options) {
  std::unique_ptr<TInstanceLock> instance;
  std::string lockError;
  switch (TSingleInstance::claim(&instance, &lockError)) {
    case TSingleInstance::Outcome::kClaimed:
      break;
    case TSingleInstance::Outcome::kRunningElsewhere:
      std::cerr << "zedu-ziduvi: another instance is running\n";
      return 2;
    case TSingleInstance::Outcome::kForeign:
      std::cerr << "zedu-ziduvi: " << lockError << "\n";
      return 2;
    case TSingleInstance::Outcome::kUnavailable:
      std::cerr << "zedu-ziduvi: no single-instance lock (" << lockError << "); running anyway\n";
      break;
  }

  stopRequested_.store(false);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGHUP too: a service manager and a closed terminal send it, and the
  // heat on the track must be stored then as well.
  struct sigaction oldTerm {}, oldInt {}, oldHup {};
  sigaction(SIGTERM, &action, &oldTerm);
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGHUP, &action, &oldHup);

  TRaceController* controller = nullptr;
  TProgramCore* corePtr = nullptr;
  TLoopMessageTarget target([&](uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (controller == nullptr) return;
    if (message == kMsgStorage) {
      // The core prints what began or ended on standard error; nobody is
      // there to read a box.
      corePtr->refreshStorageAlarm();
      return;
    }
    if (message == kMsgBestOfDayChanged) {
      // A busy table (a rebuild is swapping it in) sends its own message.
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
  coreOptions.linkTiming = options.linkTiming;
  coreOptions.feedPort = options.feedPort;
  coreOptions.remoteControlPort = options.remoteControlPort;
  // No notice callback: the core prints every notice on standard error
  // itself, which is all the headless program would do with it.
  TProgramCore core(std::move(coreOptions));
  corePtr = &core;

  int status = 0;
  core.readSettingsFile();
  TDatabaseProviderOptions dbOptions;
  dbOptions.basePath = programFolder();
  dbOptions.progress = [](const std::string& text) { std::cerr << "zedu-ziduvi: " << text << "\n"; };
  // No operator to answer: a database that would need a question does not
  // start here; the window asks.
  dbOptions.askYesNo = [](const std::string& text, const std::string&) {
    std::cerr << "zedu-ziduvi: " << text << " (answered No: run the window to decide)\n";
    return false;
  };
  if (core.startDatabase(std::move(dbOptions)) != 0) {
    std::cerr << "zedu-ziduvi: " << core.failureText() << "\n";
    status = 1;
  } else {
    core.readPreferences();
    core.createObjects();
    controller = core.controller();
    TConsoleObserver console;
    controller->addObserver(&console);
    THeatSettings settings = core.heatSettingsFromPreferences();
    settings.resultsMode = options.resultsMode;
    controller->setHeatSettings(settings);
    core.reloadBestOfDay();
    core.startLink();
    scheduler.arm(TControlTimer::kSecond);
    scheduler.arm(TControlTimer::kBoardResend);
    std::cerr << "zedu-ziduvi: running without a window in " << programFolder() << "\n";

    while (!stopRequested_.load()) {
      const std::optional<int64_t> next = scheduler.msToNext();
      target.runFor(next ? std::min(*next, kMaxWaitMs) : kMaxWaitMs);
      scheduler.runDue([controller](TControlTimer timer) { controller->tick(timer); });
    }
    std::cerr << "zedu-ziduvi: stopping\n";
    // The heat on the track is finished and stored first.
    controller = nullptr;
    core.shutDown();
  }
  controller = nullptr;
  core.shutDown();
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  return status;
}

}  // namespace zz
