#include "app/TsettingsForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>

#include "app/BoardPictureFile.h"
#include "app/TIdleDisplay.h"
#include "app/TSerialPortList.h"
#include "app/TmainForm.h"
#include "app/TpasswordForm.h"
#include "common/Cp1251.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "decoder/TDecoderDiscovery.h"
#include "net/TControlServer.h"
#include "net/TPeerFilter.h"
#include "platform/TSocketAddress.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "scoreboard/TScoreboardPlugin.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

// Every text of the window, as the operator knows it. "\r\n" breaks a
// caption in two lines.
constexpr const char* kWindowCaption = "Администрирование";
constexpr const char* kKartTabCaption = "Техника";
constexpr const char* kProgramTabCaption = "Настройки программы";
constexpr const char* kIdleTabCaption = "Дополнительно";
constexpr const char* kAddCaption = "Добавить";
constexpr const char* kDeleteCaption = "Удалить";
constexpr const char* kDeleteQuestionStart = "Удалить '";
constexpr const char* kDeleteQuestionEnd = "'\n из списка?\nСтатистика будет удалена.";
constexpr const char* kDeleteTitle = "Удаление";

constexpr const char* kPrintGroup = "Настройка печати";
constexpr const char* kOpenDesignerCaption = "Открыть конструктор";
constexpr const char* kOrientationCaption = "Ориентация листа";
// The club fields are hidden (the print designer edits them); these name
// them in messages.
constexpr const char* kClubNameCaption = "Название клуба";
constexpr const char* kClubContactsCaption = "Контакты клуба";
constexpr const char* kLandscape = "Горизонтально";
constexpr const char* kPortrait = "Вертикально";
constexpr const char* kPasswordGroup = "Смена пароля";
constexpr const char* kCurrentPassword = "Текущий пароль";
constexpr const char* kNewPassword = "Новый пароль";
constexpr const char* kConfirmPassword = "Подтверждение пароля";
constexpr const char* kChangePasswordCaption = "Сменить пароль";
constexpr const char* kTimingGroup = "Хронометраж";
constexpr const char* kMinLapCaption = "Минимальное время круга, с";
constexpr const char* kDecimalsCaption = "Количество знаков после запятой (точность)";
constexpr const char* kBestStartCaption = "Дата начала расчета рекорда трассы";
constexpr const char* kRemoteCaption = "Номер пульта";
constexpr const char* kAutoStartCaption = "Автоматически стартовать заезд при первом пересечении";
constexpr const char* kAutoStartTimeoutCaption = "Таймаут автостарта, с";
constexpr const char* kNoLastPassCaption = "Не учитывать проезд после финиша";
constexpr const char* kCloseTimeoutCaption = "Закрывать сессию после финиша через, с";
constexpr const char* kLoopFilterCaption = "Фильтрация датчиков (0 принимать все)";
constexpr const char* kDecoderNumberCaption = "Номер декодера";
constexpr const char* kMoreGroup = "Дополнительные настройки";
constexpr const char* kAmbPortCaption = "Порт декодера AMB";
constexpr const char* kAmbBaudCaption = "Скорость обмена с декодером";
constexpr const char* kBoardPortCaption = "Порт табло";
constexpr const char* kBoardBaudCaption = "Скорость обмена с табло";
constexpr const char* kDarktronicsCaption = "Вывод Darktronics";
constexpr const char* kFeedCharsetCaption = "Кодировка имён RMonitor (TCP 59999)";
constexpr const char* kWebPortCaption = "Страница хронометража, порт TCP (0 — выключена; после перезапуска)";
constexpr const char* kMainScreenCaption = "Основной монитор";
constexpr const char* kAddScreenCaption = "Дополнительный монитор";
constexpr const char* kDecoderNetGroup = "Подключение декодера";
constexpr const char* kBoardNetGroup = "Подключение табло";
constexpr const char* kSsidCaption = "SSID беспроводной сети";
constexpr const char* kKeyCaption = "Ключ беспроводной сети";
constexpr const char* kAccessPointCaption = "Адрес точки доступа декодера";
constexpr const char* kRemoteAllowedCaption =
    "Пульт: разрешённые адреса (пусто — этот ПК и его локальные сети)";
constexpr const char* kRemoteAllowedPlaceholder = "192.168.1.10, 192.168.1.0/24";
constexpr const char* kSwitchCaption = "Переключить";
constexpr const char* kSaveCaption = "Сохранить\r\nнастройки";
constexpr const char* kDecoderFirmwareCaption = "Обновить ПО\r\nдекодера";
constexpr const char* kBoardFirmwareCaption = "Обновить ПО\r\nтабло";
constexpr const char* kPortPlaceholder = "или путь: /dev/ttyUSB0";

constexpr const char* kBoardGroup = "Табло";
constexpr const char* kShowIdleCaption = "Автоматически выводить на табло в режиме простоя";
constexpr const char* kIdleClearCaption = "Очистить табло";
constexpr const char* kIdleTextCaption = "Вывести текст";
constexpr const char* kIdlePictureCaption = "Вывести изображение";
constexpr const char* kIdleTimeoutCaption = "Таймаут в секундах";
constexpr const char* kLoadCaption = "Загрузить";
constexpr const char* kTestCaption = "Тест";
constexpr const char* kBmpFilter = "BMP (*.bmp)";

constexpr const char* kErrorCaption = "Ошибка";
constexpr const char* kSuccessCaption = "Успешно";
constexpr const char* kConfirmCaption = "Подтверждение";
constexpr const char* kWrongPassword = "Неверный пароль";
constexpr const char* kPasswordsDiffer = "Пароли не совпадают";
constexpr const char* kPasswordChanged = "Пароль изменен";
constexpr const char* kQueryFailed = "Ошибка при выполнении запроса";
constexpr const char* kFirstPasswordSet = "Пароль администратора задан";
constexpr const char* kEmptyPassword = "Пароль не может быть пустым";
constexpr const char* kNotInteger = "В поле «%1» должно быть целое число, а не «%2».";
constexpr const char* kValueTooLong =
    "Значение поля «%1» длиннее %2 знаков и не сохранено. Сократите его и сохраните настройки снова.";
constexpr const char* kNotStored = "Значение поля «%1» не сохранено: ошибка при выполнении запроса.";
constexpr const char* kNotIpAddress = "В поле «%1» должен быть IPv4-адрес, например 192.168.4.1, а не «%2».";
constexpr const char* kNotAddressList =
    "В поле «%1» должны быть IPv4-адреса или сети через запятую, например "
    "192.168.1.10, 192.168.1.0/24, а не «%2».";
constexpr const char* kSwitchDecoderQuestion = "Точно переключить на другую сеть?";
constexpr const char* kSwitchBoardQuestion = "Точно переключить табло на другую сеть?";

// The decoder's transponder filter: seven steps from 125 kHz to 115 kHz.
constexpr int kLoopFilterSteps = 7;
constexpr const char* kLoopFilterFirst = "0 (125 кГц)";
constexpr const char* kLoopFilterLast = "6 (115 кГц)";

// Text commands to the decoder.
constexpr const char* kLoopFilterCommand = "LOOPCONFIGFILTER:%d";
constexpr const char* kWifiSsidCommand = "WIFICONFIGSSID:";
constexpr const char* kWifiPasswordCommand = "WIFICONFIGPASSWORD:";
constexpr const char* kBoardBootCommand = "SCOREBOARD:BOOT:";

// Port speeds the serial ports here support, from 1200 to 115200.
constexpr const char* kBaudRates[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600",
                                      "115200"};
constexpr const char* kDefaultBaud = "9600";
constexpr int kScreens = 2;

constexpr int32_t kMsPerSecond = 1000;
constexpr int kIdlePictureScale = 2;
constexpr int32_t kClearBlank = TBoardCommands::kClearBlank;
constexpr const char* kDateFormat = "yyyy-MM-dd";

QString text(const char* utf8) {
  QString value = QString::fromUtf8(utf8);
  value.replace("\r\n", "\n");
  return value;
}

QLineEdit* numberField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setMaximumWidth(90);
  return field;
}

QLineEdit* maskedField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

// An editable port choice: an empty entry (no port), the ports present,
// and whatever is stored even when it is absent now.
QComboBox* portChoice(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setMinimumWidth(260);
  box->lineEdit()->setPlaceholderText(QString::fromUtf8(kPortPlaceholder));
  return box;
}

void fillPorts(QComboBox* box, const std::string& stored) {
  box->clear();
  box->addItem(QString());
  for (const std::string& port : TSerialPortList::present()) {
    box->addItem(QString::fromStdString(port));
  }
  // " " is the stored form of "no port".
  const QString current = QString::fromStdString(stored).trimmed();
  if (!current.isEmpty() && box->findText(current) < 0) box->addItem(current);
  box->setCurrentText(current);
}

QComboBox* baudChoice(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  for (const char* rate : kBaudRates) box->addItem(QString::fromUtf8(rate));
  return box;
}

void showBaud(QComboBox* box, const std::string& stored) {
  const int index = box->findText(QString::fromStdString(stored));
  box->setCurrentIndex(index >= 0 ? index : box->findText(QString::fromUtf8(kDefaultBaud)));
}

std::u16string utf16(const QString& value) {
  return std::u16string(reinterpret_cast<const char16_t*>(value.utf16()),
                        static_cast<size_t>(value.size()));
}

}  // namespace

TsettingsForm::TsettingsForm(TSettingsLinks links, QWidget* parent)
    : QWidget(parent, Qt::Window), links_(std::move(links)) {
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("pcSettings");
  tabs_->addTab(buildKartTab(), QString::fromUtf8(kKartTabCaption));
  tabs_->addTab(buildProgramTab(), QString::fromUtf8(kProgramTabCaption));
  tabs_->addTab(buildIdleTab(), QString::fromUtf8(kIdleTabCaption));
  tabs_->tabBar()->installEventFilter(this);
  layout->addWidget(tabs_);
  resize(900, 640);
  idleStored_ = idleValues();  // nothing loaded: only what the operator changes is stored
}

TsettingsForm::~TsettingsForm() = default;

// --- Building the tabs -------------------------------------------------------

QWidget* TsettingsForm::buildKartTab() {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  auto* buttons = new QHBoxLayout();
  auto* add = new QPushButton(QString::fromUtf8(kAddCaption), tab);
  add->setObjectName("sbAddKart");
  auto* remove = new QPushButton(QString::fromUtf8(kDeleteCaption), tab);
  remove->setObjectName("sbDeleteKart");
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  kartModel_ = new TKartListModel(*this, this);
  kartView_ = new QTableView(tab);
  kartView_->setObjectName("lvKarts");
  kartView_->setModel(kartModel_);
  kartView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  kartView_->setSelectionMode(QAbstractItemView::SingleSelection);
  kartView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  kartView_->verticalHeader()->hide();
  kartView_->horizontalHeader()->setStretchLastSection(true);
  kartView_->setColumnWidth(TKartListModel::kNumber, 90);
  kartView_->setColumnWidth(TKartListModel::kModel, 260);
  kartView_->setColumnWidth(TKartListModel::kTransponder, 120);
  layout->addWidget(kartView_, 1);

  connect(add, &QPushButton::clicked, this, &TsettingsForm::addKart);
  connect(remove, &QPushButton::clicked, this, &TsettingsForm::deleteSelectedKart);
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return),
                                  QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, kartView_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, &TsettingsForm::addKart);
  }
  auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), kartView_, nullptr, nullptr,
                            Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, &TsettingsForm::deleteSelectedKart);
  return tab;
}

QWidget* TsettingsForm::buildProgramTab() {
  auto* tab = new QWidget(this);
  auto* grid = new QGridLayout(tab);

  // Printing: the club texts and the orientation are kept, but the
  // operator edits them in the print designer.
  auto* print = new QGroupBox(QString::fromUtf8(kPrintGroup), tab);
  auto* printLayout = new QVBoxLayout(print);
  auto* designer = new QPushButton(QString::fromUtf8(kOpenDesignerCaption), print);
  designer->setObjectName("sbOpenDesigner");
  designer->setEnabled(false);  // the print designer comes with printing
  printLayout->addWidget(designer);
  eClubName_ = new QLineEdit(print);
  eClubName_->setObjectName("eClubName");
  eClubContacts_ = new QLineEdit(print);
  eClubContacts_->setObjectName("eClubContacts");
  cbOrientation_ = new QComboBox(print);
  cbOrientation_->setObjectName("cbOrientation");
  cbOrientation_->addItem(QString::fromUtf8(kLandscape));
  cbOrientation_->addItem(QString::fromUtf8(kPortrait));
  cbOrientation_->setToolTip(QString::fromUtf8(kOrientationCaption));
  for (QWidget* hidden : std::initializer_list<QWidget*>{eClubName_, eClubContacts_,
                                                          cbOrientation_}) {
    printLayout->addWidget(hidden);
    hidden->hide();
  }

  auto* password = new QGroupBox(QString::fromUtf8(kPasswordGroup), tab);
  auto* passwordLayout = new QFormLayout(password);
  ePassCurrent_ = maskedField(password, "ePassCurrent");
  ePassNew_ = maskedField(password, "ePassNew");
  ePassConfirm_ = maskedField(password, "ePassConfirm");
  passwordLayout->addRow(QString::fromUtf8(kCurrentPassword), ePassCurrent_);
  passwordLayout->addRow(QString::fromUtf8(kNewPassword), ePassNew_);
  passwordLayout->addRow(QString::fromUtf8(kConfirmPassword), ePassConfirm_);
  auto* change = new QPushButton(QString::fromUtf8(kChangePasswordCaption), password);
  change->setObjectName("sbChangePassword");
  passwordLayout->addRow(change);
  connect(change, &QPushButton::clicked, this, &TsettingsForm::changePassword);

  auto* timing = new QGroupBox(QString::fromUtf8(kTimingGroup), tab);
  auto* timingLayout = new QFormLayout(timing);
  eMinLapTime_ = numberField(timing, "eMinLapTime");
  timingLayout->addRow(QString::fromUtf8(kMinLapCaption), eMinLapTime_);
  cbDecimals_ = new QComboBox(timing);
  cbDecimals_->setObjectName("cbDecimals");
  cbDecimals_->addItems({"2", "3"});
  timingLayout->addRow(QString::fromUtf8(kDecimalsCaption), cbDecimals_);
  deBestTimeStart_ = new QDateEdit(timing);
  deBestTimeStart_->setObjectName("deBestTimeStart");
  deBestTimeStart_->setCalendarPopup(true);
  deBestTimeStart_->setDisplayFormat("dd.MM.yyyy");
  timingLayout->addRow(QString::fromUtf8(kBestStartCaption), deBestTimeStart_);
  eRemoteNumber_ = numberField(timing, "eRemoteNumber");
  timingLayout->addRow(QString::fromUtf8(kRemoteCaption), eRemoteNumber_);
  cbAutoStart_ = new QCheckBox(QString::fromUtf8(kAutoStartCaption), timing);
  cbAutoStart_->setObjectName("cbAutoStart");
  timingLayout->addRow(cbAutoStart_);
  eAutoStartTimeout_ = numberField(timing, "eAutoStartTimeout");
  timingLayout->addRow(QString::fromUtf8(kAutoStartTimeoutCaption), eAutoStartTimeout_);
  cbNoLastPass_ = new QCheckBox(QString::fromUtf8(kNoLastPassCaption), timing);
  cbNoLastPass_->setObjectName("cbNoLastPass");
  timingLayout->addRow(cbNoLastPass_);
  eCloseTimeout_ = numberField(timing, "eCloseTimeout");
  eCloseTimeout_->setToolTip(QString::fromUtf8(kCloseTimeoutCaption));
  eCloseTimeout_->hide();
  cbLoopFilter_ = new QComboBox(timing);
  cbLoopFilter_->setObjectName("cbLoopFilter");
  cbLoopFilter_->addItem(QString::fromUtf8(kLoopFilterFirst));
  for (int step = 1; step < kLoopFilterSteps - 1; ++step) cbLoopFilter_->addItem(QString::number(step));
  cbLoopFilter_->addItem(QString::fromUtf8(kLoopFilterLast));
  timingLayout->addRow(QString::fromUtf8(kLoopFilterCaption), cbLoopFilter_);
  eDecoderNumber_ = numberField(timing, "eDecoderNumber");
  timingLayout->addRow(QString::fromUtf8(kDecoderNumberCaption), eDecoderNumber_);

  auto* more = new QGroupBox(QString::fromUtf8(kMoreGroup), tab);
  auto* moreLayout = new QFormLayout(more);
  cbAmbPort_ = portChoice(more, "cbAmbPort");
  cbAmbBaud_ = baudChoice(more, "cbAmbBaud");
  cbBoardPort_ = portChoice(more, "cbBoardPort");
  cbBoardBaud_ = baudChoice(more, "cbBoardBaud");
  cbDarktronics_ = new QCheckBox(QString::fromUtf8(kDarktronicsCaption), more);
  cbDarktronics_->setObjectName("cbDarktronics");
  cbFeedCharset_ = new QComboBox(more);
  cbFeedCharset_->setObjectName("cbFeedCharset");
  cbFeedCharset_->addItem(QString::fromLatin1(TScoreboardExchangeThread::kFeedCharsetCp1251));
  cbFeedCharset_->addItem(QString::fromLatin1(TScoreboardExchangeThread::kFeedCharsetUtf8));
  cbMainScreen_ = new QComboBox(more);
  cbMainScreen_->setObjectName("cbMainScreen");
  cbAddScreen_ = new QComboBox(more);
  cbAddScreen_->setObjectName("cbAddScreen");
  for (int screen = 1; screen <= kScreens; ++screen) {
    cbMainScreen_->addItem(QString::number(screen));
    cbAddScreen_->addItem(QString::number(screen));
  }
  moreLayout->addRow(QString::fromUtf8(kAmbPortCaption), cbAmbPort_);
  moreLayout->addRow(QString::fromUtf8(kAmbBaudCaption), cbAmbBaud_);
  moreLayout->addRow(QString::fromUtf8(kBoardPortCaption), cbBoardPort_);
  moreLayout->addRow(QString::fromUtf8(kBoardBaudCaption), cbBoardBaud_);
  moreLayout->addRow(cbDarktronics_);
  moreLayout->addRow(QString::fromUtf8(kFeedCharsetCaption), cbFeedCharset_);
  eWebPort_ = numberField(more, "eWebPort");
  moreLayout->addRow(QString::fromUtf8(kWebPortCaption), eWebPort_);
  moreLayout->addRow(QString::fromUtf8(kMainScreenCaption), cbMainScreen_);
  moreLayout->addRow(QString::fromUtf8(kAddScreenCaption), cbAddScreen_);
  eRemoteAllowed_ = new QLineEdit(more);
  eRemoteAllowed_->setObjectName("eRemoteAllowed");
  eRemoteAllowed_->setPlaceholderText(QString::fromUtf8(kRemoteAllowedPlaceholder));
  moreLayout->addRow(QString::fromUtf8(kRemoteAllowedCaption), eRemoteAllowed_);

  auto network = [tab](const char* title, const char* prefix, QLineEdit*& ssid, QLineEdit*& key,
                       QPushButton*& button) {
    auto* group = new QGroupBox(QString::fromUtf8(title), tab);
    auto* form = new QFormLayout(group);
    ssid = new QLineEdit(group);
    ssid->setObjectName(QString("e%1Ssid").arg(prefix));
    key = new QLineEdit(group);
    key->setObjectName(QString("e%1Key").arg(prefix));
    key->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    button = new QPushButton(QString::fromUtf8(kSwitchCaption), group);
    button->setObjectName(QString("sb%1Switch").arg(prefix));
    form->addRow(QString::fromUtf8(kSsidCaption), ssid);
    form->addRow(QString::fromUtf8(kKeyCaption), key);
    form->addRow(button);
    return group;
  };
  QPushButton* decoderSwitch = nullptr;
  QPushButton* boardSwitch = nullptr;
  QGroupBox* decoderNet =
      network(kDecoderNetGroup, "Decoder", eDecoderSsid_, eDecoderKey_, decoderSwitch);
  QGroupBox* boardNet = network(kBoardNetGroup, "Board", eBoardSsid_, eBoardKey_, boardSwitch);
  connect(decoderSwitch, &QPushButton::clicked, this, &TsettingsForm::switchDecoderNetwork);
  // The access point address belongs with the decoder's network; it sits
  // below "Переключить" because that button does not send it (the save does).
  eAccessPoint_ = new QLineEdit(decoderNet);
  eAccessPoint_->setObjectName("eAccessPoint");
  static_cast<QFormLayout*>(decoderNet->layout())
      ->addRow(QString::fromUtf8(kAccessPointCaption), eAccessPoint_);
  connect(boardSwitch, &QPushButton::clicked, this, &TsettingsForm::switchBoardNetwork);

  auto* save = new QPushButton(text(kSaveCaption), tab);
  save->setObjectName("sbSave");
  save->setMinimumSize(120, 52);
  connect(save, &QPushButton::clicked, this, [this] { saveSettings(); });
  sbDecoderFirmware_ = new QPushButton(text(kDecoderFirmwareCaption), tab);
  sbDecoderFirmware_->setObjectName("sbDecoderFirmware");
  sbBoardFirmware_ = new QPushButton(text(kBoardFirmwareCaption), tab);
  sbBoardFirmware_->setObjectName("sbBoardFirmware");
  for (QPushButton* service : {sbDecoderFirmware_, sbBoardFirmware_}) {
    service->setMinimumSize(120, 52);
    service->hide();
  }
  // The decoder's firmware update has no action here: it is done with the
  // decoder maker's tool.
  connect(sbBoardFirmware_, &QPushButton::clicked, this, &TsettingsForm::bootBoard);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(save);
  buttons->addStretch(1);
  buttons->addWidget(sbDecoderFirmware_);
  buttons->addWidget(sbBoardFirmware_);

  grid->addWidget(timing, 0, 0, 3, 1);
  grid->addWidget(password, 0, 1);
  grid->addWidget(more, 1, 1);
  grid->addWidget(print, 2, 1);
  grid->addWidget(decoderNet, 3, 0);
  grid->addWidget(boardNet, 3, 1);
  grid->addLayout(buttons, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);
  return tab;
}

QWidget* TsettingsForm::buildIdleTab() {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  auto* group = new QGroupBox(QString::fromUtf8(kBoardGroup), tab);
  auto* grid = new QGridLayout(group);
  cbShowIdle_ = new QCheckBox(QString::fromUtf8(kShowIdleCaption), group);
  cbShowIdle_->setObjectName("cbShowIdle");
  rbIdleClear_ = new QRadioButton(QString::fromUtf8(kIdleClearCaption), group);
  rbIdleClear_->setObjectName("rbIdleClear");
  rbIdleText_ = new QRadioButton(QString::fromUtf8(kIdleTextCaption), group);
  rbIdleText_->setObjectName("rbIdleText");
  rbIdlePicture_ = new QRadioButton(QString::fromUtf8(kIdlePictureCaption), group);
  rbIdlePicture_->setObjectName("rbIdlePicture");
  rbIdleClear_->setChecked(true);
  eIdleTimeout_ = numberField(group, "eIdleTimeout");
  eIdleTimeout_->setText("30");
  mIdleText_ = new QPlainTextEdit(group);
  mIdleText_->setObjectName("mIdleText");
  sbLoadPicture_ = new QPushButton(QString::fromUtf8(kLoadCaption), group);
  sbLoadPicture_->setObjectName("sbLoadPicture");
  iIdlePicture_ = new QLabel(group);
  iIdlePicture_->setObjectName("iIdlePicture");
  iIdlePicture_->setMinimumSize(256, 128);
  iIdlePicture_->setFrameShape(QFrame::Box);
  iIdlePicture_->setAlignment(Qt::AlignCenter);
  sbIdleTest_ = new QPushButton(QString::fromUtf8(kTestCaption), group);
  sbIdleTest_->setObjectName("sbIdleTest");

  auto* timeoutRow = new QHBoxLayout();
  timeoutRow->addWidget(new QLabel(QString::fromUtf8(kIdleTimeoutCaption), group));
  timeoutRow->addWidget(eIdleTimeout_);
  timeoutRow->addStretch(1);
  grid->addWidget(cbShowIdle_, 0, 0, 1, 2);
  grid->addLayout(timeoutRow, 1, 0, 1, 2);
  grid->addWidget(rbIdleClear_, 2, 0);
  grid->addWidget(rbIdleText_, 3, 0);
  grid->addWidget(mIdleText_, 4, 0);
  grid->addWidget(rbIdlePicture_, 2, 1);
  grid->addWidget(sbLoadPicture_, 3, 1, Qt::AlignLeft);
  grid->addWidget(iIdlePicture_, 4, 1);
  grid->addWidget(sbIdleTest_, 5, 0, Qt::AlignLeft);
  layout->addWidget(group);
  layout->addStretch(1);

  connect(cbShowIdle_, &QCheckBox::toggled, this, &TsettingsForm::enableIdleControls);
  connect(sbLoadPicture_, &QPushButton::clicked, this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromUtf8(kBmpFilter));
    if (!path.isEmpty()) loadIdlePicture(path);
  });
  connect(sbIdleTest_, &QPushButton::clicked, this, &TsettingsForm::testIdleDisplay);
  enableIdleControls();
  return tab;
}

// --- Password ------------------------------------------------------------------

bool TsettingsForm::askAdminPassword() {
  TDatabaseProvider* db = links_.provider;
  if (db == nullptr || db->status() != 0) return false;
  QString password;
  QString confirmation;
  if (db->adminPasswordMissing()) {
    // The first start leaves the administrator without a password: the
    // operator chooses one here instead of finding the window open to all.
    TpasswordForm prompt(TpasswordForm::Mode::kSetFirst, this);
    if (!prompt.ask()) return false;
    prompt.takeTexts(password, confirmation);
    if (password != confirmation) {
      showError(QString::fromUtf8(kPasswordsDiffer));
      return false;
    }
    if (password.isEmpty()) {
      showError(QString::fromUtf8(kEmptyPassword));
      return false;
    }
    const int result = db->setInitialAdminPassword(password.toStdString());
    password.fill(QChar(0));
    confirmation.fill(QChar(0));
    if (result != 0) {
      showError(QString::fromUtf8(kQueryFailed));
      return false;
    }
    showInformation(QString::fromUtf8(kFirstPasswordSet), QString::fromUtf8(kSuccessCaption));
    return true;
  }
  TpasswordForm prompt(TpasswordForm::Mode::kAsk, this);
  if (!prompt.ask()) return false;
  prompt.takeTexts(password, confirmation);
  const bool match = db->checkUser(TDatabaseProvider::kAdminUser, password.toStdString()) == 0;
  password.fill(QChar(0));
  if (!match) showError(QString::fromUtf8(kWrongPassword));
  return match;
}

void TsettingsForm::emptyPasswordFields() {
  ePassCurrent_->clear();
  ePassNew_->clear();
  ePassConfirm_->clear();
}

void TsettingsForm::changePassword() {
  const std::string current = ePassCurrent_->text().toStdString();
  const std::string fresh = ePassNew_->text().toStdString();
  const std::string confirmation = ePassConfirm_->text().toStdString();
  // The typed texts leave the window before any message shows.
  emptyPasswordFields();
  if (fresh != confirmation) {
    showError(QString::fromUtf8(kPasswordsDiffer));
    return;
  }
  TDatabaseProvider* db = links_.provider;
  if (db == nullptr || db->checkUser(TDatabaseProvider::kAdminUser, current) != 0) {
    showError(QString::fromUtf8(kWrongPassword));
    return;
  }
  if (db->setUserPassword(TDatabaseProvider::kAdminUser, fresh) != 0) {
    showError(QString::fromUtf8(kQueryFailed));
    return;
  }
  showInformation(QString::fromUtf8(kPasswordChanged), QString::fromUtf8(kSuccessCaption));
}

// --- Opening and closing -------------------------------------------------------

void TsettingsForm::showSettings() {
  if (links_.provider != nullptr) {
    links_.provider->loadKarts(false);
    prefs_ = TProgramPreferences::read(
        [this](const std::string& key) { return links_.provider->getPreference(key); });
  }
  kartModel_->reload();
  showPreferences();
  cbLoopFilter_->setCurrentIndex(-1);
  emptyPasswordFields();
  enableIdleControls();
  sbIdleTest_->setEnabled(links_.plugin != nullptr && links_.plugin->loaded());
  show();
  raise();
  activateWindow();
}

void TsettingsForm::showPreferences() {
  eClubName_->setText(QString::fromStdString(prefs_.clubName));
  eClubContacts_->setText(QString::fromStdString(prefs_.clubContacts));
  cbOrientation_->setCurrentIndex(prefs_.printOrientation < cbOrientation_->count()
                                      ? prefs_.printOrientation
                                      : 0);
  eMinLapTime_->setText(QString::number(prefs_.minLapMs / kMsPerSecond));
  cbDecimals_->setCurrentText(QString::number(prefs_.decimals));
  deBestTimeStart_->setDate(
      QDate::fromString(QString::fromStdString(prefs_.bestTimeStart), kDateFormat));
  eRemoteNumber_->setText(QString::number(prefs_.remoteNumber));
  cbAutoStart_->setChecked(prefs_.autoStart);
  eAutoStartTimeout_->setText(QString::number(prefs_.autoStartTimeoutSeconds));
  cbNoLastPass_->setChecked(prefs_.noLastPass);
  eCloseTimeout_->setText(QString::number(prefs_.closeTimeoutSeconds));
  eDecoderNumber_->setText(QString::number(prefs_.boundDecoder));
  fillPorts(cbAmbPort_, prefs_.ambPort);
  showBaud(cbAmbBaud_, prefs_.ambBaudRate);
  fillPorts(cbBoardPort_, prefs_.boardPort);
  showBaud(cbBoardBaud_, prefs_.boardBaudRate);
  cbDarktronics_->setChecked(prefs_.darktronics);
  cbFeedCharset_->setCurrentIndex(prefs_.feedUtf8 ? 1 : 0);
  eWebPort_->setText(QString::number(prefs_.webPort));
  cbMainScreen_->setCurrentText(QString::number(prefs_.mainScreen));
  cbAddScreen_->setCurrentText(QString::number(prefs_.addScreen));
  TDatabaseProvider* db = links_.provider;
  eRemoteAllowed_->setText(
      db != nullptr
          ? QString::fromStdString(db->getPreference(TControlServer::kAllowedPeersPreference))
          : QString());
  // Nothing stored means the decoder's usual address, which the link uses.
  const std::string accessPoint =
      db != nullptr ? db->getPreference(TmainForm::kAccessPointPreference) : std::string();
  eAccessPoint_->setText(QString::fromStdString(
      accessPoint.empty() ? TSocketAddress{TDecoderDiscovery::kDefaultAccessPointIp, 0}.ipText()
                          : accessPoint));
}

void TsettingsForm::closeAtExit() {
  quietClose_ = true;
  close();
}

void TsettingsForm::closeEvent(QCloseEvent* event) {
  saveIdleSettings(!quietClose_);
  if (links_.provider != nullptr) links_.provider->loadKarts(true);
  kartsChanged();
  emptyPasswordFields();
  event->accept();
}

bool TsettingsForm::eventFilter(QObject* watched, QEvent* event) {
  // Shift + a click on a tab shows the service buttons.
  if (watched == tabs_->tabBar() && event->type() == QEvent::MouseButtonPress &&
      (static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier)) {
    sbDecoderFirmware_->show();
    sbBoardFirmware_->show();
  }
  return QWidget::eventFilter(watched, event);
}

// --- Saving the program settings -------------------------------------------------

bool TsettingsForm::store(const char* key, const std::string& value, const char* label) {
  const QString field = QString::fromUtf8(label != nullptr ? label : key);
  // A value the table cannot hold is refused whole: a cut one would be a
  // different setting (for the allowed remotes, a different guard).
  if (!TDatabaseProvider::preferenceFits(value)) {
    showError(QString::fromUtf8(kValueTooLong)
                  .arg(field)
                  .arg(static_cast<qulonglong>(TDatabaseProvider::kMaxPreferenceLength)));
    return false;
  }
  if (links_.provider == nullptr || links_.provider->setPreference(key, value) != 0) {
    showError(QString::fromUtf8(kNotStored).arg(field));
    return false;
  }
  return true;
}

std::optional<int32_t> TsettingsForm::integerOf(QLineEdit* field, const char* label) {
  const std::optional<int32_t> value = TProgramPreferences::parseNumber(field->text().toStdString());
  if (!value) {
    showError(QString::fromUtf8(kNotInteger).arg(QString::fromUtf8(label), field->text()));
    field->setFocus();
    field->selectAll();
  }
  return value;
}

void TsettingsForm::refuseField(QLineEdit* field, const char* message, const char* label) {
  showError(QString::fromUtf8(message).arg(QString::fromUtf8(label), field->text()));
  field->setFocus();
  field->selectAll();
}

int TsettingsForm::saveSettings() {
  int result = -1;
  // Every step stores its keys and applies them; a field that is not an
  // integer, or a value that is not stored, ends the save there with a
  // message, and the steps before it stay done.
  [&] {
    const std::string clubName = eClubName_->text().toStdString();
    if (!store("club_name", clubName, kClubNameCaption)) return;
    prefs_.clubName = clubName;
    const std::string contacts = eClubContacts_->text().toStdString();
    if (!store("club_contacts", contacts, kClubContactsCaption)) return;
    prefs_.clubContacts = contacts;

    const std::optional<int32_t> minLapSeconds = integerOf(eMinLapTime_, kMinLapCaption);
    if (!minLapSeconds) return;
    // Beyond a day, or negative, it is no lap time but a typing slip.
    if (*minLapSeconds < 0 || *minLapSeconds > 86400) {
      showError(QString::fromUtf8(kNotInteger)
                    .arg(QString::fromUtf8(kMinLapCaption), eMinLapTime_->text()));
      return;
    }
    const int32_t minLapMs = *minLapSeconds * kMsPerSecond;
    if (!store("lap_time_gap", std::to_string(minLapMs), kMinLapCaption)) return;
    prefs_.minLapMs = minLapMs;

    const std::string bestStart =
        deBestTimeStart_->date().toString(kDateFormat).toStdString();
    if (!store("BestTimeStart", bestStart, kBestStartCaption)) return;
    prefs_.bestTimeStart = bestStart;

    const std::optional<int32_t> remote = integerOf(eRemoteNumber_, kRemoteCaption);
    if (!remote) return;
    if (!store("rc_num", std::to_string(*remote), kRemoteCaption)) return;
    prefs_.remoteNumber = *remote;
    if (links_.processor != nullptr) links_.processor->setRemoteNumber(*remote);
    if (links_.decoderLink != nullptr) links_.decoderLink->setRemoteFilter(*remote);

    const std::string ambPort = cbAmbPort_->currentText().trimmed().toStdString();
    const std::string ambBaud = cbAmbBaud_->currentText().toStdString();
    if (!store("amb_port", ambPort, kAmbPortCaption) ||
        !store("amb_baudrate", ambBaud, kAmbBaudCaption)) {
      return;
    }
    prefs_.ambPort = ambPort.empty() ? " " : ambPort;
    prefs_.ambBaudRate = ambBaud;
    if (links_.decoderLink != nullptr) {
      links_.decoderLink->setSerialPort(prefs_.ambPort, ambBaud);
      links_.decoderLink->reopenSerial();
    }

    const std::string boardPort = cbBoardPort_->currentText().trimmed().toStdString();
    const std::string boardBaud = cbBoardBaud_->currentText().toStdString();
    if (!store("board_port", boardPort, kBoardPortCaption) ||
        !store("board_baudrate", boardBaud, kBoardBaudCaption)) {
      return;
    }
    prefs_.boardPort = boardPort;
    prefs_.boardBaudRate = boardBaud;

    const bool darktronics = cbDarktronics_->isChecked();
    if (!store("use_darktr", darktronics ? "1" : "0", kDarktronicsCaption)) return;
    prefs_.darktronics = darktronics;
    const bool feedUtf8 = cbFeedCharset_->currentIndex() == 1;
    if (!store(TScoreboardExchangeThread::kFeedCharsetPreference,
               feedUtf8 ? TScoreboardExchangeThread::kFeedCharsetUtf8
                        : TScoreboardExchangeThread::kFeedCharsetCp1251,
               kFeedCharsetCaption)) {
      return;
    }
    prefs_.feedUtf8 = feedUtf8;
    // The page's server binds at start-up: a new port counts from the next.
    const std::optional<int32_t> webPort = integerOf(eWebPort_, kWebPortCaption);
    if (!webPort) return;
    if (*webPort < 0 || *webPort > 65535) {
      showError(QString::fromUtf8(kNotInteger).arg(QString::fromUtf8(kWebPortCaption), eWebPort_->text()));
      return;
    }
    if (!store("web_port", std::to_string(*webPort), kWebPortCaption)) return;
    prefs_.webPort = *webPort;
    if (links_.plugin != nullptr && links_.plugin->loaded()) {
      const std::optional<int32_t> speed = TProgramPreferences::parseNumber(prefs_.boardBaudRate);
      links_.plugin->open(prefs_.boardPort, speed.value_or(0));
    }
    if (links_.boardLink != nullptr) {
      // With the plug-in the port is the plug-in's alone.
      const bool pluginHasPort = links_.plugin != nullptr && links_.plugin->loaded();
      links_.boardLink->setBoardPort(pluginHasPort ? std::string() : prefs_.boardPort,
                                     prefs_.boardBaudRate);
      links_.boardLink->setDarktr(prefs_.darktronics);
      links_.boardLink->setFeedCharset(prefs_.feedUtf8
                                           ? TScoreboardExchangeThread::TFeedCharset::kUtf8
                                           : TScoreboardExchangeThread::TFeedCharset::kCp1251);
      links_.boardLink->requestReopen();
    }

    const int32_t decimals = cbDecimals_->currentText().toInt();
    if (!store("lap_format", std::to_string(decimals), kDecimalsCaption)) return;
    prefs_.decimals = decimals;
    if (links_.sessionManager != nullptr) links_.sessionManager->setDecimals(decimals);
    if (links_.provider != nullptr) links_.provider->setLapFormat(decimals);

    const int32_t mainScreen = cbMainScreen_->currentText().toInt();
    const int32_t addScreen = cbAddScreen_->currentText().toInt();
    if (!store("main_screen", std::to_string(mainScreen), kMainScreenCaption)) return;
    prefs_.mainScreen = mainScreen;
    if (!store("add_screen", std::to_string(addScreen), kAddScreenCaption)) return;
    prefs_.addScreen = addScreen;

    const bool autoStart = cbAutoStart_->isChecked();
    if (!store("autostart", autoStart ? "1" : "0", kAutoStartCaption)) return;
    prefs_.autoStart = autoStart;
    const std::optional<int32_t> autoStartTimeout =
        integerOf(eAutoStartTimeout_, kAutoStartTimeoutCaption);
    if (!autoStartTimeout) return;
    if (!store("as_timeout", std::to_string(*autoStartTimeout), kAutoStartTimeoutCaption)) return;
    prefs_.autoStartTimeoutSeconds = *autoStartTimeout;

    const bool noLastPass = cbNoLastPass_->isChecked();
    if (!store("nolastpass", noLastPass ? "1" : "0", kNoLastPassCaption)) return;
    prefs_.noLastPass = noLastPass;
    if (links_.sessionManager != nullptr) links_.sessionManager->setNoLastPass(noLastPass ? 1 : 0);

    const std::optional<int32_t> closeTimeout = integerOf(eCloseTimeout_, kCloseTimeoutCaption);
    if (!closeTimeout) return;
    if (!store("clstimeout", std::to_string(*closeTimeout), kCloseTimeoutCaption)) return;
    prefs_.closeTimeoutSeconds = *closeTimeout;

    const int32_t orientation = cbOrientation_->currentIndex();
    if (!store("p_or", std::to_string(orientation), kOrientationCaption)) return;
    prefs_.printOrientation = orientation;

    if (links_.provider != nullptr) links_.provider->reloadTopToday(prefs_.bestTimeStart);

    const int filter = cbLoopFilter_->currentIndex();
    if (filter >= 0 && links_.decoderLink != nullptr) {
      char command[32];
      const int length = std::snprintf(command, sizeof command, kLoopFilterCommand, filter);
      links_.decoderLink->sendText(std::string_view(command, static_cast<size_t>(length)));
    }

    const std::optional<int32_t> decoder = integerOf(eDecoderNumber_, kDecoderNumberCaption);
    if (!decoder) return;
    if (!store("dec_num", std::to_string(*decoder), kDecoderNumberCaption)) return;
    prefs_.boundDecoder = *decoder;
    if (links_.decoderLink != nullptr) links_.decoderLink->setBoundDecoder(*decoder);

    // An unreadable list would lock every remote out, and one that is not
    // stored would not be the one in force after the next start: either
    // way the save stops here and the list stored before stays in force.
    const std::string allowed = eRemoteAllowed_->text().trimmed().toStdString();
    if (!TPeerFilter::parse(allowed)) {
      refuseField(eRemoteAllowed_, kNotAddressList, kRemoteAllowedCaption);
      return;
    }
    if (!store(TControlServer::kAllowedPeersPreference, allowed, kRemoteAllowedCaption)) {
      eRemoteAllowed_->setFocus();
      eRemoteAllowed_->selectAll();
      return;
    }
    if (links_.controlServer != nullptr) links_.controlServer->setAllowedPeers(allowed);

    const std::string accessPoint = eAccessPoint_->text().trimmed().toStdString();
    const std::optional<uint32_t> accessPointIp = TSocketAddress::parseIp(accessPoint);
    if (!accessPointIp) {
      refuseField(eAccessPoint_, kNotIpAddress, kAccessPointCaption);
      return;
    }
    if (!store(TmainForm::kAccessPointPreference, accessPoint, kAccessPointCaption)) return;
    if (links_.decoderLink != nullptr) links_.decoderLink->setAccessPointIp(*accessPointIp);
    result = 0;
  }();
  if (links_.preferencesSaved) links_.preferencesSaved(prefs_);
  return result;
}

void TsettingsForm::copySettingsFields(const TProgramPreferences& saved,
                                       TProgramPreferences& target) {
  target.clubName = saved.clubName;
  target.clubContacts = saved.clubContacts;
  target.minLapMs = saved.minLapMs;
  target.bestTimeStart = saved.bestTimeStart;
  target.remoteNumber = saved.remoteNumber;
  target.ambPort = saved.ambPort;
  target.ambBaudRate = saved.ambBaudRate;
  target.boardPort = saved.boardPort;
  target.boardBaudRate = saved.boardBaudRate;
  target.darktronics = saved.darktronics;
  target.feedUtf8 = saved.feedUtf8;
  target.webPort = saved.webPort;
  target.decimals = saved.decimals;
  target.mainScreen = saved.mainScreen;
  target.addScreen = saved.addScreen;
  target.autoStart = saved.autoStart;
  target.autoStartTimeoutSeconds = saved.autoStartTimeoutSeconds;
  target.noLastPass = saved.noLastPass;
  target.closeTimeoutSeconds = saved.closeTimeoutSeconds;
  target.printOrientation = saved.printOrientation;
  target.boundDecoder = saved.boundDecoder;
}

// --- Wireless networks and the service buttons --------------------------------------

void TsettingsForm::switchDecoderNetwork() {
  if (!askYesNo(QString::fromUtf8(kSwitchDecoderQuestion), QString::fromUtf8(kConfirmCaption),
                false)) {
    return;
  }
  if (links_.decoderLink == nullptr) return;
  links_.decoderLink->sendText(kWifiSsidCommand + toCp1251(eDecoderSsid_->text().toStdString()));
  links_.decoderLink->sendText(kWifiPasswordCommand +
                               toCp1251(eDecoderKey_->text().toStdString()));
  eDecoderKey_->clear();
}

void TsettingsForm::switchBoardNetwork() {
  if (!askYesNo(QString::fromUtf8(kSwitchBoardQuestion), QString::fromUtf8(kConfirmCaption),
                false)) {
    return;
  }
  if (links_.plugin == nullptr || !links_.plugin->loaded()) return;
  const std::u16string name = utf16(eBoardSsid_->text());
  const std::u16string key = utf16(eBoardKey_->text());
  links_.plugin->controller()->setNetwork(name.c_str(), key.c_str());
  eBoardKey_->clear();
}

void TsettingsForm::bootBoard() {
  std::string command(kBoardBootCommand);
  command += TBoardCommands::kBootCode;
  command.push_back('\0');  // the boards read zero-terminated commands
  if (links_.decoderLink != nullptr) links_.decoderLink->sendText(command);
  if (links_.boardLink != nullptr) links_.boardLink->enqueue(command);
  if (links_.plugin != nullptr && links_.plugin->loaded()) {
    links_.plugin->controller()->boot(TBoardCommands::kPluginBootMode);
  }
}

// --- Tab "Техника" --------------------------------------------------------------------

int TsettingsForm::kartRowCount() {
  return links_.provider != nullptr ? links_.provider->kartCount() : 0;
}

std::string TsettingsForm::kartCell(int row, int column) {
  if (links_.provider == nullptr || row < 0 || row >= links_.provider->kartCount()) return "";
  const TKart kart = links_.provider->getKart(row);
  char buffer[32];
  switch (column) {
    case TKartListModel::kNumber: return std::to_string(kart.kartNum);
    case TKartListModel::kModel: return kart.name;
    case TKartListModel::kTransponder:
      if (kart.transponderId == 0) return "";
      std::snprintf(buffer, sizeof buffer, "%05u", static_cast<unsigned>(kart.transponderId));
      return buffer;
    case TKartListModel::kBattery:
      if (kart.batteryVoltage == 0.f) return "";
      std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(kart.batteryVoltage));
      return buffer;
    default: return "";
  }
}

void TsettingsForm::kartCellEdited(int row, int column, const std::string& text) {
  TDatabaseProvider* db = links_.provider;
  if (db == nullptr || row < 0 || row >= db->kartCount()) return;
  TKart kart = db->getKart(row);
  if (column == TKartListModel::kModel) {
    kart.name = text;
  } else {
    // A text that is no number leaves the kart as it was; so does a
    // negative one, which no kart or transponder carries.
    const std::optional<int32_t> value = TProgramPreferences::parseNumber(text);
    if (!value || *value < 0) return;
    if (column == TKartListModel::kNumber) kart.kartNum = *value;
    if (column == TKartListModel::kTransponder) kart.transponderId = *value;
  }
  // A transponder another kart carries is refused without a word; the
  // list then shows the kart unchanged.
  db->updateKart(kart.id, kart.name, kart.transponderId, kart.kartNum);
  kartModel_->repaint();
  kartsChanged();
}

void TsettingsForm::addKart() {
  TDatabaseProvider* db = links_.provider;
  if (db == nullptr || db->addKart("", 0, 0) != 0) return;
  kartModel_->reload();
  const int last = db->kartCount() - 1;
  const QModelIndex first = kartModel_->index(last, TKartListModel::kNumber);
  kartView_->setCurrentIndex(first);
  kartView_->selectRow(last);
  kartView_->edit(first);
  kartsChanged();
}

void TsettingsForm::deleteSelectedKart() {
  TDatabaseProvider* db = links_.provider;
  const int row = kartView_->currentIndex().row();
  if (db == nullptr || row < 0 || row >= db->kartCount()) return;
  const TKart kart = db->getKart(row);
  const QString question = QString::fromUtf8(kDeleteQuestionStart) +
                           QString::fromStdString(kart.name) +
                           QString::fromUtf8(kDeleteQuestionEnd);
  if (!askYesNo(question, QString::fromUtf8(kDeleteTitle), true)) return;
  db->deleteKart(kart.id);
  kartModel_->reload();
  kartsChanged();
}

void TsettingsForm::transpondersChanged() {
  if (isVisible()) kartModel_->repaint();
}

void TsettingsForm::kartsChanged() {
  if (links_.kartsChanged) links_.kartsChanged();
}

// --- Tab "Дополнительно" ---------------------------------------------------------------

std::string TsettingsForm::idleTextToStored(const QString& text) {
  QString stored = text;
  stored.replace("\r\n", "\n");
  stored.replace("\n", "\r\n");
  return stored.toStdString();
}

QString TsettingsForm::idleTextFromStored(const std::string& stored) {
  QString text = QString::fromStdString(stored);
  text.replace("\r\n", "\n");
  return text;
}

void TsettingsForm::loadIdleSettings() {
  TDatabaseProvider* db = links_.provider;
  if (db == nullptr) return;
  if (const auto show = TProgramPreferences::parseNumber(db->getPreference(TIdleDisplay::kShowIdleKey))) {
    cbShowIdle_->setChecked(*show != 0);
  }
  if (const auto type = TProgramPreferences::parseNumber(db->getPreference(TIdleDisplay::kTypeKey))) {
    if (*type == TBoardCommands::kIdleClear) rbIdleClear_->setChecked(true);
    if (*type == TBoardCommands::kIdleText) rbIdleText_->setChecked(true);
    if (*type == TBoardCommands::kIdlePicture) rbIdlePicture_->setChecked(true);
  }
  if (const std::string timeout = db->getPreference(TIdleDisplay::kTimeoutKey); !timeout.empty()) {
    eIdleTimeout_->setText(QString::fromStdString(timeout));
  }
  mIdleText_->setPlainText(idleTextFromStored(db->getPreference(TIdleDisplay::kTextKey)));
  // The path stays as stored even when its file cannot be read now (a
  // stick not plugged in): the operator did not choose another.
  idlePicturePath_ = db->getPreference(TIdleDisplay::kImagePathKey);
  if (!idlePicturePath_.empty()) loadIdlePicture(QString::fromStdString(idlePicturePath_));
  enableIdleControls();
  idleStored_ = idleValues();
}

std::map<std::string, std::string> TsettingsForm::idleValues() const {
  int32_t type = TBoardCommands::kIdleClear;
  if (rbIdleText_->isChecked()) type = TBoardCommands::kIdleText;
  if (rbIdlePicture_->isChecked()) type = TBoardCommands::kIdlePicture;
  return {
      {TIdleDisplay::kShowIdleKey, cbShowIdle_->isChecked() ? "1" : "0"},
      {TIdleDisplay::kTypeKey, std::to_string(type)},
      {TIdleDisplay::kTimeoutKey, eIdleTimeout_->text().toStdString()},
      {TIdleDisplay::kTextKey, idleTextToStored(mIdleText_->toPlainText())},
      {TIdleDisplay::kImagePathKey, idlePicturePath_},
  };
}

int TsettingsForm::saveIdleSettings(bool tellOperator) {
  TDatabaseProvider* db = links_.provider;
  if (db == nullptr) return -1;
  int result = 0;
  for (const auto& [key, value] : idleValues()) {
    if (idleStored_.count(key) != 0 && idleStored_[key] == value) continue;
    const bool fits = TDatabaseProvider::preferenceFits(value);
    if (fits && db->setPreference(key, value) == 0) {
      idleStored_[key] = value;
      continue;
    }
    result = -1;
    const QString field = QString::fromUtf8(key == TIdleDisplay::kImagePathKey ? kIdlePictureCaption
                                            : key == TIdleDisplay::kTextKey    ? kIdleTextCaption
                                            : key == TIdleDisplay::kTimeoutKey ? kIdleTimeoutCaption
                                                                               : kShowIdleCaption);
    const QString message =
        fits ? QString::fromUtf8(kNotStored).arg(field)
             : QString::fromUtf8(kValueTooLong)
                   .arg(field)
                   .arg(static_cast<qulonglong>(TDatabaseProvider::kMaxPreferenceLength));
    if (tellOperator) {
      showError(message);
    } else {
      std::fprintf(stderr, "zedu-ziduvi: %s\n", message.toUtf8().constData());
    }
  }
  return result;
}

void TsettingsForm::enableIdleControls() {
  const bool on = cbShowIdle_->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{
           rbIdleClear_, rbIdleText_, rbIdlePicture_, eIdleTimeout_, mIdleText_, sbLoadPicture_,
           iIdlePicture_}) {
    control->setEnabled(on);
  }
}

int TsettingsForm::loadIdlePicture(const QString& path) {
  TBoardPicture picture;
  if (loadBoardPicture(path, picture) != 0) return -1;
  idlePicture_ = std::move(picture);
  idlePicturePath_ = path.toStdString();
  showIdlePicture();
  return 0;
}

void TsettingsForm::showIdlePicture() {
  QImage image(idlePicture_.width(), idlePicture_.height(), QImage::Format_RGB32);
  for (int32_t y = 0; y < idlePicture_.height(); ++y) {
    for (int32_t x = 0; x < idlePicture_.width(); ++x) {
      image.setPixel(x, y, idlePicture_.black(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  iIdlePicture_->setPixmap(QPixmap::fromImage(
      image.scaled(image.size() * kIdlePictureScale, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void TsettingsForm::testIdleDisplay() {
  if (links_.plugin == nullptr || !links_.plugin->loaded()) return;
  ScoreboardControllerInterface* board = links_.plugin->controller();
  if (rbIdleClear_->isChecked()) {
    board->clear(kClearBlank);
  } else if (rbIdleText_->isChecked()) {
    QString lines;
    for (const QString& line : mIdleText_->toPlainText().split('\n')) lines += line + "\r\n";
    const std::u16string wide = utf16(lines);
    board->showText(wide.c_str(), 0, 0, 1);
  } else if (rbIdlePicture_->isChecked()) {
    board->clear(kClearBlank);
    const TBoardPicture::Packed packed = idlePicture_.pack();
    if (!packed.bytes.empty()) board->showPicture(packed.bytes.data(), packed.width, packed.height, 0, 0);
  }
}

// --- Message boxes -----------------------------------------------------------------------

void TsettingsForm::showError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kErrorCaption), message,
                  QMessageBox::Ok, this);
  box.exec();
}

void TsettingsForm::showInformation(const QString& message, const QString& caption) {
  QMessageBox box(QMessageBox::Information, caption, message, QMessageBox::Ok, this);
  box.exec();
}

bool TsettingsForm::askYesNo(const QString& question, const QString& caption, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, caption, question,
                  QMessageBox::Yes | QMessageBox::No, this);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace zz
