/*
 * Kart selection dialog: the park list shows the kart register, and the race list shows the
 * event's karts in start order. Both lists are painted from the vectors parkKarts_ and raceKarts_.
 * The buttons and drops change raceKarts_ and repaint it, and raceIds reads the result. load fills
 * both lists, and adding from the park skips any id already in the race list.
 */
#include "app/TkartsPreparationForm.h"

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zz {

namespace {

// A list that takes drops only from the two lists of the dialog and hands
// them to the dialog instead of moving items itself.
class TKartDropList : public QTreeWidget {
 public:
  // accepts_ decides which drag sources are allowed; dropped_ receives the source and the row
  // under the cursor.
  TKartDropList(QWidget* parent, std::function<bool(QObject*)> accepts,
                std::function<void(QObject* source, int row)> dropped)
      : QTreeWidget(parent), accepts_(std::move(accepts)), dropped_(std::move(dropped)) {}

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (accepts_ && accepts_(event->source())) event->acceptProposedAction();
    else event->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (accepts_ && accepts_(event->source())) event->acceptProposedAction();
    else event->ignore();
  }
  void dropEvent(QDropEvent* event) override {
    if (!accepts_ || !accepts_(event->source())) {
      event->ignore();
      return;
    }
    // A drop below the last item, or on empty space, gives row -1.
    const QModelIndex at = indexAt(event->position().toPoint());
    dropped_(event->source(), at.isValid() ? at.row() : -1);
    // The dialog repainted the list; nothing is to be moved by Qt.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
  }

 private:
  std::function<bool(QObject*)> accepts_;
  std::function<void(QObject*, int)> dropped_;
};

// The list allows several selected rows and can start drags; every column except the last is set
// to 44 pixels, and the last one stretches.
QTreeWidget* makeList(QTreeWidget* list, const QStringList& headers) {
  list->setHeaderLabels(headers);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setDragEnabled(true);
  list->header()->setStretchLastSection(true);
  // The number columns are short; the name takes the rest.
  for (int c = 0; c + 1 < headers.size(); ++c) list->header()->resizeSection(c, 44);
  return list;
}

}  // namespace

TkartsPreparationForm::TkartsPreparationForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Машины");
  // The park list only starts drags, so nothing can be dropped onto it.
  park_ = makeList(new QTreeWidget(this), {"№", "Название"});
  park_->setDragDropMode(QAbstractItemView::DragOnly);
  // Drops on the race list are taken only from the two lists and passed to dropOnRace, together
  // with whether they came from the park.
  auto* race = new TKartDropList(
      this, [this](QObject* source) { return source == park_ || source == race_; },
      [this](QObject* source, int row) { dropOnRace(source == park_, row); });
  race_ = makeList(race, {"#", "№", "Название"});
  race_->setDragDropMode(QAbstractItemView::DragDrop);
  race_->setAcceptDrops(true);
  race_->viewport()->setAcceptDrops(true);
  race_->setDropIndicatorShown(true);

  add_ = new QPushButton(">>", this);
  remove_ = new QPushButton("<<", this);
  connect(add_, &QPushButton::clicked, this, &TkartsPreparationForm::addSelected);
  connect(remove_, &QPushButton::clicked, this, &TkartsPreparationForm::removeSelected);

  auto* middle = new QVBoxLayout;
  middle->addStretch();
  middle->addWidget(add_);
  middle->addWidget(remove_);
  middle->addStretch();

  auto* lists = new QHBoxLayout;
  auto* parkBox = new QVBoxLayout;
  parkBox->addWidget(new QLabel("Парк", this));
  parkBox->addWidget(park_);
  auto* raceBox = new QVBoxLayout;
  raceBox->addWidget(new QLabel("Гонка", this));
  raceBox->addWidget(race_);
  lists->addLayout(parkBox, 1);
  lists->addLayout(middle);
  lists->addLayout(raceBox, 1);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addWidget(buttons);
  resize(560, 420);
}

// Copies the park, rebuilds the race list from the ids through lookup, and repaints both lists.
// Without lookup, every id becomes a placeholder carrying that id.
void TkartsPreparationForm::load(const std::vector<TKart>& park,
                                 const std::vector<int32_t>& raceIds,
                                 const std::function<TKart(int32_t id)>& lookup) {
  parkKarts_ = park;
  raceKarts_.clear();
  for (const int32_t id : raceIds) {
    TKart kart = lookup ? lookup(id) : placeholderKart();
    // The list keeps the event's id even when the register lost the kart.
    if (kart.id != id) {
      kart = placeholderKart();
      kart.id = id;
    }
    raceKarts_.push_back(kart);
  }
  park_->clear();
  for (const TKart& kart : parkKarts_) {
    park_->addTopLevelItem(new QTreeWidgetItem(
        {QString::number(kart.kartNum), QString::fromStdString(kart.name)}));
  }
  paintRace();
}

std::vector<int32_t> TkartsPreparationForm::raceIds() const {
  std::vector<int32_t> ids;
  for (const TKart& kart : raceKarts_) ids.push_back(kart.id);
  return ids;
}

// The "#" column is the position plus one, so the numbers change after every edit.
void TkartsPreparationForm::paintRace() {
  race_->clear();
  for (size_t i = 0; i < raceKarts_.size(); ++i) {
    const TKart& kart = raceKarts_[i];
    race_->addTopLevelItem(new QTreeWidgetItem({QString::number(i + 1), QString::number(kart.kartNum),
                                                QString::fromStdString(kart.name)}));
  }
}

std::vector<int> TkartsPreparationForm::selectedRows(QTreeWidget* list) const {
  std::vector<int> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->isSelected()) rows.push_back(i);
  }
  return rows;
}

bool TkartsPreparationForm::inRace(int32_t id) const {
  return std::any_of(raceKarts_.begin(), raceKarts_.end(),
                     [id](const TKart& k) { return k.id == id; });
}

// Appends each selected park kart in park order, skipping any whose id is already in the race
// list.
void TkartsPreparationForm::addSelected() {
  for (const int row : selectedRows(park_)) {
    const TKart& kart = parkKarts_[static_cast<size_t>(row)];
    if (!inRace(kart.id)) raceKarts_.push_back(kart);
  }
  paintRace();
}

void TkartsPreparationForm::removeSelected() {
  const std::vector<int> rows = selectedRows(race_);
  // Erasing from the last selected row backwards keeps the earlier indices valid: with [A,B,C,D]
  // and rows 1 and 3 selected, D goes first and then B, leaving [A,C].
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    raceKarts_.erase(raceKarts_.begin() + *it);
  }
  paintRace();
}

// From the park, a single selected kart dropped on an existing row replaces the kart there, unless
// it is already in the race; any other drop from the park appends the selection, like >>. Within
// the race list, one selected row dropped on another row moves to that row.
void TkartsPreparationForm::dropOnRace(bool fromPark, int row) {
  const bool onRow = row >= 0 && row < static_cast<int>(raceKarts_.size());
  if (fromPark) {
    const std::vector<int> rows = selectedRows(park_);
    if (rows.size() == 1 && onRow) {
      const TKart& kart = parkKarts_[static_cast<size_t>(rows[0])];
      if (inRace(kart.id)) return;
      raceKarts_[static_cast<size_t>(row)] = kart;
      paintRace();
      return;
    }
    addSelected();
    return;
  }
  const std::vector<int> rows = selectedRows(race_);
  // A drop on the same row, below the list, or with several rows selected does nothing.
  if (rows.size() != 1 || !onRow || rows[0] == row) return;
  // The kart is copied before the erase. With [A,B,C], moving row 0 onto row 2 erases A to give
  // [B,C], then inserts at 2 to give [B,C,A].
  const TKart moved = raceKarts_[static_cast<size_t>(rows[0])];
  raceKarts_.erase(raceKarts_.begin() + rows[0]);
  raceKarts_.insert(raceKarts_.begin() + row, moved);
  paintRace();
  // After the repaint, the moved kart is selected again at its new row.
  race_->topLevelItem(row)->setSelected(true);
}

}  // namespace zz
