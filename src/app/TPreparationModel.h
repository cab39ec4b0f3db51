#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <string>

namespace zz {

class TPreparationList;

// The list "Подготовка следующего заезда": "Номер", "Модель" and the
// editable "Пилот" of every row of the preparation list, read on demand.
// UI thread only.
class TPreparationModel : public QAbstractTableModel {
 public:
  enum Column { kNumber, kModel, kPilot, kColumnCount };

  // Runs when the operator has typed a pilot's name into a row (Enter).
  using PilotEdited = std::function<void(int row, const std::string& name)>;

  // `list` must outlive the model.
  TPreparationModel(const TPreparationList& list, PilotEdited pilotEdited,
                    QObject* parent = nullptr);

  // The list was refilled or changed: rows and every cell again.
  void reload();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  const TPreparationList& list_;
  int rows_ = 0;  // rows the view knows of (the list's count at the last reload)
  PilotEdited pilotEdited_;
};

}  // namespace zz
