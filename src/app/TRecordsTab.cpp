#include "app/TRecordsTab.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <set>

#include "storage/TDatabaseProvider.h"

namespace zz {
namespace {

constexpr std::array<const char*, TRecordsTab::kColumnCount> kColumnTitles = {
    "Время", "Время круга", "Номер", "Пилот", "Заезд"};
constexpr const char* kRefreshCaption = "Обновить";
constexpr const char* kMarkInvalidCaption = "Отметить\r\nсбойным";
constexpr const char* kMarkValidCaption = "Отметить\r\nкорректным";
constexpr const char* kNamePilotCaption = "Указать\r\nпилота";
constexpr const char* kPilotInputCaption = "Введите имя пилота";
constexpr const char* kPilotInputPrompt = "Имя";

// Columns of the provider's best-times log beyond the ones shown.
constexpr int kLogValidColumn = 4;
constexpr int kLogLapIdColumn = 5;
constexpr int kLogHeatColumn = 6;
// The provider's sort modes, and its "keep the last one".
constexpr int kNewestFirst = 0;
constexpr int kFastestFirst = 1;
constexpr int kKeepOrder = -1;
// The model's role saying the lap does not count.
constexpr int kInvalidRole = Qt::UserRole;

// Qt draws "\n" as a line break; the captions carry Windows' "\r\n".
QString caption(const char* text) {
  QString value = QString::fromUtf8(text);
  value.replace("\r\n", "\n");
  return value;
}

}  // namespace

// The log's rows, read from the provider on demand.
class TRecordsTab::Model : public QAbstractTableModel {
 public:
  explicit Model(QObject* parent) : QAbstractTableModel(parent) {}

  // The provider's log was loaded again (or is gone): every row anew.
  void reset(TDatabaseProvider* provider, int rows) {
    beginResetModel();
    provider_ = provider;
    rows_ = provider == nullptr ? 0 : rows;
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kColumnCount;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || provider_ == nullptr) return {};
    switch (role) {
      case Qt::DisplayRole:
        return QString::fromStdString(provider_->getBestTimesLogCell(
            index.row(), index.column() == kHeat ? kLogHeatColumn : index.column()));
      case Qt::BackgroundRole:
        if (!invalid(index.row())) return {};
        return QBrush(QColor(kInvalidRed, kInvalidGreen, kInvalidBlue));
      case kInvalidRole:
        return invalid(index.row());
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= kColumnCount) return {};
    return QString::fromUtf8(kColumnTitles[static_cast<size_t>(section)]);
  }

 private:
  bool invalid(int row) const { return provider_->getBestTimesLogCell(row, kLogValidColumn) == "0"; }

  TDatabaseProvider* provider_ = nullptr;  // not owned
  int rows_ = 0;                           // rows of the last load
};

// Selected lines of laps that do not count are dark red instead of the
// selection colour, so the operator still sees which ones they are.
class TRecordsTab::Delegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(kInvalidRole).toBool()) return;
    const QColor darkRed(kInvalidSelectedRed, kInvalidSelectedGreen, kInvalidSelectedBlue);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      option->palette.setColor(group, QPalette::Highlight, darkRed);
      option->palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
  }
};

TRecordsTab::TRecordsTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsRecords");
  auto* layout = new QHBoxLayout(this);

  model_ = new Model(this);
  list_ = new QTableView(this);
  list_->setObjectName("lvBestTimes");
  list_->setModel(model_);
  list_->setItemDelegate(new Delegate(list_));
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
  const QFontMetrics metrics = list_->fontMetrics();
  list_->setColumnWidth(kPassingTime, metrics.horizontalAdvance("00.00.0000 00:00:00") + 24);
  list_->setColumnWidth(kHeat, metrics.horizontalAdvance("Заезд") + 24);
  list_->setColumnWidth(kLapTime, metrics.horizontalAdvance("Время круга") + 24);
  list_->setColumnWidth(kKart, metrics.horizontalAdvance("Tony Kart 000") + 24);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->horizontalHeader()->setSectionsClickable(true);
  layout->addWidget(list_, 1);

  auto* buttons = new QVBoxLayout;
  sbRefresh_ = new QPushButton(caption(kRefreshCaption), this);
  sbMarkInvalid_ = new QPushButton(caption(kMarkInvalidCaption), this);
  sbMarkValid_ = new QPushButton(caption(kMarkValidCaption), this);
  sbNamePilot_ = new QPushButton(caption(kNamePilotCaption), this);
  sbRefresh_->setObjectName("sbRefreshBestTimes");
  sbMarkInvalid_->setObjectName("sbMarkInvalid");
  sbMarkValid_->setObjectName("sbMarkValid");
  sbNamePilot_->setObjectName("sbNamePilot");
  for (QPushButton* button : {sbRefresh_, sbMarkInvalid_, sbMarkValid_, sbNamePilot_}) {
    button->setMinimumSize(110, 46);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  layout->addLayout(buttons);

  askText_ = [this](const QString& title, const QString& prompt) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return text;
  };

  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { sortByColumn(column); });
  connect(sbRefresh_, &QPushButton::clicked, this, [this] { reload(); });
  connect(sbMarkInvalid_, &QPushButton::clicked, this, [this] { markSelected(0); });
  connect(sbMarkValid_, &QPushButton::clicked, this, [this] { markSelected(1); });
  connect(sbNamePilot_, &QPushButton::clicked, this, [this] { namePilotOfSelected(); });
}

TRecordsTab::~TRecordsTab() = default;

void TRecordsTab::setProvider(TDatabaseProvider* provider, const std::string& recordSince) {
  provider_ = provider;
  recordSince_ = recordSince;
  model_->reset(nullptr, 0);
  if (provider_ != nullptr && isVisible()) reload();
}

void TRecordsTab::setRecordSince(const std::string& recordSince) {
  recordSince_ = recordSince;
  if (provider_ != nullptr && isVisible()) reload();
}

void TRecordsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Laps are stored while the tab is hidden: what it shows is read now.
  reload();
}

void TRecordsTab::reload() {
  if (provider_ == nullptr) return;
  // The operator's selection follows its laps, wherever they move.
  std::set<std::string> selectedLaps;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    selectedLaps.insert(provider_->getBestTimesLogCell(index.row(), kLogLapIdColumn));
  }
  const QModelIndex focused = list_->currentIndex();
  const std::string focusedLap =
      focused.isValid() ? provider_->getBestTimesLogCell(focused.row(), kLogLapIdColumn) : std::string();

  const int64_t rows = provider_->loadBestTimesLog(recordSince_, kKeepOrder);
  model_->reset(provider_, rows < 0 ? 0 : static_cast<int>(rows));

  if (selectedLaps.empty() && focusedLap.empty()) return;
  QItemSelection selection;
  for (int row = 0; row < model_->rowCount(QModelIndex()); ++row) {
    const std::string lap = provider_->getBestTimesLogCell(row, kLogLapIdColumn);
    if (selectedLaps.count(lap) != 0) {
      selection.select(model_->index(row, 0), model_->index(row, kColumnCount - 1));
    }
    if (!focusedLap.empty() && lap == focusedLap) {
      list_->selectionModel()->setCurrentIndex(model_->index(row, focused.column()),
                                               QItemSelectionModel::NoUpdate);
    }
  }
  list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TRecordsTab::sortByColumn(int column) {
  if (provider_ == nullptr) return;
  int mode = kKeepOrder;
  if (column == kPassingTime) mode = kNewestFirst;
  if (column == kLapTime) mode = kFastestFirst;
  if (mode == kKeepOrder) return;
  const int64_t rows = provider_->loadBestTimesLog(recordSince_, mode);
  list_->clearSelection();
  model_->reset(provider_, rows < 0 ? 0 : static_cast<int>(rows));
}

std::vector<int64_t> TRecordsTab::targetRows() const {
  std::vector<int64_t> rows;
  const QModelIndex focused = list_->currentIndex();
  if (provider_ == nullptr || !focused.isValid()) return rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
  if (rows.empty()) rows.push_back(focused.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TRecordsTab::markSelected(int valid) {
  const std::vector<int64_t> rows = targetRows();
  if (rows.empty()) return;
  for (int64_t row : rows) provider_->setLapValid(row, valid);
  changed();
}

void TRecordsTab::namePilotOfSelected() {
  const std::vector<int64_t> rows = targetRows();
  if (rows.empty()) return;
  const std::optional<QString> name =
      askText_(QString::fromUtf8(kPilotInputCaption), QString::fromUtf8(kPilotInputPrompt));
  if (!name) return;
  const std::string pilot = name->trimmed().toStdString();
  for (int64_t row : rows) provider_->setLapPilotName(row, pilot);
  changed();
}

void TRecordsTab::changed() {
  provider_->reloadTopToday(recordSince_);
  reload();
}

}  // namespace zz
