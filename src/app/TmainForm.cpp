#include "app/TmainForm.h"

#include <mysql.h>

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
#include "app/TBoardOutput.h"
#include "app/THeatRecovery.h"
#include "app/TPilotEditDelegate.h"
#include "app/TPreparationModel.h"
#include "app/TQtMessageTarget.h"
#include "app/TRecordsTab.h"
#include "app/TIdleDisplay.h"
#include "app/TdbInitMsg.h"
#include "app/TscoreboardCustom.h"
#include "app/TscoreboardTextEditorForm.h"
#include "app/TscrollingForm.h"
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
constexpr const char* kRecordsTabCaption = "Рекорды";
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
constexpr const char* kLapColumnCaption = TLapMatrixModel::kLapColumnTitle;

constexpr const char* kDbFailedText = "Ошибка инициализации БД!";
constexpr const char* kLogSettingsFileRefused = "Файл zedu-ziduvi.ini не прочитан";
// QApplication::exec(): a deeper event loop is a box's (or a menu's).
constexpr int kMainLoopLevel = 1;
constexpr int kDeferredCloseMs = 10;
constexpr int kMaxNestedBoxes = 8;
constexpr const char* kConfirmCaption = "Подтверждение";
constexpr const char* kErrorCaption = "Ошибка";
constexpr const char* kRecoveredText = "Восстановлен прерванный заезд №";
constexpr std::chrono::milliseconds kRecoveryStoreTimeout{30000};
constexpr const char* kDeleteQuestion = "Удалить?";

constexpr const char* kLogStartProgram = "Запуск программы.";
constexpr const char* kLogStopProgram = "Завершение программы.";
constexpr const char* kLogStartFromProgram = "Старт заезда из программы.";
constexpr const char* kLogFinishFromProgram = "Завершение заезда из программы.";
constexpr const char* kLogAutoFinish = "Завершение заезда: автофиниш";
constexpr const char* kLogStartFromRemote = "Старт заезда с пульта.";
constexpr const char* kLogFinishFromRemote = "Завершение заезда с пульта.";

constexpr const char* kWindowCaption = "Zedu Ziduvi";

// Timer intervals, ms.
constexpr int kSessionClockMs = 250;
constexpr int kOneSecondMs = 1000;
constexpr int kLightsResendMs = 200;
// The board packet's resend is due 1500 ms after it went out; polled this often.
constexpr int kBoardResendPollMs = 100;
constexpr const char* kDefaultBoardBaud = "9600";
constexpr int kAutoPrintMs = 3000;
constexpr int kDecoderClockResendMs = 300000;

// Status panel colours.
const QColor kDecoderAliveColour(153, 233, 144);
const QColor kDecoderLostColour(255, 71, 71);

constexpr int kLapMatrixColumnWidth = 110;  // px, one participant
constexpr int kMaxLightsBrightness = 15;

// Start-lights states (low 16 bits of code 6).
constexpr intptr_t kLightsStateIdle = 0;
constexpr intptr_t kLightsStateStarting = 1;
constexpr intptr_t kLightsStateWaiting = 4;

// Remote-control buttons (lParam & 7 of code 3).
constexpr intptr_t kRemoteStartA = 1, kRemoteStartB = 4;
constexpr intptr_t kRemoteFinishA = 2, kRemoteFinishB = 3;

// 0x8001.
constexpr uintptr_t kStandingsRefresh = 1;
constexpr uintptr_t kFinalPassing = 0;

// 0x84B0 from the remote-control server.
constexpr uintptr_t kRemotePresets = 0, kRemoteClearList = 1, kRemoteStart = 2,
                    kRemoteFinish = 3;

// 0x8007 kind posted only by the scoreboard plug-in: the board's IPv4
// address (host order).
constexpr uintptr_t kBoardAddress = 5;

// Qt draws "\n" as a line break; the captions carry Windows' "\r\n".
QString caption(const char* text) {
  QString value = QString::fromUtf8(text);
  value.replace("\r\n", "\n");
  return value;
}

QPushButton* bigButton(const char* text, QWidget* parent) {
  auto* button = new QPushButton(caption(text), parent);
  button->setMinimumSize(86, 52);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

}  // namespace

TmainForm::TmainForm(TMainFormOptions options)
    : options_(std::move(options)), random_(std::random_device{}()) {
  target_ = std::make_unique<TQtMessageTarget>(
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        dispatchMessage(message, wParam, lParam);
      });
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  buildWindow();
  buildMenus();
  buildStatusBar();
  buildTimers();
  connectControls();
  dbInitMsg_ = new TdbInitMsg(this);
  dbInitMsg_->hide();
}

TmainForm::~TmainForm() { shutDown(); }

TQtMessageTarget& TmainForm::messageTarget() { return *target_; }

void TmainForm::armTimer(QTimer* timer) {
  if (options_.runTimers) timer->start();
}

bool TmainForm::sessionClockArmed() const { return clockWanted_; }
bool TmainForm::lightsResendArmed() const {
  return lightsRecord_.has_value() && lightsResendWanted_;
}

int64_t TmainForm::now() const {
  return options_.clock ? options_.clock() : systemUnixSeconds();
}

TSession* TmainForm::displayedSession() const {
  return sessionManager_ ? sessionManager_->displayedSession() : nullptr;
}

void TmainForm::writeSysLog(const std::string& text) {
  if (provider_) provider_->writeSysLog(text);
}

void TmainForm::setPreference(const std::string& key, const std::string& value) {
  if (provider_) provider_->setPreference(key, value);
}

void TmainForm::showMessage(const QString& text, const QString& caption) {
  if (options_.showMessage) {
    options_.showMessage(text, caption);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
  box.exec();
}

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

bool TmainForm::askYesNo(const QString& text, const QString& caption) {
  if (options_.askYesNo) return options_.askYesNo(text, caption);
  return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// --- Building the window -----------------------------------------------------

void TmainForm::buildWindow() {
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("pcMain");
  // The administrator's way past the settings password: Shift, Ctrl and
  // Alt held while the mouse moves over the tabs.
  tabs->tabBar()->setMouseTracking(true);
  tabs->tabBar()->installEventFilter(this);
  tabs->addTab(buildSessionTab(), QString::fromUtf8(kSessionTabCaption));
  recordsTab_ = new TRecordsTab(tabs);
  tabs->addTab(recordsTab_, QString::fromUtf8(kRecordsTabCaption));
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
  preparationModel_ = new TPreparationModel(
      preparation_,
      [this](int row, const std::string& name) { preparation_.setTypedPilot(row, name); },
      preparationView_);
  preparationView_->setModel(preparationModel_);
  preparationView_->setItemDelegate(new TPilotEditDelegate(preparationView_));
  preparationView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  preparationView_->setSelectionMode(QAbstractItemView::SingleSelection);
  preparationView_->setEditTriggers(QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed |
                                    QAbstractItemView::AnyKeyPressed);
  preparationView_->verticalHeader()->hide();
  preparationView_->verticalHeader()->setDefaultSectionSize(
      preparationView_->fontMetrics().height() + 6);
  preparationView_->horizontalHeader()->setStretchLastSection(true);
  preparationView_->setColumnWidth(TPreparationModel::kNumber, 56);
  preparationView_->setColumnWidth(TPreparationModel::kModel, 110);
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
  bestOfDayHooks.afterReset = [this] { lSessionNumber_->setText(QStringLiteral("--")); };
  bestOfDay_ = new TBestOfDayPanel(std::move(bestOfDayHooks), tab);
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
  sbPause_->setCheckable(true);
  sbPrint_ = bigButton(kPrintCaption, tab);
  sbPrint_->setEnabled(false);  // session printouts come with the printing subsystem
  sbStart_->setObjectName("sbStartSession");
  sbFinish_->setObjectName("sbFinishSession");
  sbPause_->setObjectName("sbPauseSession");
  for (QPushButton* button : {sbStart_, sbFinish_, sbPause_, sbPrint_}) controls->addWidget(button);

  auto* clockBox = new QVBoxLayout;
  lClock_ = new QLabel("00:00:00", tab);
  lClock_->setObjectName("lClock");
  QFont clockFont = lClock_->font();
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
  clockBox->addWidget(lClock_);
  clockBox->addLayout(numberRow);
  controls->addSpacing(12);
  controls->addLayout(clockBox);
  controls->addSpacing(12);

  auto* resultsBox = new QGroupBox(QString::fromUtf8(kResultsCaption), tab);
  auto* resultsLayout = new QVBoxLayout(resultsBox);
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

  auto* splitter = new QSplitter(Qt::Vertical, tab);
  standingsModel_ = new TStandingsModel(*this, this);
  standingsView_ = new QTableView(splitter);
  standingsView_->setObjectName("lvSessionData");
  standingsView_->setModel(standingsModel_);
  standingsView_->setItemDelegate(new TPilotEditDelegate(standingsView_));
  standingsView_->setEditTriggers(QAbstractItemView::DoubleClicked |
                                  QAbstractItemView::EditKeyPressed);
  standingsView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  standingsView_->setSelectionMode(QAbstractItemView::SingleSelection);
  standingsView_->verticalHeader()->hide();
  QFont standingsFont = standingsView_->font();
  standingsFont.setPointSizeF(standingsFont.pointSizeF() * 1.15);
  standingsView_->setFont(standingsFont);
  standingsView_->verticalHeader()->setDefaultSectionSize(
      QFontMetrics(standingsFont).height() + 8);
  // Titles in the window's own font, figures in the larger one: each column
  // as wide as the wider of its title and its longest figure.
  QFont titleFont = font();
  titleFont.setPointSizeF(font().pointSizeF());  // not the list's larger size
  standingsView_->horizontalHeader()->setFont(titleFont);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics figureMetrics(standingsFont);
  const std::array<std::string, TStandingsRow::kColumnCount> titles = TStandingsRow::titles();
  const std::array<const char*, TStandingsRow::kColumnCount> longestFigures = {
      "000", "", "", "000", "10:00.00", "10:00.00", "00.00 (+9 кр)", "10:00.00", "10:00.00",
      "10:00.00"};
  for (int column = 0; column < TStandingsRow::kColumnCount; ++column) {
    const int title = titleMetrics.horizontalAdvance(
        QString::fromStdString(titles[static_cast<size_t>(column)]));
    const int figure =
        figureMetrics.horizontalAdvance(QString::fromUtf8(longestFigures[column]));
    standingsView_->setColumnWidth(column, std::max(title, figure) + 20);
  }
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
  lapMatrixView_->setColumnWidth(0, 
      lapMatrixView_->fontMetrics().horizontalAdvance(QString::fromUtf8(kLapColumnCaption)) + 24);
  splitter->addWidget(standingsView_);
  splitter->addWidget(lapMatrixView_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  right->addWidget(splitter, 1);
  return tab;
}

void TmainForm::buildMenus() {
  auto later = [](QAction* action) { action->setEnabled(false); };
  QMenu* file = menuBar()->addMenu(QString::fromUtf8("Файл"));
  QAction* quit = file->addAction(QString::fromUtf8("Выход"));
  connect(quit, &QAction::triggered, this, &QWidget::close);

  // The windows of these items come with their subsystems: printing,
  // board texts and pictures, settings, statistics, export, clients and
  // race events.
  QMenu* print = menuBar()->addMenu(QString::fromUtf8("Печать"));
  later(print->addAction(QString::fromUtf8("Результаты заезда")));
  later(print->addAction(QString::fromUtf8("Билет")));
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
  later(admin->addAction(QString::fromUtf8("Статистика")));
  later(admin->addAction(QString::fromUtf8("Экспорт БД")));
  QMenu* clients = menuBar()->addMenu(QString::fromUtf8("Клиенты"));
  later(clients->addAction(QString::fromUtf8("Добавить")));
  later(clients->addAction(QString::fromUtf8("Список клиентов")));
  QMenu* race = menuBar()->addMenu(QString::fromUtf8("Гонка"));
  later(race->addAction(QString::fromUtf8("Новая")));
  later(race->addAction(QString::fromUtf8("Загрузить")));
  later(race->addAction(QString::fromUtf8("Импорт данных...")));
}

void TmainForm::buildStatusBar() {
  decoderPanel_ = new QLabel(QString::fromUtf8(TDecoderSlots::kDisconnectedText), this);
  boardPanel_ = new QLabel(QString::fromUtf8(kBoardAbsentText), this);
  storagePanel_ = new QLabel(QString::fromStdString(storageAlarm_.panelText()), this);
  storagePanel_->setObjectName("storagePanel");
  for (QLabel* panel : {decoderPanel_, boardPanel_, storagePanel_}) {
    panel->setAutoFillBackground(true);
    panel->setContentsMargins(8, 2, 8, 2);
    panel->setMinimumWidth(240);
  }
  statusBar()->addWidget(decoderPanel_);
  statusBar()->addWidget(boardPanel_);
  statusBar()->addWidget(storagePanel_);
  paintDecoderPanel();
  paintStoragePanel();
}

void TmainForm::buildTimers() {
  auto make = [this](int intervalMs, bool singleShot, void (TmainForm::*slot)()) {
    auto* timer = new QTimer(this);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    connect(timer, &QTimer::timeout, this, slot);
    return timer;
  };
  sessionClockTimer_ = make(kSessionClockMs, false, &TmainForm::sessionClockTick);
  closeSessionTimer_ = make(kOneSecondMs, false, &TmainForm::closeSessionTick);
  timeoutTimer_ = make(kOneSecondMs, false, &TmainForm::timeoutTick);
  lightsResendTimer_ = make(kLightsResendMs, false, &TmainForm::lightsResendTick);
  autoPrintTimer_ = make(kAutoPrintMs, true, &TmainForm::autoPrintTick);
  decoderClockResendTimer_ = make(kDecoderClockResendMs, true, &TmainForm::decoderClockResendTick);
  boardResendTimer_ = make(kBoardResendPollMs, false, &TmainForm::boardResendTick);
}

void TmainForm::connectControls() {
  connect(sbStart_, &QPushButton::clicked, this, [this] { startSession(Sender::kButton); });
  connect(sbFinish_, &QPushButton::clicked, this, [this] { finishSession(Sender::kButton); });
  connect(sbPause_, &QPushButton::toggled, this, &TmainForm::pauseToggled);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  auto* f6 = new QShortcut(QKeySequence(Qt::Key_F6), this);
  auto* f7 = new QShortcut(QKeySequence(Qt::Key_F7), this);
  connect(f5, &QShortcut::activated, this, [this] { startSession(Sender::kNone); });
  connect(f6, &QShortcut::activated, this, [this] { finishSession(Sender::kNone); });
  connect(f7, &QShortcut::activated, this, &TmainForm::togglePause);

  connect(sbResetList_, &QPushButton::clicked, this, [this] {
    preparation_.clearPilots();
    pendingRunType_ = -1;
    preparationModel_->reload();
  });
  connect(cbResetListAtStart_, &QCheckBox::clicked, this,
          [this](bool on) { setPreference("rst_nm_start", on ? "1" : "0"); });
  connect(cbAutoFinish_, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{rbLimitTime_, rbLimitLaps_, seLimitTime_,
                                                      seLimitLaps_}) {
      w->setEnabled(on);
    }
  });
  connect(cbAutoFinish_, &QCheckBox::clicked, this,
          [this](bool on) { setPreference("auto_finish", on ? "yes" : "no"); });
  connect(cbAutoPrint_, &QCheckBox::clicked, this,
          [this](bool on) { setPreference("autoprint", on ? "1" : "0"); });
  connect(ePrintCopies_, &QLineEdit::editingFinished, this, [this] {
    const std::optional<int32_t> copies =
        TProgramPreferences::parseNumber(ePrintCopies_->text().toStdString());
    const int32_t stored = copies && *copies > 0 ? *copies : 1;
    prefs_.printCopies = stored;
    setPreference("print_copies", std::to_string(stored));
  });
  connect(cbStartByLights_, &QCheckBox::clicked, this,
          [this](bool on) { setPreference("use_sl", on ? "1" : "0"); });
  connect(rgResults_, &QButtonGroup::idClicked, this, &TmainForm::resultsModeChanged);
  connect(sbLightsOff_, &QPushButton::clicked, this, [this] {
    sendLights(TStartLights::off(), true);
    if (boardCommands_) boardCommands_->blankBoard();
  });
  connect(sbBoardClear_, &QPushButton::clicked, this, [this] {
    if (boardCommands_) boardCommands_->resetBoard();
  });
  connect(sbBoardRefresh_, &QPushButton::clicked, this, &TmainForm::refreshBoards);
  connect(tbBoardBrightness_, &QSlider::valueChanged, this, &TmainForm::boardBrightnessChanged);
  connect(tbLightsBrightness_, &QSlider::valueChanged, this,
          &TmainForm::lightsBrightnessChanged);
  cbAutoFinish_->toggled(false);
}

// --- Start-up and shutdown ---------------------------------------------------

int TmainForm::startUp() {
  if (started_ || shutDown_) return started_ ? 0 : -1;
  const auto began = std::chrono::steady_clock::now();
  startingUp_ = true;

  std::string settingsFileProblem;
  settingsFile_ = TSettingsFile::read(programPath(TSettingsFile::kFileName), &settingsFileProblem);
  if (!settingsFileProblem.empty()) std::cerr << "zedu-ziduvi: " << settingsFileProblem << "\n";
  lapSumCount_ = settingsFile_.lapSumCount;
  standingsModel_->setLapSumTitle(settingsFile_.lapSumTitle);

  dbInitMsg_->move(geometry().center() - dbInitMsg_->rect().center());
  dbInitMsg_->show();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  TDatabaseProviderOptions dbOptions;
  dbOptions.basePath = programFolder();
  dbOptions.progress = [this](const std::string& text) { dbInitMsg_->setProgress(text); };
  // A failed start is told below, in one box with its reason.
  dbOptions.askYesNo = [this](const std::string& text, const std::string& caption) {
    return askDuringStartUp(QString::fromStdString(text), QString::fromStdString(caption));
  };
  provider_ = std::make_unique<TDatabaseProvider>(target_.get(), std::move(dbOptions));
  dbInitMsg_->hide();
  if (provider_->status() != 0) {
    std::cerr << "zedu-ziduvi: database start failed: " << provider_->failureReason() << "\n";
    const QString text = QString::fromUtf8(kDbFailedText) + "\n\n" +
                         QString::fromStdString(provider_->failureText());
    provider_.reset();
    // Asked to close meanwhile: the program ends without a box to answer.
    if (!closeRequested_) showMessage(text, QString::fromUtf8(kErrorCaption));
    shutDown_ = true;
    startingUp_ = false;
    return -1;
  }

  // The clients search task is created here once the clients window exists.
  reloadPreparationList();
  readPreferences();
  if (!settingsFileProblem.empty()) writeSysLog(kLogSettingsFileRefused);
  createObjects();
  started_ = true;

  link_->start();
  armTimer(timeoutTimer_);
  armTimer(boardResendTimer_);
  debugOutput("decoder link started");
  // Let the window settle into the first whole second of the link's life.
  const std::time_t second = std::time(nullptr);
  while (std::time(nullptr) == second && !closeRequested_) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  TSettingsLinks settingsLinks;
  settingsLinks.provider = provider_.get();
  settingsLinks.decoderLink = link_.get();
  settingsLinks.processor = processor_.get();
  settingsLinks.sessionManager = sessionManager_.get();
  settingsLinks.boardLink = boardLink_.get();
  settingsLinks.plugin = plugin_.get();
  settingsLinks.controlServer = controlServer_.get();
  settingsLinks.preferencesSaved = [this](const TProgramPreferences& saved) {
    TsettingsForm::copySettingsFields(saved, prefs_);
    setAutoStart(prefs_.autoStart, prefs_.autoStartTimeoutSeconds);
    recordsTab_->setRecordSince(prefs_.bestTimeStart);
    reloadBestOfDay();
  };
  settingsLinks.kartsChanged = [this] { reloadPreparationList(); };
  settingsForm_ = std::make_unique<TsettingsForm>(std::move(settingsLinks), this);
  settingsForm_->loadIdleSettings();
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
  debugOutput("start-up done in " + std::to_string(tookMs) + " ms");
  startingUp_ = false;
  // Closed (or SIGTERM) while starting: now everything can be stopped.
  if (closeRequested_) close();
  return 0;
}

void TmainForm::readPreferences() {
  prefs_ = TProgramPreferences::read(
      [this](const std::string& key) { return provider_->getPreference(key); },
      [this] { writeSysLog(kLogStartProgram); });
  // The print template editor takes the club's name and contacts, and the
  // settings window the best-times start, when those windows exist.
  showPreferences();
}

void TmainForm::showPreferences() {
  const QSignalBlocker blockBrightness(tbBoardBrightness_);
  tbBoardBrightness_->setValue(prefs_.brightness);
  cbResetListAtStart_->setChecked(prefs_.resetListAtStart);
  seLimitTime_->setValue(prefs_.limitMinutes);
  seLimitLaps_->setValue(prefs_.limitLaps);
  (prefs_.limitByLaps ? rbLimitLaps_ : rbLimitTime_)->setChecked(true);
  cbAutoFinish_->setChecked(prefs_.autoFinish);
  cbAutoPrint_->setChecked(prefs_.autoPrint);
  ePrintCopies_->setText(QString::number(prefs_.printCopies));
  cbStartByLights_->setChecked(prefs_.startByLights);
  autoStartEnabled_ = prefs_.autoStart;
  autoStartTimeoutSeconds_ = prefs_.autoStartTimeoutSeconds;
}

void TmainForm::createObjects() {
  // The scoreboard plug-in, when its library is in the program folder.
  plugin_ = std::make_unique<TScoreboardPlugin>(target_.get());
  if (plugin_->load() == 0) {
    const std::optional<int32_t> speed = TProgramPreferences::parseNumber(prefs_.boardBaudRate);
    plugin_->open(prefs_.boardPort, speed.value_or(0));
  }
  boards_ = std::make_unique<TBoardOutput>(plugin_.get());
  boardLink_ = std::make_unique<TScoreboardExchangeThread>(target_.get(), options_.feedPort);
  // A board port without a speed opens at the link's usual 9600 baud.
  boardLink_->setBoardPort(prefs_.boardPort,
                           prefs_.boardBaudRate.empty() ? kDefaultBoardBaud : prefs_.boardBaudRate);
  boardLink_->setDarktr(prefs_.darktronics);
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
  idleDisplay_ = std::make_unique<TIdleDisplay>(
      *boardCommands_, [this](const std::string& key) { return provider_->getPreference(key); });

  processor_ = std::make_unique<TDataProcessor>(provider_.get(), target_.get(),
                                                prefs_.remoteNumber,
                                                plugin_->loaded() ? plugin_.get() : nullptr);
  processor_->setOnPassing([this](int32_t transponderId, uint64_t timestampMs) {
    autoStartCheck(transponderId, timestampMs);
  });

  controlServer_ = std::make_unique<TControlServer>(target_.get(), options_.remoteControlPort);
  std::vector<int32_t> kartNumbers;
  for (int32_t row = 0; row < preparation_.count(); ++row) {
    kartNumbers.push_back(preparation_.at(row)->kartNumber);
  }
  controlServer_->setKartNumbers(std::move(kartNumbers));
  // The protocol has no login: the allowed addresses are its only guard.
  const std::string allowed = provider_->getPreference(TControlServer::kAllowedPeersPreference);
  if (controlServer_->setAllowedPeers(allowed) != 0) {
    debugOutput(std::string("remote control: unreadable ") +
                TControlServer::kAllowedPeersPreference + ", no remote is accepted");
  }
  controlServer_->start();
  // The data server is created here.

  sessionManager_ = std::make_unique<TSessionManager>(target_.get(), provider_.get(),
                                                      provider_.get(), prefs_.minLapMs,
                                                      &sessionLock_, controlServer_.get());
  if (options_.clock) sessionManager_->setClock(options_.clock);
  sessionManager_->setNoLastPass(prefs_.noLastPass ? 1 : 0);
  sessionManager_->setDecimals(prefs_.decimals);
  recoverInterruptedHeat();

  processor_->setSessionManager(sessionManager_.get());
  link_ = std::make_unique<TDataExchangeThread>(*processor_, target_.get());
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

  // The full-screen scoreboard opens here on monitor add_screen when the PC
  // has more than one.
  provider_->setLapFormat(prefs_.decimals);
  bestOfDay_->setProvider(provider_.get());
  recordsTab_->setProvider(provider_.get(), prefs_.bestTimeStart);
  reloadBestOfDay();
  // The data client connects to 127.0.0.1 here.
}

void TmainForm::reloadPreparationList() {
  if (!provider_) return;
  std::vector<TKart> karts;
  const int count = provider_->kartCount();
  karts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) karts.push_back(provider_->getKart(i));
  preparation_.fill(karts);
  preparationModel_->reload();
  if (controlServer_) {
    std::vector<int32_t> numbers;
    numbers.reserve(karts.size());
    for (const TKart& kart : karts) numbers.push_back(kart.kartNum);
    controlServer_->setKartNumbers(std::move(numbers));
  }
}

void TmainForm::reloadBestOfDay() {
  if (provider_) provider_->reloadTopToday(prefs_.bestTimeStart);
}

void TmainForm::mergeBestOfDay() {
  TSession* session = displayedSession();
  if (provider_ && session != nullptr) provider_->reloadTopToday(prefs_.bestTimeStart, session);
}

void TmainForm::handleTopTodayMessage(uintptr_t wParam) {
  if (wParam != 0) return;
  // A busy table (a rebuild is swapping it in) sends its own message.
  bestOfDay_->refresh();
  // The data server gets the record and the first 30 rows here.
}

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

void TmainForm::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!started_) return;
  // The settings window stores its idle display while the database is open.
  if (settingsForm_) {
    settingsForm_->closeAtExit();
    settingsForm_.reset();
  }
  // A visible race window and the ticket window close here.
  TSession* shown = displayedSession();
  if (shown != nullptr && !finishHandled_) finishSession(Sender::kNone);
  for (QTimer* timer : {sessionClockTimer_, closeSessionTimer_, timeoutTimer_, lightsResendTimer_,
                        autoPrintTimer_, decoderClockResendTimer_, boardResendTimer_}) {
    timer->stop();
  }
  clockWanted_ = false;
  standingsModel_->refresh(0);
  lapMatrixModel_->refresh(0, 0);
  writeSysLog(kLogStopProgram);

  // The data client and the clients search task stop here, before the link.
  target_->stopServing(*link_);
  link_.reset();
  boardLink_.reset();
  boardTextForm_.reset();
  runningLineForm_.reset();
  boardPictureForm_.reset();
  idleDisplay_.reset();
  boardCommands_.reset();
  boardController_.reset();
  processor_.reset();
  // Finishes and stores whatever session is still current.
  sessionManager_.reset();
  boards_.reset();
  plugin_->unload();
  plugin_.reset();
  // The race event is freed here.
  bestOfDay_->setProvider(nullptr);
  recordsTab_->setProvider(nullptr, prefs_.bestTimeStart);
  provider_.reset();
  // The data server stops here too.
  controlServer_.reset();
  started_ = false;
  debugOutput("shutdown done");
}

// --- Owners of the lists -----------------------------------------------------

bool TmainForm::standingsRow(int row, TStandingsModel::Cells& cells, bool& highlighted) {
  TSession* session = displayedSession();
  if (session == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  const TParticipant* p = session->participantAt(row, resultsMode_);
  if (p == nullptr) return false;
  cells = TStandingsRow::cells(*p, row, resultsMode_, session->decimals(), lapSumCount_);
  highlighted = p->highlightTicks() > 0;
  return true;
}

void TmainForm::standingsPilotEdited(int row, const std::string& name) {
  TSession* session = displayedSession();
  if (session == nullptr) return;
  {
    std::lock_guard<std::recursive_mutex> lock(sessionLock_);
    const TParticipant* edited = session->participantAt(row, resultsMode_);
    if (edited == nullptr) return;
    // The session renames by best-lap place.
    for (int32_t i = 0; i < session->participantCount(); ++i) {
      if (session->participantAt(i, 0) == edited) {
        session->setPilotName(i, name);
        break;
      }
    }
  }
  refreshTables(false);
  mergeBestOfDay();
  // The data server is told here.
}

std::string TmainForm::lapMatrixCell(int lap, int place) {
  TSession* session = displayedSession();
  if (session == nullptr) return {};
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  const TParticipant* p = session->participantAt(place, resultsMode_);
  if (p == nullptr || lap >= p->lapCount()) return {};
  return formatLapTime(p->lapTime(lap), static_cast<unsigned>(session->decimals()));
}

std::string TmainForm::lapMatrixTitle(int place) {
  TSession* session = displayedSession();
  if (session == nullptr) return {};
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  const TParticipant* p = session->participantAt(place, resultsMode_);
  if (p == nullptr) return {};
  const std::string kart =
      p->kartNumber() != 0 ? std::to_string(p->kartNumber()) : p->displayName();
  // Without a pilot the number alone: "7 - " would read as a missing name.
  if (p->pilotName().empty()) return kart;
  return kart + " - " + p->pilotName();
}

// --- Start -------------------------------------------------------------------

void TmainForm::startSession(Sender sender) {
  if (!started_) return;
  armTimer(closeSessionTimer_);
  finishHandled_ = false;
  boardCommands_->clearPictureShown();
  TSession* shown = displayedSession();
  if (shown != nullptr && shown->isRunning() != 0) {
    // With a race event loaded a running session is never cut short here.
    sessionManager_->finishSession();
    mergeBestOfDay();
  }
  sessionManager_->closeSession();
  printedAfterFinish_ = false;
  preparationModel_->reload();
  // A race event chooses the limit kind and results mode and moves to its
  // next planned session here.
  releasePause();

  const std::vector<std::string> pilots = preparation_.pilotTexts();
  int32_t lapLimit = kNoLapLimit;
  int32_t timeLimit = kNoTimeLimit;
  if (cbAutoFinish_->isChecked()) {
    if (rbLimitTime_->isChecked()) {
      timeLimit = seLimitTime_->value() * 60;
      setPreference("limit_time", std::to_string(seLimitTime_->value()));
      setPreference("limit_type", "time");
    } else {
      lapLimit = seLimitLaps_->value();
      setPreference("limit_laps", std::to_string(lapLimit));
      setPreference("limit_type", "laps");
    }
  }
  const int32_t number = provider_->nextSessionNumber();
  decoderClockResendTimer_->stop();
  TSession* session = sessionManager_->startSession(prefs_.minLapMs, boardLink_.get(), pilots,
                                                   lapLimit, timeLimit, number);
  session->setRunType(pendingRunType_);
  // The data server gets the new session and the results mode here.
  lSessionNumber_->setText(QString::number(number));

  boardCommands_->sessionStarted(sender == Sender::kProcessor);
  // The standings packet goes out with this refresh.
  refreshTables(true);
  boardLink_->startFeed(number, session->startTime(), resultsMode_, session->timeLimit(),
                        lapsToGo(*session, resultsMode_));

  if (sender != Sender::kNone) writeSysLog(kLogStartFromProgram);
  resetListPending_ = true;
  clockWanted_ = true;
  lastClockSeconds_ = -1;
  armTimer(sessionClockTimer_);

  if (startLightsTicks_ > 0) {
    if (sender == Sender::kProcessor) {
      // The karts are already on the line: the lights just go out.
      sendLights(TStartLights::off(), true);
    } else {
      std::uniform_int_distribution<size_t> pick(0, TStartLights::kStartVariants.size() - 1);
      sendLights(TStartLights::start(TStartLights::kStartVariants[pick(random_)]), true);
    }
  }
  firstSecondPending_ = true;
}

// --- Finish ------------------------------------------------------------------

void TmainForm::finishSession(Sender sender) {
  if (!started_) return;
  const auto began = std::chrono::steady_clock::now();
  lastFinishForIdle_ = now();
  boardCommands_->sessionFinished(lastFinishForIdle_);
  idleDisplay_->sessionFinished();
  if (finishHandled_) return;
  lastFinishTime_ = now();
  finishHandled_ = true;
  firstSecondPending_ = false;
  releasePause();

  TSession* session = displayedSession();
  if (sender != Sender::kNone) {
    writeSysLog(kLogFinishFromProgram);
  } else if (session != nullptr && session->isRunning() != 0) {
    writeSysLog(kLogAutoFinish);
  }
  sessionManager_->finishSession();
  // The data server is told here.
  mergeBestOfDay();
  refreshTables(false);
  if (startLightsTicks_ > 0) sendLights(TStartLights::finish(), true);
  boardLink_->stopFeed();
  preparationModel_->reload();
  if (cbAutoPrint_->isChecked() && !printedAfterFinish_) {
    armTimer(autoPrintTimer_);
    printedAfterFinish_ = true;
  }
  // A loaded race event scores the session and fills the next one here.
  clockWanted_ = false;
  sessionClockTimer_->stop();
  armTimer(decoderClockResendTimer_);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
  debugOutput("runtime:" + std::to_string(tookMs));
}

// --- Pause -------------------------------------------------------------------

void TmainForm::togglePause() { sbPause_->toggle(); }

void TmainForm::pauseToggled(bool pressed) {
  TSession* session = displayedSession();
  if (session != nullptr) {
    if (pressed) session->pause();
    else session->resume();
  }
  if (boardCommands_) boardCommands_->pauseChanged(pressed);
  firstSecondPending_ = false;
}

void TmainForm::releasePause() {
  const QSignalBlocker block(sbPause_);
  sbPause_->setChecked(false);
}

// --- The session clock -------------------------------------------------------

void TmainForm::sessionClockTick() {
  sessionClockTimer_->stop();
  TSession* session = displayedSession();
  if (session == nullptr || !started_) return;
  const int32_t secs = session->elapsedSeconds();
  if (firstSecondPending_ && secs > 0) {
    boards_->resumeTimer();
    firstSecondPending_ = false;
  }
  const auto shown = static_cast<uint32_t>(secs < 0 ? 0 : secs);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", shown / 3600, shown / 60 % 60, shown % 60);
  lClock_->setText(QString::fromLatin1(clock));

  std::string display;
  if (secs != lastClockSeconds_) {
    lastClockSeconds_ = secs;
    // The data server hears of the new second here.
    if (lightsMode_ >= 1) {
      if (cbAutoFinish_->isChecked() && finishByTime()) {
        const int32_t left = session->timeLimit() - secs;
        if (left > 0) display = TStartLights::timeText(left);
      } else if (cbAutoFinish_->isChecked()) {
        std::lock_guard<std::recursive_mutex> lock(sessionLock_);
        if (lightsMode_ == 1) {
          const TParticipant* leader = session->participantAt(0, 1);
          display = TStartLights::lapCounterText(leader ? leader->lapCount() + 1 : 0,
                                                 session->lapLimit());
        } else {
          display = TStartLights::lapsToGoText(session->lapsToGo(1));
        }
      } else {
        display = TStartLights::timeText(secs);
      }
    }
  }
  const int64_t timeLeft = static_cast<int64_t>(session->timeLimit()) - secs;
  const int32_t boardTimeLeft =
      static_cast<int32_t>(timeLeft > kMaxBoardTimeLeft ? kMaxBoardTimeLeft : timeLeft);
  boardLink_->setFeedClock(secs, boardTimeLeft, lapsToGo(*session, resultsMode_));
  if (boards_->pluginBoardType() == TBoardOutput::kTimerBoardType) {
    boards_->setTimer(cbAutoFinish_->isChecked() && finishByTime() ? boardTimeLeft : secs);
  }

  if (secs >= session->timeLimit() && session->isRunning() != 0) {
    display.clear();
    stopLightsResend();
    finishSession(Sender::kNone);
  }

  {
    std::lock_guard<std::recursive_mutex> lock(sessionLock_);
    for (int32_t row = 0; row < session->participantCount(); ++row) {
      TParticipant* p = session->participantAt(row, resultsMode_);
      if (p == nullptr || p->highlightTicks() <= 0) continue;
      p->setHighlightTicks(p->highlightTicks() - 1);
      if (p->highlightTicks() == 0) standingsModel_->repaintRow(row);
    }
  }

  if (!display.empty()) sendLights(TStartLights::display(toCp1251(display)), true);
  if (clockWanted_) armTimer(sessionClockTimer_);
}

// --- Refreshing the tables ---------------------------------------------------

bool TmainForm::finishByLaps() const {
  return cbAutoFinish_->isChecked() && rbLimitLaps_->isChecked();
}

bool TmainForm::finishByTime() const {
  return cbAutoFinish_->isChecked() && rbLimitTime_->isChecked();
}

void TmainForm::refreshTables(bool commit) {
  TSession* session = displayedSession();
  if (session != nullptr && finishByLaps()) {
    // Outside race events the session ends when every kart has done the
    // limit; a race event's race ends with its leader (not in run types 2
    // and 5).
    bool limitReached = false;
    {
      std::lock_guard<std::recursive_mutex> lock(sessionLock_);
      limitReached = session->lapsToGo(0) <= 0 && session->isRunning() != 0;
    }
    if (limitReached) finishSession(Sender::kNone);
  }
  int rows = 0;
  int laps = 0;
  if (session != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(sessionLock_);
    rows = session->participantCount();
    laps = session->maxLaps();
  }
  lapMatrixModel_->refresh(laps, rows);
  standingsModel_->refresh(rows);

  if (rows > 0 && resetListPending_ && cbResetListAtStart_->isChecked()) {
    resetListPending_ = false;
    // Only a race event's list is cleared by this option.
  }
  // The data server gets the session and the results mode here.
  if (session != nullptr) {
    TBoardCommands::TStandingsUpdate update;
    update.resultsMode = resultsMode_;
    update.send = commit;
    update.lapLimited = finishByLaps();
    boardCommands_->showStandings(session, update);
  }
}

void TmainForm::refreshBoards() {
  if (!started_) return;
  TSession* session = displayedSession();
  TBoardCommands::TStandingsUpdate update;
  update.resultsMode = resultsMode_;
  update.lapLimited = finishByLaps();
  boardCommands_->refreshBoard(session, update);
  boardLink_->refreshFeed(session != nullptr ? session->elapsedSeconds() : 0, resultsMode_);
}

int32_t TmainForm::lapsToGo(TSession& session, int32_t order) {
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  return session.lapsToGo(order);
}

void TmainForm::resultsModeChanged(int mode) {
  resultsMode_ = mode == 1 ? 1 : 0;
  refreshTables(false);
  // The data server is told the results mode here.
}

// --- Messages ----------------------------------------------------------------

void TmainForm::dispatchMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // After the shutdown began the objects the handlers use are going.
  if (!started_ || shutDown_) return;
  switch (message) {
    case kMsgDecoderEvent: handleDecoderEvent(wParam, lParam); break;
    case kMsgStandingsChanged: handleStandingsMessage(wParam); break;
    case kMsgBestOfDayChanged: handleTopTodayMessage(wParam); break;
    case kMsgRaceEvent: break;      // the race window's changes (race events)
    case kMsgBoard: handleScoreboardMessage(wParam, lParam); break;
    case kMsgClientSearch: break;   // the pilot editor's client search
    case kMsgRemoteControl: handleRemoteControl(wParam); break;
    case kMsgDataClient: break;     // the full-screen scoreboard's data sets
    case kMsgStorage: handleStorageMessage(); break;
    default: break;
  }
}

void TmainForm::handleStandingsMessage(uintptr_t wParam) {
  if (wParam == kStandingsRefresh) {
    refreshTables(true);
  } else if (wParam == kFinalPassing) {
    finishHandled_ = false;
    finishSession(Sender::kNone);
    sessionManager_->checkClose(0);
  }
}

void TmainForm::handleDecoderEvent(uintptr_t code, intptr_t lParam) {
  switch (code) {
    case TDataProcessor::kEventVersion:
      decoderSlots_.onVersion(lParam);
      break;
    case TDataProcessor::kEventKartsChanged:
      if (settingsForm_) settingsForm_->transpondersChanged();
      break;
    case TDataProcessor::kEventRemoteButton: {
      const intptr_t button = lParam & kRemoteButtonMask;
      if (button == kRemoteStartA || button == kRemoteStartB) {
        startSession(Sender::kNone);
        writeSysLog(kLogStartFromRemote);
      } else if (button == kRemoteFinishA || button == kRemoteFinishB) {
        finishSession(Sender::kNone);
        writeSysLog(kLogFinishFromRemote);
      }
      break;
    }
    case TDataProcessor::kEventAmbConnected:
      applyDecoderEffects(decoderSlots_.onAmbConnected());
      break;
    case TDataProcessor::kEventClockRequest:
      applyDecoderEffects(decoderSlots_.onHeartbeat(lParam, provider_ != nullptr));
      break;
    case TDataProcessor::kEventStartLights: {
      sbLightsOff_->show();
      lLightsBrightness_->show();
      tbLightsBrightness_->show();
      startLightsTicks_ = kStartLightsTicks;
      const intptr_t state = lParam & 0xFFFF;
      if (state == kLightsStateIdle) {
        lightsMode_ = static_cast<int32_t>(lParam >> 16);
        sendLights(TStartLights::brightness(tbLightsBrightness_->value()), false);
      } else {
        if (state != kLightsStateWaiting) stopLightsResend();
        if (state == kLightsStateStarting) sessionManager_->applyStartDelay(kStartLightsDelayMs);
      }
      break;
    }
    case TDataProcessor::kEventDecoderInfo:
      decoderSlots_.onDecoderInfo(lParam);
      break;
    default:
      break;
  }
}

void TmainForm::applyDecoderEffects(const TDecoderSlots::Effects& effects) {
  if (effects.panelText) decoderPanel_->setText(QString::fromStdString(*effects.panelText));
  for (const std::string& line : effects.sysLog) writeSysLog(line);
  if (effects.sendVersionRequest && link_) {
    link_->sendCommand(TDataProcessor::kTypeVersion, 0, 0, 0, 0, 0);
  }
  if (effects.resendLightBrightness && link_) {
    link_->sendLightBrightness(static_cast<uint16_t>(tbLightsBrightness_->value()));
  }
  paintDecoderPanel();
}

void TmainForm::recoverInterruptedHeat() {
  const std::string logFolder = programPath("/Logs/");
  runningHeat_ = std::make_unique<TRunningHeatFile>(logFolder + TRunningHeatFile::kFileName);
  // Before the link starts: the log must hold only what the heat took.
  const THeatRecovery::Result result =
      THeatRecovery::run(*provider_, *runningHeat_, logFolder, kRecoveryStoreTimeout);
  sessionManager_->setRunningHeatFile(runningHeat_.get());
  if (!result.recovered) return;
  const std::string text = std::string(kRecoveredText) + std::to_string(result.sessionNumber);
  std::cerr << "zedu-ziduvi: " << text << " (" << result.laps << " laps)\n";
  showNotice(QString::fromStdString(text), QString());
}

void TmainForm::handleStorageMessage() { refreshStorageAlarm(); }

void TmainForm::refreshStorageAlarm() {
  if (!provider_ || !processor_) return;
  const std::vector<TStorageAlarm::Notice> notices =
      storageAlarm_.update(processor_->journalError(), provider_->writerStatus());
  paintStoragePanel();
  for (const TStorageAlarm::Notice& notice : notices) {
    writeSysLog(notice.logLine);
    std::cerr << "zedu-ziduvi: " << notice.logLine << "\n";
    if (notice.message.empty()) continue;
    showNotice(QString::fromStdString(notice.message), QString::fromUtf8(kErrorCaption));
  }
}

void TmainForm::paintStoragePanel() {
  storagePanel_->setText(QString::fromStdString(storageAlarm_.panelText()));
  QPalette palette = storagePanel_->palette();
  palette.setColor(QPalette::Window,
                   storageAlarm_.alarm() ? kDecoderLostColour : kDecoderAliveColour);
  palette.setColor(QPalette::WindowText, Qt::black);
  storagePanel_->setPalette(palette);
}

void TmainForm::paintDecoderPanel() {
  QPalette palette = decoderPanel_->palette();
  palette.setColor(QPalette::Window,
                   decoderSlots_.slotZeroAlive() ? kDecoderAliveColour : kDecoderLostColour);
  palette.setColor(QPalette::WindowText, Qt::black);
  decoderPanel_->setPalette(palette);
}

void TmainForm::handleScoreboardMessage(uintptr_t kind, intptr_t value) {
  switch (kind) {
    case TDataProcessor::kBoardType:
      boardCommands_->boardReported(static_cast<int32_t>(value), tbBoardBrightness_->value());
      boardPanel_->setText(
          QString::fromUtf8("Табло: Подключено (%1)").arg(boardCommands_->boardType()));
      lBoardBrightness_->show();
      tbBoardBrightness_->show();
      break;
    case TDataProcessor::kBoardAck:
      boardCommands_->acknowledged(static_cast<int32_t>(value));
      break;
    case TDataProcessor::kBoardStartAck:
      sessionManager_->applyStartDelay(static_cast<int32_t>(value));
      break;
    case kBoardAddress: {
      const auto ip = static_cast<uint32_t>(value);
      boardPanel_->setText(QString::fromUtf8("Табло: Подключено (%1) %2.%3.%4.%5")
                               .arg(boardCommands_->boardType())
                               .arg(ip >> 24)
                               .arg((ip >> 16) & 0xFF)
                               .arg((ip >> 8) & 0xFF)
                               .arg(ip & 0xFF));
      break;
    }
    default:
      break;
  }
}

void TmainForm::handleRemoteControl(uintptr_t command) {
  switch (command) {
    case kRemotePresets: applyRemotePresets(); break;
    case kRemoteClearList:
      preparation_.clearPilots();
      pendingRunType_ = -1;
      preparationModel_->reload();
      break;
    case kRemoteStart:
      startSession(Sender::kNone);
      writeSysLog(kLogStartFromRemote);
      break;
    case kRemoteFinish:
      finishSession(Sender::kNone);
      writeSysLog(kLogFinishFromRemote);
      break;
    default: break;
  }
}

void TmainForm::applyRemotePresets() {
  if (!controlServer_) return;
  const TRemotePresets presets = controlServer_->presets();
  if (presets.timeLimitSeconds > 0) seLimitTime_->setValue(presets.timeLimitSeconds / 60);
  // A kart not in the list changes nothing.
  for (const TPresetItem& item : presets.presets) {
    preparation_.applyPreset(item.kartNumber, item.pilotName);
  }
  preparationModel_->reload();
}

// --- Start lights and brightness ---------------------------------------------

void TmainForm::sendLights(const TStartLights::Record& record, bool storeAndResend) {
  if (link_) link_->sendRecord(record.data(), TDataExchangeThread::Destination::kStartLights);
  if (!storeAndResend) return;
  lightsRecord_ = record;
  lightsResendWanted_ = true;
  armTimer(lightsResendTimer_);
}

void TmainForm::stopLightsResend() {
  lightsResendWanted_ = false;
  lightsResendTimer_->stop();
}

void TmainForm::lightsResendTick() {
  if (lightsResendWanted_ && lightsRecord_ && link_) {
    link_->sendRecord(lightsRecord_->data(), TDataExchangeThread::Destination::kStartLights);
  }
}

void TmainForm::boardBrightnessChanged(int level) {
  prefs_.brightness = level;
  setPreference("brightness", std::to_string(level));
  if (startLightsTicks_ > 0) sendLights(TStartLights::brightness(level), true);
  // Only to a present board (the plug-in's, or one that takes commands).
  if (boardCommands_) boardCommands_->brightnessChanged(level);
}

void TmainForm::lightsBrightnessChanged(int level) {
  if (link_) link_->sendLightBrightness(static_cast<uint16_t>(level));
  if (startLightsTicks_ > 0) sendLights(TStartLights::brightness(level), false);
}

// --- The one-second tick -----------------------------------------------------

void TmainForm::timeoutTick() {
  applyDecoderEffects(decoderSlots_.tick());
  // The count of writes waiting changes without a message.
  if (storageAlarm_.alarm()) refreshStorageAlarm();
  if (boardCommands_ && boardCommands_->secondElapsed()) {
    boardPanel_->setText(QString::fromUtf8(kBoardAbsentText));
  }
  if (startLightsTicks_ > 0 && --startLightsTicks_ == 0) {
    sbLightsOff_->hide();
    lLightsBrightness_->hide();
    tbLightsBrightness_->hide();
  }
  if (idleDisplay_) idleDisplay_->tick(now());
}

void TmainForm::closeSessionTick() {
  if (!started_) return;
  // Outside race events.
  sessionManager_->checkClose(prefs_.closeTimeoutSeconds);
}

void TmainForm::decoderClockResendTick() {
  TSession* session = displayedSession();
  if ((session == nullptr || session->isRunning() == 0) && processor_) {
    processor_->requestTimeSync();
  }
}

void TmainForm::boardResendTick() {
  if (boardCommands_) boardCommands_->pollResend();
}

void TmainForm::autoPrintTick() {
  // The finished session is printed here (copies: prefs_.printCopies);
  // printing errors never reach the operator.
}

// --- Pilot names and the automatic start -------------------------------------

namespace {

void bringUp(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

void TmainForm::openBoardTextWindow() {
  if (!boardCommands_) return;
  if (!boardTextForm_) {
    boardTextForm_ = std::make_unique<TscoreboardTextEditorForm>(*boardCommands_, this);
  }
  bringUp(boardTextForm_.get());
}

void TmainForm::openRunningLineWindow() {
  if (!boardCommands_) return;
  if (!runningLineForm_) runningLineForm_ = std::make_unique<TscrollingForm>(*boardCommands_, this);
  bringUp(runningLineForm_.get());
}

void TmainForm::openBoardPictureWindow() {
  if (!boardCommands_) return;
  if (!boardPictureForm_) {
    boardPictureForm_ = std::make_unique<TscoreboardCustom>(*boardCommands_, this);
  }
  bringUp(boardPictureForm_.get());
}

void TmainForm::openSettings() {
  if (!settingsForm_) return;
  if (!adminKeysHeld_ && !settingsForm_->askAdminPassword()) return;
  // The print template window takes the lap-time precision here.
  settingsForm_->showSettings();
}

bool TmainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove && qobject_cast<QTabBar*>(watched) != nullptr &&
      watched->parent() == centralWidget()) {
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    adminKeysHeld_ = (static_cast<QMouseEvent*>(event)->modifiers() & all) == all;
  }
  if (watched == preparationView_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    preparationDeleteRequested();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TmainForm::preparationDeleteRequested() {
  const int row = preparationView_->currentIndex().row();
  if (preparation_.at(row) == nullptr) return;
  if (!askYesNo(QString::fromUtf8(kDeleteQuestion), QString::fromUtf8(kConfirmCaption))) return;
  preparation_.clearRow(row);
  preparationModel_->reload();
  preparationView_->selectRow(row);
}

void TmainForm::setAutoStart(bool enabled, int32_t timeoutSeconds) {
  autoStartEnabled_ = enabled;
  autoStartTimeoutSeconds_ = timeoutSeconds < 0 ? 0 : timeoutSeconds;
}

void TmainForm::autoStartCheck(int32_t /*transponderId*/, uint64_t /*timestampMs*/) {
  if (!started_ || shutDown_ || !autoStartEnabled_) return;
  // Never while a race event is loaded.
  TSession* session = displayedSession();
  if (session != nullptr && session->isRunning() != 0) return;
  if (now() - lastFinishTime_ < autoStartTimeoutSeconds_) return;
  startSession(Sender::kProcessor);
}

// --- State for readers -------------------------------------------------------

QString TmainForm::decoderPanelText() const { return decoderPanel_->text(); }
QString TmainForm::boardPanelText() const { return boardPanel_->text(); }
QString TmainForm::clockText() const { return lClock_->text(); }
QString TmainForm::sessionNumberText() const { return lSessionNumber_->text(); }

}  // namespace zz
