#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <vector>

#include "decoder/TPassingMonitor.h"

namespace zz {

// The rows of the tab "Проезды": a copy of the monitor's entries, newest
// first, taken at each refresh. UI thread only.
class TPassingsModel : public QAbstractTableModel {
 public:
  enum Column { kArrived, kTransponder, kKart, kDecoder, kOutcome, kColumnCount };
  using KartOf = std::function<int32_t(int32_t transponderId)>;

  explicit TPassingsModel(QObject* parent = nullptr);

  void setSource(const TPassingMonitor* monitor, KartOf kartOf);
  // Takes the monitor's entries again when it recorded something new.
  void refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const TPassingMonitor* monitor_ = nullptr;
  KartOf kartOf_;
  uint64_t shown_ = 0;  // entries recorded when the rows were taken
  std::vector<TPassingMonitor::Entry> rows_;
};

}  // namespace zz
