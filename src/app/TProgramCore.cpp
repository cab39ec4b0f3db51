#include "app/TProgramCore.h"

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "app/THeatRecovery.h"
#include "common/DebugOutput.h"
#include "common/ProgramFolder.h"
#include "control/TBoardOutput.h"
#include "decoder/TDataProcessor.h"
#include "net/TControlServer.h"
#include "net/TDataServer.h"
#include "net/TWebPage.h"
#include "net/TWebPublisher.h"
#include "net/TWebServer.h"
#include "platform/TSocketAddress.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "scoreboard/TScoreboardPlugin.h"
#include "storage/TTopTodayItem.h"
#include "timing/TRunningHeatFile.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

constexpr const char* kLogStartProgram = "Запуск программы.";
constexpr const char* kLogStopProgram = "Завершение программы.";
constexpr const char* kLogSettingsFileRefused = "Файл zedu-ziduvi.ini не прочитан";
constexpr const char* kDefaultBoardBaud = "9600";
constexpr const char* kRecoveredText = "Восстановлен прерванный заезд №";
constexpr const char* kRecoveredGoesOnText = ", он продолжается";
constexpr std::chrono::milliseconds kRecoveryStoreTimeout{30000};
// The preference with the decoder's access point address (default
// 192.168.4.1); preference keys hold at most 16 characters.
constexpr const char* kAccessPointPreference = "decoder_ap_addr";
constexpr const char* kFeedPortText = "Трансляция RMonitor не работает: порт TCP ";
constexpr const char* kRemotePortText = "Пульт не работает: порт TCP ";
constexpr const char* kDataPortText = "Сервер данных (табло, другие ПК) не работает: порт TCP ";
constexpr const char* kPortTakenText = " занят другой программой";
constexpr const char* kWebPortText = "Страница хронометража не работает: порт TCP ";
constexpr const char* kAllowedPeersUnreadableText = "Пульт: не прочитан список разрешённых адресов, пульт не принимается: ";
// A bind takes microseconds; this only bounds a thread that never ran.
constexpr std::chrono::milliseconds kBindWait{3000};

}  // namespace

TProgramCore::TProgramCore(TProgramCoreOptions options) : options_(std::move(options)) {}

TProgramCore::~TProgramCore() { shutDown(); }

const TSettingsFile& TProgramCore::readSettingsFile() {
  settingsFile_ = TSettingsFile::read(programPath(TSettingsFile::kFileName), &settingsFileProblem_);
  if (!settingsFileProblem_.empty()) std::cerr << "zedu-ziduvi: " << settingsFileProblem_ << "\n";
  return settingsFile_;
}

int TProgramCore::startDatabase(TDatabaseProviderOptions options) {
  provider_ = std::make_unique<TDatabaseProvider>(options_.target, std::move(options));
  if (provider_->status() == 0) return 0;
  failureReason_ = provider_->failureReason();
  failureText_ = provider_->failureText();
  std::cerr << "zedu-ziduvi: database start failed: " << failureReason_ << "\n";
  provider_.reset();
  shutDown_ = true;
  return -1;
}

void TProgramCore::readPreferences() {
  reloadPreparationList();
  prefs_ = TProgramPreferences::read(
      [this](const std::string& key) { return provider_->getPreference(key); },
      [this] { writeSysLog(kLogStartProgram); });
  if (!settingsFileProblem_.empty()) writeSysLog(kLogSettingsFileRefused);
}

THeatSettings TProgramCore::heatSettingsFromPreferences() const {
  THeatSettings s;
  s.autoFinish = prefs_.autoFinish;
  s.limitByLaps = prefs_.limitByLaps;
  s.limitMinutes = prefs_.limitMinutes;
  s.limitLaps = prefs_.limitLaps;
  s.autoPrint = prefs_.autoPrint;
  s.printCopies = prefs_.printCopies;
  s.resetListAtStart = prefs_.resetListAtStart;
  s.minLapMs = prefs_.minLapMs;
  return s;
}

void TProgramCore::shareFileHandles() {
  TFileHandleBudget::Clients wanted;
  wanted.web = TWebServer::kMaxClients;
  wanted.dataServer = TDataServer::kMaxClients;
  wanted.feed = static_cast<int>(TScoreboardExchangeThread::kMaxClients);
  wanted.remoteControl = 2;  // its one client and the one that replaces it
  const uint64_t limit = TFileHandleBudget::softLimit();
  const int inUse = TFileHandleBudget::openCount();
  clientCaps_ = TFileHandleBudget::share(limit, inUse, wanted);
  std::cerr << "zedu-ziduvi: " << TFileHandleBudget::describe(limit, inUse, clientCaps_) << "\n";
}

void TProgramCore::createObjects() {
  // Before any server or client exists: what is open now is the database
  // and the program itself.
  shareFileHandles();
  // The scoreboard plug-in, when its library is in the program folder.
  plugin_ = std::make_unique<TScoreboardPlugin>(options_.target);
  if (plugin_->load() == 0) {
    const std::optional<int32_t> speed = TProgramPreferences::parseNumber(prefs_.boardBaudRate);
    plugin_->open(prefs_.boardPort, speed.value_or(0));
  }
  boards_ = std::make_unique<TBoardOutput>(plugin_.get());
  boardLink_ = std::make_unique<TScoreboardExchangeThread>(options_.target, options_.feedPort);
  // A board port without a speed opens at the link's usual 9600 baud. With
  // the plug-in the port is the plug-in's: opened twice, one of the two
  // would fail (the port is opened exclusively) and keep retrying.
  boardLink_->setBoardPort(plugin_->loaded() ? std::string() : prefs_.boardPort,
                           prefs_.boardBaudRate.empty() ? kDefaultBoardBaud : prefs_.boardBaudRate);
  boardLink_->setDarktr(prefs_.darktronics);
  boardLink_->setFeedCharset(prefs_.feedUtf8 ? TScoreboardExchangeThread::TFeedCharset::kUtf8
                                             : TScoreboardExchangeThread::TFeedCharset::kCp1251);
  boardLink_->setFeedClientLimit(static_cast<size_t>(clientCaps_.feed));
  boardLink_->start();
  // The decoder link comes later: the route asks for it when it sends.
  TBoardRoutes routes;
  routes.decoder = [this](std::string_view bytes) {
    if (link_) link_->sendText(bytes, TDataExchangeThread::Destination::kBoard);
  };
  routes.board = [this](std::string_view bytes) {
    if (boardLink_) boardLink_->enqueue(bytes);
  };
  boardController_ = std::make_unique<TScoreboardController>(std::move(routes));
  boardCommands_ = std::make_unique<TBoardCommands>(
      *boardController_, plugin_->loaded() ? plugin_->controller() : nullptr);

  processor_ = std::make_unique<TDataProcessor>(provider_.get(), options_.target,
                                                prefs_.remoteNumber,
                                                plugin_->loaded() ? plugin_.get() : nullptr);
  // The automatic start at the first crossing; runs on the main thread
  // while the link waits, so the link asks first whether a start could
  // happen at all: a running heat, and a finish's final crossings, go on
  // without the main thread (the controller exists before the link starts
  // and ends after it).
  processor_->setOnPassing(
      [this](int32_t, uint64_t timestampMs) {
        if (!controller_ || shutDown_) return;
        // Resends held for the decoder's heartbeat are timed after this
        // newer passing: a heat it starts must not begin after them.
        const uint64_t held = processor_->heldPassings() > 0 ? processor_->earliestHeldPassingMs() : 0;
        controller_->autoStartCheck(held != 0 ? std::min(held, timestampMs) : timestampMs);
      },
      [this] { return controller_ != nullptr && controller_->autoStartPossible(); });

  controlServer_ = std::make_unique<TControlServer>(options_.target, options_.remoteControlPort);
  std::vector<int32_t> kartNumbers;
  for (int32_t row = 0; row < preparation_.count(); ++row) {
    kartNumbers.push_back(preparation_.at(row)->kartNumber);
  }
  controlServer_->setKartNumbers(std::move(kartNumbers));
  // The protocol has no login: the allowed addresses are its only guard.
  const std::string allowed = provider_->getPreference(TControlServer::kAllowedPeersPreference);
  if (controlServer_->setAllowedPeers(allowed) != 0) {
    const std::string text = std::string(kAllowedPeersUnreadableText) + TControlServer::kAllowedPeersPreference;
    std::cerr << "zedu-ziduvi: " << text << "\n";
    if (options_.notice) options_.notice(text);
  }
  controlServer_->start();

  sessionManager_ = std::make_unique<TSessionManager>(options_.target, provider_.get(),
                                                      provider_.get(), prefs_.minLapMs,
                                                      &sessionLock_, controlServer_.get());
  if (options_.clock) sessionManager_->setClock(options_.clock);
  sessionManager_->setNoLastPass(prefs_.noLastPass ? 1 : 0);
  sessionManager_->setDecimals(prefs_.decimals);
  recoverInterruptedHeat();

  processor_->setSessionManager(sessionManager_.get());
  link_ = std::make_unique<TDataExchangeThread>(*processor_, options_.target);
  link_->setTiming(options_.linkTiming);
  // The processor only queues its database writes for the storage writer;
  // the thread stays registered with the database library all the same, so
  // a call that does reach it from this thread is safe.
  link_->setThreadHooks([] { mysql_thread_init(); }, [] { mysql_thread_end(); });
  link_->setSerialPort(prefs_.ambPort, prefs_.ambBaudRate);
  link_->setBoundDecoder(prefs_.boundDecoder);
  link_->setRemoteFilter(prefs_.remoteNumber);
  if (plugin_->loaded()) link_->setScoreboardPlugin(plugin_.get());
  const std::string accessPoint = provider_->getPreference(kAccessPointPreference);
  if (!accessPoint.empty()) {
    // A mistyped address keeps the decoder's usual one.
    const std::optional<uint32_t> parsed = TSocketAddress::parseIp(accessPoint);
    if (parsed) link_->setAccessPointIp(*parsed);
    else debugOutput(std::string(kAccessPointPreference) + " is no IPv4 address: " + accessPoint);
  }
  provider_->setLapFormat(prefs_.decimals);

  TRaceControlLinks links;
  links.provider = provider_.get();
  links.sessions = sessionManager_.get();
  links.sessionLock = &sessionLock_;
  links.processor = processor_.get();
  links.decoderLink = link_.get();
  links.boardLink = boardLink_.get();
  links.boardCommands = boardCommands_.get();
  links.boards = boards_.get();
  links.remoteControl = controlServer_.get();
  links.preparation = &preparation_;
  links.scheduler = options_.scheduler;
  links.clock = options_.clock;
  controller_ = std::make_unique<TRaceController>(std::move(links));
  controller_->setHeatSettings(heatSettingsFromPreferences());
  controller_->setAutoStart(prefs_.autoStart, prefs_.autoStartTimeoutSeconds);
  controller_->setCloseTimeout(prefs_.closeTimeoutSeconds);
  controller_->setBoardBrightnessLevel(prefs_.brightness);
  controller_->setBestTimeStart(prefs_.bestTimeStart);

  // The data server follows the heat as the window does; the program's own
  // scoreboard and other PCs read it. A port in use leaves it silent.
  dataServer_ = std::make_unique<TDataServer>(&sessionLock_, provider_.get(), options_.dataServerPort);
  dataServer_->setSessionSource([this] { return controller_ ? controller_->displayedSession() : nullptr; },
                                [this] { return controller_ ? controller_->resultsMode() : 0; });
  controller_->addObserver(dataServer_.get());
  dataServer_->setClientLimit(clientCaps_.dataServer);
  dataServer_->start();
  reportUnboundPorts();
  startWebServer();
}

void TProgramCore::startWebServer() {
  if (!options_.webPort && prefs_.webPort == 0) return;
  const uint16_t port = options_.webPort ? *options_.webPort : static_cast<uint16_t>(prefs_.webPort);
  TWebServer::Options web;
  web.port = port;
  web.page = TWebPage::html();
  web.maxClients = clientCaps_.web;
  auto server = std::make_unique<TWebServer>(std::move(web));
  if (server->start() != 0) {
    // Spectators would see nothing and nobody would know why: the operator
    // is told, timing goes on.
    const std::string text = std::string(kWebPortText) + std::to_string(port) + kPortTakenText;
    writeSysLog(text);
    std::cerr << "zedu-ziduvi: " << text << " (" << server->failureText() << ")\n";
    if (options_.notice) options_.notice(text);
    return;
  }
  webServer_ = std::move(server);
  TWebPublisher::Sources sources;
  sources.displayedSession = [this] { return controller_ ? controller_->displayedSession() : nullptr; };
  sources.resultsMode = [this] { return controller_ ? controller_->resultsMode() : 0; };
  sources.paused = [this] { return controller_ && controller_->paused(); };
  sources.finishing = [this](TSession* session) {
    return sessionManager_ && sessionManager_->currentSession() == session;
  };
  sources.bestOfDay = [this] { return provider_ ? provider_->topTodayItems() : std::vector<TTopTodayItem>(); };
  webPublisher_ = std::make_unique<TWebPublisher>(&sessionLock_, *webServer_, std::move(sources));
  controller_->addObserver(webPublisher_.get());
  webPublisher_->publishNow();
  debugOutput("web page on port " + std::to_string(webServer_->boundPort()));
}

void TProgramCore::reportUnboundPorts() {
  // Each server binds on its own thread at once; a port another program
  // holds leaves that server silent, which the operator must learn now.
  struct Server {
    std::function<int()> result;
    const char* text;
    uint16_t port;
  };
  const Server servers[] = {
      {[this] { return boardLink_->feedPort(); }, kFeedPortText, options_.feedPort},
      {[this] { return controlServer_->listeningPort(); }, kRemotePortText, options_.remoteControlPort},
      {[this] { return dataServer_->listenResult(); }, kDataPortText, options_.dataServerPort},
  };
  const auto deadline = std::chrono::steady_clock::now() + kBindWait;
  for (const Server& server : servers) {
    while (server.result() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (server.result() >= 0) continue;
    const std::string text = std::string(server.text) + std::to_string(server.port) + kPortTakenText;
    std::cerr << "zedu-ziduvi: " << text << "\n";
    if (options_.notice) options_.notice(text);
  }
}

void TProgramCore::startLink() {
  if (!link_) return;
  // A heat rebuilt after a crash goes on: the decoder's resends of it,
  // arriving from now on, are timed into it.
  if (controller_) controller_->resumeHeat();
  link_->start();
  debugOutput("decoder link started");
}

void TProgramCore::recoverInterruptedHeat() {
  const std::string logFolder = programPath("/Logs/");
  runningHeat_ = std::make_unique<TRunningHeatFile>(logFolder + TRunningHeatFile::kFileName);
  // Before the link starts: the log must hold only what the heat took.
  const THeatRecovery::Result result = THeatRecovery::run(
      *provider_, *runningHeat_, logFolder, kRecoveryStoreTimeout, sessionManager_.get());
  sessionManager_->setRunningHeatFile(runningHeat_.get());
  for (const THeatRecovery::Heat& heat : result.heats) {
    const std::string text = std::string(kRecoveredText) + std::to_string(heat.sessionNumber) +
                             (heat.goesOn ? kRecoveredGoesOnText : "");
    std::cerr << "zedu-ziduvi: " << text << " (" << heat.laps << " laps)\n";
    if (options_.notice) options_.notice(text);
  }
}

void TProgramCore::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!provider_) return;
  // The heat on the track is finished and stored.
  if (controller_ != nullptr && controller_->displayedSession() != nullptr &&
      !controller_->finishHandled()) {
    controller_->finishSession(TRaceController::Sender::kNone);
  }
  for (size_t t = 0; t < kControlTimerCount && options_.scheduler != nullptr; ++t) {
    options_.scheduler->stop(static_cast<TControlTimer>(t));
  }
  writeSysLog(kLogStopProgram);

  if (link_) {
    if (options_.stopServing) options_.stopServing(*link_);
    link_.reset();
  }
  if (dataServer_) {
    if (controller_) controller_->removeObserver(dataServer_.get());
    dataServer_.reset();
  }
  if (webPublisher_) {
    if (controller_) controller_->removeObserver(webPublisher_.get());
    webPublisher_.reset();
  }
  webServer_.reset();
  controller_.reset();
  boardLink_.reset();
  boardCommands_.reset();
  boardController_.reset();
  processor_.reset();
  // Finishes and stores whatever session is still current.
  sessionManager_.reset();
  boards_.reset();
  if (plugin_) {
    plugin_->unload();
    plugin_.reset();
  }
  provider_.reset();
  controlServer_.reset();
  debugOutput("shutdown done");
}

void TProgramCore::reloadPreparationList() {
  if (!provider_) return;
  std::vector<TKart> karts;
  const int count = provider_->kartCount();
  karts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) karts.push_back(provider_->getKart(i));
  preparation_.fill(karts);
  if (controlServer_) {
    std::vector<int32_t> numbers;
    numbers.reserve(karts.size());
    for (const TKart& kart : karts) numbers.push_back(kart.kartNum);
    controlServer_->setKartNumbers(std::move(numbers));
  }
}

void TProgramCore::reloadBestOfDay() {
  if (provider_) provider_->reloadTopToday(prefs_.bestTimeStart);
}

void TProgramCore::serveBestOfDay() {
  if (!dataServer_ || !provider_) return;
  const std::vector<TTopTodayItem> items = provider_->topTodayItems();
  constexpr size_t kServedRows = 30;
  auto number = [](const std::string& text) {
    return TProgramPreferences::parseNumber(text).value_or(0);  // "TR…": no kart number
  };
  dataServer_->lockTable();
  // The track record is the table's last item.
  if (!items.empty()) {
    const TTopTodayItem& record = items.back();
    dataServer_->setTopRate(0, number(record.kartNumber), record.pilotName, record.lapTime);
  } else {
    dataServer_->setTopRate(0, 0, std::string(), 0);
  }
  const size_t rows = items.empty() ? 0 : std::min(items.size() - 1, kServedRows);
  for (size_t i = 0; i < rows; ++i) {
    dataServer_->setTopRate(static_cast<int32_t>(i + 1), number(items[i].kartNumber),
                            items[i].pilotName, items[i].lapTime);
  }
  dataServer_->setBestDayCount(static_cast<int32_t>(rows + 1));
  dataServer_->unlockTable();
}

std::vector<TStorageAlarm::Notice> TProgramCore::refreshStorageAlarm() {
  if (!provider_ || !processor_) return {};
  std::vector<TStorageAlarm::Notice> notices =
      storageAlarm_.update(processor_->journalError(), provider_->writerStatus(), eventFileError_);
  for (const TStorageAlarm::Notice& notice : notices) {
    writeSysLog(notice.logLine);
    // One line each: the operator's message where there is one (it says
    // why and what to do), else the log line.
    std::string line = notice.message.empty() ? notice.logLine : notice.message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cerr << "zedu-ziduvi: " << line << "\n";
  }
  return notices;
}

void TProgramCore::writeSysLog(const std::string& text) {
  if (provider_) provider_->writeSysLog(text);
}

}  // namespace zz
