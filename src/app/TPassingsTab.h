#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QShowEvent;
class QTableView;

namespace zz {

class TPassingMonitor;
class TPassingsModel;

// The tab "Проезды": the last passings as they arrived, newest first, with
// the kart, the decoder and what became of each ("засчитан", "дубликат",
// "меньше минимального круга", ...), so the operator sees why a lap is
// missing. UI thread only.
class TPassingsTab : public QWidget {
 public:
  // The kart number of a transponder (0 when it is in no kart record).
  using KartOf = std::function<int32_t(int32_t transponderId)>;

  explicit TPassingsTab(QWidget* parent = nullptr);

  // The monitor to show (null: nothing) and how karts are named; both must
  // outlive the tab or be replaced first.
  void setSource(const TPassingMonitor* monitor, KartOf kartOf);
  // Reads the monitor again when something was recorded since the last
  // time (the window calls it every second and after each passing).
  void refresh();

  QTableView* list() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTableView* list_ = nullptr;
  TPassingsModel* model_ = nullptr;
};

}  // namespace zz
