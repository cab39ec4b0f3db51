#pragma once

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "app/TLapMatrixModel.h"
#include "app/TProgramCore.h"
#include "app/TRaceEventMenu.h"
#include "app/TStandingsModel.h"
#include "clients/TclientsForm.h"
#include "control/IRaceObserver.h"
#include "control/TRaceController.h"
#include "control/TStartLights.h"
#include "decoder/TDataExchangeThread.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "timing/UnixClock.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShortcut;
class QSlider;
class QSpinBox;
class QTableView;
class QTimer;

namespace zz {

class TBestOfDayPanel;
class TBoardCommands;
class TBoardOutput;
class TControlServer;
class TDataProcessor;
class TDatabaseProvider;
class TPreparationModel;
class TPassingsTab;
class TRecordsTab;
class TSessionLogTab;
class TQtControlScheduler;
class TQtMessageTarget;
class TScoreboardController;
class TScoreboardPlugin;
class TRunningHeatFile;
class TSession;
class TSessionManager;
class TPilotEditDelegate;
class TDataClient;
class TPrintService;
class TscoreboardForm;
class TticketForm;
class TSearchCompetitorTask;
class TStandingsPilotDelegate;
class TdbInitMsg;
class TIdleDisplay;
class TscoreboardCustom;
class TscoreboardTextEditorForm;
class TscrollingForm;
class TsettingsForm;

// How the main window is built; the program uses the defaults, tests
// replace the clock and the operator's dialogs.
struct TMainFormOptions {
  // "Now" for the window and every session (Unix seconds). Empty: the
  // system clock.
  TUnixClock clock;
  // Shows a message (text, caption) and waits for OK. Empty: QMessageBox.
  std::function<void(const QString& text, const QString& caption)> showMessage;
  // Asks a Yes/No question; true for Yes. Empty: QMessageBox.
  std::function<bool(const QString& text, const QString& caption)> askYesNo;
  // The decoder link's pauses; the program keeps the defaults.
  TDataExchangeThread::Timing linkTiming;
  // False: the window's timers never run by themselves; the test runs
  // their ticks (sessionClockTick, timeoutTick, ...) when its clock says so.
  bool runTimers = true;
  // The RMonitor feed's TCP port; 0 lets the system choose (tests running
  // several windows).
  uint16_t feedPort = TScoreboardExchangeThread::kFeedPort;
  // The remote-control server's TCP port (1311); 0 lets the system choose.
  uint16_t remoteControlPort = 1311;
  // --print-pdf DIR: every printout becomes a PDF file there; "": printers.
  std::string printPdfFolder;
};

// The main window: it owns every long-lived object, runs the start-up and
// the shutdown, and its first tab, "Управление заездом", is where the
// operator prepares, starts, pauses and finishes sessions and watches them.
//
// Threads: everything here runs on the UI thread. Worker threads reach the
// window only through its message target (posted messages and the passing
// callback, see messageTarget()).
//
// The heat's control itself (start, finish, clock, lights, boards, feed,
// remote control) is TRaceController's: the window reads its widgets into
// the next heat's settings, calls the controller, and paints what the
// controller reports.
class TmainForm : public QMainWindow, private TStandingsModel::Owner,
                  private TLapMatrixModel::Owner, private IRaceObserver {
  Q_OBJECT

 public:
  static constexpr int32_t kStartLightsTicks = TRaceController::kStartLightsTicks;
  // The preference with the decoder's access point address (default
  // 192.168.4.1); preference keys hold at most 16 characters.
  static constexpr const char* kAccessPointPreference = "decoder_ap_addr";

  using Sender = TRaceController::Sender;

  explicit TmainForm(TMainFormOptions options = {});
  // Runs the shutdown when closing has not.
  ~TmainForm() override;

  // The start-up sequence, once, after the window is shown: settings file,
  // database (with the start window), preferences, plug-in, processor,
  // session manager, wiring, and the decoder link last. Returns 0, or -1
  // when the database did not start (the operator has been told why and
  // what to do, unless a close was asked for meanwhile; nothing else was
  // created and the program must end). A close requested while it runs
  // answers any box the start has open with No and is carried out at its
  // end (see closed()).
  int startUp();

  // True once the closing sequence ran (also when the window was closed
  // while it started: the program then ends without its event loop).
  bool closed() const { return shutDown_; }

  // The closing sequence (also run by closing the window): the displayed
  // session is finished and stored, every thread stopped, the database
  // closed. Harmless when run again or without a start-up.
  void shutDown();

  // --- The operator's commands (buttons, keys, menus) ---------------------
  void startSession(Sender sender);
  void finishSession(Sender sender);
  // F7: toggles the pause button, which pauses or resumes.
  void togglePause();

  // --- Timers (public so tests can run a tick without waiting) ------------
  void sessionClockTick();  // every 250 ms while a session runs
  void timeoutTick();       // every second
  void closeSessionTick();  // every second after a start
  void lightsResendTick();  // every 200 ms while a lights command waits
  void decoderClockResendTick();  // 5 minutes after a finish
  void boardResendTick();   // every 100 ms: the board packet's single resend
  void autoPrintTick();     // 3 s after a finish when "Печатать после финиша" is on

  // The passing callback of the record processor: the automatic start at
  // the first crossing. Runs on the UI thread while the link waits.
  void autoStartCheck();
  // Pushed by the settings window: the automatic start and its time-out.
  void setAutoStart(bool enabled, int32_t timeoutSeconds);

  // The dispatcher of the posted messages.
  void dispatchMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // --- State, for the status bar's readers and tests ----------------------
  TQtMessageTarget& messageTarget();
  TDatabaseProvider* provider() const { return core_->provider(); }
  TSessionManager* sessionManager() const { return core_->sessionManager(); }
  TDataProcessor* processor() const { return core_->processor(); }
  TDataExchangeThread* decoderLink() const { return core_->decoderLink(); }
  // The heat's control (null before the start-up and after the shutdown).
  TRaceController* controller() const { return core_->controller(); }
  // The settings window (null before the start-up and after the shutdown).
  TsettingsForm* settingsForm() const { return settingsForm_.get(); }
  // "Администрирование" → "Настройки": the administrator password, then
  // the settings window.
  void openSettings();
  TScoreboardExchangeThread* boardLink() const { return core_->boardLink(); }
  // The board steps over both links (null before the start-up and after the
  // shutdown). UI thread only; windows that talk to the boards use it.
  TBoardCommands* boardCommands() const { return core_->boardCommands(); }
  // The best of the day beside the session, and the tab "Рекорды".
  TBestOfDayPanel* bestOfDayPanel() const { return bestOfDay_; }
  TRecordsTab* recordsTab() const { return recordsTab_; }
  TPassingsTab* passingsTab() const { return passingsTab_; }
  // Rebuilds the best of the day from the stored laps, the record since
  // the best-times start (start-up, settings saved). The list follows when
  // the rebuild's message arrives.
  void reloadBestOfDay();
  // The main menu "Табло": "Текст", "Бегущая строка", "Изображение". Each
  // window is made at its first opening and kept; nothing before the
  // start-up.
  void openBoardTextWindow();
  void openRunningLineWindow();
  void openBoardPictureWindow();
  // The main menu "Клиенты": "Добавить" (the editor for a new client) and
  // "Список клиентов" (the window, made at its first opening).
  void addClient();
  // "Печать\r\nF8", F8, "Печать" → "Результаты заезда": the displayed
  // session on paper (or PDF); "Печать" → "Билет": the ticket window.
  void printDisplayedSession();
  void openTicketWindow();
  void openClientsWindow();
  TclientsForm* clientsWindow() const { return clientsForm_.get(); }
  TControlServer* remoteControl() const { return core_->remoteControl(); }
  std::recursive_mutex& sessionLock() { return core_->sessionLock(); }
  const TProgramPreferences& preferences() const { return core_->preferences(); }
  const TSettingsFile& settingsFile() const { return core_->settingsFile(); }
  TPreparationList& preparationList() { return core_->preparation(); }
  // The menu "Гонка" with the open race event; null before the start-up.
  TRaceEventMenu* raceEvents() const { return raceEvents_.get(); }
  int32_t resultsMode() const { return settings_.resultsMode; }
  bool finishHandled() const;
  // Which timers run now (tests keep them still and check what is armed).
  bool sessionClockArmed() const;
  bool lightsResendArmed() const;
  const std::optional<TStartLights::Record>& lightsRecord() const;
  QString decoderPanelText() const;
  QString boardPanelText() const;
  QString clockText() const;
  // The heat's state beside the clock, the laps to go, and the warning over
  // the standings (empty when none is shown).
  QString heatStateText() const;
  QString lapsToGoText() const;
  QString warningText() const;
  // "Вид" → "Шрифт таблицы крупнее"/"мельче": the standings' text size in
  // points, stored in the preferences.
  int standingsFontSize() const;
  void changeStandingsFont(int step);
  // SIGTERM and SIGINT: the window closes without asking (the heat on the
  // track is finished and stored).
  void closeBySignal();
  QString sessionNumberText() const;
  QTableView* standingsView() const { return standingsView_; }
  QTableView* lapMatrixView() const { return lapMatrixView_; }
  QTableView* preparationView() const { return preparationView_; }
  const TdbInitMsg* dbInitWindow() const { return dbInitMsg_; }
  // The full-screen results display (null before the start-up).
  TscoreboardForm* scoreboardWindow() const { return scoreboardForm_.get(); }
  TDataClient* dataClient() const { return dataClient_.get(); }
  // The preparation list was refilled from the kart list (and the remote
  // control's kart numbers with it).
  void reloadPreparationList();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // TStandingsModel::Owner and TLapMatrixModel::Owner.
  bool standingsRow(int row, TStandingsModel::Cells& cells, TStandingsModel::Marks& marks) override;
  void standingsPilotRenamed(int32_t transponderId, const std::string& name) override;
  std::string lapMatrixCell(int lap, int place) override;
  std::string lapMatrixTitle(int place) override;

  // IRaceObserver: what the controller reports.
  void heatStarted(TSession& session, int32_t number) override;
  void finishCommanded(int64_t nowSeconds) override;
  void standingsChanged() override;
  void highlightEnded(int row) override;
  void clockTicked(int32_t seconds) override;
  void pauseChanged(bool paused) override;
  void heatSettingsChanged(const THeatSettings& settings) override;
  void preparationChanged() override;
  void decoderStatus(const std::string& text, bool alive) override;
  void boardStatus(const std::string& text) override;
  void boardPresent() override;
  void startLightsPresent(bool present) override;
  void kartsChanged() override;
  void printDue(TSession& session, int32_t copies) override;
  void secondTicked(int64_t nowSeconds) override;
  void notice(const std::string& text) override;
  void heatFinished(TSession& session) override;
  void heatClosed() override;

  void buildWindow();
  QWidget* buildSessionTab();
  void buildMenus();
  void buildStatusBar();
  void connectControls();
  void showPreferences();

  int64_t now() const;
  TSession* displayedSession() const;
  void writeSysLog(const std::string& text);
  void setPreference(const std::string& key, const std::string& value);
  void showMessage(const QString& text, const QString& caption);
  // A message that does not stop the program: the box stays open beside
  // the window while timing goes on.
  void showNotice(const QString& text, const QString& caption);
  bool askYesNo(const QString& text, const QString& caption);
  // The database's questions during the start-up: No once a close was
  // asked for, and the start-up window out of the way meanwhile.
  bool askDuringStartUp(const QString& text, const QString& caption);
  // Answers every open modal box with its rejection (No, Cancel); true when
  // there was one.
  bool dismissModalBoxes();

  // The widgets of the next heat into settings_, and on to the controller.
  void readHeatSettings();
  // What the race-event menu borrows from the window.
  TRaceEventMenu::Host raceEventHost();
  void setStandingsFontSize(int points);
  // What the clients windows ask the window for.
  TclientsForm::Hooks clientHooks();
  // A heat runs with laps: "Старт" and closing the window ask first.
  bool heatRunningWithLaps() const;
  // The state text and colour beside the clock, the laps to go, the clock
  // text and the warning over the standings.
  void paintHeatState();
  void paintClock();
  void runTimer(TControlTimer timer);
  void releasePause();
  void pauseToggled(bool pressed);
  void resultsModeClicked(int mode);
  void paintDecoderPanel(bool alive);
  // kMsgStorage: the journal or the database writes changed state.
  void handleStorageMessage();
  // The storage panel and the messages of a failure that just began.
  void refreshStorageAlarm();
  // The open race event's file: tried again while it fails, and the alarm
  // told when its state changed.
  void checkEventFile();
  // The storage panel's text and colour from the core's storage alarm.
  void paintStoragePanel();
  void preparationDeleteRequested();
  void handleTopTodayMessage(uintptr_t wParam);
  // 0x8834: a data set of the data client is complete.
  void handleDataClient(uintptr_t kind, intptr_t value);

  TMainFormOptions options_;
  std::unique_ptr<TQtMessageTarget> target_;  // worker threads' way in
  TQtControlScheduler* scheduler_ = nullptr;  // the controller's timers (a child)
  // Every object of timing: database, links, sessions, the controller.
  std::unique_ptr<TProgramCore> core_;
  THeatSettings settings_;  // the next heat, as the widgets show it

  // The window's own objects, made at the start-up, freed at the shutdown
  // before the core.
  std::unique_ptr<TsettingsForm> settingsForm_;  // a window of its own
  // The board screen some seconds after a finish; uses the board commands.
  std::unique_ptr<TIdleDisplay> idleDisplay_;
  // The board windows (windows of their own); they use the board commands
  // and go before them.
  std::unique_ptr<TscoreboardTextEditorForm> boardTextForm_;
  std::unique_ptr<TscrollingForm> runningLineForm_;
  std::unique_ptr<TscoreboardCustom> boardPictureForm_;
  // The pilot editor's client search (its own thread and connection), and
  // the "Клиенты" window; both go before the database.
  std::unique_ptr<TSearchCompetitorTask> clientSearch_;
  std::unique_ptr<TclientsForm> clientsForm_;
  // Printouts (F8, after the finish) and the ticket window.
  std::unique_ptr<TPrintService> printService_;
  // The menu "Гонка" and the open race event (after the start-up).
  QMenu* raceMenu_ = nullptr;
  std::unique_ptr<TRaceEventMenu> raceEvents_;
  std::unique_ptr<TticketForm> ticketForm_;
  // The full-screen results display on the second monitor and the data
  // client that feeds it from the program's own data server.
  std::unique_ptr<TDataClient> dataClient_;
  std::unique_ptr<TscoreboardForm> scoreboardForm_;
  TPilotEditDelegate* pilotDelegate_ = nullptr;  // the preparation list's editor

  // --- Window state (UI thread) -------------------------------------------
  bool started_ = false;          // startUp() succeeded
  bool startingUp_ = false;       // startUp() is running (it processes events)
  bool closeRequested_ = false;   // closed while starting up: close at its end
  bool shutDown_ = false;         // shutDown() ran
  int32_t lapSumCount_ = 0;       // 0 all laps, N the N best
  bool clockShowsLeft_ = false;   // the clock shows the time to go (time limits)
  int32_t clockSeconds_ = 0;      // elapsed seconds of the last clock tick
  bool decoderAlive_ = false;     // the first decoder is heard
  bool decoderLostDuringHeat_ = false;  // it was heard, then went silent
  bool closeBySignal_ = false;    // SIGTERM: close without asking
  bool adminKeysHeld_ = false;    // Shift+Ctrl+Alt at the last mouse move over the tabs

  // --- Widgets (owned by Qt's parent chain) -------------------------------
  TdbInitMsg* dbInitMsg_ = nullptr;
  QTableView* preparationView_ = nullptr;
  TPreparationModel* preparationModel_ = nullptr;
  QTableView* standingsView_ = nullptr;
  TStandingsModel* standingsModel_ = nullptr;
  QTableView* lapMatrixView_ = nullptr;
  TLapMatrixModel* lapMatrixModel_ = nullptr;
  QPushButton* sbStart_ = nullptr;
  QPushButton* sbFinish_ = nullptr;
  QPushButton* sbPause_ = nullptr;
  QPushButton* sbPrint_ = nullptr;
  QPushButton* sbResetList_ = nullptr;
  QCheckBox* cbResetListAtStart_ = nullptr;
  QCheckBox* cbAutoFinish_ = nullptr;
  QRadioButton* rbLimitTime_ = nullptr;
  QRadioButton* rbLimitLaps_ = nullptr;
  QSpinBox* seLimitTime_ = nullptr;
  QSpinBox* seLimitLaps_ = nullptr;
  QCheckBox* cbAutoPrint_ = nullptr;
  QLineEdit* ePrintCopies_ = nullptr;
  QCheckBox* cbStartByLights_ = nullptr;
  QButtonGroup* rgResults_ = nullptr;
  QLabel* lClock_ = nullptr;
  QLabel* lHeatState_ = nullptr;   // "Заезд идёт", "Пауза", ... beside the clock
  QLabel* lLapsToGo_ = nullptr;    // laps to go of a lap-limited heat
  QLabel* lWarning_ = nullptr;     // a warning over the standings (decoder lost)
  TStandingsPilotDelegate* standingsDelegate_ = nullptr;
  QLabel* lSessionNumber_ = nullptr;
  QPushButton* sbBoardClear_ = nullptr;
  QPushButton* sbBoardRefresh_ = nullptr;
  QPushButton* sbLightsOff_ = nullptr;
  QLabel* lBoardBrightness_ = nullptr;
  QSlider* tbBoardBrightness_ = nullptr;
  QLabel* lLightsBrightness_ = nullptr;
  QSlider* tbLightsBrightness_ = nullptr;
  QLabel* decoderPanel_ = nullptr;
  QLabel* boardPanel_ = nullptr;
  QLabel* storagePanel_ = nullptr;  // the journal's and the database's state
  TBestOfDayPanel* bestOfDay_ = nullptr;
  TRecordsTab* recordsTab_ = nullptr;
  TSessionLogTab* sessionLogTab_ = nullptr;
  TPassingsTab* passingsTab_ = nullptr;  // "Проезды": every passing and its fate

};

}  // namespace zz
