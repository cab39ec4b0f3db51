/*
 * Edits a team cell with a combo box whose row 0 is empty and row t+1 is the event's team t, so
 * the model's team index is always the combo row minus one.
 */
#include "app/TTeamDelegate.h"

#include <QComboBox>

// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/TTeam.h"
#include "events/TZentorEvent.h"

namespace zz {

QWidget* TTeamDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* box = new QComboBox(parent);
  box->addItem(QString());
  if (event_ != nullptr) {
    for (int32_t t = 0; t < event_->teamCount(); ++t) {
      box->addItem(QString::fromStdString(event_->teamAt(t)->name));
    }
  }
  return box;
}

void TTeamDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* box = static_cast<QComboBox*>(editor);
  // Index -1 (no team) selects the empty row 0, and team 2 selects row 3; without an event only
  // the empty row exists.
  box->setCurrentIndex(index.data(Qt::EditRole).toInt() + 1);
}

void TTeamDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* box = static_cast<QComboBox*>(editor);
  model->setData(index, box->currentIndex() - 1, Qt::EditRole);
}

}  // namespace zz
