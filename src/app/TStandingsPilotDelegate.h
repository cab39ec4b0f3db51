#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QLineEdit;

namespace zz {

// The pilot editor of the live standings. The karts re-sort at every
// passing while the operator types: the editor belongs to the kart it was
// opened on (its transponder), keeps what was typed through every refresh,
// follows the kart to its new row, and Enter renames that kart. Escape, or
// leaving the editor, changes nothing. UI thread only.
class TStandingsPilotDelegate : public QStyledItemDelegate {
 public:
  explicit TStandingsPilotDelegate(QAbstractItemView* view);

  // After a refresh of the standings: moves an open editor to the row its
  // kart now has, with the text typed so far.
  void followKart();

  // The kart whose pilot is being edited; -1 when no editor is open.
  int32_t editedTransponder() const { return editor_ ? transponder_ : -1; }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 private:
  QAbstractItemView* const view_;
  // One editor at a time (the view opens one); mutable because the
  // delegate's editor hooks are const.
  mutable QPointer<QLineEdit> editor_;
  mutable int32_t transponder_ = -1;
  mutable int row_ = -1;
  // The text carried to the editor that replaces a moved one.
  mutable QString carried_;
  mutable bool carrying_ = false;
};

}  // namespace zz
