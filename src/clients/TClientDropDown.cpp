#include "clients/TClientDropDown.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

#include "clients/TSearchCompetitorTask.h"

namespace zz {

TClientDropDown::TClientDropDown(QLineEdit* editor, TSearchCompetitorTask& search, Chosen chosen)
    : QObject(editor), editor_(editor), search_(search), chosen_(std::move(chosen)) {
  list_ = new QListWidget(editor->window());
  list_->setObjectName("lbClientMatches");
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->hide();
  // Only the mouse clicks: the arrows move the current entry without
  // choosing it.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int row = list_->row(item);
    if (row < 0 || row >= static_cast<int>(choices_.size())) return;
    list_->setCurrentRow(row);
    if (chosen_) chosen_(choices_[static_cast<size_t>(row)]);
  });
  editor->installEventFilter(this);
}

TClientDropDown::~TClientDropDown() { delete list_.data(); }

void TClientDropDown::searchFinished(int64_t count) {
  if (!list_ || !editor_->isVisible()) return;
  const int64_t shown = count > kMaxEntries || count < 0 ? 0 : count;
  list_->clear();
  choices_.clear();
  search_.lockResult();
  const int64_t available = std::min<int64_t>(shown, search_.matchCount());
  for (int64_t row = 0; row < available; ++row) {
    list_->addItem(QString::fromStdString(search_.matchText(row)));
    choices_.push_back(Choice{search_.matchId(row), search_.matchName(row)});
  }
  search_.unlockResult();
  list_->setCurrentRow(-1);
  placeList(static_cast<int>(available));
}

void TClientDropDown::placeList(int entries) {
  const int lineHeight = QFontMetrics(list_->font()).height();
  const int height = entries == 0 ? lineHeight + 4 : lineHeight * (entries + 2);
  QWidget* window = list_->parentWidget();
  const QPoint below = editor_->mapTo(window, QPoint(0, editor_->height()));
  list_->setGeometry(below.x(), below.y(), std::max(editor_->width(), 200), height);
  list_->show();
  list_->raise();
}

std::optional<TClientDropDown::Choice> TClientDropDown::currentChoice() const {
  if (!list_ || !list_->isVisible()) return std::nullopt;
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(choices_.size())) return std::nullopt;
  return choices_[static_cast<size_t>(row)];
}

int TClientDropDown::entryCount() const { return list_ ? list_->count() : 0; }

bool TClientDropDown::isEntryText(const QString& text) const {
  if (!list_) return false;
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->text() == text) return true;
  }
  return false;
}

void TClientDropDown::moveCurrent(int step) {
  if (!list_ || !list_->isVisible() || list_->count() == 0) return;
  const int row = std::clamp(list_->currentRow() + step, 0, list_->count() - 1);
  list_->setCurrentRow(row);
  editor_->setText(list_->item(row)->text());
}

bool TClientDropDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched != editor_) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      moveCurrent(key == Qt::Key_Down ? 1 : -1);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      const std::optional<Choice> choice = currentChoice();
      if (choice && chosen_) {
        chosen_(*choice);
        return true;
      }
    }
  } else if (event->type() == QEvent::KeyRelease) {
    // The arrows' texts are entries already: no new search for them.
    const QString text = editor_->text();
    if (!isEntryText(text)) {
      ++searchesAsked_;
      search_.setSearchText(text.toStdString());
    }
  } else if (event->type() == QEvent::Hide && list_) {
    list_->hide();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zz
