#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/IRaceObserver.h"
#include "events/TZentorEvent.h"

namespace zz {

class IKartLookup;
class ISessionDatabase;
class TBoardCommands;
class TDataServer;
class TPreparationList;
class TRaceController;

// What the race-event steps need from the program: all may be null except
// the controller and the preparation list; all outlive the steps.
struct TRaceEventLinks {
  std::string programFolder;            // the event files live in <folder>/DB/Events
  ISessionDatabase* database = nullptr; // stored sessions, read back for scoring
  IKartLookup* karts = nullptr;         // kart numbers by id
  TRaceController* controller = nullptr;
  TPreparationList* preparation = nullptr;
  TDataServer* dataServer = nullptr;
  TBoardCommands* boards = nullptr;     // the results pages of a text board
  // The session lock, taken while the live heat's pilots are rewritten.
  std::recursive_mutex* sessionLock = nullptr;
};

// What the window does when the steps changed something it shows. Every
// member may be empty.
struct TRaceEventHooks {
  std::function<void()> preparationChanged;  // repaint the preparation list
  // The next heat's limits changed (a planned session's limit, or the kind
  // chosen by its run type): the window's boxes follow.
  std::function<void(const THeatSettings&)> heatSettingsChanged;
  std::function<void()> raceTablesChanged;   // a heat was scored: repaint the race window
  std::function<void()> liveListChanged;     // repaint the live standings
  // The results timer: started when a heat of the event is scored, stopped
  // when the event closes.
  std::function<void(bool run)> resultsTimer;
  // A heat of the event was not scored (a lap race finished before its
  // leader drove the limit): the text says why. The window offers
  // scoreUnfinishedHeat().
  std::function<void(const std::string& text)> heatNotScored;
  // The event went with changes its file could not take: written beside it
  // (the text says where), or, when the program ends and they could be
  // written nowhere, lost (the text says why). For the operator and the
  // system log.
  std::function<void(const std::string& text)> unsavedNotice;
  // The event is about to go with changes that could be written neither to
  // its file nor beside it. True lets it go (the changes are lost), false
  // keeps it open. Empty: it goes.
  std::function<bool(const std::string& text)> dropUnsaved;
};

// The main window's side of a race event: owns the open event, fills the
// next heat's pilot list from its planned sessions, chooses each heat's
// limits, results order and number from the planned session, scores the
// finished heat back into the event, builds the results pages of a text
// board and keeps the data server told. Plain C++; UI thread only.
//
// It is the controller's planner (set while an event is open) and one of
// its observers (added for the whole life of the steps; it links each new
// heat to its planned session).
class TRaceEventSteps : public IHeatPlanner, private IRaceObserver {
 public:
  static constexpr int32_t kPageLines = 8;

  TRaceEventSteps(TRaceEventLinks links, TRaceEventHooks hooks);
  ~TRaceEventSteps() override;
  TRaceEventSteps(const TRaceEventSteps&) = delete;
  TRaceEventSteps& operator=(const TRaceEventSteps&) = delete;

  // ---- The event's life ----
  // What createEvent and openEvent return when the open event could not
  // let go of its unsaved changes and stays open (see closeEvent).
  static constexpr int kEventKept = -2;
  // "Гонка" → "Новая": a new empty event (an open one is closed first). 0,
  // or -1 (nothing changed) for a name that cannot be a file name, or
  // kEventKept.
  int createEvent(const std::string& name, int32_t reglament);
  // "Гонка" → "Загрузить": the event file at `path` replaces the open event.
  // 0, or -1 with `error` filled (the open event stays open then), or
  // kEventKept.
  int openEvent(const std::string& path, TEventFileError* error);
  // The race window closed: the preparation list is emptied, the event
  // forgotten, the results timer stopped, the data server told that no
  // event is open. Changes the event file lacks are first written to it
  // or beside it (letEventGo()); when neither can be written and the
  // operator keeps the event (the dropUnsaved hook), nothing happens and
  // false is returned.
  bool closeEvent();
  TZentorEvent* event() const { return event_.get(); }
  bool eventOpen() const { return event_ != nullptr; }

  // "Машины" → OK: the event's karts become `kartIds` in order; every
  // planned session keeps one seat per kart, each seat staying with its
  // kart (the seats of karts that left go with them, a new kart gets an
  // empty seat). Written to the event file.
  void setEventKarts(const std::vector<int32_t>& kartIds);
  // The planned sessions at `indices` are about to be deleted or replaced:
  // the live heat lets go of its planned session when it is one of them.
  void sessionsAboutToGo(const std::vector<int>& indices);
  // The live heat lets go of its planned session.
  void unlinkLiveHeat();

  // ---- The event file ----
  // Seconds between the timer's tries of an event file that failed.
  static constexpr int64_t kRetrySeconds = 5;
  // Why the open event's file is not written: "" while it is (or no event
  // is open).
  std::string eventFileError() const;
  // The timer: an event whose file failed is written again, at most every
  // kRetrySeconds of `nowSeconds` (any clock counting seconds). True when
  // it was tried.
  bool retryEventFile(int64_t nowSeconds);
  // Before the event goes (closed, replaced, the program ending): changes
  // its file lacks are written to it once more, else to
  // "<file>.unsaved" beside it (the unsavedNotice hook tells where); when
  // neither can be written the dropUnsaved hook decides. True: the event
  // may go.
  bool letEventGo();

  // ---- The preparation list ----
  // The rows take the seats of planned session `sessionIndex` (kart by
  // kart), the heat's limit takes the session's limit and pendingRunType
  // its run type. An index that does not resolve only clears the pilots.
  void loadPreparation(int32_t sessionIndex);
  // "Сделать текущим": the live heat's pilots become the seats of planned
  // session `sessionIndex` (names and competitors, kart by kart, also on
  // its stored laps), the heat is linked to it and takes its run type (and
  // so belongs to this event from now on), it becomes the current session
  // and the one after it the next; the preparation list follows.
  // Does nothing without a live heat or with an index that does not
  // resolve.
  void makeCurrent(int32_t sessionIndex);

  // The heat on the track that heatNotScored() told of is scored as it
  // stands, and the next planned session follows. 0, or -1 when that heat
  // is no longer the one shown (or was scored meanwhile).
  int scoreUnfinishedHeat();

  // ---- The race window's messages (message 0x8003) ----
  // (0,2) sync and reload, (0,0)/(0,1) reload, (1,0) results, (2,0) the
  // live list, (3,0) the window closed. Others do nothing.
  void handleRaceMessage(int32_t wParam, int32_t lParam);

  // ---- The results pages of a text board ----
  // The next page of 8 lines in the controller's results order (empty
  // without an event or results); the page offset moves on.
  std::vector<std::string> nextResultsPage();
  // The results timer's tick: the next page goes to a text board (only
  // when the board, or the plug-in, is one).
  void resultsTick();
  int32_t pageOffset() const { return pageOffset_; }

  // The lap-sum count the standings use: the event's, once one of its
  // heats finished; -1 until then.
  int32_t lapSumCount() const { return lapSumCount_; }

  // ---- IHeatPlanner ----
  bool mayCutRunningHeat() override { return false; }
  void planHeat(THeatPlan& plan) override;
  void heatFinished(TSession& session) override;

 private:
  // IRaceObserver: a new heat is linked to its planned session.
  void heatStarted(TSession& session, int32_t number) override;

  // false: the open event stayed (kEventKept).
  bool attach(std::unique_ptr<TZentorEvent> event);
  // The file, then beside it: "" when nothing is lost, else why.
  std::string secureUnsaved();
  // Whether `session` started while this event was open (or was made one
  // of its sessions): only those are scored into it.
  bool belongsToEvent(const TSession& session) const;
  void tellDataServerAll();
  // The race window, the results and the next heat's list follow a scored
  // heat.
  void afterScoring(TSession& session);
  void applyRunTypeToSettings(int32_t runType, int32_t limit);

  TRaceEventLinks links_;
  TRaceEventHooks hooks_;
  std::unique_ptr<TZentorEvent> event_;
  int32_t pageOffset_ = 0;
  int32_t lapSumCount_ = -1;
  int32_t lastScoredSessionId_ = -2;  // the stored session last handled
  // The heat told as not scored (-2 none), and the planned session that
  // was to follow it.
  int32_t unscoredSessionId_ = -2;
  int32_t nextAfterUnscored_ = -1;
  // The heat that started under the open event: the session and its id
  // (the id tells a later session at the same address apart). Null when
  // none did since the event was opened.
  const TSession* eventHeat_ = nullptr;
  int32_t eventHeatId_ = -1;
  int64_t lastRetry_ = 0;             // when the timer last tried the file
  std::string toldAside_;             // the file beside it the operator was told of
};

}  // namespace zz
