#include "app/TPilotEditDelegate.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <optional>

#include "clients/TClientDropDown.h"

namespace zz {

TPilotEditDelegate::TPilotEditDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void TPilotEditDelegate::setClientSearch(TSearchCompetitorTask* search, ClientChosen clientChosen) {
  // The open editor's drop-down reads the old task: it goes now.
  delete dropDown_.data();
  search_ = search;
  clientChosen_ = std::move(clientChosen);
}

QWidget* TPilotEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (search_ == nullptr || line == nullptr) return editor;
  const int row = index.row();
  editedRow_ = row;
  auto* self = const_cast<TPilotEditDelegate*>(this);
  // The drop-down belongs to the editor and goes with it.
  dropDown_ = new TClientDropDown(line, *search_, [self, line, row](const TClientDropDown::Choice& choice) {
    self->choose(line, row, choice.clientId, choice.name);
  });
  return editor;
}

void TPilotEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (editor->property("zzFilled").toBool()) return;
  editor->setProperty("zzFilled", true);
  QStyledItemDelegate::setEditorData(editor, index);
}

void TPilotEditDelegate::searchFinished(int64_t count) {
  if (dropDown_) dropDown_->searchFinished(count);
}

void TPilotEditDelegate::choose(QWidget* editor, int row, int32_t clientId, const std::string& name) {
  // The edit ends first: the owner's change may reset the model, which
  // must not meet an open editor.
  emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  if (clientChosen_) clientChosen_(row, clientId, name);
}

bool TPilotEditDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* editor = qobject_cast<QWidget*>(object);
  if (editor == nullptr) return QStyledItemDelegate::eventFilter(object, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // An entry of the drop-down chosen with the arrows wins over the text.
      const std::optional<TClientDropDown::Choice> choice =
          dropDown_ && dropDown_->parent() == editor ? dropDown_->currentChoice() : std::nullopt;
      if (choice) {
        choose(editor, editedRow_, choice->clientId, choice->name);
        return true;
      }
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      return true;
    }
    if (key == Qt::Key_Escape) {
      emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
      return true;
    }
    // Tab would otherwise commit and move on.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return true;
  }
  if (event->type() == QEvent::FocusOut) {
    // Leaving without Enter drops the typed text.
    if (editor->isVisible()) emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    return false;
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace zz
