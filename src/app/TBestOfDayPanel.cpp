#include "app/TBestOfDayPanel.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "storage/TDatabaseProvider.h"
#include "storage/TReloadTopTodayTask.h"

namespace zz {
namespace {

constexpr const char* kTitle = "   Лучшее время дня";
constexpr std::array<const char*, TBestOfDayPanel::kColumnCount> kColumnTitles = {
    "Поз.", "Модель", "Номер", "Пилот", "Время"};
constexpr const char* kRecordLapCaption = "Лучшее время:";
constexpr const char* kRecordDateCaption = "Дата:";
constexpr const char* kRecordKartCaption = "Карт:";
constexpr const char* kRecordPilotCaption = "Пилот:";
constexpr const char* kResetCaption = "Сброс";
constexpr const char* kResetQuestion = "Точно сбросить лучшее время дня?";
constexpr const char* kResetQuestionCaption = "Подтвердить";

// The table's column behind each list column.
int32_t tableColumn(int column) {
  switch (column) {
    // The rank by lap time: the rows are grouped by model, so the row
    // number is no place.
    case TBestOfDayPanel::kPlace: return TReloadTopTodayTask::kColumnPlace;
    case TBestOfDayPanel::kModel: return TReloadTopTodayTask::kColumnKartName;
    case TBestOfDayPanel::kNumber: return TReloadTopTodayTask::kColumnKartNumber;
    case TBestOfDayPanel::kPilot: return TReloadTopTodayTask::kColumnPilot;
    case TBestOfDayPanel::kLapTime: return TReloadTopTodayTask::kColumnLapTime;
    default: return -1;
  }
}

}  // namespace

// The list's rows, read from the provider's table on demand. The row count
// is what refresh() last set, so the view never sees a row vanish between
// two messages.
class TBestOfDayPanel::Model : public QAbstractTableModel {
 public:
  explicit Model(QObject* parent) : QAbstractTableModel(parent) {}

  void setProvider(TDatabaseProvider* provider) { provider_ = provider; }

  void refresh(int rows) {
    if (rows > rows_) {
      beginInsertRows(QModelIndex(), rows_, rows - 1);
      rows_ = rows;
      endInsertRows();
    } else if (rows < rows_) {
      beginRemoveRows(QModelIndex(), rows, rows_ - 1);
      rows_ = rows;
      endRemoveRows();
    }
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, kColumnCount - 1));
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kColumnCount;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || provider_ == nullptr) return {};
    if (role == Qt::TextAlignmentRole) {
      const bool text = index.column() == kModel || index.column() == kPilot;
      return QVariant::fromValue(Qt::AlignVCenter | (text ? Qt::AlignLeft : Qt::AlignHCenter));
    }
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(provider_->getTopTodayCell(index.row(), tableColumn(index.column())));
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= kColumnCount) return {};
    return QString::fromUtf8(kColumnTitles[static_cast<size_t>(section)]);
  }

 private:
  TDatabaseProvider* provider_ = nullptr;  // not owned
  int rows_ = 0;                           // rows the view knows of
};

TBestOfDayPanel::TBestOfDayPanel(Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName("pBestOfDay");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* title = new QLabel(QString::fromUtf8(kTitle), this);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);

  model_ = new Model(this);
  list_ = new QTableView(this);
  list_->setObjectName("lvTopToday");
  list_->setModel(model_);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
  list_->horizontalHeader()->setSectionsClickable(false);
  // The pilot's name is what the operator reads: it gets what is left of a
  // narrow column, the others just their usual figures.
  const QFontMetrics metrics = list_->fontMetrics();
  list_->horizontalHeader()->setMinimumSectionSize(24);
  list_->setColumnWidth(kPlace, metrics.horizontalAdvance("Поз.") + 8);
  list_->setColumnWidth(kModel, metrics.horizontalAdvance("Sodi RT8") + 8);
  list_->setColumnWidth(kNumber, metrics.horizontalAdvance("TR00000") + 8);
  list_->setColumnWidth(kLapTime, metrics.horizontalAdvance("1:00.000") + 8);
  list_->horizontalHeader()->setSectionResizeMode(kPilot, QHeaderView::Stretch);
  // A kart's model is read whole ("Kosmic Mercury"); the pilot takes what
  // is left.
  list_->horizontalHeader()->setSectionResizeMode(kModel, QHeaderView::ResizeToContents);
  layout->addWidget(list_, 1);

  // The record: its lap large, then when, in which kart, by whom.
  auto* recordRow = new QHBoxLayout;
  auto* record = new QFrame(this);
  record->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(record);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  auto addLine = [&](int line, const char* captionText, QLabel*& value) {
    grid->addWidget(new QLabel(QString::fromUtf8(captionText), record), line, 0);
    value = new QLabel(record);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, line, 1);
  };
  addLine(0, kRecordLapCaption, lRecordLap_);
  addLine(1, kRecordDateCaption, lRecordDate_);
  addLine(2, kRecordKartCaption, lRecordKart_);
  addLine(3, kRecordPilotCaption, lRecordPilot_);
  QFont lapFont = lRecordLap_->font();
  lapFont.setBold(true);
  lapFont.setPointSizeF(lapFont.pointSizeF() * 1.3);
  lRecordLap_->setFont(lapFont);
  grid->setColumnStretch(1, 1);
  recordRow->addWidget(record, 1);

  sbReset_ = new QPushButton(QString::fromUtf8(kResetCaption), this);
  sbReset_->setObjectName("sbResetTopToday");
  recordRow->addWidget(sbReset_, 0, Qt::AlignBottom);
  layout->addLayout(recordRow);

  connect(sbReset_, &QPushButton::clicked, this, [this] { resetClicked(); });
}

TBestOfDayPanel::~TBestOfDayPanel() = default;

void TBestOfDayPanel::setProvider(TDatabaseProvider* provider) {
  provider_ = provider;
  model_->setProvider(provider);
  if (provider == nullptr) {
    model_->refresh(0);
    for (QLabel* label : {lRecordLap_, lRecordDate_, lRecordKart_, lRecordPilot_}) label->clear();
  }
}

bool TBestOfDayPanel::refresh() {
  if (provider_ == nullptr) return false;
  const int32_t rows = provider_->topTodayCount();
  if (rows < 0) return false;
  model_->refresh(std::min<int32_t>(rows, kMaxRows));
  const int32_t record = TReloadTopTodayTask::kRecordRow;
  lRecordLap_->setText(QString::fromStdString(
      provider_->getTopTodayCell(record, TReloadTopTodayTask::kColumnLapTime)));
  lRecordDate_->setText(QString::fromStdString(provider_->getTopTodayRecordDate()));
  lRecordKart_->setText(QString::fromStdString(
      provider_->getTopTodayCell(record, TReloadTopTodayTask::kColumnKartNumber)));
  lRecordPilot_->setText(QString::fromStdString(provider_->getTopTodayPilot(record)));
  return true;
}

void TBestOfDayPanel::resetClicked() {
  if (provider_ == nullptr) return;
  if (!hooks_.askYesNo(QString::fromUtf8(kResetQuestion), QString::fromUtf8(kResetQuestionCaption))) {
    return;
  }
  provider_->resetTopToday();
  // The task's message follows; the operator sees the empty list at once.
  refresh();
  if (hooks_.afterReset) hooks_.afterReset();
}

QString TBestOfDayPanel::recordLapText() const { return lRecordLap_->text(); }
QString TBestOfDayPanel::recordDateText() const { return lRecordDate_->text(); }
QString TBestOfDayPanel::recordKartText() const { return lRecordKart_->text(); }
QString TBestOfDayPanel::recordPilotText() const { return lRecordPilot_->text(); }

}  // namespace zz
