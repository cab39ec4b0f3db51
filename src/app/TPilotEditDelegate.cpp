#include "app/TPilotEditDelegate.h"

#include <QKeyEvent>
#include <QWidget>

namespace zz {

bool TPilotEditDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* editor = qobject_cast<QWidget*>(object);
  if (editor == nullptr) return QStyledItemDelegate::eventFilter(object, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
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
