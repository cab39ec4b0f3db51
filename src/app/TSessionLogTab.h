#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "app/TSessionLog.h"

class QPushButton;
class QShowEvent;
class QTableView;

namespace zz {

class TDatabaseProvider;
class TPrintService;

// The main window's tab " Журнал заездов": the journal of stored sessions.
// Today's rows keep the default colour, older ones are silver (grey while
// selected). "Открыть" or a double-click opens the chosen session in the
// window "Информация о заезде". The journal is loaded when the tab is shown,
// on "Обновить\r\nсписок", and by reload() (after a heat is stored).
//
// UI thread only.
class TSessionLogTab : public QWidget {
 public:
  static inline const QColor kOlder{192, 192, 192};
  static inline const QColor kOlderSelected{128, 128, 128};

  using Clock = std::function<int64_t()>;  // Unix seconds
  // Opens a session (id, day number); the default shows the session window
  // modally.
  using OpenSession = std::function<void(int32_t sessionId, int32_t dayNumber)>;

  // provider may be null; must outlive the tab. printService: the main
  // window's, handed to the session window (may be null).
  explicit TSessionLogTab(TDatabaseProvider* provider, QWidget* parent = nullptr,
                          TPrintService* printService = nullptr);
  ~TSessionLogTab() override;

  // The provider and print service to use from now on (null: none; the
  // journal is emptied). Both must outlive the tab or be replaced first.
  void setProvider(TDatabaseProvider* provider, TPrintService* printService);
  void setLapFormat(int32_t decimals);
  void setLapSumCount(int32_t count) { lapSumCount_ = count; }
  void setCopies(int copies) { copies_ = copies; }
  void setClock(Clock clock) { clock_ = std::move(clock); }
  void setOpenSession(OpenSession open) { openSession_ = std::move(open); }

  // Loads the journal again.
  void reload();
  // Opens the selected row; nothing while no row was selected.
  void openSelected();

  const TSessionLog& log() const { return log_; }
  QTableView* list() const { return list_; }
  QPushButton* refreshButton() const { return sbRefresh_; }
  QPushButton* openButton() const { return sbOpen_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Model;
  class Delegate;

  TDatabaseProvider* provider_;
  TPrintService* printService_;
  TSessionLog log_;
  int32_t decimals_ = 2;
  int32_t lapSumCount_ = 0;
  int copies_ = 1;
  Clock clock_;
  OpenSession openSession_;
  Model* model_ = nullptr;  // owned by Qt's parent chain
  QTableView* list_ = nullptr;
  QPushButton* sbRefresh_ = nullptr;
  QPushButton* sbOpen_ = nullptr;
};

}  // namespace zz
