#include "app/TPreparationModel.h"

#include "control/TPreparationList.h"

namespace zz {

TPreparationModel::TPreparationModel(const TPreparationList& list, PilotEdited pilotEdited,
                                     QObject* parent)
    : QAbstractTableModel(parent),
      list_(list),
      rows_(list.count()),
      pilotEdited_(std::move(pilotEdited)) {}

void TPreparationModel::reload() {
  // A start or finish repaints the rows; a name being typed stays open.
  // Only a changed kart list resets the view (and closes its editor).
  if (list_.count() == rows_) {
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, kColumnCount - 1));
    return;
  }
  beginResetModel();
  rows_ = list_.count();
  endResetModel();
}

int TPreparationModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TPreparationModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TPreparationModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TPreparationItem* item = list_.at(index.row());
  if (item == nullptr) return {};
  if (role == Qt::TextAlignmentRole && index.column() == kNumber) {
    return QVariant::fromValue(Qt::AlignCenter);
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (index.column()) {
    case kNumber: return item->kartNumber;
    case kModel: return QString::fromStdString(item->kartName);
    case kPilot: return QString::fromStdString(item->pilotName);
    default: return {};
  }
}

QVariant TPreparationModel::headerData(int section, Qt::Orientation orientation,
                                       int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  switch (section) {
    case kNumber: return QString::fromUtf8("Номер");
    case kModel: return QString::fromUtf8("Модель");
    case kPilot: return QString::fromUtf8("Пилот");
    default: return {};
  }
}

Qt::ItemFlags TPreparationModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == kPilot) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TPreparationModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != kPilot) return false;
  if (list_.at(index.row()) == nullptr) return false;
  if (pilotEdited_) pilotEdited_(index.row(), value.toString().toStdString());
  emit dataChanged(index, index);
  return true;
}

}  // namespace zz
