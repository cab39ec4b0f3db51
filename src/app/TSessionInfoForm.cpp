/*
 * Builds the session results dialog: a button bar with the order switch, copy, print, copy count
 * and Excel export, above a table view. The table's model holds a reference to results_ and reads
 * cells only when painting, so every change to results_ or session_ is wrapped in Model::reset.
 * openSession replaces session_ and loads it from the database, then setOrder refills results_
 * from it in the chosen order. Copy and export read results_, printing reads session_, and saving
 * and error reporting go through the replaceable askSavePath_ and showError_ callbacks.
 */
#include "app/TSessionInfoForm.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <ctime>
#include <fstream>

#include "app/TSessionXlsx.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "print/TPrintService.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TSession.h"

namespace zz {

// The results list: the cells of results_, read when the view paints.
class TSessionInfoForm::Model : public QAbstractTableModel {
 public:
  // Keeps a reference to the form's results_, not a copy, so the view always sees the current
  // cells.
  explicit Model(const TSessionResults& results, QObject* parent)
      : QAbstractTableModel(parent), results_(results) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(results_.rows().size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : results_.columnCount();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    // at() throws for an index outside rows(); fill gives every row captions_.size() cells, and
    // columnCount reports that size, so the view's indexes stay in range.
    return QString::fromStdString(results_.rows().at(index.row()).at(index.column()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // Only horizontal display headers come from captions(); the vertical header is hidden by the
    // form.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= results_.columnCount()) {
      return QVariant();
    }
    return QString::fromStdString(results_.captions()[section]);
  }
  // The change runs between beginResetModel and endResetModel, so the view drops its cached row
  // and column counts first and asks again afterwards; changing results_ outside this would leave
  // the view with stale indexes.
  void reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  const TSessionResults& results_;
};

namespace {
// Pixel width of each per-lap column, set again after every refill because a reset brings new
// columns.
constexpr int kLapColumnWidth = 55;
}  // namespace

TSessionInfoForm::TSessionInfoForm(TDatabaseProvider* provider, QWidget* parent, TPrintService* printService)
    : QDialog(parent), provider_(provider), printService_(printService) {
  setWindowTitle("Информация о заезде");
  setObjectName("TSessionInfoForm");
  resize(1000, 500);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  auto* orderBox = new QLabel("Результаты:", this);
  bar->addWidget(orderBox);
  orderButtons_ = new QButtonGroup(this);
  auto* byBest = new QRadioButton("Квалификация", this);
  auto* byRace = new QRadioButton("Гонка", this);
  byBest->setChecked(true);
  // The button ids 0 and 1 are the order values setOrder takes: 0 best-lap, 1 race.
  orderButtons_->addButton(byBest, 0);
  orderButtons_->addButton(byRace, 1);
  bar->addWidget(byBest);
  bar->addWidget(byRace);
  bar->addStretch();
  auto* copy = new QPushButton("Копировать", this);
  copy->setObjectName("sbCopy");
  auto* printButton = new QPushButton("Печать", this);
  printButton->setObjectName("sbPrint");
  copies_ = new QSpinBox(this);
  copies_->setObjectName("seCopies");
  // QSpinBox clamps setValue to this range, so setCopies keeps values above 99 at 99.
  copies_->setRange(1, 99);
  copies_->setPrefix("Копий: ");
  auto* excel = new QPushButton("Экспорт\nв Excel", this);
  excel->setObjectName("sbExcel");
  bar->addWidget(copy);
  bar->addWidget(printButton);
  bar->addWidget(copies_);
  bar->addWidget(excel);
  layout->addLayout(bar);

  model_ = new Model(results_, this);
  list_ = new QTableView(this);
  list_->setObjectName("lvResults");
  list_->setModel(model_);
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(list_);

  // idClicked passes the clicked button's id, which is the order.
  connect(orderButtons_, &QButtonGroup::idClicked, this, [this](int id) { setOrder(id); });
  connect(copy, &QPushButton::clicked, this, [this] { copyToClipboard(); });
  connect(printButton, &QPushButton::clicked, this, [this] { print(); });
  connect(excel, &QPushButton::clicked, this, [this] { exportToExcel(); });

  // Default callbacks open Qt dialogs; setAskSavePath and setShowError replace them, so export can
  // run without dialogs.
  askSavePath_ = [this](const QString& proposed) {
    return QFileDialog::getSaveFileName(this, "Укажите имя файла для сохранения", proposed,
                                        "Excel file (*.xlsx)");
  };
  showError_ = [this](const QString& text) { QMessageBox::critical(this, "Ошибка", text); };
}

TSessionInfoForm::~TSessionInfoForm() = default;

// Values below 1 become 1, so setCopies(0) gives one copy.
void TSessionInfoForm::setCopies(int copies) { copies_->setValue(copies < 1 ? 1 : copies); }

int TSessionInfoForm::openSession(int32_t sessionId, int32_t dayNumber, int32_t order) {
  // Without a provider the previous session and list stay as they were.
  if (!provider_) return -1;
  dayNumber_ = dayNumber;
  // A loaded session runs no clock and takes every stored lap.
  model_->reset([&] {
    results_.clear();
    // The old session is destroyed and the new one built inside the reset, after results_ is
    // cleared, so the view never reads cells made from a destroyed session.
    session_ = std::make_unique<TSession>(provider_, provider_, 0, 0, nullptr, decimals_,
                                          std::vector<std::string>(), kNoLapLimit, kNoTimeLimit, dayNumber,
                                          nullptr, nullptr);
  });
  // The list stays empty until setOrder below refills results_ from the loaded session.
  const int loaded = session_->loadFromDatabase(sessionId);
  setOrder(order);
  // Any non-zero load result becomes -1; setOrder has still run, so the list shows whatever the
  // session holds.
  return loaded == 0 ? 0 : -1;
}

void TSessionInfoForm::setOrder(int32_t order) {
  // Any order other than 1 falls back to 0: passing 5 gives best-lap order.
  order_ = order == 1 ? 1 : 0;
  // setChecked from code does not emit idClicked, which is for clicks, so this does not call
  // setOrder again.
  if (QAbstractButton* button = orderButtons_->button(order_)) button->setChecked(true);
  refill();
}

void TSessionInfoForm::refill() {
  model_->reset([&] {
    if (session_) {
      // fill takes the session's lock and rebuilds captions and rows; without a session the list
      // is emptied.
      results_.fill(*session_, order_, decimals_, lapSumCount_);
    } else {
      results_.clear();
    }
  });
  // Only the lap columns, from index 10 on, get the fixed width; the ten fixed columns keep the
  // view's widths.
  for (int column = TSessionResults::kFixedColumns; column < results_.columnCount(); ++column) {
    list_->setColumnWidth(column, kLapColumnWidth);
  }
}

void TSessionInfoForm::copyToClipboard() {
  // Rows only, no captions: a tab after each cell, CR LF after each row.
  QApplication::clipboard()->setText(QString::fromStdString(results_.tabText()));
}

int TSessionInfoForm::print() {
  // Without a session nothing is printed and 0 is returned.
  if (!session_) return 0;
  if (!printService_) {
    // Made once and kept; later calls reuse it through printService_.
    ownPrintService_ = std::make_unique<TPrintService>(this);
    printService_ = ownPrintService_.get();
  }
  // The spin box value is the copy count.
  return printService_->printSession(session_.get(), decimals_, order_, copies_->value(), false);
}

std::string TSessionInfoForm::startText(const char* format) const {
  // Without a session the time is 0, the Unix epoch shown in local time.
  const std::time_t start = session_ ? static_cast<std::time_t>(session_->startTime()) : 0;
  std::tm local{};
  char text[64] = "";
  // The text stays "" when localtime_r fails.
  if (localtime_r(&start, &local)) std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string TSessionInfoForm::proposedFileName() const {
  // The name holds two-digit day and month, four-digit year, then hours and minutes with no
  // separator between them.
  return "race_" + startText("%d_%m_%Y_%H%M") + ".xlsx";
}

int TSessionInfoForm::writeWorkbook(const std::string& path, std::string* problem) const {
  const std::string title = "Заезд " + startText("%d.%m.%Y %H:%M") + "  № " + std::to_string(dayNumber_);
  // The second argument is the start with no colon between hours and minutes, unlike the title.
  return TSessionXlsx::write(path, startText("%d.%m.%Y %H%M"), title, results_.captions(), results_.rows(),
                             problem);
}

int TSessionInfoForm::exportToExcel() {
  // Without an askSavePath_ callback the path is empty and the export counts as cancelled.
  const QString path = askSavePath_ ? askSavePath_(QString::fromStdString(proposedFileName())) : QString();
  if (path.isEmpty()) return 1;
  // The same cells as text, as other spreadsheet programs open them.
  const char separator = QLocale().decimalPoint().isEmpty() ? '.' : QLocale().decimalPoint().at(0).toLatin1();
  std::ofstream csv(programPath("/temp.csv"), std::ios::binary | std::ios::trunc);
  // toLatin1 gives 0 for a character outside Latin-1, and then '.' is used; the text is converted
  // to cp1251 before writing.
  csv << toCp1251(results_.csvText(session_ ? session_->startTime() : 0, dayNumber_, separator ? separator : '.'));
  csv.close();
  std::string problem;
  // Only the workbook's result decides the return value: a failure shows the reason and returns
  // -1.
  if (writeWorkbook(path.toStdString(), &problem) != 0) {
    if (showError_) showError_(QString::fromStdString("Ошибка создания Excel файла.\n" + problem));
    return -1;
  }
  return 0;
}

}  // namespace zz
