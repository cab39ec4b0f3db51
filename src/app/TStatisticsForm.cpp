#include "app/TStatisticsForm.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <optional>

#include "app/TSessionInfoForm.h"
#include "common/ProgramFolder.h"
#include "storage/TDatabaseProvider.h"

namespace zz {
namespace {

const char* const kKartCaptions[] = {"№",           "Карт",           "Время работы",
                                     "Круги в заездах", "Круги вне заездов", "Всего кругов",
                                     "Транспондер", "Кол-во проходов", "Заряд батареи"};
const char* const kRunCaptions[] = {"Дата", "Кол-во заездов(стартов)", "Кол-во картов (сумм.)",
                                    "Кол-во кругов (сумм.)"};
const char* const kRunLogCaptions[] = {"Дата", "Кол-во заездов/длит.", "Кол-во картов", "Кол-во кругов",
                                       "Сумм. время на трассе, мин"};
const char* const kSysLogCaptions[] = {"Время", "Событие"};

constexpr char kTimeFormat[] = "HH:mm";

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// One list of the window: the provider's cells of its tab.
class TStatisticsForm::Model : public QAbstractTableModel {
 public:
  Model(TDatabaseProvider* provider, Tab tab, QObject* parent)
      : QAbstractTableModel(parent), provider_(provider), tab_(tab) {}

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    switch (tab_) {
      case kKarts: return 9;
      case kRuns: return 4;
      case kRunLog: return 5;
      default: return 2;
    }
  }
  std::string cell(int row, int column) const {
    if (!provider_) return std::string();
    switch (tab_) {
      case kKarts: return provider_->getKartStatisticsCell(row, column);
      case kRuns: return provider_->getRunStatisticsCell(row, column);
      case kRunLog: return provider_->getRunLogCell(row, column);
      default: return provider_->getSysLogCell(row, column);
    }
  }
  bool bold(int row) const { return (tab_ == kRuns || tab_ == kRunLog) && cell(row, -1) == "bold"; }
  bool nullSession(int row) const { return tab_ == kRunLog && cell(row, -2) == "1"; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return QVariant();
    if (role == Qt::DisplayRole) return q(cell(index.row(), index.column()));
    if (role == Qt::FontRole && bold(index.row())) {
      QFont font;
      font.setBold(true);
      return font;
    }
    if (role == Qt::BackgroundRole && nullSession(index.row())) return kNullSession;
    return QVariant();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount(QModelIndex())) {
      return QVariant();
    }
    switch (tab_) {
      case kKarts: return QString(kKartCaptions[section]);
      case kRuns: return QString(kRunCaptions[section]);
      case kRunLog: return QString(kRunLogCaptions[section]);
      default: return QString(kSysLogCaptions[section]);
    }
  }
  void setRows(int64_t rows) {
    beginResetModel();
    rows_ = rows > 0 ? static_cast<int>(rows) : 0;
    endResetModel();
  }

 private:
  TDatabaseProvider* const provider_;
  const Tab tab_;
  int rows_ = 0;
};

// A null session stays dark red while selected.
class TStatisticsForm::Delegate : public QStyledItemDelegate {
 public:
  Delegate(const Model& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (model_.nullSession(index.row())) option->palette.setColor(QPalette::Highlight, kNullSessionSelected);
  }

 private:
  const Model& model_;
};

TStatisticsForm::TStatisticsForm(TDatabaseProvider* provider, QWidget* parent, TPrintService* printService)
    : QDialog(parent), provider_(provider), printService_(printService) {
  setWindowTitle("Статистика");
  setObjectName("TStatisticsForm");
  resize(900, 600);
  auto* layout = new QVBoxLayout(this);

  // The control panel serves the first three tabs.
  panel_ = new QWidget(this);
  auto* grid = new QGridLayout(panel_);
  fromDate_ = new QLineEdit(panel_);
  fromDate_->setObjectName("deStart");
  fromDate_->setPlaceholderText("дд.мм.гггг");
  toDate_ = new QLineEdit(panel_);
  toDate_->setObjectName("deEnd");
  toDate_->setPlaceholderText("дд.мм.гггг");
  fromTime_ = new QTimeEdit(QTime(0, 0), panel_);
  fromTime_->setDisplayFormat(kTimeFormat);
  toTime_ = new QTimeEdit(QTime(23, 59), panel_);
  toTime_->setDisplayFormat(kTimeFormat);
  grid->addWidget(new QLabel("Начало", panel_), 0, 0);
  grid->addWidget(fromDate_, 0, 1);
  grid->addWidget(fromTime_, 0, 2);
  grid->addWidget(new QLabel("Окончание", panel_), 1, 0);
  grid->addWidget(toDate_, 1, 1);
  grid->addWidget(toTime_, 1, 2);
  auto button = [&](const char* caption, const char* name, int row, int column, auto action) {
    auto* b = new QPushButton(caption, panel_);
    b->setObjectName(name);
    grid->addWidget(b, row, column);
    connect(b, &QPushButton::clicked, this, action);
    return b;
  };
  using Mode = TStatisticsPeriod::Mode;
  button("Загрузить", "sbLoad", 0, 3, [this] { load(); });
  button("Сбросить", "sbReset", 1, 3, [this] { resetPeriod(); });
  button("Сегодня", "sbToday", 0, 4, [this] { choosePeriod(Mode::kDay); });
  button("Неделя", "sbWeek", 1, 4, [this] { choosePeriod(Mode::kWeek); });
  button("Месяц", "sbMonth", 0, 5, [this] { choosePeriod(Mode::kMonth); });
  button("Год", "sbYear", 1, 5, [this] { choosePeriod(Mode::kYear); });
  button("<", "sbPrevious", 0, 6, [this] { stepPeriod(-1); });
  button(">", "sbNext", 1, 6, [this] { stepPeriod(1); });
  button("Печать", "sbPrintReport", 0, 7, [this] { print(); });
  detailed_ = new QCheckBox("Подробно", panel_);
  detailed_->setChecked(true);
  grid->addWidget(detailed_, 1, 7);
  connect(detailed_, &QCheckBox::toggled, this, [this] { load(); });
  layout->addWidget(panel_);

  tabs_ = new QTabWidget(this);
  const char* const tabCaptions[] = {"Статистика (карты)", "Статистика (заезды)", "Журнал заездов",
                                     "Системный журнал"};
  for (int t = 0; t < 4; ++t) {
    auto* page = new QWidget(tabs_);
    auto* pageLayout = new QVBoxLayout(page);
    models_[t] = new Model(provider_, static_cast<Tab>(t), this);
    lists_[t] = new QTableView(page);
    lists_[t]->setModel(models_[t]);
    lists_[t]->setSelectionBehavior(QAbstractItemView::SelectRows);
    lists_[t]->verticalHeader()->hide();
    pageLayout->addWidget(lists_[t]);
    if (t == kSysLog) {
      auto* refresh = new QPushButton("Обновить", page);
      refresh->setObjectName("sbRefreshSysLog");
      connect(refresh, &QPushButton::clicked, this, [this] { showTab(kSysLog); });
      pageLayout->addWidget(refresh);
    }
    tabs_->addTab(page, tabCaptions[t]);
  }
  lists_[kRunLog]->setItemDelegate(new Delegate(*models_[kRunLog], lists_[kRunLog]));
  connect(lists_[kRunLog], &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { openRunLogRow(index.row()); });

  // The hidden tab: settings for mailing reports.
  auto* mail = new QWidget(tabs_);
  auto* mailLayout = new QVBoxLayout(mail);
  mailLayout->addWidget(new QLabel("Отправка отчетов по e-mail", mail));
  sendReports_ = new QCheckBox("Автоматически отправлять отчет на e-mail", mail);
  mailLayout->addWidget(sendReports_);
  mailSettings_ = new QWidget(mail);
  auto* mailGrid = new QGridLayout(mailSettings_);
  mailAddress_ = new QLineEdit(mailSettings_);
  mailPeriod_ = new QComboBox(mailSettings_);
  mailPeriod_->addItems({"Ежедневно", "Еженедельно", "Ежемесячно"});
  mailDay_ = new QLineEdit("1", mailSettings_);
  mailTime_ = new QTimeEdit(QTime(10, 0), mailSettings_);
  mailTime_->setDisplayFormat(kTimeFormat);
  mailGrid->addWidget(new QLabel("Адрес ", mailSettings_), 0, 0);
  mailGrid->addWidget(mailAddress_, 0, 1);
  mailGrid->addWidget(mailPeriod_, 1, 1);
  mailGrid->addWidget(mailDay_, 2, 1);
  mailGrid->addWidget(mailTime_, 3, 1);
  auto* save = new QPushButton("Сохранить\nнастройки", mailSettings_);
  mailGrid->addWidget(save, 4, 1);
  // "Активировать" and "Отправить" send nothing: no mail is sent.
  mailGrid->addWidget(new QPushButton("Активировать", mailSettings_), 5, 0);
  mailGrid->addWidget(new QPushButton("Отправить", mailSettings_), 5, 1);
  mailLayout->addWidget(mailSettings_);
  mailLayout->addStretch();
  tabs_->addTab(mail, "Пересылка отчетов");
  tabs_->setTabVisible(kMail, false);
  connect(save, &QPushButton::clicked, this, [this] { saveMailSettings(); });
  connect(sendReports_, &QCheckBox::toggled, this, [this](bool on) {
    mailSettings_->setEnabled(on);
    if (provider_) provider_->setPreference("sendrep", on ? "1" : "0");
  });
  connect(mailPeriod_, &QComboBox::currentIndexChanged, this,
          [this](int index) { mailDay_->setEnabled(index == 1 || index == 2); });
  layout->addWidget(tabs_);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    panel_->setVisible(index == kKarts || index == kRuns || index == kRunLog);
    if (index == kSysLog) showTab(kSysLog);
  });

  clock_ = [] { return QDateTime::currentDateTime(); };
  openSession_ = [this](int32_t sessionId) {
    TSessionInfoForm form(provider_, this, printService_);
    form.setLapFormat(decimals_);
    form.openSession(sessionId, 0);
    form.exec();
  };
  askPdfPath_ = [this] {
    return QFileDialog::getSaveFileName(this, "Сохранить отчет", "report.pdf", "PDF (*.pdf)");
  };
  readSettings();
}

TStatisticsForm::~TStatisticsForm() = default;

QTableView* TStatisticsForm::list(Tab tab) const { return tab >= 0 && tab < 4 ? lists_[tab] : nullptr; }

TStatisticsForm::Tab TStatisticsForm::activeTab() const { return static_cast<Tab>(tabs_->currentIndex()); }

void TStatisticsForm::readSettings() {
  if (!provider_) return;
  const QString start = q(provider_->getPreference("statstarttime"));
  const QString end = q(provider_->getPreference("statendtime"));
  if (!start.isEmpty()) fromTime_->setTime(QTime::fromString(start, kTimeFormat));
  if (!end.isEmpty()) toTime_->setTime(QTime::fromString(end, kTimeFormat));
  bool number = false;
  const int send = q(provider_->getPreference("sendrep")).trimmed().toInt(&number);
  sendReports_->setChecked(number && send != 0);
  mailSettings_->setEnabled(sendReports_->isChecked());
  const int period = q(provider_->getPreference("srper")).trimmed().toInt(&number);
  if (number && period >= 0 && period < mailPeriod_->count()) mailPeriod_->setCurrentIndex(period);
  mailDay_->setEnabled(mailPeriod_->currentIndex() != 0);
  const QString day = q(provider_->getPreference("srday"));
  if (!day.isEmpty()) mailDay_->setText(day);
  const QString time = q(provider_->getPreference("srtime"));
  if (!time.isEmpty()) mailTime_->setTime(QTime::fromString(time, kTimeFormat));
  mailAddress_->setText(q(provider_->getPreference("actemail")));
}

void TStatisticsForm::saveMailSettings() {
  if (!provider_) return;
  provider_->setPreference("srtime", mailTime_->text().toStdString());
  provider_->setPreference("srday", mailDay_->text().toStdString());
  provider_->setPreference("srper", std::to_string(mailPeriod_->currentIndex()));
}

void TStatisticsForm::showTab(Tab tab) {
  if (tabs_->currentIndex() != tab) tabs_->setCurrentIndex(tab);  // comes back here for the system log
  else if (tab == kSysLog) models_[kSysLog]->setRows(provider_ ? provider_->loadSysLog() : 0);
}

void TStatisticsForm::load() {
  if (!provider_) return;
  provider_->setPreference("statstarttime", fromTime_->text().toStdString());
  provider_->setPreference("statendtime", toTime_->text().toStdString());
  const std::string from = fromDate_->text().toStdString();
  const std::string to = toDate_->text().toStdString();
  const std::string fromTime = fromTime_->text().toStdString();
  const std::string toTime = toTime_->text().toStdString();
  const bool detailed = detailed_->isChecked();
  switch (activeTab()) {
    case kRunLog:
      models_[kRunLog]->setRows(provider_->loadRunLog(from, to, fromTime, toTime, detailed));
      break;
    case kRuns:
      models_[kRuns]->setRows(provider_->loadRunStatistics(from, to, fromTime, toTime, detailed));
      break;
    case kKarts:
      models_[kKarts]->setRows(provider_->loadKartStatistics(from, to, fromTime, toTime));
      break;
    default:
      break;
  }
}

void TStatisticsForm::resetPeriod() {
  fromDate_->clear();
  toDate_->clear();
  mode_ = TStatisticsPeriod::Mode::kNone;
  if (activeTab() < kSysLog) models_[activeTab()]->setRows(0);
}

bool TStatisticsForm::endBeforeStart() const { return toTime_->time() < fromTime_->time(); }

void TStatisticsForm::showRange(const TStatisticsPeriod::Range& range) {
  fromDate_->setText(q(TStatisticsPeriod::text(range.from)));
  toDate_->setText(q(TStatisticsPeriod::text(range.to)));
  load();
}

void TStatisticsForm::choosePeriod(TStatisticsPeriod::Mode mode) {
  using Mode = TStatisticsPeriod::Mode;
  const QDateTime now = clock_();
  const TStatisticsPeriod::Date today{std::chrono::year{now.date().year()},
                                      std::chrono::month{static_cast<unsigned>(now.date().month())},
                                      std::chrono::day{static_cast<unsigned>(now.date().day())}};
  mode_ = mode;
  switch (mode) {
    case Mode::kDay: showRange(TStatisticsPeriod::day(today, now.time().hour(), endBeforeStart())); break;
    case Mode::kWeek: showRange(TStatisticsPeriod::week(today, endBeforeStart())); break;
    case Mode::kMonth: showRange(TStatisticsPeriod::month(today, endBeforeStart())); break;
    case Mode::kYear: showRange(TStatisticsPeriod::year(today, endBeforeStart())); break;
    case Mode::kNone: break;
  }
}

void TStatisticsForm::stepPeriod(int direction) {
  const auto from = TStatisticsPeriod::parse(fromDate_->text().toStdString());
  const auto to = TStatisticsPeriod::parse(toDate_->text().toStdString());
  if (!from || !to) return;
  const auto next = TStatisticsPeriod::step(mode_, {*from, *to}, direction, endBeforeStart());
  if (next) showRange(*next);
}

void TStatisticsForm::openRunLogRow(int row) {
  if (!provider_) return;
  // The totals and the duration classes carry 0 in the id column: no session.
  const int32_t sessionId = provider_->getRunLogSessionId(row);
  if (sessionId > 0 && openSession_) openSession_(sessionId);
}

TStatisticsReport TStatisticsForm::report() const {
  TStatisticsReport report;
  if (provider_) {
    report.clubName = q(provider_->getPreference("club_name"));
    report.clubContacts = q(provider_->getPreference("club_contacts"));
  }
  report.logo = QImage(q(programPath("/print_logo.bmp")));
  report.title = "Отчет системы хронометража";
  if (!fromDate_->text().isEmpty()) {
    report.title += " с " + fromDate_->text() + " " + fromTime_->text() + " по " + toDate_->text() + " " +
                    toTime_->text();
  }
  const Tab tab = activeTab();
  if (tab == kRuns) {
    report.headers = {"", "Кол-во заездов", "Кол-во картов", "Кол-во кругов"};
  } else if (tab == kRunLog) {
    report.headers = {"", "Кол-во заездов", "Кол-во картов", "Кол-во кругов", "Сумм. время, м"};
    report.laterHeaders = {"", "Длительность", "Кол-во картов", "Кол-во кругов", "Сумм. время, м"};
  } else {
    return report;
  }
  const Model& model = *models_[tab];
  for (int row = 0; row < model.rowCount(QModelIndex()); ++row) {
    TStatisticsReport::Row line;
    for (int column = 0; column < report.headers.size(); ++column) line.cells << q(model.cell(row, column));
    if (model.nullSession(row)) line.cells[0] += " !!!";
    line.bold = model.bold(row);
    report.rows.push_back(std::move(line));
  }
  return report;
}

int TStatisticsForm::saveReportPdf(const QString& path) const {
  QPdfWriter pdf(path);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageOrientation(QPageLayout::Portrait);
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  pdf.setResolution(300);
  return report().paint(pdf);
}

int TStatisticsForm::print() {
  const Tab tab = activeTab();
  if (tab != kRuns && tab != kRunLog) return 0;  // the kart statistics have no report
  if (QPrinterInfo::defaultPrinter().isNull()) {
    const QString path = askPdfPath_ ? askPdfPath_() : QString();
    return path.isEmpty() ? 0 : saveReportPdf(path);
  }
  QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setFullPage(true);
  return report().paint(printer);
}

}  // namespace zz
