#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/TSessionResults.h"

class QButtonGroup;
class QPushButton;
class QSpinBox;
class QTableView;

namespace zz {

class TDatabaseProvider;
class TPrintService;
class TSession;

// The window "Информация о заезде": a stored session rebuilt from its laps,
// its results in best-lap ("Квалификация") or race ("Гонка") order, ten
// fixed columns and one per lap. From here the results are copied to the
// clipboard, printed through the session printout, and exported to an
// .xlsx workbook ("/temp.csv" is written beside the program on the way).
//
// The journal tab, the statistics window and the race window open it with
// openSession and then show it (exec() for a modal window).
//
// UI thread only.
class TSessionInfoForm : public QDialog {
 public:
  // Asks where the workbook goes (the proposed name); "" cancels.
  using AskSavePath = std::function<QString(const QString& proposed)>;
  // Tells the operator of a failure (the text).
  using ShowError = std::function<void(const QString& text)>;

  // provider: may be null (then openSession does nothing); must outlive the
  // window. printService: the main window's, used for "Печать"; null makes
  // the window use one of its own.
  TSessionInfoForm(TDatabaseProvider* provider, QWidget* parent = nullptr,
                   TPrintService* printService = nullptr);
  ~TSessionInfoForm() override;

  // Lap-time decimals (2 or 3) and the N of "Сумма кругов" (0: all laps).
  void setLapFormat(int32_t decimals) { decimals_ = decimals; }
  void setLapSumCount(int32_t count) { lapSumCount_ = count; }
  // The copies of a printout (setting "aprint_copies").
  void setCopies(int copies);
  void setAskSavePath(AskSavePath ask) { askSavePath_ = std::move(ask); }
  void setShowError(ShowError show) { showError_ = std::move(show); }

  // Rebuilds session `sessionId` (day number `dayNumber`) and shows its
  // results in `order` (0 best lap, 1 race). Returns 0, or -1 when there is
  // no provider or the session is not stored (the list is then empty).
  int openSession(int32_t sessionId, int32_t dayNumber, int32_t order = 0);

  // The results order switch; repaints.
  void setOrder(int32_t order);
  int32_t order() const { return order_; }

  // "Копировать": every row to the clipboard.
  void copyToClipboard();
  // "Печать": the session printout with the window's copies. The pages
  // printed or saved, 0 when nothing was printed, -1 on a failure.
  int print();
  // "Экспорт\r\nв Excel": asks for the name, writes "/temp.csv" and the
  // workbook. 0 written, 1 cancelled, -1 failed (the operator was told).
  int exportToExcel();
  // The workbook alone, to `path`. 0 / -1 (the reason in `problem`).
  int writeWorkbook(const std::string& path, std::string* problem) const;
  // The proposed file name: "race_dd_mm_yyyy_hhnn.xlsx".
  std::string proposedFileName() const;

  const TSessionResults& results() const { return results_; }
  TSession* session() const { return session_.get(); }
  QTableView* list() const { return list_; }

 private:
  class Model;

  void refill();
  std::string startText(const char* format) const;

  TDatabaseProvider* const provider_;
  TPrintService* printService_;                 // the main window's or ownPrintService_
  std::unique_ptr<TPrintService> ownPrintService_;
  std::unique_ptr<TSession> session_;          // the shown session, replaced at every opening
  TSessionResults results_;
  int32_t dayNumber_ = 0;
  int32_t order_ = 0;
  int32_t decimals_ = 2;
  int32_t lapSumCount_ = 0;
  AskSavePath askSavePath_;
  ShowError showError_;
  Model* model_ = nullptr;  // owned by Qt's parent chain
  QTableView* list_ = nullptr;
  QButtonGroup* orderButtons_ = nullptr;
  QSpinBox* copies_ = nullptr;
};

}  // namespace zz
