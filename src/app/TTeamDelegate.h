#pragma once

#include <QStyledItemDelegate>

namespace zz {

class TZentorEvent;

// The drop-down of the competitor list's "Команда" column: no team, then
// the event's teams in team order. Hands the team index (-1 none) to the
// model.
class TTeamDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TTeamDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  void setEvent(TZentorEvent* event) { event_ = event; }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 private:
  TZentorEvent* event_ = nullptr;
};

}  // namespace zz
