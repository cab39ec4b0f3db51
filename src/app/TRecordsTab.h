#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QShowEvent;
class QTableView;

namespace zz {

class TDatabaseProvider;

// The tab "Рекорды": the best-times log, every lap of the operator's
// sessions since the record's start date, where the operator strikes out a
// bad lap, lets it count again, or names its driver. Every change asks for
// a rebuild of the best of the day and reloads the log.
//
// It owns no data: the rows are the provider's best-times log, read cell
// by cell when the view paints them. The log is loaded when the tab is
// shown, on "Обновить" and after every change.
//
// UI thread only.
class TRecordsTab : public QWidget {
 public:
  // Columns of the list.
  enum Column { kPassingTime, kLapTime, kKart, kPilot, kHeat, kColumnCount };

  // Asks for a text (caption, prompt); empty when cancelled.
  using AskText = std::function<std::optional<QString>(const QString& caption, const QString& prompt)>;

  // A light-red line is a lap that does not count; dark red while selected.
  static constexpr int kInvalidRed = 255, kInvalidGreen = 189, kInvalidBlue = 189;
  static constexpr int kInvalidSelectedRed = 143, kInvalidSelectedGreen = 77,
                       kInvalidSelectedBlue = 77;

  explicit TRecordsTab(QWidget* parent = nullptr);
  ~TRecordsTab() override;

  // The provider whose log is shown and `recordSince` ("YYYY-MM-DD", the
  // setting "BestTimeStart"), the first day of the log and of the record.
  // Null empties the list and makes every button do nothing; the provider
  // must stay alive until it is replaced.
  void setProvider(TDatabaseProvider* provider, const std::string& recordSince);
  // A new first day (the settings were saved); the log is loaded again.
  void setRecordSince(const std::string& recordSince);

  // Replaces the input box of "Указать\r\nпилота" (tests).
  void setAskText(AskText askText) { askText_ = std::move(askText); }

  // Loads the log again in its current order.
  void reload();
  // A click on a column title: "Время" sorts newest first, "Время круга"
  // fastest first, the others keep the order.
  void sortByColumn(int column);

  // The buttons' actions, on the selected rows (the focused one when none
  // is selected); nothing without a focused row.
  void markSelected(int valid);
  void namePilotOfSelected();

  // What the operator sees, for tests.
  QTableView* list() const { return list_; }
  QPushButton* refreshButton() const { return sbRefresh_; }
  QPushButton* markInvalidButton() const { return sbMarkInvalid_; }
  QPushButton* markValidButton() const { return sbMarkValid_; }
  QPushButton* namePilotButton() const { return sbNamePilot_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Model;
  class Delegate;

  // Log rows the buttons act on; empty when no row is focused.
  std::vector<int64_t> targetRows() const;
  // After a change: the best of the day is rebuilt, the log reloaded.
  void changed();

  TDatabaseProvider* provider_ = nullptr;  // not owned
  std::string recordSince_;                // "YYYY-MM-DD"
  AskText askText_;
  Model* model_ = nullptr;                 // owned by Qt's parent chain
  QTableView* list_ = nullptr;
  QPushButton* sbRefresh_ = nullptr;
  QPushButton* sbMarkInvalid_ = nullptr;
  QPushButton* sbMarkValid_ = nullptr;
  QPushButton* sbNamePilot_ = nullptr;
};

}  // namespace zz
