#pragma once

#include <QAbstractTableModel>

#include <string>

namespace zz {

// The kart list of the tab "Техника": "Номер", "Модель", "Датчик",
// "Батарея". It holds no karts; it asks its owner for each row and hands
// in-place edits of the first three columns back to it. UI thread only.
class TKartListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kNumber = 0, kModel = 1, kTransponder = 2, kBattery = 3, kColumnCount = 4 };

  class Owner {
   public:
    virtual ~Owner() = default;
    virtual int kartRowCount() = 0;
    // The shown text of a cell; "" beyond the list.
    virtual std::string kartCell(int row, int column) = 0;
    // The operator typed `text` into a cell of an editable column.
    virtual void kartCellEdited(int row, int column, const std::string& text) = 0;
  };

  // `owner` must outlive the model.
  explicit TKartListModel(Owner& owner, QObject* parent = nullptr);

  // The owner's list changed (rows added, removed or edited).
  void reload();
  // Only the cells' texts changed (live battery voltages).
  void repaint();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  Owner& owner_;
};

}  // namespace zz
