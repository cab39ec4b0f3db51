#include "app/TStandingsModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace zz {
namespace {

// The heat's best lap, and a lap that is the kart's own best.
const QColor kHeatBestColour(150, 60, 200);
const QColor kPersonalBestColour(0, 140, 60);

// A small chequered flag beside a kart that has finished.
const QPixmap& chequeredFlag() {
  static const QPixmap flag = [] {
    constexpr int kSquares = 4, kSquare = 4;
    QPixmap pixmap(kSquares * kSquare, kSquares * kSquare);
    QPainter painter(&pixmap);
    for (int y = 0; y < kSquares; ++y) {
      for (int x = 0; x < kSquares; ++x) {
        painter.fillRect(x * kSquare, y * kSquare, kSquare, kSquare,
                         (x + y) % 2 == 0 ? Qt::black : Qt::white);
      }
    }
    return pixmap;
  }();
  return flag;
}

}  // namespace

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

void TStandingsModel::setFontPointSize(int points) {
  fontPoints_ = points;
  if (rows_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, TStandingsRow::kColumnCount - 1));
  }
}

QVariant TStandingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int column = index.column();
  if (role == Qt::TextAlignmentRole) {
    const bool text = column == TStandingsRow::kNumber || column == TStandingsRow::kPilot;
    return QVariant::fromValue(Qt::AlignVCenter | (text ? Qt::AlignLeft : Qt::AlignHCenter));
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::BackgroundRole &&
      role != Qt::ForegroundRole && role != Qt::FontRole && role != Qt::DecorationRole &&
      role != kTransponderRole) {
    return {};
  }
  Cells cells;
  Marks marks;
  if (!owner_.standingsRow(index.row(), cells, marks)) return {};
  switch (role) {
    case kTransponderRole:
      return marks.transponderId;
    case Qt::BackgroundRole:
      if (!marks.highlighted) return {};
      return QBrush(QColor(kHighlightRed, kHighlightGreen, kHighlightBlue));
    case Qt::DecorationRole:
      if (column != TStandingsRow::kNumber || !marks.finished) return {};
      return chequeredFlag();
    case Qt::ForegroundRole:
      if (column == TStandingsRow::kBestLap && marks.heatBestLap) return QBrush(kHeatBestColour);
      if (column == TStandingsRow::kLastLap && marks.lastLapHeatBest) return QBrush(kHeatBestColour);
      if (column == TStandingsRow::kLastLap && marks.lastLapBest) return QBrush(kPersonalBestColour);
      return {};
    case Qt::FontRole: {
      const bool bold = column == TStandingsRow::kNumber ||
                        (column == TStandingsRow::kBestLap && marks.heatBestLap) ||
                        (column == TStandingsRow::kLastLap && marks.lastLapBest);
      if (!bold && fontPoints_ <= 0) return {};
      QFont font;
      if (fontPoints_ > 0) font.setPointSize(fontPoints_);
      font.setBold(bold);
      return font;
    }
    default:
      return QString::fromStdString(cells[static_cast<size_t>(column)]);
  }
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
  if (!index.isValid() || index.column() != TStandingsRow::kPilot) return false;
  if (role == kRenameRole) {
    const QVariantList pair = value.toList();
    if (pair.size() != 2) return false;
    owner_.standingsPilotRenamed(pair[0].toInt(), pair[1].toString().toStdString());
    return true;
  }
  if (role != Qt::EditRole) return false;
  // A plain edit names the kart of the row as it is now.
  Cells cells;
  Marks marks;
  if (!owner_.standingsRow(index.row(), cells, marks)) return false;
  owner_.standingsPilotRenamed(marks.transponderId, value.toString().toStdString());
  return true;
}

}  // namespace zz
