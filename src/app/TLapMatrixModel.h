#pragma once

#include <QAbstractTableModel>

#include <string>

namespace zz {

// The lap matrix: column 0 "Круг" numbers the laps; then one column per
// participant in the current results order, one row per lap up to the
// session's highest lap count. Cells and titles are asked of the owner when
// the view needs them. UI thread only.
class TLapMatrixModel : public QAbstractTableModel {
 public:
  static constexpr const char* kLapColumnTitle = "Круг";

  class Owner {
   public:
    virtual ~Owner() = default;
    // Lap `lap` (from 0) of the participant in results place `place`, or ""
    // beyond its laps.
    virtual std::string lapMatrixCell(int lap, int place) = 0;
    // "<kart> - <pilot>" of the participant in results place `place`.
    virtual std::string lapMatrixTitle(int place) = 0;
  };

  explicit TLapMatrixModel(Owner& owner, QObject* parent = nullptr);

  // Grows or shrinks to `laps` rows and `participants` columns (plus the
  // lap column), then repaints every cell and title.
  void refresh(int laps, int participants);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  Owner& owner_;
  int laps_ = 0;          // rows the view knows of
  int participants_ = 0;  // participant columns the view knows of
};

}  // namespace zz
