/*
 * Shows the session journal in a table. A model and a delegate both read log_ by reference: the
 * model for cell text and the silver background of rows not from today, the delegate for the
 * darker highlight of those rows. Every change to log_, a reload or a new provider, runs inside
 * Model::reset so the view re-reads the rows afterwards. Opening goes through the replaceable
 * openSession_, by default a modal session window given the tab's lap format, lap-sum count and
 * copies, and reload takes its time from the replaceable clock_.
 */
#include "app/TSessionLogTab.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <ctime>

#include "app/TSessionInfoForm.h"

namespace zz {

class TSessionLogTab::Model : public QAbstractTableModel {
 public:
  Model(const TSessionLog& log, QObject* parent) : QAbstractTableModel(parent), log_(log) {}
  // A flat table: a valid parent has no children.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : log_.count(); }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : TSessionLog::kColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return QVariant();
    if (role == Qt::DisplayRole) return QString::fromStdString(log_.cellText(index.row(), index.column()));
    // Rows not from today get the kOlder background; today's rows return nothing and keep the
    // view's default.
    if (role == Qt::BackgroundRole && !log_.isToday(index.row())) return kOlder;
    return QVariant();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // One caption for each TSessionLog::Column before kColumnCount, in the same order.
    static const char* const captions[] = {"№ Заезда", "Старт", "Длительность", "Карты", "Лучшее время"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= TSessionLog::kColumnCount) {
      return QVariant();
    }
    return QString(captions[section]);
  }
  // Wraps every change to log_ so the view never indexes rows that are gone.
  void reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  const TSessionLog& log_;
};

// An older row stays grey while selected instead of taking the highlight.
class TSessionLogTab::Delegate : public QStyledItemDelegate {
 public:
  Delegate(const TSessionLog& log, QObject* parent) : QStyledItemDelegate(parent), log_(log) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Only the Highlight colour changes, so a selected older row is painted kOlderSelected instead
    // of the selection colour, while today's rows keep the normal highlight.
    if (!log_.isToday(index.row())) option->palette.setColor(QPalette::Highlight, kOlderSelected);
  }

 private:
  const TSessionLog& log_;
};

TSessionLogTab::TSessionLogTab(TDatabaseProvider* provider, QWidget* parent, TPrintService* printService)
    : QWidget(parent), provider_(provider), printService_(printService), log_(provider) {
  setObjectName("tsSessionLog");
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  sbRefresh_ = new QPushButton("Обновить\nсписок", this);
  sbRefresh_->setObjectName("sbRefreshLog");
  sbOpen_ = new QPushButton("Открыть", this);
  sbOpen_->setObjectName("sbOpenSession");
  bar->addWidget(sbRefresh_);
  bar->addWidget(sbOpen_);
  bar->addStretch();
  layout->addLayout(bar);
  model_ = new Model(log_, this);
  list_ = new QTableView(this);
  list_->setObjectName("lvSessionLog");
  list_->setModel(model_);
  // The delegate's parent is the view, so Qt deletes it with the view.
  list_->setItemDelegate(new Delegate(log_, list_));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(list_);

  // The default clock is wall time in Unix seconds; setClock replaces it for reload.
  clock_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
  openSession_ = [this](int32_t sessionId, int32_t dayNumber) {
    // A stack dialog: exec blocks until it closes, then the dialog and its session are destroyed.
    TSessionInfoForm form(provider_, this, printService_);
    form.setLapFormat(decimals_);
    form.setLapSumCount(lapSumCount_);
    form.setCopies(copies_);
    // The result is ignored; after a failed load the window opens with an empty list.
    form.openSession(sessionId, dayNumber);
    form.exec();
  };
  connect(sbRefresh_, &QPushButton::clicked, this, [this] { reload(); });
  connect(sbOpen_, &QPushButton::clicked, this, [this] { openSelected(); });
  connect(list_, &QTableView::doubleClicked, this, [this] { openSelected(); });
}

TSessionLogTab::~TSessionLogTab() = default;

void TSessionLogTab::setProvider(TDatabaseProvider* provider, TPrintService* printService) {
  provider_ = provider;
  printService_ = printService;
  // The log is emptied inside the reset, so the view never reads items from the old provider.
  model_->reset([&] { log_.setProvider(provider); });
  // Only a visible tab reloads here; a hidden one reloads in its next showEvent.
  if (provider_ && isVisible()) reload();
}

void TSessionLogTab::setLapFormat(int32_t decimals) {
  decimals_ = decimals;
  // Kept here as well, because the session windows opened from this tab take their decimals from
  // decimals_.
  log_.setLapFormat(decimals);
}

void TSessionLogTab::reload() {
  model_->reset([&] { log_.reload(clock_()); });
}

void TSessionLogTab::openSelected() {
  // Single selection allows at most one row; the first one is used.
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  const int row = rows.first().row();
  // sessionIdAt gives -1 for a row out of range, and the log keeps no -1 ids.
  if (log_.sessionIdAt(row) == -1) return;
  openSession_(log_.sessionIdAt(row), log_.dayNumberAt(row));
}

void TSessionLogTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs each time the tab is shown, so the journal is loaded again on every switch to it.
  reload();
}

}  // namespace zz
