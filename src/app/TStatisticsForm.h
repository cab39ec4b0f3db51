#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

#include "app/TStatisticsPeriod.h"
#include "app/TStatisticsReport.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimeEdit;
class QWidget;

namespace zz {

class TDatabaseProvider;
class TPrintService;

// The window "Статистика": the track's use over a period, per kart
// ("Статистика (карты)"), per period and duration class ("Статистика
// (заезды)"), the session log with its totals ("Журнал заездов"), and the
// system log ("Системный журнал"). The period comes from two date fields
// and two times of day, typed or filled by "Сегодня", "Неделя", "Месяц",
// "Год" and moved by "<" and ">". The run statistics and the session log
// print as a report. A hidden tab "Пересылка отчетов" keeps the settings
// for mailing reports (nothing is mailed).
//
// It owns no data: every list reads the provider's cells when painted.
// UI thread only.
class TStatisticsForm : public QDialog {
 public:
  enum Tab { kKarts, kRuns, kRunLog, kSysLog, kMail };
  static inline const QColor kNullSession{255, 189, 189};
  static inline const QColor kNullSessionSelected{143, 77, 77};

  using Clock = std::function<QDateTime()>;  // local now
  using OpenSession = std::function<void(int32_t sessionId)>;
  // Where a report goes without a printer: a PDF path ("" cancels).
  using AskPdfPath = std::function<QString()>;

  // provider may be null (every list stays empty); must outlive the window.
  // printService: the main window's, handed to the session window; may be null.
  explicit TStatisticsForm(TDatabaseProvider* provider, QWidget* parent = nullptr,
                           TPrintService* printService = nullptr);
  ~TStatisticsForm() override;

  void setClock(Clock clock) { clock_ = std::move(clock); }
  void setOpenSession(OpenSession open) { openSession_ = std::move(open); }
  void setAskPdfPath(AskPdfPath ask) { askPdfPath_ = std::move(ask); }
  void setLapFormat(int32_t decimals) { decimals_ = decimals; }

  // Shows a tab (loads the system log when it is that one).
  void showTab(Tab tab);
  // "Загрузить": stores the times of day, loads the active tab.
  void load();
  // "Сбросить": empty dates, no period mode, an empty list.
  void resetPeriod();
  // The period buttons, then a load.
  void choosePeriod(TStatisticsPeriod::Mode mode);
  // "<" (-1) and ">" (+1): the last mode's period before or after.
  void stepPeriod(int direction);
  // A double-click on a row of the session log.
  void openRunLogRow(int row);

  // The report of the active tab (run statistics or session log), for
  // printing or a PDF. Empty rows for the other tabs.
  TStatisticsReport report() const;
  // "Печать": the report to the default printer; without one to a PDF
  // (askPdfPath). Pages, 0 when nothing was printed, -1 on failure.
  int print();
  // The report as a PDF file. Pages, or -1.
  int saveReportPdf(const QString& path) const;

  // What the operator sees, for tests.
  QLineEdit* fromDate() const { return fromDate_; }
  QLineEdit* toDate() const { return toDate_; }
  QTimeEdit* fromTime() const { return fromTime_; }
  QTimeEdit* toTime() const { return toTime_; }
  QCheckBox* detailed() const { return detailed_; }
  QTableView* list(Tab tab) const;
  QTabWidget* tabs() const { return tabs_; }
  QCheckBox* sendReports() const { return sendReports_; }
  QLineEdit* mailAddress() const { return mailAddress_; }
  QComboBox* mailPeriod() const { return mailPeriod_; }
  QLineEdit* mailDay() const { return mailDay_; }
  QTimeEdit* mailTime() const { return mailTime_; }
  // "Сохранить\r\nнастройки" of the hidden tab.
  void saveMailSettings();

 private:
  class Model;
  class Delegate;

  Tab activeTab() const;
  bool endBeforeStart() const;
  void showRange(const TStatisticsPeriod::Range& range);
  void readSettings();

  TDatabaseProvider* const provider_;
  TPrintService* const printService_;
  Clock clock_;
  OpenSession openSession_;
  AskPdfPath askPdfPath_;
  int32_t decimals_ = 2;
  TStatisticsPeriod::Mode mode_ = TStatisticsPeriod::Mode::kNone;
  Model* models_[4] = {};        // owned by Qt's parent chain
  QTableView* lists_[4] = {};
  QTabWidget* tabs_ = nullptr;
  QWidget* panel_ = nullptr;
  QLineEdit* fromDate_ = nullptr;
  QLineEdit* toDate_ = nullptr;
  QTimeEdit* fromTime_ = nullptr;
  QTimeEdit* toTime_ = nullptr;
  QCheckBox* detailed_ = nullptr;
  QCheckBox* sendReports_ = nullptr;
  QLineEdit* mailAddress_ = nullptr;
  QComboBox* mailPeriod_ = nullptr;
  QLineEdit* mailDay_ = nullptr;
  QTimeEdit* mailTime_ = nullptr;
  QWidget* mailSettings_ = nullptr;
};

}  // namespace zz
