/*
 * Declares the table model over an event's team list. With no event set it has no rows, and the
 * owner may pass a callback that runs after each accepted rename.
 */
#pragma once

#include <QAbstractTableModel>

#include <functional>

namespace zz {

class TZentorEvent;

// The race window's team list: "#", "Название" (edited in place),
// "Кол-во", "Результат".
class TTeamsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // kColumns follows the last column, so it equals the column count used by columnCount and by the
  // header captions.
  enum Column { kIndex, kName, kCount, kResult, kColumns };

  explicit TTeamsModel(QObject* parent = nullptr);

  void setEvent(TZentorEvent* event);
  void refresh();
  void setOnEdited(std::function<void()> onEdited) { onEdited_ = std::move(onEdited); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  TZentorEvent* event_ = nullptr;
  std::function<void()> onEdited_;
};

}  // namespace zz
