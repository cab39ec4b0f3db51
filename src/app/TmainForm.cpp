// The race event's headers come before Qt's keyword macros.
#include "app/TRaceEventSteps.h"

#include "app/TmainForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <iostream>

#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/TBestOfDayPanel.h"
#include "control/TBoardOutput.h"
#include "app/TPilotEditDelegate.h"
#include "app/TPreparationModel.h"
#include "app/TQtControlScheduler.h"
#include "app/TQtMessageTarget.h"
#include "app/TPassingsTab.h"
#include "app/TDatabaseExportAction.h"
#include "app/TRecordsTab.h"
#include "app/TSessionLogTab.h"
#include "app/TStatisticsForm.h"
#include "app/TStandingsPilotDelegate.h"
#include "app/TIdleDisplay.h"
#include "app/TdbInitMsg.h"
#include "app/TscoreboardCustom.h"
#include "app/TscoreboardTextEditorForm.h"
#include "app/TscrollingForm.h"
#include "clients/TSearchCompetitorTask.h"
#include "net/TDataClient.h"
#include "net/TDataServer.h"
#include "print/TPrintService.h"
#include "app/TscoreboardForm.h"
#include "print/TticketForm.h"
#include "storage/TTopTodayItem.h"
#include "clients/TclientsForm.h"
#include "app/TsettingsForm.h"
#include "common/Cp1251.h"
#include "common/LapTimeFormat.h"
#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "net/TControlServer.h"
#include "platform/TSocketAddress.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "scoreboard/TScoreboardPlugin.h"
#include "timing/TRunningHeatFile.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

// Captions of the tab, as the operator knows them. "\r\n" breaks a caption
// in two lines.
constexpr const char* kSessionTabCaption = "Управление заездом";
// The tab captions go to addTab through QString::fromUtf8 unchanged, so a leading space, as in the
// session log's caption, shows on the tab.
constexpr const char* kRecordsTabCaption = "Рекорды";
constexpr const char* kPassingsTabCaption = "Проезды";
constexpr const char* kSessionLogTabCaption = " Журнал заездов";
// The function key in each caption matches the QShortcut that connectControls binds for it.
// caption() turns the "\r\n" into a real line break before the button shows it.
constexpr const char* kStartCaption = "Старт\r\nF5";
constexpr const char* kFinishCaption = "Финиш\r\nF6";
constexpr const char* kPauseCaption = "Пауза\r\nF7";
constexpr const char* kPrintCaption = "Печать\r\nF8";
constexpr const char* kResetListCaption = "Сбросить список";
constexpr const char* kResetAtStartCaption = " Сбрасывать список\r\n при старте заезда";
constexpr const char* kAutoFinishCaption = "Автоматически завершать заезд";
constexpr const char* kLimitTimeCaption = "Длительность заезда";
constexpr const char* kLimitLapsCaption = "Количество кругов";
constexpr const char* kAutoPrintCaption = "  Печатать после финиша";
constexpr const char* kCopiesCaption = "Количество копий";
constexpr const char* kStartByLightsCaption = "Старт по светофору";
constexpr const char* kResultsCaption = "Результаты";
constexpr const char* kQualificationCaption = "Квалификация";
constexpr const char* kRaceCaption = "Гонка";
constexpr const char* kBoardClearCaption = "Сбросить\r\nтабло";
constexpr const char* kBoardRefreshCaption = "Обновить\r\nтабло";
constexpr const char* kLightsOffCaption = "Погасить\r\nсветофоры";
constexpr const char* kBoardBrightnessCaption = "Яркость табло";
constexpr const char* kLightsBrightnessCaption = "Яркость светофоров";
constexpr const char* kPreparationCaption = "Подготовка следующего заезда";
constexpr const char* kSessionNumberCaption = "Номер заезда:";
constexpr const char* kBoardAbsentText = "Табло: Отключено";
// Taken from the lap matrix model's own column title, so that buildSessionTab can size column 0 to
// fit exactly the text the model puts in its header.
constexpr const char* kLapColumnCaption = TLapMatrixModel::kLapColumnTitle;

// startUp shows this text, then a blank line, then the core's failureText(), all in one box.
constexpr const char* kDbFailedText = "Ошибка инициализации БД!";
// QApplication::exec(): a deeper event loop is a box's (or a menu's).
constexpr int kMainLoopLevel = 1;
// While a box or a nested event loop is still open, closeEvent ignores the close and calls close()
// again after this delay. It repeats until the loop level is back to kMainLoopLevel.
constexpr int kDeferredCloseMs = 10;
// An upper bound on dismissModalBoxes' loop. If more boxes than this are stacked, the rest stay
// open, but the call still returns true and closeEvent retries the close later.
constexpr int kMaxNestedBoxes = 8;
constexpr const char* kConfirmCaption = "Подтверждение";
constexpr const char* kErrorCaption = "Ошибка";
constexpr const char* kDeleteQuestion = "Удалить?";
// The standings' text size, points: a setting of its own, stored.
constexpr const char* kStandingsFontPreference = "table_font";
// The standings' starting size, rounded to the nearest point: a 9 pt window font gives 9 * 1.3 +
// 0.5 = 12.2, so 12 pt.
constexpr double kStandingsFontScale = 1.3;
// The bounds setStandingsFontSize clamps to. A stored table_font of 50 shows as 40, and one of 3
// shows as 8.
constexpr int kMinStandingsFont = 8;
constexpr int kMaxStandingsFont = 40;
// Asked by startSession, and the next one by closeEvent, only while heatRunningWithLaps() holds. A
// running heat with no laps yet is restarted or closed without a question.
constexpr const char* kStartOverQuestion = "Заезд идёт. Завершить его и начать новый?";
constexpr const char* kCloseOverQuestion = "Заезд идёт. Завершить его и закрыть программу?";
// Appended to the race event's own text in dropUnsaved. It begins with "\n", so the question
// starts on a line of its own under that text.
constexpr const char* kDropUnsavedQuestion =
    "\nЗакрыть соревнование без этих изменений? Нет — оставить его открытым, пока место на диске "
    "или папка DB/Events не будут исправлены.";
// Written to the system log each time unsavedNotice fires, beside the notice box and the line on
// stderr.
constexpr const char* kUnsavedEventLogLine = "Изменения соревнования не записаны в его файл.";
// paintHeatState shows this only when the decoder went from alive to lost while a heat runs.
constexpr const char* kDecoderLostWarning = "Нет связи с декодером! Проезды не принимаются.";
// heatStarted puts this in the status bar for 15 s when the heat starts while decoderAlive_ is
// false.
constexpr const char* kNoDecoderAtStart = "Заезд начат без декодера: проездов пока нет.";


// The constructor appends the ZZ_VERSION macro to this, separated by a space, to make the window
// title.
constexpr const char* kWindowCaption = "Zedu Ziduvi";


// Status panel colours.
const QColor kDecoderAliveColour(153, 233, 144);
// Red is reused for the storage alarm and as the background of lWarning_.
const QColor kDecoderLostColour(255, 71, 71);

// Only the default width. The constructor sets column 0 apart, from the width of its title.
constexpr int kLapMatrixColumnWidth = 110;  // px, one participant
// The range of the lights slider, 0 to 15. startUp hands the slider's value to the controller
// before the first heat.
constexpr int kMaxLightsBrightness = 15;

// Qt draws "\n" as a line break; the captions carry Windows' "\r\n".
QString caption(const char* text) {
  QString value = QString::fromUtf8(text);
  value.replace("\r\n", "\n");
  return value;
}

// Used for the windows kept in unique_ptrs and reused between openings. Showing, raising and
// activating brings the window to the front whether it was hidden or behind the main window.
void bringUp(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

// The four heat buttons share this size and a bold font. Their captions are two lines: a word,
// then the function key.
QPushButton* bigButton(const char* text, QWidget* parent) {
  auto* button = new QPushButton(caption(text), parent);
  button->setMinimumSize(86, 52);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

}  // namespace

// The order matters. target_ and scheduler_ must exist before the core options take pointers to
// them, and core_ must exist before buildWindow and buildStatusBar, which read its preparation and
// its storage alarm.
TmainForm::TmainForm(TMainFormOptions options) : options_(std::move(options)) {
  // Every message for the window goes through dispatchMessage, which drops it until startUp has
  // set started_ and again after shutDown began.
  target_ = std::make_unique<TQtMessageTarget>(
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        dispatchMessage(message, wParam, lParam);
      });
  // The scheduler calls runTimer for each timer that fires, and runTimer ignores every timer until
  // startUp is done.
  scheduler_ = new TQtControlScheduler(options_.runTimers, this);
  scheduler_->setFire([this](TControlTimer timer) { runTimer(timer); });
  TProgramCoreOptions coreOptions;
  coreOptions.target = target_.get();
  coreOptions.stopServing = [this](TWorkerThread& worker) { target_->stopServing(worker); };
  coreOptions.scheduler = scheduler_;
  coreOptions.clock = options_.clock;
  coreOptions.linkTiming = options_.linkTiming;
  coreOptions.feedPort = options_.feedPort;
  coreOptions.remoteControlPort = options_.remoteControlPort;
  // The core's notices use showNotice, so they never block the event loop the heat runs on.
  coreOptions.notice = [this](const std::string& text) {
    showNotice(QString::fromStdString(text), QString());
  };
  core_ = std::make_unique<TProgramCore>(std::move(coreOptions));
  setWindowTitle(QString::fromUtf8(kWindowCaption) + " " + ZZ_VERSION);
  buildWindow();
  buildMenus();
  buildStatusBar();
  connectControls();
  // Created hidden. startUp shows it, centred over the window, only while the database starts, and
  // askDuringStartUp hides it while a question is open.
  dbInitMsg_ = new TdbInitMsg(this);
  dbInitMsg_->hide();
}

// shutDown returns at once when it has run before, so a close that already shut down makes this a
// no-op.
TmainForm::~TmainForm() { shutDown(); }

TQtMessageTarget& TmainForm::messageTarget() { return *target_; }

// Each of these readers answers false, or an empty record, while controller() is null, that is
// before startUp's createObjects.
bool TmainForm::sessionClockArmed() const {
  return controller() != nullptr && controller()->sessionClockWanted();
}

bool TmainForm::lightsResendArmed() const {
  return controller() != nullptr && controller()->lightsResendArmed();
}

const std::optional<TStartLights::Record>& TmainForm::lightsRecord() const {
  // A function-local static, so the returned reference stays valid after the call when there is no
  // controller.
  static const std::optional<TStartLights::Record> none;
  return controller() != nullptr ? controller()->lightsRecord() : none;
}

bool TmainForm::finishHandled() const {
  return controller() != nullptr && controller()->finishHandled();
}

// An injected clock, when the options carry one, replaces the system time. checkEventFile uses it
// for its retries.
int64_t TmainForm::now() const {
  return options_.clock ? options_.clock() : systemUnixSeconds();
}

TSession* TmainForm::displayedSession() const {
  return sessionManager() != nullptr ? sessionManager()->displayedSession() : nullptr;
}

void TmainForm::writeSysLog(const std::string& text) { core_->writeSysLog(text); }

// Before the database has started, and after provider() goes null, a preference change is dropped
// and is not written anywhere.
void TmainForm::setPreference(const std::string& key, const std::string& value) {
  if (provider() != nullptr) provider()->setPreference(key, value);
}

// Without a hook, the box runs its own nested event loop. closeEvent sees that loop through
// loopLevel() and waits for it before it shuts down.
void TmainForm::showMessage(const QString& text, const QString& caption) {
  if (options_.showMessage) {
    options_.showMessage(text, caption);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
  box.exec();
}

// Unlike showMessage, this returns at once. The box deletes itself when closed, so repeated
// notices can pile up as separate windows.
void TmainForm::showNotice(const QString& text, const QString& caption) {
  if (options_.showMessage) {
    options_.showMessage(text, caption);
    return;
  }
  // The heat goes on under it: nothing waits for the operator's OK.
  auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

// Any answer but Yes counts as No. That includes a box closed by dismissModalBoxes, which rejects
// it.
bool TmainForm::askYesNo(const QString& text, const QString& caption) {
  if (options_.askYesNo) return options_.askYesNo(text, caption);
  return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// --- Building the window -----------------------------------------------------

void TmainForm::buildWindow() {
  // The tab widget becomes the central widget, and eventFilter relies on that: it tests that a tab
  // bar's parent is centralWidget() before it reads the modifier keys.
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("pcMain");
  // The administrator's way past the settings password: Shift, Ctrl and
  // Alt held while the mouse moves over the tabs.
  tabs->tabBar()->setMouseTracking(true);
  tabs->tabBar()->installEventFilter(this);
  tabs->addTab(buildSessionTab(), QString::fromUtf8(kSessionTabCaption));
  recordsTab_ = new TRecordsTab(tabs);
  tabs->addTab(recordsTab_, QString::fromUtf8(kRecordsTabCaption));
  passingsTab_ = new TPassingsTab(tabs);
  tabs->addTab(passingsTab_, QString::fromUtf8(kPassingsTabCaption));
  sessionLogTab_ = new TSessionLogTab(nullptr, tabs);
  tabs->addTab(sessionLogTab_, QString::fromUtf8(kSessionLogTabCaption));
  setCentralWidget(tabs);
  // A laptop at the track has 1366 x 768; a desktop gets more room.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  resize(std::min(1360, screen.width()), std::min(860, screen.height()));
}

QWidget* TmainForm::buildSessionTab() {
  auto* tab = new QWidget;
  tab->setObjectName("tsSession");
  auto* columns = new QHBoxLayout(tab);

  // Left: the next session's pilots.
  auto* preparationBox = new QGroupBox(QString::fromUtf8(kPreparationCaption), tab);
  auto* preparationLayout = new QVBoxLayout(preparationBox);
  preparationView_ = new QTableView(preparationBox);
  preparationView_->setObjectName("lvPreparation");
  // An edited pilot name goes straight into the core's preparation list through setTypedPilot. The
  // model is reloaded from that list wherever it changes elsewhere.
  preparationModel_ = new TPreparationModel(
      core_->preparation(),
      [this](int row, const std::string& name) {
        core_->preparation().setTypedPilot(row, name);
      },
      preparationView_);
  preparationView_->setModel(preparationModel_);
  pilotDelegate_ = new TPilotEditDelegate(preparationView_);
  preparationView_->setItemDelegate(pilotDelegate_);
  preparationView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  preparationView_->setSelectionMode(QAbstractItemView::SingleSelection);
  preparationView_->setEditTriggers(QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed |
                                    QAbstractItemView::AnyKeyPressed);
  preparationView_->verticalHeader()->hide();
  // The row height is the text height plus 6 px, so it follows the view's font.
  preparationView_->verticalHeader()->setDefaultSectionSize(
      preparationView_->fontMetrics().height() + 6);
  preparationView_->horizontalHeader()->setStretchLastSection(true);
  preparationView_->setColumnWidth(TPreparationModel::kNumber, 56);
  preparationView_->setColumnWidth(TPreparationModel::kModel, 110);
  // The filter catches the Delete key on this view and sends it to preparationDeleteRequested.
  preparationView_->installEventFilter(this);
  preparationLayout->addWidget(preparationView_);
  auto* resetRow = new QHBoxLayout;
  sbResetList_ = new QPushButton(caption(kResetListCaption), preparationBox);
  cbResetListAtStart_ = new QCheckBox(caption(kResetAtStartCaption), preparationBox);
  resetRow->addWidget(sbResetList_);
  resetRow->addWidget(cbResetListAtStart_);
  resetRow->addStretch();
  preparationLayout->addLayout(resetRow);
  preparationBox->setMinimumWidth(280);
  preparationBox->setMaximumWidth(360);
  // Below it the best of the day and the record.
  auto* left = new QVBoxLayout;
  left->addWidget(preparationBox, 1);
  TBestOfDayPanel::Hooks bestOfDayHooks;
  bestOfDayHooks.askYesNo = [this](const QString& text, const QString& caption) {
    return askYesNo(text, caption);
  };
  // After the best of the day is reset, the session number reads "--" until heatStarted writes the
  // next number.
  bestOfDayHooks.afterReset = [this] { lSessionNumber_->setText(QStringLiteral("--")); };
  bestOfDay_ = new TBestOfDayPanel(std::move(bestOfDayHooks), tab);
  // Capped at the preparation box's 360 px, so both halves of the left column keep one width.
  bestOfDay_->setMaximumWidth(preparationBox->maximumWidth());
  left->addWidget(bestOfDay_, 1);
  columns->addLayout(left);

  // Right: the controls above, the standings and the lap matrix below.
  auto* right = new QVBoxLayout;
  columns->addLayout(right, 1);

  auto* controls = new QHBoxLayout;
  right->addLayout(controls);
  sbStart_ = bigButton(kStartCaption, tab);
  sbFinish_ = bigButton(kFinishCaption, tab);
  sbPause_ = bigButton(kPauseCaption, tab);
  // A checkable button: its toggled signal drives pauseToggled, and F7 toggles it too.
  // releasePause unchecks it with its signals blocked, so the controller is not told again.
  sbPause_->setCheckable(true);
  sbPrint_ = bigButton(kPrintCaption, tab);
  sbPrint_->setObjectName("sbPrint");
  sbStart_->setObjectName("sbStartSession");
  sbFinish_->setObjectName("sbFinishSession");
  sbPause_->setObjectName("sbPauseSession");
  for (QPushButton* button : {sbStart_, sbFinish_, sbPause_, sbPrint_}) controls->addWidget(button);

  auto* clockBox = new QVBoxLayout;
  lClock_ = new QLabel("00:00:00", tab);
  lClock_->setObjectName("lClock");
  QFont clockFont = lClock_->font();
  // 2.6 times the default size. The monospace hint keeps the digits from shifting as the clock
  // runs.
  clockFont.setPointSizeF(clockFont.pointSizeF() * 2.6);
  clockFont.setBold(true);
  clockFont.setStyleHint(QFont::Monospace);
  lClock_->setFont(clockFont);
  lClock_->setAlignment(Qt::AlignCenter);
  auto* numberRow = new QHBoxLayout;
  auto* numberCaption = new QLabel(QString::fromUtf8(kSessionNumberCaption), tab);
  lSessionNumber_ = new QLabel(tab);
  lSessionNumber_->setObjectName("lSessionNumber");
  QFont numberFont = lSessionNumber_->font();
  numberFont.setBold(true);
  numberFont.setPointSizeF(numberFont.pointSizeF() * 1.3);
  lSessionNumber_->setFont(numberFont);
  numberRow->addStretch();
  numberRow->addWidget(numberCaption);
  numberRow->addWidget(lSessionNumber_);
  numberRow->addStretch();
  // A click on the clock switches a time-limited heat between the time run
  // and the time to go.
  lClock_->installEventFilter(this);
  lClock_->setToolTip(QString::fromUtf8("Щелчок: прошло / осталось"));
  lHeatState_ = new QLabel(tab);
  lHeatState_->setObjectName("lHeatState");
  lHeatState_->setAlignment(Qt::AlignCenter);
  lHeatState_->setAutoFillBackground(true);
  lHeatState_->setContentsMargins(8, 2, 8, 2);
  QFont stateFont = lHeatState_->font();
  stateFont.setBold(true);
  stateFont.setPointSizeF(stateFont.pointSizeF() * 1.3);
  lHeatState_->setFont(stateFont);
  lLapsToGo_ = new QLabel(tab);
  lLapsToGo_->setObjectName("lLapsToGo");
  lLapsToGo_->setAlignment(Qt::AlignCenter);
  lLapsToGo_->setFont(numberFont);
  clockBox->addWidget(lHeatState_);
  clockBox->addWidget(lClock_);
  clockBox->addWidget(lLapsToGo_);
  clockBox->addLayout(numberRow);
  controls->addSpacing(12);
  controls->addLayout(clockBox);
  controls->addSpacing(12);

  auto* resultsBox = new QGroupBox(QString::fromUtf8(kResultsCaption), tab);
  auto* resultsLayout = new QVBoxLayout(resultsBox);
  // Button ids 0 and 1 are the values resultsModeClicked turns into settings_.resultsMode, and
  // heatStarted checks button(resultsMode) by that same id.
  rgResults_ = new QButtonGroup(resultsBox);
  auto* rbQualification = new QRadioButton(QString::fromUtf8(kQualificationCaption), resultsBox);
  auto* rbRace = new QRadioButton(QString::fromUtf8(kRaceCaption), resultsBox);
  rbQualification->setObjectName("rbQualification");
  rbRace->setObjectName("rbRace");
  rgResults_->addButton(rbQualification, 0);
  rgResults_->addButton(rbRace, 1);
  rbQualification->setChecked(true);
  resultsLayout->addWidget(rbQualification);
  resultsLayout->addWidget(rbRace);
  controls->addWidget(resultsBox);

  auto* limitBox = new QGroupBox(tab);
  auto* limitLayout = new QGridLayout(limitBox);
  cbAutoFinish_ = new QCheckBox(caption(kAutoFinishCaption), limitBox);
  rbLimitTime_ = new QRadioButton(caption(kLimitTimeCaption), limitBox);
  rbLimitLaps_ = new QRadioButton(caption(kLimitLapsCaption), limitBox);
  seLimitTime_ = new QSpinBox(limitBox);
  // The spin boxes start at 10 and are bounded by the preferences' limits. showPreferences then
  // writes the stored values over them.
  seLimitTime_->setRange(1, TProgramPreferences::kMaxLimitMinutes);
  seLimitTime_->setValue(10);
  seLimitLaps_ = new QSpinBox(limitBox);
  seLimitLaps_->setRange(1, TProgramPreferences::kMaxLimitLaps);
  seLimitLaps_->setValue(10);
  rbLimitTime_->setChecked(true);
  limitLayout->addWidget(cbAutoFinish_, 0, 0, 1, 3);
  limitLayout->addWidget(rbLimitTime_, 1, 0);
  limitLayout->addWidget(seLimitTime_, 1, 1);
  limitLayout->addWidget(new QLabel(QString::fromUtf8("минут"), limitBox), 1, 2);
  limitLayout->addWidget(rbLimitLaps_, 2, 0);
  limitLayout->addWidget(seLimitLaps_, 2, 1);
  limitLayout->addWidget(new QLabel(QString::fromUtf8("кругов"), limitBox), 2, 2);
  controls->addWidget(limitBox);

  controls->addStretch();

  // Boards and start lights, then the print options.
  auto* devices = new QHBoxLayout;
  right->addLayout(devices);
  sbBoardClear_ = new QPushButton(caption(kBoardClearCaption), tab);
  sbBoardRefresh_ = new QPushButton(caption(kBoardRefreshCaption), tab);
  lBoardBrightness_ = new QLabel(QString::fromUtf8(kBoardBrightnessCaption), tab);
  tbBoardBrightness_ = new QSlider(Qt::Horizontal, tab);
  // The board slider starts at full brightness. showPreferences sets it to the stored level with
  // its signal blocked, so that start-up sends nothing to the boards.
  tbBoardBrightness_->setRange(0, TProgramPreferences::kMaxBrightness);
  tbBoardBrightness_->setValue(TProgramPreferences::kMaxBrightness);
  tbBoardBrightness_->setMaximumWidth(140);
  sbLightsOff_ = new QPushButton(caption(kLightsOffCaption), tab);
  sbLightsOff_->setObjectName("sbLightsOff");
  lLightsBrightness_ = new QLabel(QString::fromUtf8(kLightsBrightnessCaption), tab);
  tbLightsBrightness_ = new QSlider(Qt::Horizontal, tab);
  tbLightsBrightness_->setRange(0, kMaxLightsBrightness);
  tbLightsBrightness_->setValue(kMaxLightsBrightness);
  tbLightsBrightness_->setMaximumWidth(140);
  for (QWidget* w : std::initializer_list<QWidget*>{sbBoardClear_, sbBoardRefresh_,
                                                    lBoardBrightness_, tbBoardBrightness_,
                                                    sbLightsOff_, lLightsBrightness_,
                                                    tbLightsBrightness_}) {
    devices->addWidget(w);
  }
  devices->addStretch();
  // Shown when a board or the start lights report.
  lBoardBrightness_->hide();
  tbBoardBrightness_->hide();
  sbLightsOff_->hide();
  lLightsBrightness_->hide();
  tbLightsBrightness_->hide();

  cbAutoPrint_ = new QCheckBox(caption(kAutoPrintCaption), tab);
  ePrintCopies_ = new QLineEdit("1", tab);
  ePrintCopies_->setMaximumWidth(40);
  cbStartByLights_ = new QCheckBox(caption(kStartByLightsCaption), tab);
  cbStartByLights_->hide();  // kept only for the stored setting
  devices->addWidget(cbAutoPrint_);
  devices->addSpacing(12);
  devices->addWidget(new QLabel(QString::fromUtf8(kCopiesCaption), tab));
  devices->addWidget(ePrintCopies_);

  lWarning_ = new QLabel(tab);
  lWarning_->setObjectName("lWarning");
  lWarning_->setAutoFillBackground(true);
  lWarning_->setAlignment(Qt::AlignCenter);
  lWarning_->setContentsMargins(8, 4, 8, 4);
  {
    QPalette palette = lWarning_->palette();
    palette.setColor(QPalette::Window, kDecoderLostColour);
    palette.setColor(QPalette::WindowText, Qt::white);
    lWarning_->setPalette(palette);
    QFont warningFont = lWarning_->font();
    warningFont.setBold(true);
    warningFont.setPointSizeF(warningFont.pointSizeF() * 1.3);
    lWarning_->setFont(warningFont);
  }
  lWarning_->hide();
  right->addWidget(lWarning_);

  auto* splitter = new QSplitter(Qt::Vertical, tab);
  // The model takes the form itself as its source of rows, so it cannot be built before the form
  // is. The view's font is set right after, through setStandingsFontSize.
  standingsModel_ = new TStandingsModel(*this, this);
  standingsView_ = new QTableView(splitter);
  standingsView_->setObjectName("lvSessionData");
  standingsView_->setModel(standingsModel_);
  standingsDelegate_ = new TStandingsPilotDelegate(standingsView_);
  standingsView_->setItemDelegate(standingsDelegate_);
  standingsView_->setEditTriggers(QAbstractItemView::DoubleClicked |
                                  QAbstractItemView::EditKeyPressed);
  standingsView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  standingsView_->setSelectionMode(QAbstractItemView::SingleSelection);
  standingsView_->verticalHeader()->hide();
  // Read from a step away: clearly larger than the desktop's text.
  setStandingsFontSize(static_cast<int>(font().pointSizeF() * kStandingsFontScale + 0.5));
  // The kart is always shown whole; the pilot takes what is left.
  standingsView_->horizontalHeader()->setSectionResizeMode(TStandingsRow::kNumber,
                                                           QHeaderView::ResizeToContents);
  standingsView_->horizontalHeader()->setSectionResizeMode(TStandingsRow::kPilot,
                                                           QHeaderView::Stretch);

  lapMatrixModel_ = new TLapMatrixModel(*this, this);
  lapMatrixView_ = new QTableView(splitter);
  lapMatrixView_->setObjectName("lvLaps");
  lapMatrixView_->setModel(lapMatrixModel_);
  lapMatrixView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lapMatrixView_->verticalHeader()->hide();
  lapMatrixView_->verticalHeader()->setDefaultSectionSize(
      lapMatrixView_->fontMetrics().height() + 6);
  lapMatrixView_->horizontalHeader()->setDefaultSectionSize(kLapMatrixColumnWidth);
  lapMatrixView_->horizontalHeader()->setMinimumSectionSize(40);
  // Column 0 is the title's width plus 24 px of room. Every other column takes the 110 px default.
  lapMatrixView_->setColumnWidth(0, 
      lapMatrixView_->fontMetrics().horizontalAdvance(QString::fromUtf8(kLapColumnCaption)) + 24);
  splitter->addWidget(standingsView_);
  splitter->addWidget(lapMatrixView_);
  // The standings get three fifths of the splitter's height and the lap matrix two fifths.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  right->addWidget(splitter, 1);
  return tab;
}

void TmainForm::buildMenus() {
  QMenu* file = menuBar()->addMenu(QString::fromUtf8("Файл"));
  QAction* quit = file->addAction(QString::fromUtf8("Выход"));
  // "Выход" goes through close(), and so through closeEvent's questions and deferrals, like the
  // window's own close button.
  connect(quit, &QAction::triggered, this, &QWidget::close);

  // The windows of these items come with their subsystems: printing,
  // board texts and pictures, settings, statistics, export, clients and
  // race events.
  QMenu* print = menuBar()->addMenu(QString::fromUtf8("Печать"));
  connect(print->addAction(QString::fromUtf8("Результаты заезда")), &QAction::triggered, this,
          &TmainForm::printDisplayedSession);
  connect(print->addAction(QString::fromUtf8("Билет")), &QAction::triggered, this,
          &TmainForm::openTicketWindow);
  QMenu* view = menuBar()->addMenu(QString::fromUtf8("Вид"));
  QAction* larger = view->addAction(QString::fromUtf8("Шрифт таблицы крупнее"));
  // Ctrl+= is bound as well, so the larger size is reachable without Shift on layouts where "+"
  // needs it.
  larger->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  connect(larger, &QAction::triggered, this, [this] { changeStandingsFont(+1); });
  QAction* smaller = view->addAction(QString::fromUtf8("Шрифт таблицы мельче"));
  smaller->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
  connect(smaller, &QAction::triggered, this, [this] { changeStandingsFont(-1); });
  QMenu* boards = menuBar()->addMenu(QString::fromUtf8("Табло"));
  connect(boards->addAction(QString::fromUtf8("Текст")), &QAction::triggered, this,
          &TmainForm::openBoardTextWindow);
  connect(boards->addAction(QString::fromUtf8("Бегущая строка")), &QAction::triggered, this,
          &TmainForm::openRunningLineWindow);
  connect(boards->addAction(QString::fromUtf8("Изображение")), &QAction::triggered, this,
          &TmainForm::openBoardPictureWindow);
  QMenu* admin = menuBar()->addMenu(QString::fromUtf8("Администрирование"));
  QAction* settings = admin->addAction(QString::fromUtf8("Настройки"));
  connect(settings, &QAction::triggered, this, &TmainForm::openSettings);
  // Before the database is up the item does nothing. Afterwards the statistics run as a modal
  // dialog on the stack, with the current lap-time precision.
  connect(admin->addAction(QString::fromUtf8("Статистика")), &QAction::triggered, this, [this] {
    if (provider() == nullptr) return;
    TStatisticsForm statistics(provider(), this, printService_.get());
    statistics.setLapFormat(preferences().decimals);
    statistics.exec();
  });
  connect(admin->addAction(QString::fromUtf8("Экспорт БД")), &QAction::triggered, this, [this] {
    if (provider() != nullptr) TDatabaseExportAction(provider(), this).run();
  });
  QMenu* clients = menuBar()->addMenu(QString::fromUtf8("Клиенты"));
  connect(clients->addAction(QString::fromUtf8("Добавить")), &QAction::triggered, this,
          &TmainForm::addClient);
  connect(clients->addAction(QString::fromUtf8("Список клиентов")), &QAction::triggered, this,
          &TmainForm::openClientsWindow);
  // Its items come with the race event, at the start-up.
  raceMenu_ = menuBar()->addMenu(QString::fromUtf8("Гонка"));
}

// The three status panels share a minimum width and a filled background, so the colour set by
// paintDecoderPanel and paintStoragePanel shows.
void TmainForm::buildStatusBar() {
  decoderPanel_ = new QLabel(QString::fromUtf8(TDecoderSlots::kDisconnectedText), this);
  boardPanel_ = new QLabel(QString::fromUtf8(kBoardAbsentText), this);
  storagePanel_ = new QLabel(QString::fromStdString(core_->storageAlarm().panelText()), this);
  storagePanel_->setObjectName("storagePanel");
  for (QLabel* panel : {decoderPanel_, boardPanel_, storagePanel_}) {
    panel->setAutoFillBackground(true);
    panel->setContentsMargins(8, 2, 8, 2);
    panel->setMinimumWidth(240);
  }
  statusBar()->addWidget(decoderPanel_);
  statusBar()->addWidget(boardPanel_);
  statusBar()->addWidget(storagePanel_);
  // The decoder panel starts red with the disconnected text, until decoderStatus reports.
  paintDecoderPanel(false);
  paintStoragePanel();
}

void TmainForm::connectControls() {
  // The button passes Sender::kButton and F5 passes Sender::kNone. Both go through the same check
  // for a running heat.
  connect(sbStart_, &QPushButton::clicked, this, [this] { startSession(Sender::kButton); });
  connect(sbFinish_, &QPushButton::clicked, this, [this] { finishSession(Sender::kButton); });
  connect(sbPause_, &QPushButton::toggled, this, &TmainForm::pauseToggled);
  connect(sbPrint_, &QPushButton::clicked, this, &TmainForm::printDisplayedSession);
  auto* f8 = new QShortcut(QKeySequence(Qt::Key_F8), this);
  connect(f8, &QShortcut::activated, this, &TmainForm::printDisplayedSession);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  auto* f6 = new QShortcut(QKeySequence(Qt::Key_F6), this);
  auto* f7 = new QShortcut(QKeySequence(Qt::Key_F7), this);
  connect(f5, &QShortcut::activated, this, [this] { startSession(Sender::kNone); });
  connect(f6, &QShortcut::activated, this, [this] { finishSession(Sender::kNone); });
  connect(f7, &QShortcut::activated, this, &TmainForm::togglePause);

  connect(sbResetList_, &QPushButton::clicked, this, [this] {
    if (controller() != nullptr) controller()->clearPreparation();
  });
  // Connected to clicked, which only the operator's click emits. showPreferences' setChecked
  // therefore does not write the preference back.
  connect(cbResetListAtStart_, &QCheckBox::clicked, this, [this](bool on) {
    setPreference("rst_nm_start", on ? "1" : "0");
    readHeatSettings();
  });
  // toggled also fires on setChecked, so the four limit widgets follow the box whether the
  // operator or the stored preference set it.
  connect(cbAutoFinish_, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{rbLimitTime_, rbLimitLaps_, seLimitTime_,
                                                      seLimitLaps_}) {
      w->setEnabled(on);
    }
    readHeatSettings();
  });
  // A second connection on the same box. Only the operator's click stores "yes" or "no", while the
  // toggled one above enables widgets and rereads the settings.
  connect(cbAutoFinish_, &QCheckBox::clicked, this,
          [this](bool on) { setPreference("auto_finish", on ? "yes" : "no"); });
  connect(rbLimitTime_, &QRadioButton::toggled, this, [this] { readHeatSettings(); });
  // valueChanged fires on setValue as well as on typing. Every change, showPreferences' included,
  // goes through readHeatSettings.
  connect(seLimitTime_, &QSpinBox::valueChanged, this, [this] { readHeatSettings(); });
  connect(seLimitLaps_, &QSpinBox::valueChanged, this, [this] { readHeatSettings(); });
  connect(cbAutoPrint_, &QCheckBox::clicked, this, [this](bool on) {
    setPreference("autoprint", on ? "1" : "0");
    readHeatSettings();
  });
  // Text that is not a number, or a number of 0 or less, is stored as 1 copy. For example "0" or
  // "x" gives 1, while the field keeps the text as typed.
  connect(ePrintCopies_, &QLineEdit::editingFinished, this, [this] {
    const std::optional<int32_t> copies =
        TProgramPreferences::parseNumber(ePrintCopies_->text().toStdString());
    const int32_t stored = copies && *copies > 0 ? *copies : 1;
    core_->preferences().printCopies = stored;
    setPreference("print_copies", std::to_string(stored));
    readHeatSettings();
  });
  connect(cbStartByLights_, &QCheckBox::clicked, this,
          [this](bool on) { setPreference("use_sl", on ? "1" : "0"); });
  connect(rgResults_, &QButtonGroup::idClicked, this, &TmainForm::resultsModeClicked);
  connect(sbLightsOff_, &QPushButton::clicked, this, [this] {
    if (controller() != nullptr) controller()->lightsOff();
  });
  connect(sbBoardClear_, &QPushButton::clicked, this, [this] {
    if (controller() != nullptr) controller()->resetBoards();
  });
  connect(sbBoardRefresh_, &QPushButton::clicked, this, [this] {
    // Unlike clearing, a refresh is sent only after startUp has finished.
    if (started_ && controller() != nullptr) controller()->refreshBoards();
  });
  // The level goes into the in-memory preferences and to the controller. This handler writes no
  // stored preference.
  connect(tbBoardBrightness_, &QSlider::valueChanged, this, [this](int level) {
    core_->preferences().brightness = level;
    if (controller() != nullptr) controller()->boardBrightnessChanged(level);
  });
  connect(tbLightsBrightness_, &QSlider::valueChanged, this, [this](int level) {
    if (controller() != nullptr) controller()->lightsBrightnessChanged(level);
  });
  // Emitting toggled by hand runs the handler above for the unchecked start state. It disables the
  // four limit widgets and fills settings_ while there is no controller yet.
  cbAutoFinish_->toggled(false);
}

// The requested size is clamped, then the view's font, the model's size and the row height (text
// height plus 8 px) all follow from that one value.
void TmainForm::setStandingsFontSize(int points) {
  points = std::clamp(points, kMinStandingsFont, kMaxStandingsFont);
  QFont standingsFont = font();
  standingsFont.setPointSize(points);
  standingsView_->setFont(standingsFont);
  standingsModel_->setFontPointSize(points);
  standingsView_->verticalHeader()->setDefaultSectionSize(
      QFontMetrics(standingsFont).height() + 8);
  // Titles in the window's own font, figures in the larger one: each column
  // as wide as the wider of its title and its longest figure.
  QFont titleFont = font();
  // Setting the point size explicitly keeps the header at the window's size while the view itself
  // has the larger font.
  titleFont.setPointSizeF(font().pointSizeF());  // set explicitly: not the list's larger size
  standingsView_->horizontalHeader()->setFont(titleFont);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics figureMetrics(standingsFont);
  const std::array<std::string, TStandingsRow::kColumnCount> titles = TStandingsRow::titles();
  // Sample texts, one per column, in the figures' font. An empty string leaves that column as wide
  // as its title, and the number and pilot columns get their own resize modes in buildSessionTab.
  const std::array<const char*, TStandingsRow::kColumnCount> longestFigures = {
      "000", "", "", "000", "10:00.00", "10:00.00", "00.00 (+9 кр)", "10:00.00", "10:00.00",
      "10:00.00"};
  for (int column = 0; column < TStandingsRow::kColumnCount; ++column) {
    const int title = titleMetrics.horizontalAdvance(
        QString::fromStdString(titles[static_cast<size_t>(column)]));
    const int figure =
        figureMetrics.horizontalAdvance(QString::fromUtf8(longestFigures[column]));
    // Each column is as wide as the wider of title and sample, plus 20 px. A title of 60 px beside
    // a sample of 72 px gives 92 px.
    standingsView_->setColumnWidth(column, std::max(title, figure) + 20);
  }
}

int TmainForm::standingsFontSize() const { return standingsView_->font().pointSize(); }

// One point per step. The stored value is read back from the view, so it is the clamped size: at
// 40 a further step stores 40 again.
void TmainForm::changeStandingsFont(int step) {
  setStandingsFontSize(standingsFontSize() + step);
  setPreference(kStandingsFontPreference, std::to_string(standingsFontSize()));
}

// Called once, from startUp after createObjects, so the provider, controller and print service
// pointers taken here are the ones that exist at that moment.
TRaceEventMenu::Host TmainForm::raceEventHost() {
  TRaceEventMenu::Host host;
  host.window = this;
  host.programFolder = programFolder();
  host.provider = provider();
  host.controller = controller();
  host.preparation = &core_->preparation();
  host.dataServer = core_->dataServer();
  host.boards = boardCommands();
  host.sessionLock = &core_->sessionLock();
  host.printService = printService_.get();
  // A lambda, so the race event always reads the current precision, even after the settings change
  // it.
  host.decimals = [this] { return preferences().decimals; };
  host.pdfFolder = options_.printPdfFolder;
  host.clubName = preferences().clubName;
  host.clubContacts = preferences().clubContacts;
  host.preparationChanged = [this] { preparationModel_->reload(); };
  // The four widgets change with their signals blocked, so their handlers do not each call
  // readHeatSettings. One explicit call at the end then hands the controller the whole new set.
  host.heatSettingsChanged = [this](const THeatSettings& next) {
    // A planned session's limit and kind: the boxes follow, then the
    // controller reads them back as from the operator.
    const QSignalBlocker blockTime(seLimitTime_);
    const QSignalBlocker blockLaps(seLimitLaps_);
    const QSignalBlocker blockByTime(rbLimitTime_);
    const QSignalBlocker blockByLaps(rbLimitLaps_);
    seLimitTime_->setValue(next.limitMinutes);
    seLimitLaps_->setValue(next.limitLaps);
    (next.limitByLaps ? rbLimitLaps_ : rbLimitTime_)->setChecked(true);
    readHeatSettings();
  };
  host.liveListChanged = [this] { standingsChanged(); };
  host.lapSumCountChanged = [this](int32_t count) { lapSumCount_ = count; };
  host.autoFinish = [this] { return cbAutoFinish_->isChecked(); };
  host.setAutoFinish = [this](bool on) { cbAutoFinish_->setChecked(on); };
  // Each notice is told three ways: the system log, stderr and a non-modal box. The heat keeps
  // going while the box is open.
  host.unsavedNotice = [this](const std::string& text) {
    writeSysLog(kUnsavedEventLogLine);
    std::cerr << "zedu-ziduvi: " << text << "\n";
    showNotice(QString::fromStdString(text), QString::fromUtf8(kErrorCaption));
  };
  // The answer decides whether the event may be closed with its changes unwritten. closeEvent
  // keeps the window open when letEventGo() answers false.
  host.dropUnsaved = [this](const std::string& text) {
    // A signal closes without asking: nobody is there to answer.
    if (closeBySignal_) return true;
    return askYesNo(QString::fromStdString(text + kDropUnsavedQuestion), QString::fromUtf8(kConfirmCaption));
  };
  return host;
}

// Widgets and preferences are gathered into settings_ and handed to the controller whole.
// resultsMode is not read here: resultsModeClicked and heatStarted keep it.
void TmainForm::readHeatSettings() {
  settings_.autoFinish = cbAutoFinish_->isChecked();
  settings_.limitByLaps = rbLimitLaps_->isChecked();
  settings_.limitMinutes = seLimitTime_->value();
  settings_.limitLaps = seLimitLaps_->value();
  settings_.autoPrint = cbAutoPrint_->isChecked();
  settings_.printCopies = core_->preferences().printCopies;
  settings_.resetListAtStart = cbResetListAtStart_->isChecked();
  settings_.minLapMs = core_->preferences().minLapMs;
  if (controller() != nullptr) controller()->setHeatSettings(settings_);
}

// --- Start-up and shutdown ---------------------------------------------------

int TmainForm::startUp() {
  // A second call returns 0 after a good start and -1 after a failed start or a shutdown, so the
  // start-up runs at most once.
  if (started_ || shutDown_) return started_ ? 0 : -1;
  const auto began = std::chrono::steady_clock::now();
  startingUp_ = true;

  // The settings file is read before the database starts, because the lap-sum title and count come
  // from it and the models need them before any heat.
  const TSettingsFile& file = core_->readSettingsFile();
  lapSumCount_ = file.lapSumCount;
  standingsModel_->setLapSumTitle(file.lapSumTitle);

  dbInitMsg_->move(geometry().center() - dbInitMsg_->rect().center());
  dbInitMsg_->show();
  // User input is excluded, so the operator cannot trigger commands half way through the start-up
  // while the message paints.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  TDatabaseProviderOptions dbOptions;
  dbOptions.basePath = programFolder();
  dbOptions.progress = [this](const std::string& text) { dbInitMsg_->setProgress(text); };
  // A failed start is told below, in one box with its reason.
  dbOptions.askYesNo = [this](const std::string& text, const std::string& caption) {
    return askDuringStartUp(QString::fromStdString(text), QString::fromStdString(caption));
  };
  // The database start asks its questions through askDuringStartUp, which answers No once a close
  // has been requested.
  const int status = core_->startDatabase(std::move(dbOptions));
  dbInitMsg_->hide();
  if (status != 0) {
    const QString text = QString::fromUtf8(kDbFailedText) + "\n\n" +
                         QString::fromStdString(core_->failureText());
    // Asked to close meanwhile: the program ends without a box to answer.
    if (!closeRequested_) showMessage(text, QString::fromUtf8(kErrorCaption));
    // Marking the form as shut down makes a later startUp return -1 and a later shutDown return at
    // once. Nothing had been created yet that would need stopping.
    shutDown_ = true;
    startingUp_ = false;
    return -1;
  }

  // Preferences come from the database that was just opened. A stored table font that does not
  // parse as a number leaves the default size in place.
  core_->readPreferences();
  if (const std::optional<int32_t> points =
          TProgramPreferences::parseNumber(provider()->getPreference(kStandingsFontPreference))) {
    setStandingsFontSize(*points);
  }
  preparationModel_->reload();
  showPreferences();
  // controller() is null before createObjects, and the next line dereferences it without a check.
  core_->createObjects();
  TRaceController& control = *controller();
  control.addObserver(this);
  readHeatSettings();
  control.setResultsMode(settings_.resultsMode);
  control.setLightsBrightnessLevel(tbLightsBrightness_->value());
  idleDisplay_ = std::make_unique<TIdleDisplay>(
      *boardCommands(), [this](const std::string& key) { return provider()->getPreference(key); });
  // The full-screen results display on monitor add_screen when the PC has
  // more than one, fed by the data client from the program's own server.
  scoreboardForm_ = std::make_unique<TscoreboardForm>();
  scoreboardForm_->placeOnScreen(preferences().addScreen);
  // The client connects to the local server on the default data server port of a freshly built
  // TProgramCoreOptions.
  dataClient_ = std::make_unique<TDataClient>(TProgramCoreOptions().dataServerPort);
  dataClient_->setServer("127.0.0.1", target_.get());
  dataClient_->start();
  bestOfDay_->setProvider(provider());
  recordsTab_->setProvider(provider(), preferences().bestTimeStart);
  // A transponder maps to its kart's number. An unknown transponder, or no database, gives 0.
  passingsTab_->setSource(&processor()->passingMonitor(), [this](int32_t transponderId) {
    TDatabaseProvider* db = provider();
    if (db == nullptr) return 0;
    const TKart kart = db->getKartById(db->findKartByTransponder(transponderId));
    return kart.id == -1 ? 0 : kart.kartNum;
  });
  reloadBestOfDay();
  // From here on dispatchMessage and runTimer act on messages, but the print service and race
  // events are still built below. The loop that processes events comes only after them.
  started_ = true;
  printService_ = std::make_unique<TPrintService>(this);
  printService_->setPdfFolder(options_.printPdfFolder);
  printService_->setBestOfDaySource([this] {
    return provider() != nullptr ? provider()->topTodayItems() : std::vector<TTopTodayItem>();
  });
  printService_->applyClubTexts(preferences().clubName, preferences().clubContacts);
  sessionLogTab_->setProvider(provider(), printService_.get());
  sessionLogTab_->setLapFormat(preferences().decimals);
  sessionLogTab_->setLapSumCount(lapSumCount_);
  sessionLogTab_->setCopies(preferences().sessionPrintCopies);
  // Built after the print service, because raceEventHost copies printService_.get() into the host.
  raceEvents_ = std::make_unique<TRaceEventMenu>(raceEventHost());
  raceEvents_->addActions(raceMenu_);
  clientSearch_ = std::make_unique<TSearchCompetitorTask>(provider()->settings(), target_.get());
  clientSearch_->start();
  // When a client is chosen for a row, the core's preparation takes that client and the model
  // reloads.
  pilotDelegate_->setClientSearch(
      clientSearch_.get(), [this](int row, int32_t clientId, const std::string& name) {
        core_->preparation().chooseClient(row, clientId, name);
        preparationModel_->reload();
      });

  // The timers are armed only after the link has started, so their first ticks find it running.
  core_->startLink();
  scheduler_->arm(TControlTimer::kSecond);
  scheduler_->arm(TControlTimer::kBoardResend);
  // Let the window settle into the first whole second of the link's life.
  const std::time_t second = std::time(nullptr);
  while (std::time(nullptr) == second && !closeRequested_) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  TSettingsLinks settingsLinks;
  settingsLinks.provider = provider();
  settingsLinks.decoderLink = decoderLink();
  settingsLinks.processor = processor();
  settingsLinks.sessionManager = sessionManager();
  settingsLinks.boardLink = boardLink();
  settingsLinks.plugin = core_->plugin();
  settingsLinks.controlServer = remoteControl();
  // After the settings window saves, its fields are copied into the core's preferences, then auto
  // start, the close timeout, the best-time start, the heat settings and the best of the day are
  // all applied again.
  settingsLinks.preferencesSaved = [this](const TProgramPreferences& saved) {
    TProgramPreferences& prefs = core_->preferences();
    TsettingsForm::copySettingsFields(saved, prefs);
    setAutoStart(prefs.autoStart, prefs.autoStartTimeoutSeconds);
    if (controller() != nullptr) {
      controller()->setCloseTimeout(prefs.closeTimeoutSeconds);
      controller()->setBestTimeStart(prefs.bestTimeStart);
    }
    readHeatSettings();
    recordsTab_->setRecordSince(prefs.bestTimeStart);
    reloadBestOfDay();
  };
  settingsLinks.kartsChanged = [this] { reloadPreparationList(); };
  settingsForm_ = std::make_unique<TsettingsForm>(std::move(settingsLinks), this);
  settingsForm_->loadIdleSettings();
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
  debugOutput("start-up done in " + std::to_string(tookMs) + " ms");
  paintHeatState();
  startingUp_ = false;
  // Closed (or SIGTERM) while starting: now everything can be stopped.
  if (closeRequested_) close();
  return 0;
}

// Only the board slider is blocked. The other widgets emit their signals and reread the heat
// settings, but clicked-only handlers store nothing.
void TmainForm::showPreferences() {
  const TProgramPreferences& prefs = core_->preferences();
  const QSignalBlocker blockBrightness(tbBoardBrightness_);
  tbBoardBrightness_->setValue(prefs.brightness);
  cbResetListAtStart_->setChecked(prefs.resetListAtStart);
  seLimitTime_->setValue(prefs.limitMinutes);
  seLimitLaps_->setValue(prefs.limitLaps);
  (prefs.limitByLaps ? rbLimitLaps_ : rbLimitTime_)->setChecked(true);
  cbAutoFinish_->setChecked(prefs.autoFinish);
  cbAutoPrint_->setChecked(prefs.autoPrint);
  ePrintCopies_->setText(QString::number(prefs.printCopies));
  cbStartByLights_->setChecked(prefs.startByLights);
}

void TmainForm::reloadPreparationList() {
  core_->reloadPreparationList();
  preparationModel_->reload();
}

void TmainForm::reloadBestOfDay() { core_->reloadBestOfDay(); }

// Only a message with wParam 0 repaints. Any other value is dropped here.
void TmainForm::handleTopTodayMessage(uintptr_t wParam) {
  if (wParam != 0) return;
  // A busy table (a rebuild is swapping it in) sends its own message.
  bestOfDay_->refresh();
  core_->serveBestOfDay();
}

// Kinds 0 and 4 both copy the session data. Kinds 1 and 2, and any kind above 7, change nothing on
// the display.
void TmainForm::handleDataClient(uintptr_t kind, intptr_t value) {
  if (!dataClient_ || !scoreboardForm_) return;
  switch (kind) {
    case 0:
    case 4: scoreboardForm_->setSessionData(dataClient_->copySessionData()); break;
    case 3: scoreboardForm_->setBestDay(dataClient_->copyBestDay()); break;
    case 5: scoreboardForm_->setDisplayMode(static_cast<int32_t>(value)); break;
    case 6: scoreboardForm_->setEventResults(dataClient_->copyEventResults()); break;
    case 7: scoreboardForm_->setNextSessions(dataClient_->copyPreparation()); break;
    default: break;  // connection state, running time: nothing to paint
  }
}

// The order is: answer open boxes, defer while the start-up runs, ask about a timed heat, let the
// race event write its changes, defer while a nested loop is still open, and only then shut down.
void TmainForm::closeEvent(QCloseEvent* event) {
  // A box waiting for the operator (the database's at start-up, or any
  // other) must not keep the program from ending: it is answered No.
  const bool boxesWereOpen = dismissModalBoxes();
  // The start-up processes events while the database starts; a close then
  // waits until there is something consistent to shut down.
  if (startingUp_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  // The operator closing over a heat being timed is asked; a signal is not.
  if (!closeBySignal_ && !shutDown_ && heatRunningWithLaps() &&
      !askYesNo(QString::fromUtf8(kCloseOverQuestion), QString::fromUtf8(kConfirmCaption))) {
    event->ignore();
    return;
  }
  // The race event's changes its file lacks go to it or beside it; where
  // neither can be written the operator may keep the program open.
  if (!shutDown_ && raceEvents_ && !raceEvents_->steps().letEventGo()) {
    event->ignore();
    return;
  }
  // The code that opened a box goes on once the box's own loop has
  // returned, and must still find the objects it uses: the shutdown waits
  // for that.
  if (boxesWereOpen || QThread::currentThread()->loopLevel() > kMainLoopLevel) {
    event->ignore();
    QTimer::singleShot(kDeferredCloseMs, this, [this] { close(); });
    return;
  }
  shutDown();
  event->accept();
}

// Each pass takes the modal widget on top. A QDialog is rejected, and any other modal widget is
// only hidden. It returns whether at least one was found.
bool TmainForm::dismissModalBoxes() {
  bool dismissed = false;
  // Each box answered may uncover one that opened it.
  for (int i = 0; i < kMaxNestedBoxes; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    dismissed = true;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->hide();
    }
  }
  return dismissed;
}

// The answer is No whenever a close is pending, before the question or after it, so the start-up
// goes on to its failure path without another box.
bool TmainForm::askDuringStartUp(const QString& text, const QString& caption) {
  if (closeRequested_) return false;
  // The start-up window stays on top of every window: it would hide the
  // question.
  dbInitMsg_->hide();
  const bool yes = askYesNo(text, caption);
  if (closeRequested_) return false;
  dbInitMsg_->show();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return yes;
}


// The window's parts are torn down in dependency order: settings while the database is open, then
// the board windows, then every user of the provider, then the data client, and last the core.
void TmainForm::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!started_) return;
  // The settings window stores its idle display while the database is open.
  if (settingsForm_) {
    settingsForm_->closeAtExit();
    settingsForm_.reset();
  }
  // A visible race window and the ticket window close here. The board
  // windows and the idle display use the board commands the core frees.
  boardTextForm_.reset();
  runningLineForm_.reset();
  boardPictureForm_.reset();
  idleDisplay_.reset();
  bestOfDay_->setProvider(nullptr);
  recordsTab_->setProvider(nullptr, preferences().bestTimeStart);
  sessionLogTab_->setProvider(nullptr, nullptr);
  passingsTab_->setSource(nullptr, {});
  // The clients and ticket windows and the search use the database: they
  // go first.
  ticketForm_.reset();
  raceEvents_.reset();
  printService_.reset();
  clientsForm_.reset();
  pilotDelegate_->setClientSearch(nullptr, {});
  clientSearch_.reset();
  // The data client goes before the server it reads, and the display with it.
  if (dataClient_) target_->stopServing(*dataClient_);
  dataClient_.reset();
  scoreboardForm_.reset();
  // The heat on the track is finished and stored, then every thread stops.
  core_->shutDown();
  // With the core gone, both views are emptied to zero rows, so nothing asks a freed session for
  // data.
  standingsModel_->refresh(0);
  lapMatrixModel_->refresh(0, 0);
  started_ = false;
}

// --- Owners of the lists -----------------------------------------------------

bool TmainForm::standingsRow(int row, TStandingsModel::Cells& cells,
                             TStandingsModel::Marks& marks) {
  TSession* session = displayedSession();
  if (session == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(sessionLock());
  const TParticipant* p = session->participantAt(row, settings_.resultsMode);
  if (p == nullptr) return false;
  cells = TStandingsRow::cells(*p, row, settings_.resultsMode, session->decimals(), lapSumCount_);
  const int32_t heatBest = session->bestLap();
  marks.highlighted = p->highlightTicks() > 0;
  marks.finished = p->finished() != 0;
  marks.heatBestLap = p->bestLap() > 0 && p->bestLap() == heatBest;
  // lastLapBest needs at least two laps, so a kart whose only lap is its best is not marked.
  marks.lastLapBest = p->lapCount() > 1 && p->lastLap() > 0 && p->lastLap() == p->bestLap();
  marks.lastLapHeatBest = marks.lastLapBest && p->lastLap() == heatBest;
  marks.transponderId = p->transponderId();
  return true;
}

void TmainForm::standingsPilotRenamed(int32_t transponderId, const std::string& name) {
  if (controller() != nullptr) controller()->renameKart(transponderId, name);
}

// The participant at a place, in the results order, gives one lap per row. Rows past that kart's
// lap count are empty.
std::string TmainForm::lapMatrixCell(int lap, int place) {
  TSession* session = displayedSession();
  if (session == nullptr) return {};
  std::lock_guard<std::recursive_mutex> lock(sessionLock());
  const TParticipant* p = session->participantAt(place, settings_.resultsMode);
  if (p == nullptr || lap >= p->lapCount()) return {};
  return formatLapTime(p->lapTime(lap), static_cast<unsigned>(session->decimals()));
}

// The kart number, or the display name when the number is 0, followed by " - " and the pilot when
// a pilot is named.
std::string TmainForm::lapMatrixTitle(int place) {
  TSession* session = displayedSession();
  if (session == nullptr) return {};
  std::lock_guard<std::recursive_mutex> lock(sessionLock());
  const TParticipant* p = session->participantAt(place, settings_.resultsMode);
  if (p == nullptr) return {};
  const std::string kart =
      p->kartNumber() != 0 ? std::to_string(p->kartNumber()) : p->displayName();
  // Without a pilot the number alone: "7 - " would read as a missing name.
  if (p->pilotName().empty()) return kart;
  return kart + " - " + p->pilotName();
}

// --- The operator's commands -------------------------------------------------

bool TmainForm::heatRunningWithLaps() const {
  TSession* session = displayedSession();
  if (session == nullptr || session->isRunning() == 0) return false;
  std::lock_guard<std::recursive_mutex> lock(const_cast<TmainForm*>(this)->sessionLock());
  return session->totalLaps() > 0;
}

// The settings are reread right before the start, so the controller starts with what the widgets
// show at that moment.
void TmainForm::startSession(Sender sender) {
  if (!started_ || shutDown_) return;
  // The operator's "Старт" over a heat that is being timed ends it: asked
  // first. The remote control and the automatic start do not come here.
  if (heatRunningWithLaps() &&
      !askYesNo(QString::fromUtf8(kStartOverQuestion), QString::fromUtf8(kConfirmCaption))) {
    return;
  }
  readHeatSettings();
  controller()->startSession(sender);
  paintHeatState();
}

void TmainForm::finishSession(Sender sender) {
  if (!started_ || shutDown_) return;
  controller()->finishSession(sender);
}

void TmainForm::togglePause() { sbPause_->toggle(); }

// Without a controller the button's state still changes, and only the heat state is repainted.
void TmainForm::pauseToggled(bool pressed) {
  if (started_ && controller() != nullptr) controller()->setPaused(pressed);
  paintHeatState();
}

void TmainForm::closeBySignal() {
  closeBySignal_ = true;
  close();
}

// Unchecks the button without emitting toggled, so pauseToggled does not tell the controller
// something it reported itself.
void TmainForm::releasePause() {
  const QSignalBlocker block(sbPause_);
  sbPause_->setChecked(false);
}

void TmainForm::resultsModeClicked(int mode) {
  // Any id other than 1 means mode 0.
  settings_.resultsMode = mode == 1 ? 1 : 0;
  if (controller() != nullptr) controller()->setResultsMode(settings_.resultsMode);
  // The data server is told the results mode here.
}

void TmainForm::setAutoStart(bool enabled, int32_t timeoutSeconds) {
  if (controller() != nullptr) controller()->setAutoStart(enabled, timeoutSeconds);
}

void TmainForm::autoStartCheck() {
  if (started_ && !shutDown_) controller()->autoStartCheck();
}

// --- Timers ------------------------------------------------------------------

void TmainForm::runTimer(TControlTimer timer) {
  if (!started_ || shutDown_ || controller() == nullptr) return;
  if (timer == TControlTimer::kSecond) checkEventFile();
  if (timer == TControlTimer::kSecond && core_->storageAlarm().alarm()) {
    // The count of writes waiting changes without a message.
    refreshStorageAlarm();
  }
  controller()->tick(timer);
}

void TmainForm::sessionClockTick() { runTimer(TControlTimer::kSessionClock); }
void TmainForm::timeoutTick() { runTimer(TControlTimer::kSecond); }
void TmainForm::closeSessionTick() { runTimer(TControlTimer::kCloseSession); }
void TmainForm::lightsResendTick() { runTimer(TControlTimer::kLightsResend); }
void TmainForm::decoderClockResendTick() { runTimer(TControlTimer::kDecoderClockResend); }
void TmainForm::boardResendTick() { runTimer(TControlTimer::kBoardResend); }
void TmainForm::autoPrintTick() { runTimer(TControlTimer::kAutoPrint); }

// --- Messages ----------------------------------------------------------------

void TmainForm::dispatchMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // After the shutdown began the objects the handlers use are going.
  if (!started_ || shutDown_) return;
  switch (message) {
    case kMsgBestOfDayChanged: handleTopTodayMessage(wParam); return;
    case kMsgRaceEvent: return;      // the race window's changes (race events)
    case kMsgClientSearch:
      pilotDelegate_->searchFinished(static_cast<int64_t>(wParam));
      return;
    case kMsgDataClient: handleDataClient(wParam, lParam); return;
    case kMsgStorage: handleStorageMessage(); return;
    default: break;
  }
  controller()->handleMessage(message, wParam, lParam);
}

void TmainForm::handleStorageMessage() { refreshStorageAlarm(); }

// Every notice with a message opens a non-modal error box. Empty ones only update the panel.
void TmainForm::refreshStorageAlarm() {
  const std::vector<TStorageAlarm::Notice> notices = core_->refreshStorageAlarm();
  paintStoragePanel();
  for (const TStorageAlarm::Notice& notice : notices) {
    if (notice.message.empty()) continue;
    showNotice(QString::fromStdString(notice.message), QString::fromUtf8(kErrorCaption));
  }
}

// The core is updated, and the alarm refreshed, only when the error text differs from the last one
// it held, so one failing file does not open a box each second.
void TmainForm::checkEventFile() {
  if (!raceEvents_) return;
  TRaceEventSteps& steps = raceEvents_->steps();
  // The race window changes the event without telling: its failed writes
  // are found here, and a file that fails is tried again.
  steps.retryEventFile(now());
  const std::string error = steps.eventFileError();
  if (error == core_->eventFileError()) return;
  core_->setEventFileError(error);
  refreshStorageAlarm();
}

void TmainForm::paintStoragePanel() {
  const TStorageAlarm& alarm = core_->storageAlarm();
  storagePanel_->setText(QString::fromStdString(alarm.panelText()));
  QPalette palette = storagePanel_->palette();
  palette.setColor(QPalette::Window, alarm.alarm() ? kDecoderLostColour : kDecoderAliveColour);
  palette.setColor(QPalette::WindowText, Qt::black);
  storagePanel_->setPalette(palette);
}

// Only the colour changes here. decoderStatus sets the text, when there is one.
void TmainForm::paintDecoderPanel(bool alive) {
  QPalette palette = decoderPanel_->palette();
  palette.setColor(QPalette::Window, alive ? kDecoderAliveColour : kDecoderLostColour);
  palette.setColor(QPalette::WindowText, Qt::black);
  decoderPanel_->setPalette(palette);
}

// --- What the controller reports ---------------------------------------------

void TmainForm::heatStarted(TSession& /*session*/, int32_t number) {
  lSessionNumber_->setText(QString::number(number));
  // A race event's planned session chose the results order.
  if (controller()->resultsMode() != settings_.resultsMode) {
    settings_.resultsMode = controller()->resultsMode();
    const QSignalBlocker block(rgResults_);
    rgResults_->button(settings_.resultsMode)->setChecked(true);
  }
  clockSeconds_ = 0;
  // Timing without a decoder is allowed, but the operator should know.
  if (!decoderAlive_) statusBar()->showMessage(QString::fromUtf8(kNoDecoderAtStart), 15000);
  paintHeatState();
}

void TmainForm::heatFinished(TSession& /*session*/) {
  paintHeatState();
  // The journal on screen gets the heat just stored (it reloads when shown).
  if (sessionLogTab_->isVisible()) sessionLogTab_->reload();
}

// Repaints the state, which now reads "Заезд завершён" since the session is no longer running or
// current.
void TmainForm::heatClosed() {
  paintHeatState();
  // The final laps came after the finish's reload: the journal takes them
  // once, when the heat has closed.
  if (sessionLogTab_->isVisible()) sessionLogTab_->reload();
}

void TmainForm::finishCommanded(int64_t nowSeconds) {
  if (idleDisplay_) idleDisplay_->sessionFinished();
  (void)nowSeconds;
}

// Both models are refreshed from counts read under the session lock, and with no session shown
// they drop to zero rows. The delegate, the heat state and the passings follow.
void TmainForm::standingsChanged() {
  TSession* session = displayedSession();
  int rows = 0;
  int laps = 0;
  if (session != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(sessionLock());
    rows = session->participantCount();
    laps = session->maxLaps();
  }
  lapMatrixModel_->refresh(laps, rows);
  standingsModel_->refresh(rows);
  standingsDelegate_->followKart();
  paintHeatState();
  passingsTab_->refresh();
}

void TmainForm::highlightEnded(int row) { standingsModel_->repaintRow(row); }

void TmainForm::clockTicked(int32_t seconds) {
  clockSeconds_ = seconds;
  paintClock();
  paintHeatState();
}

// A time-limited heat can show the time left. With a limit of 600 s and 125 s run, it shows 475 s
// as "-00:07:55", and a negative clock counts as 0.
void TmainForm::paintClock() {
  TSession* session = displayedSession();
  int64_t value = clockSeconds_ < 0 ? 0 : clockSeconds_;
  // The time to go only means something under a time limit.
  const bool left = clockShowsLeft_ && session != nullptr && session->timeLimit() != kNoTimeLimit;
  if (left) value = std::max<int64_t>(0, static_cast<int64_t>(session->timeLimit()) - value);
  const auto shown = static_cast<uint64_t>(value);
  char clock[40];
  std::snprintf(clock, sizeof clock, "%s%02u:%02u:%02u", left ? "-" : "",
                static_cast<unsigned>(shown / 3600), static_cast<unsigned>(shown / 60 % 60),
                static_cast<unsigned>(shown % 60));
  lClock_->setText(QString::fromLatin1(clock));
}

// The label follows the session: none, running or paused, finished but still current while karts
// come in, and finished. The laps-to-go line appears only for a running heat with a lap limit.
void TmainForm::paintHeatState() {
  TSession* session = displayedSession();
  QString text;
  QColor colour;
  QString laps;
  if (session == nullptr) {
    text = QString::fromUtf8("Нет заезда");
    colour = QColor(200, 200, 200);
  } else if (session->isRunning() != 0) {
    const bool paused = controller() != nullptr && controller()->paused();
    text = QString::fromUtf8(paused ? "Пауза" : "Заезд идёт");
    colour = paused ? QColor(255, 210, 60) : kDecoderAliveColour;
  } else if (sessionManager() != nullptr && sessionManager()->currentSession() == session) {
    text = QString::fromUtf8("Финиш: ждём карты");
    colour = QColor(255, 160, 60);
  } else {
    text = QString::fromUtf8("Заезд завершён");
    colour = QColor(200, 200, 200);
  }
  if (session != nullptr && session->lapLimit() != kNoLapLimit && session->isRunning() != 0) {
    int32_t toGo = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(sessionLock());
      toGo = std::max(0, session->lapsToGo(0));
    }
    // A kart that has not crossed yet still has the limit and its first
    // crossing to go.
    laps = QString::fromUtf8("Осталось кругов: %1").arg(std::min(toGo, session->lapLimit()));
  }
  lHeatState_->setText(text);
  QPalette palette = lHeatState_->palette();
  palette.setColor(QPalette::Window, colour);
  palette.setColor(QPalette::WindowText, Qt::black);
  lHeatState_->setPalette(palette);
  lLapsToGo_->setText(laps);
  lLapsToGo_->setVisible(!laps.isEmpty());
  // A lost decoder during a heat is a warning in the window, not only a
  // red cell in the status bar.
  const bool warn = !decoderAlive_ && session != nullptr && session->isRunning() != 0 &&
                    decoderLostDuringHeat_;
  lWarning_->setText(warn ? QString::fromUtf8(kDecoderLostWarning) : QString());
  lWarning_->setVisible(warn);
}

void TmainForm::pauseChanged(bool paused) {
  if (!paused) releasePause();
}

// Only the time limit follows, with its box's signal blocked. settings_ takes the value as the
// spin box clamped it, but is not sent back to the controller.
void TmainForm::heatSettingsChanged(const THeatSettings& settings) {
  // The remote control's presets: the widgets follow without echoing back.
  const QSignalBlocker blockTime(seLimitTime_);
  seLimitTime_->setValue(settings.limitMinutes);
  settings_.limitMinutes = seLimitTime_->value();
}

void TmainForm::preparationChanged() { preparationModel_->reload(); }

// An empty text keeps the panel's previous wording. Going alive, then lost, sets
// decoderLostDuringHeat_, and the next alive report clears it.
void TmainForm::decoderStatus(const std::string& text, bool alive) {
  if (!text.empty()) decoderPanel_->setText(QString::fromStdString(text));
  paintDecoderPanel(alive);
  if (decoderAlive_ && !alive) decoderLostDuringHeat_ = true;
  if (alive) decoderLostDuringHeat_ = false;
  decoderAlive_ = alive;
  paintHeatState();
}

void TmainForm::boardStatus(const std::string& text) {
  boardPanel_->setText(QString::fromStdString(text));
}

void TmainForm::boardPresent() {
  lBoardBrightness_->show();
  tbBoardBrightness_->show();
}

void TmainForm::startLightsPresent(bool present) {
  sbLightsOff_->setVisible(present);
  lLightsBrightness_->setVisible(present);
  tbLightsBrightness_->setVisible(present);
}

void TmainForm::kartsChanged() {
  if (settingsForm_) settingsForm_->transpondersChanged();
}

// Automatic printing passes true as the last argument and takes the copies from the controller,
// while the manual print passes false and the preference's copies.
void TmainForm::printDue(TSession& session, int32_t copies) {
  // Errors of the automatic printout never stop the operator.
  if (printService_) {
    printService_->printSession(&session, preferences().decimals, settings_.resultsMode, copies, true);
  }
}

void TmainForm::printDisplayedSession() {
  if (!started_ || !printService_) return;
  TSession* session = displayedSession();
  if (session == nullptr) return;
  printService_->printSession(session, preferences().decimals, settings_.resultsMode,
                              preferences().printCopies, false);
}

// The ticket window is built once and reused. Its next session number is the shown session's
// number plus one, and without a shown session it is the database's next number.
void TmainForm::openTicketWindow() {
  if (!started_ || provider() == nullptr) return;
  if (!ticketForm_) {
    TticketForm::Sources sources;
    sources.search = provider()->settings();
    sources.kartTypes = [this] {
      std::vector<std::string> types;
      TDatabaseProvider* db = provider();
      if (db == nullptr) return types;
      for (int i = 0; i < db->kartTypeCount(); ++i) types.push_back(db->getKartType(i));
      return types;
    };
    sources.nextSessionNumber = [this] {
      TSession* shown = displayedSession();
      return shown != nullptr ? shown->sessionNumber() + 1 : provider()->nextSessionNumber();
    };
    ticketForm_ = std::make_unique<TticketForm>(std::move(sources), this);
  }
  bringUp(ticketForm_.get());
}

void TmainForm::notice(const std::string& text) {
  showNotice(QString::fromStdString(text), QString());
}

// Every second the heat state is repainted, so a heat that closes without its own message shows it
// within that second.
void TmainForm::secondTicked(int64_t nowSeconds) {
  if (idleDisplay_) idleDisplay_->tick(nowSeconds);
  // A finishing heat closes without a message of its own.
  paintHeatState();
  // Refused passings change no standings: they show here within a second.
  passingsTab_->refresh();
}

// --- Board windows, settings, pilot names ------------------------------------



void TmainForm::openBoardTextWindow() {
  if (boardCommands() == nullptr) return;
  if (!boardTextForm_) {
    boardTextForm_ = std::make_unique<TscoreboardTextEditorForm>(*boardCommands(), this);
  }
  bringUp(boardTextForm_.get());
}

void TmainForm::openRunningLineWindow() {
  if (boardCommands() == nullptr) return;
  if (!runningLineForm_) runningLineForm_ = std::make_unique<TscrollingForm>(*boardCommands(), this);
  bringUp(runningLineForm_.get());
}

void TmainForm::openBoardPictureWindow() {
  if (boardCommands() == nullptr) return;
  if (!boardPictureForm_) {
    boardPictureForm_ = std::make_unique<TscoreboardCustom>(*boardCommands(), this);
  }
  bringUp(boardPictureForm_.get());
}

// The administrator's keys, held over the tabs, pass the password. Without them the settings
// window asks, and without a settings window the answer is no.
TclientsForm::Hooks TmainForm::clientHooks() {
  TclientsForm::Hooks hooks;
  // Editing and deleting a client is the administrator's.
  hooks.askAdminPassword = [this] {
    return adminKeysHeld_ || (settingsForm_ && settingsForm_->askAdminPassword());
  };
  hooks.askYesNo = [this](const QString& text) {
    return askYesNo(text, QString::fromUtf8(kConfirmCaption));
  };
  return hooks;
}

void TmainForm::addClient() {
  if (!started_ || provider() == nullptr) return;
  TclientsForm::addClient(*provider(), clientHooks(), this);
}

void TmainForm::openClientsWindow() {
  if (!started_ || provider() == nullptr) return;
  if (!clientsForm_) clientsForm_ = std::make_unique<TclientsForm>(*provider(), clientHooks(), this);
  bringUp(clientsForm_.get());
}

void TmainForm::openSettings() {
  if (!settingsForm_) return;
  // The password is skipped while Shift, Ctrl and Alt were last seen held over the tab bar.
  if (!adminKeysHeld_ && !settingsForm_->askAdminPassword()) return;
  // The print template window takes the lap-time precision here.
  settingsForm_->showSettings();
}

// A release on the clock flips between time run and time left and is consumed. Mouse moves over
// the tab bar only record the modifier keys and go on. Delete in the preparation list is consumed.
bool TmainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lClock_ && event->type() == QEvent::MouseButtonRelease) {
    clockShowsLeft_ = !clockShowsLeft_;
    paintClock();
    return true;
  }
  if (event->type() == QEvent::MouseMove && qobject_cast<QTabBar*>(watched) != nullptr &&
      watched->parent() == centralWidget()) {
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // All three must be held: Ctrl and Alt without Shift leave adminKeysHeld_ false.
    adminKeysHeld_ = (static_cast<QMouseEvent*>(event)->modifiers() & all) == all;
  }
  if (watched == preparationView_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    preparationDeleteRequested();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// The current row is cleared only when the preparation has an entry there and the operator
// confirms. The same row is then selected again, so Delete can be pressed repeatedly.
void TmainForm::preparationDeleteRequested() {
  const int row = preparationView_->currentIndex().row();
  if (core_->preparation().at(row) == nullptr) return;
  if (!askYesNo(QString::fromUtf8(kDeleteQuestion), QString::fromUtf8(kConfirmCaption))) return;
  core_->preparation().clearRow(row);
  preparationModel_->reload();
  preparationView_->selectRow(row);
}


// --- State for readers -------------------------------------------------------

QString TmainForm::decoderPanelText() const { return decoderPanel_->text(); }
QString TmainForm::boardPanelText() const { return boardPanel_->text(); }
QString TmainForm::clockText() const { return lClock_->text(); }
QString TmainForm::heatStateText() const { return lHeatState_->text(); }
// Hidden labels give empty text, so the readers see what the operator sees, not a stale value.
QString TmainForm::lapsToGoText() const { return lLapsToGo_->isVisible() ? lLapsToGo_->text() : QString(); }
QString TmainForm::warningText() const { return lWarning_->isVisible() ? lWarning_->text() : QString(); }
QString TmainForm::sessionNumberText() const { return lSessionNumber_->text(); }

}  // namespace zz
