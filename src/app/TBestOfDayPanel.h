#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTableView;

namespace zz {

class TDatabaseProvider;

// The best laps of the day and the track record beside the live session:
// the list "   Лучшее время дня" (at most kMaxRows rows), the record panel
// and "Сброс". It owns no data: every cell is read from the provider's
// best-of-day table when the view paints it, and refresh() takes in a new
// table (the window calls it on kMsgBestOfDayChanged).
//
// UI thread only.
class TBestOfDayPanel : public QWidget {
 public:
  // The rows the list shows at most.
  static constexpr int kMaxRows = 30;

  // Columns of the list; "Поз." is the row's rank by lap time.
  enum Column { kPlace, kModel, kNumber, kPilot, kLapTime, kColumnCount };

  // What the panel asks of its window.
  struct Hooks {
    // Asks a Yes/No question (text, caption); true for Yes. Required.
    std::function<bool(const QString& text, const QString& caption)> askYesNo;
    // Runs after the operator reset the table (the day's numbering starts
    // again). May be empty.
    std::function<void()> afterReset;
  };

  explicit TBestOfDayPanel(Hooks hooks, QWidget* parent = nullptr);
  ~TBestOfDayPanel() override;

  // The provider whose table is shown; null shows nothing and leaves
  // "Сброс" without effect. It must stay alive until it is replaced.
  void setProvider(TDatabaseProvider* provider);

  // Takes in the provider's table: min(rows, kMaxRows) rows and the record.
  // False, changing nothing, when the table stayed busy (a rebuild is
  // running; its own message follows).
  bool refresh();

  // "Сброс": asks, and on Yes empties the table until the next rebuild.
  void resetClicked();

  // What the operator sees, for tests.
  QTableView* list() const { return list_; }
  QPushButton* resetButton() const { return sbReset_; }
  QString recordLapText() const;
  QString recordDateText() const;
  QString recordKartText() const;
  QString recordPilotText() const;

 private:
  class Model;

  Hooks hooks_;
  TDatabaseProvider* provider_ = nullptr;  // not owned
  Model* model_ = nullptr;                 // owned by Qt's parent chain
  QTableView* list_ = nullptr;
  QLabel* lRecordLap_ = nullptr;
  QLabel* lRecordDate_ = nullptr;
  QLabel* lRecordKart_ = nullptr;
  QLabel* lRecordPilot_ = nullptr;
  QPushButton* sbReset_ = nullptr;
};

}  // namespace zz
