#include "app/TLapMatrixModel.h"

namespace zz {

TLapMatrixModel::TLapMatrixModel(Owner& owner, QObject* parent)
    : QAbstractTableModel(parent), owner_(owner) {}

void TLapMatrixModel::refresh(int laps, int participants) {
  if (laps > laps_) {
    beginInsertRows(QModelIndex(), laps_, laps - 1);
    laps_ = laps;
    endInsertRows();
  } else if (laps < laps_) {
    beginRemoveRows(QModelIndex(), laps, laps_ - 1);
    laps_ = laps;
    endRemoveRows();
  }
  if (participants > participants_) {
    beginInsertColumns(QModelIndex(), participants_ + 1, participants);
    participants_ = participants;
    endInsertColumns();
  } else if (participants < participants_) {
    beginRemoveColumns(QModelIndex(), participants + 1, participants_);
    participants_ = participants;
    endRemoveColumns();
  }
  emit headerDataChanged(Qt::Horizontal, 0, participants_);
  if (laps_ > 0) emit dataChanged(index(0, 0), index(laps_ - 1, participants_));
}

int TLapMatrixModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : laps_;
}

int TLapMatrixModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : participants_ + 1;
}

QVariant TLapMatrixModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  if (index.column() == 0) return index.row() + 1;
  return QString::fromStdString(owner_.lapMatrixCell(index.row(), index.column() - 1));
}

QVariant TLapMatrixModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section == 0) return QString::fromUtf8(kLapColumnTitle);
  if (section < 0 || section > participants_) return {};
  return QString::fromStdString(owner_.lapMatrixTitle(section - 1));
}

}  // namespace zz
