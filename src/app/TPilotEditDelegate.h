#pragma once

#include <QStyledItemDelegate>

namespace zz {

// The in-place editor of a pilot's name: Enter keeps the typed text;
// Escape, or leaving the editor any other way, drops it.
class TPilotEditDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override;
};

}  // namespace zz
