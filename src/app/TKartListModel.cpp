#include "app/TKartListModel.h"

namespace zz {
namespace {

constexpr const char* kTitles[TKartListModel::kColumnCount] = {"Номер", "Модель", "Датчик",
                                                               "Батарея"};

}  // namespace

TKartListModel::TKartListModel(Owner& owner, QObject* parent)
    : QAbstractTableModel(parent), owner_(owner) {}

void TKartListModel::reload() {
  beginResetModel();
  endResetModel();
}

void TKartListModel::repaint() {
  const int rows = rowCount();
  if (rows == 0) return;
  emit dataChanged(index(0, 0), index(rows - 1, kColumnCount - 1), {Qt::DisplayRole});
}

int TKartListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : owner_.kartRowCount();
}

int TKartListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TKartListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return QString::fromStdString(owner_.kartCell(index.row(), index.column()));
}

QVariant TKartListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kTitles[section]);
}

Qt::ItemFlags TKartListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() != kBattery) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TKartListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.column() == kBattery) return false;
  owner_.kartCellEdited(index.row(), index.column(), value.toString().toStdString());
  return true;
}

}  // namespace zz
