#include "app/TPassingsModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <array>

namespace zz {
namespace {

constexpr std::array<const char*, TPassingsModel::kColumnCount> kTitles = {
    "Время", "Транспондер", "Карт", "Декодер", "Итог"};
// A passing that was not timed stands out.
const QColor kNotTimedColour(255, 225, 200);

}  // namespace

TPassingsModel::TPassingsModel(QObject* parent) : QAbstractTableModel(parent) {}

void TPassingsModel::setSource(const TPassingMonitor* monitor, KartOf kartOf) {
  beginResetModel();
  monitor_ = monitor;
  kartOf_ = std::move(kartOf);
  rows_.clear();
  shown_ = 0;
  endResetModel();
  refresh();
}

void TPassingsModel::refresh() {
  if (monitor_ == nullptr || monitor_->recorded() == shown_) return;
  beginResetModel();
  shown_ = monitor_->recorded();
  rows_ = monitor_->newestFirst();
  endResetModel();
}

int TPassingsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TPassingsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TPassingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const TPassingMonitor::Entry& e = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::BackgroundRole) {
    if (e.outcome == THitOutcome::kTimed) return {};
    return QBrush(kNotTimedColour);
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kArrived:
      return QDateTime::fromMSecsSinceEpoch(e.arrivedMs).toString("HH:mm:ss.zzz");
    case kTransponder:
      return e.transponderId;
    case kKart: {
      const int32_t kart = kartOf_ ? kartOf_(e.transponderId) : 0;
      return kart != 0 ? QString::number(kart) : QString::fromUtf8("нет");
    }
    case kDecoder:
      return QString::fromStdString(TPassingMonitor::sourceText(e.source));
    case kOutcome:
      return QString::fromUtf8(hitOutcomeText(e.outcome));
    default:
      return {};
  }
}

QVariant TPassingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kTitles[static_cast<size_t>(section)]);
}

}  // namespace zz
