#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/TProgramPreferences.h"
#include "app/TSettingsFile.h"
#include "app/TStorageAlarm.h"
#include "control/TPreparationList.h"
#include "control/TRaceController.h"
#include "decoder/TDataExchangeThread.h"
#include "platform/TFileHandleBudget.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "storage/TDatabaseProvider.h"
#include "timing/UnixClock.h"

namespace zz {

class IControlScheduler;
class TBoardCommands;
class TBoardOutput;
class TControlServer;
class TDataServer;
class TWebPublisher;
class TWebServer;
class TDataProcessor;
class TMessageTarget;
class TRunningHeatFile;
class TScoreboardController;
class TScoreboardPlugin;
class TSessionManager;
class TWorkerThread;

// How the core is run: by the operator's window or by the headless program.
struct TProgramCoreOptions {
  // The main thread's mailbox; must outlive the core.
  TMessageTarget* target = nullptr;
  // Stops a worker thread while the main thread keeps serving its calls.
  std::function<void(TWorkerThread&)> stopServing;
  // The controller's timers; must outlive the core.
  IControlScheduler* scheduler = nullptr;
  // "Now" for the controller and every session (Unix seconds); empty: the
  // system clock.
  TUnixClock clock;
  TDataExchangeThread::Timing linkTiming;
  uint16_t feedPort = TScoreboardExchangeThread::kFeedPort;  // 0: any (tests)
  uint16_t remoteControlPort = 1311;                         // 0: any (tests)
  uint16_t dataServerPort = 1312;                            // 0: any (tests)
  // The live-timing page's port instead of the preference web_port (0:
  // any, tests); unset: the preference, whose 0 leaves the page off.
  std::optional<uint16_t> webPort;
  // A notice for the operator that must not stop the program (a heat
  // restored after a crash); the core has printed it on standard error
  // already. May be empty.
  std::function<void(const std::string& text)> notice;
};

// Every long-lived object of timing that needs no window: the database,
// the preferences, the plug-in and the boards, the decoder link and its
// record processor, the session manager, the remote-control server, the
// next heat's pilot list and the heat's controller. The window and the
// headless program both run timing through it; main thread only.
//
// Order: startDatabase(), readPreferences(), createObjects(), startLink();
// shutDown() (also run by the destructor) undoes it in reverse.
class TProgramCore {
 public:
  explicit TProgramCore(TProgramCoreOptions options);
  ~TProgramCore();
  TProgramCore(const TProgramCore&) = delete;
  TProgramCore& operator=(const TProgramCore&) = delete;

  // Reads the settings file; its problem, if any, is logged once the
  // database is up. Returns the file read.
  const TSettingsFile& readSettingsFile();

  // Starts the database. Returns 0, or -1 (failureReason()/failureText()
  // say why; nothing else exists then).
  int startDatabase(TDatabaseProviderOptions options);
  std::string failureReason() const { return failureReason_; }
  std::string failureText() const { return failureText_; }

  // Reads the preferences (writes "Запуск программы." to the system log).
  void readPreferences();
  TProgramPreferences& preferences() { return prefs_; }

  // Creates every object and wires it; a heat an earlier run did not close
  // is rebuilt and stored here. The decoder link is not started yet.
  void createObjects();
  // Starts the decoder link: passings arrive from now on.
  void startLink();

  // The closing sequence: the heat on the track is finished and stored,
  // every thread stopped, the database closed. Harmless when run again.
  void shutDown();

  // Refills the next heat's list from the kart register (and the remote
  // control's kart numbers with it).
  void reloadPreparationList();
  // Rebuilds the best of the day and the record from the stored laps.
  void reloadBestOfDay();
  // Hands the best-of-day table (record and the day's first 30) to the data
  // server; after each message that the table changed.
  void serveBestOfDay();
  // The journal, the database writes and the event file: updates the
  // alarm, writes the syslog lines of a failure that began, and returns the
  // operator's messages to show.
  std::vector<TStorageAlarm::Notice> refreshStorageAlarm();
  const TStorageAlarm& storageAlarm() const { return storageAlarm_; }
  // Why the open race event's file is not written ("" while it is); the
  // next refreshStorageAlarm() tells it.
  void setEventFileError(std::string error) { eventFileError_ = std::move(error); }
  const std::string& eventFileError() const { return eventFileError_; }

  // The heat settings from the stored preferences (the headless program
  // runs every heat with them; the window starts from them).
  THeatSettings heatSettingsFromPreferences() const;

  void writeSysLog(const std::string& text);

  TDatabaseProvider* provider() const { return provider_.get(); }
  TSessionManager* sessionManager() const { return sessionManager_.get(); }
  TDataProcessor* processor() const { return processor_.get(); }
  TDataExchangeThread* decoderLink() const { return link_.get(); }
  TScoreboardExchangeThread* boardLink() const { return boardLink_.get(); }
  TScoreboardPlugin* plugin() const { return plugin_.get(); }
  TBoardCommands* boardCommands() const { return boardCommands_.get(); }
  TBoardOutput* boards() const { return boards_.get(); }
  TControlServer* remoteControl() const { return controlServer_.get(); }
  // The data server (TCP 1312); it follows the controller as an observer.
  TDataServer* dataServer() const { return dataServer_.get(); }
  // The live-timing web server; null when off or its port could not be
  // bound (the operator was told).
  TWebServer* webServer() const { return webServer_.get(); }
  // Each server's share of file handles, set by createObjects().
  const TFileHandleBudget::Clients& clientCaps() const { return clientCaps_; }
  TRaceController* controller() const { return controller_.get(); }
  TPreparationList& preparation() { return preparation_; }
  std::recursive_mutex& sessionLock() { return sessionLock_; }
  const TSettingsFile& settingsFile() const { return settingsFile_; }

 private:
  void recoverInterruptedHeat();
  // Shares the file handles left after the reserve among the servers.
  void shareFileHandles();
  // Tells the operator (notice) about every server whose port is taken.
  void reportUnboundPorts();
  // The live-timing page, unless web_port is 0; a port that cannot be
  // bound is told to the operator.
  void startWebServer();

  TProgramCoreOptions options_;
  std::string settingsFileProblem_;
  std::string failureReason_;
  std::string failureText_;
  TSettingsFile settingsFile_;
  TProgramPreferences prefs_;
  TPreparationList preparation_;
  TStorageAlarm storageAlarm_;
  std::string eventFileError_;
  TFileHandleBudget::Clients clientCaps_;
  bool shutDown_ = false;
  // The session lock: guards every live session and its participants; taken
  // by the decoder link while it times a passing and by every reader.
  std::recursive_mutex sessionLock_;

  // Freed last: the session manager queues passings into it until freed.
  std::unique_ptr<TControlServer> controlServer_;
  std::unique_ptr<TDatabaseProvider> provider_;
  std::unique_ptr<TScoreboardPlugin> plugin_;
  std::unique_ptr<TBoardOutput> boards_;
  std::unique_ptr<TScoreboardExchangeThread> boardLink_;
  // Builds the board packets; sends over the decoder link and boardLink_.
  std::unique_ptr<TScoreboardController> boardController_;
  std::unique_ptr<TBoardCommands> boardCommands_;
  std::unique_ptr<TDataProcessor> processor_;
  // Records the operator's heat until it is closed; outlives the manager.
  std::unique_ptr<TRunningHeatFile> runningHeat_;
  std::unique_ptr<TSessionManager> sessionManager_;
  std::unique_ptr<TDataExchangeThread> link_;
  std::unique_ptr<TRaceController> controller_;
  // Serves the live state to the scoreboard and other PCs; an observer of
  // controller_, stopped before it.
  std::unique_ptr<TDataServer> dataServer_;
  // The live-timing page: the server, and the observer of controller_ that
  // hands it each state; both go before controller_.
  std::unique_ptr<TWebServer> webServer_;
  std::unique_ptr<TWebPublisher> webPublisher_;
};

}  // namespace zz
