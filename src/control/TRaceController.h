#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "control/IControlScheduler.h"
#include "control/IRaceObserver.h"
#include "control/TDecoderSlots.h"
#include "control/THeatSettings.h"
#include "control/TStartLights.h"
#include "timing/UnixClock.h"

namespace zz {

class TBoardCommands;
class TBoardOutput;
class TControlServer;
class TDataExchangeThread;
class TDataProcessor;
class TDatabaseProvider;
class TPreparationList;
class TScoreboardExchangeThread;
class TSession;
class TSessionManager;

// The long-lived objects a heat's control drives. The host (the window, or
// the headless program) owns them; they outlive the controller. Any of
// them may be null, and what needs it is then left out.
struct TRaceControlLinks {
  TDatabaseProvider* provider = nullptr;     // syslog, preferences, numbers
  TSessionManager* sessions = nullptr;
  std::recursive_mutex* sessionLock = nullptr;
  TDataProcessor* processor = nullptr;       // clock re-sync after a heat
  TDataExchangeThread* decoderLink = nullptr;  // start lights, version request
  TScoreboardExchangeThread* boardLink = nullptr;  // RMonitor feed, board port
  TBoardCommands* boardCommands = nullptr;   // boards over both links or the plug-in
  TBoardOutput* boards = nullptr;            // the plug-in's timer board
  TControlServer* remoteControl = nullptr;   // presets
  TPreparationList* preparation = nullptr;   // the next heat's pilots
  IControlScheduler* scheduler = nullptr;    // required
  TUnixClock clock;                          // empty: the system clock
  // Picks the last byte of the start sequence; tests fix it.
  uint32_t randomSeed = std::random_device{}();
};

// The control of a heat: start, finish (handled once), pause, the session
// clock and the automatic finish by time and by laps, the start lights and
// their resend, board commands at start, finish and pause, the RMonitor
// feed's start and stop, the remote control's commands and presets, the
// automatic start at the first crossing, the close of a finished heat, the
// decoder clock re-sync and the decoder and board presence.
//
// Plain C++: the host feeds it posted messages (handleMessage), timer ticks
// (tick) and the operator's commands, and hears back through observers.
// Threads: everything runs on the host's UI thread (the one that serves the
// message target); the session lock is taken around every read of
// participants.
class TRaceController {
 public:
  // Who started or finished a heat: the operator's button, the decoder
  // record processor (automatic start), or nobody in particular (keys,
  // remote control, messages, automatic finish).
  enum class Sender { kButton, kProcessor, kNone };

  static constexpr int32_t kStartLightsTicks = 60;   // seconds the lights count as present
  static constexpr int32_t kStartLightsDelayMs = 6000;
  static constexpr int32_t kMaxBoardTimeLeft = 359999;  // seconds

  explicit TRaceController(TRaceControlLinks links);
  TRaceController(const TRaceController&) = delete;
  TRaceController& operator=(const TRaceController&) = delete;

  // Observers are told in the order they were added; they must outlive the
  // controller or be removed first.
  void addObserver(IRaceObserver* observer);
  void removeObserver(IRaceObserver* observer);
  // The open race event, or null.
  void setPlanner(IHeatPlanner* planner);

  // --- Settings --------------------------------------------------------------
  void setHeatSettings(const THeatSettings& settings) { settings_ = settings; }
  const THeatSettings& heatSettings() const { return settings_; }
  // "Результаты": the order of the boards, the feed and the standings.
  void setResultsMode(int32_t mode);
  void setAutoStart(bool enabled, int32_t timeoutSeconds);
  // The close-after-finish time-out (clstimeout), seconds.
  void setCloseTimeout(int32_t seconds) { closeTimeoutSeconds_ = seconds; }
  // The "Яркость светофоров" level (0-15) sent with heartbeats.
  void setLightsBrightnessLevel(int32_t level) { lightsBrightness_ = level; }
  // The "Яркость табло" level (0-15) a newly reported board takes.
  void setBoardBrightnessLevel(int32_t level) { boardBrightness_ = level; }
  // The day the track record counts from ("YYYY-MM-DD").
  void setBestTimeStart(std::string day) { bestTimeStart_ = std::move(day); }
  // The run type of the planned session the preparation list was filled
  // from; -1 none.
  void setPendingRunType(int32_t runType) { pendingRunType_ = runType; }

  // --- Commands --------------------------------------------------------------
  // `startedAt` (Unix seconds, 0: now): see TSessionManager::startSession.
  void startSession(Sender sender, int64_t startedAt = 0);
  // The heat the session manager holds open from before (rebuilt after a
  // crash) goes on as if started here: its clock, close, feed and
  // observers. Does nothing when no heat is open.
  void resumeHeat();
  void finishSession(Sender sender);
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // "Сбросить список": nobody named in the next heat.
  void clearPreparation();
  // Renames the participant at `row` of the current results order: its
  // stored laps, the tables, the boards and the best of the day follow.
  void renameParticipant(int row, const std::string& name);
  // The same for the kart with this transponder, wherever its row is.
  void renameKart(int32_t transponderId, const std::string& name);
  // "Обновить табло", "Сбросить табло", "Погасить светофоры".
  void refreshBoards();
  void resetBoards();
  void lightsOff();
  void boardBrightnessChanged(int32_t level);
  void lightsBrightnessChanged(int32_t level);
  // Refreshes the standings (the lap limit is checked first) and the
  // boards; `commit` sends the boards' packet when the heat runs.
  void refresh(bool commit);

  // The record processor's passing callback: the automatic start at the
  // first crossing, made at `passingMs` (decoder ms; 0: unknown).
  void autoStartCheck(uint64_t passingMs = 0);
  // Any thread: whether a crossing now could start a heat automatically.
  // The decoder link asks this before it makes the main thread run
  // autoStartCheck() and waits for it, so a running heat or a finish's
  // final crossings never wait for the main thread. May say yes when
  // autoStartCheck() then does nothing; never says no when it would start.
  bool autoStartPossible() const;

  // --- Messages and timers ---------------------------------------------------
  // The messages that belong to the heat's control (decoder events,
  // standings, board reports, remote control). Returns true when handled.
  bool handleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void tick(TControlTimer timer);

  // --- State -----------------------------------------------------------------
  TSession* displayedSession() const;
  int32_t resultsMode() const { return settings_.resultsMode; }
  bool finishHandled() const { return finishHandled_; }
  int32_t pendingRunType() const { return pendingRunType_; }
  const std::optional<TStartLights::Record>& lightsRecord() const { return lightsRecord_; }
  bool lightsResendArmed() const { return lightsRecord_.has_value() && lightsResendWanted_; }
  // The session clock runs from a start until the finish.
  bool sessionClockWanted() const { return clockWanted_; }
  int32_t startLightsTicks() const { return startLightsTicks_; }
  const TDecoderSlots& decoderSlots() const { return decoderSlots_; }
  // "Табло: ..." as last reported.
  const std::string& boardStatusText() const { return boardStatus_; }
  const std::string& decoderStatusText() const { return decoderStatus_; }
  int32_t lapsToGo(int32_t order) const;

 private:
  int64_t now() const;
  void writeSysLog(const std::string& text);
  void setPreference(const std::string& key, const std::string& value);
  void mergeBestOfDay();
  void releasePause();

  void sessionClockTick();
  void secondTick();
  void closeSessionTick();
  // Every kart of the finished heat crossed the line, or the time-out ran.
  void heatClosed();
  void lightsResendTick();
  void decoderClockResendTick();
  void autoPrintTick();

  void handleDecoderEvent(uintptr_t code, intptr_t lParam);
  void handleStandingsMessage(uintptr_t wParam);
  // A kart took its passing after the finish.
  void finalPassingTaken();
  // Sets autoStartFrom_ from the settings, the planner and the shown heat.
  void updateAutoStartGate();
  void handleBoardMessage(uintptr_t kind, intptr_t value);
  void handleRemoteControl(uintptr_t command);
  void applyRemotePresets();
  void applyDecoderEffects(const TDecoderSlots::Effects& effects);
  void setBoardStatus(std::string text);

  void sendLights(const TStartLights::Record& record, bool storeAndResend);
  void stopLightsResend();

  template <typename F>
  void notify(F&& call) {
    // A copy: an observer may unsubscribe while told.
    const std::vector<IRaceObserver*> observers = observers_;
    for (IRaceObserver* o : observers) call(*o);
  }

  TRaceControlLinks links_;
  std::recursive_mutex ownLock_;  // when the host shares no session lock
  std::recursive_mutex& lock_;
  std::vector<IRaceObserver*> observers_;
  IHeatPlanner* planner_ = nullptr;
  std::mt19937 random_;

  THeatSettings settings_;
  TDecoderSlots decoderSlots_;
  bool finishHandled_ = false;
  bool printedAfterFinish_ = false;
  int64_t lastFinishTime_ = 0;   // Unix s of the last handled finish (automatic start)
  bool resetListPending_ = false;
  bool firstSecondPending_ = false;
  bool clockWanted_ = false;
  int32_t lastClockSeconds_ = -1;
  bool paused_ = false;
  int32_t startLightsTicks_ = 0;
  int32_t lightsMode_ = 0;
  std::optional<TStartLights::Record> lightsRecord_;
  bool lightsResendWanted_ = false;
  int32_t pendingRunType_ = -1;
  bool autoStartEnabled_ = false;
  int32_t autoStartTimeoutSeconds_ = 0;
  // Unix second from which a crossing may start a heat automatically;
  // kNever while none may. Written on the main thread, read by the link.
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  std::atomic<int64_t> autoStartFrom_{kNever};
  int32_t closeTimeoutSeconds_ = 0;
  int32_t lightsBrightness_ = 0;
  int32_t boardBrightness_ = 0;
  std::string boardStatus_;
  std::string decoderStatus_;
  std::string bestTimeStart_ = "2015-01-01";
};

}  // namespace zz
