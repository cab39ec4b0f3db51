#include "app/TStandingsModel.h"

#include <QBrush>
#include <QColor>

namespace zz {

TStandingsModel::TStandingsModel(Owner& owner, QObject* parent)
    : QAbstractTableModel(parent), owner_(owner), titles_(TStandingsRow::titles()) {}

void TStandingsModel::setLapSumTitle(const std::string& title) {
  titles_ = TStandingsRow::titles(title);
  emit headerDataChanged(Qt::Horizontal, 0, TStandingsRow::kColumnCount - 1);
}

void TStandingsModel::refresh(int rows) {
  if (rows > rows_) {
    beginInsertRows(QModelIndex(), rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  } else if (rows < rows_) {
    beginRemoveRows(QModelIndex(), rows, rows_ - 1);
    rows_ = rows;
    endRemoveRows();
  }
  if (rows_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, TStandingsRow::kColumnCount - 1));
  }
}

void TStandingsModel::repaintRow(int row) {
  if (row < 0 || row >= rows_) return;
  emit dataChanged(index(row, 0), index(row, TStandingsRow::kColumnCount - 1));
}

int TStandingsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TStandingsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TStandingsRow::kColumnCount;
}

QVariant TStandingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::BackgroundRole &&
      role != Qt::TextAlignmentRole) {
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    const int column = index.column();
    const bool text = column == TStandingsRow::kNumber || column == TStandingsRow::kPilot;
    return QVariant::fromValue(Qt::AlignVCenter | (text ? Qt::AlignLeft : Qt::AlignHCenter));
  }
  Cells cells;
  bool highlighted = false;
  if (!owner_.standingsRow(index.row(), cells, highlighted)) return {};
  if (role == Qt::BackgroundRole) {
    if (!highlighted) return {};
    return QBrush(QColor(kHighlightRed, kHighlightGreen, kHighlightBlue));
  }
  return QString::fromStdString(cells[static_cast<size_t>(index.column())]);
}

QVariant TStandingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return {};
  if (section < 0 || section >= TStandingsRow::kColumnCount) return {};
  return QString::fromStdString(titles_[static_cast<size_t>(section)]);
}

Qt::ItemFlags TStandingsModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == TStandingsRow::kPilot) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TStandingsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != TStandingsRow::kPilot) {
    return false;
  }
  owner_.standingsPilotEdited(index.row(), value.toString().toStdString());
  return true;
}

}  // namespace zz
