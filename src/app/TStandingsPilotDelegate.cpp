#include "app/TStandingsPilotDelegate.h"

#include <QAbstractItemView>
#include <QLineEdit>

#include "app/TStandingsModel.h"
#include "timing/TStandingsRow.h"

namespace zz {
namespace {

constexpr const char* kFilledProperty = "zzFilled";

}  // namespace

TStandingsPilotDelegate::TStandingsPilotDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {}

QWidget* TStandingsPilotDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                               const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  editor_ = editor;
  row_ = index.row();
  if (carrying_) {
    // A moved editor keeps its kart and what was typed.
    editor->setText(carried_);
    editor->setProperty(kFilledProperty, true);
    carrying_ = false;
  } else {
    transponder_ = index.data(TStandingsModel::kTransponderRole).toInt();
  }
  return editor;
}

void TStandingsPilotDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Every refresh asks again: what the operator typed stays.
  if (editor->property(kFilledProperty).toBool()) return;
  editor->setProperty(kFilledProperty, true);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setText(index.data(Qt::EditRole).toString());
    line->selectAll();
  }
}

void TStandingsPilotDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                           const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (line == nullptr || transponder_ < 0) return;
  model->setData(index, QVariantList{transponder_, line->text()}, TStandingsModel::kRenameRole);
}

void TStandingsPilotDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  if (editor == editor_) editor_.clear();
  QStyledItemDelegate::destroyEditor(editor, index);
}

void TStandingsPilotDelegate::followKart() {
  if (!editor_ || transponder_ < 0) return;
  QAbstractItemModel* model = view_->model();
  int found = -1;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (model->index(row, TStandingsRow::kPilot).data(TStandingsModel::kTransponderRole).toInt() ==
        transponder_) {
      found = row;
      break;
    }
  }
  if (found < 0 || found == row_) return;
  carried_ = editor_->text();
  carrying_ = true;
  QLineEdit* old = editor_;
  editor_.clear();
  // Closed without committing: nothing is renamed by the move.
  emit closeEditor(old, QAbstractItemDelegate::NoHint);
  const QModelIndex target = model->index(found, TStandingsRow::kPilot);
  view_->setCurrentIndex(target);
  view_->edit(target);
  if (editor_) editor_->setFocus();
  carrying_ = false;
}

}  // namespace zz
