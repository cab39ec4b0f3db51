#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "events/TGridBuilder.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QModelIndex;
class QTableView;

namespace zz {

class IKartLookup;
class TCompetitorsModel;
class TEventCompetitor;
class TEventSessionsModel;
class TSessionsListItem;
class TTeamsModel;
class TZentorEvent;
class TarrangeSelectForm;
class TcorrectByWeightForm;
class TgroupsSettingsForm;
class TrandomGridForm;
class TraceTableForm;
class TrunTypeForm;
class TseatArrangment;
class TselectGridForm;
class TselectTeamForm;
class TswsSettingsForm;

// "Гонка": the operator's window for the open race event — competitors,
// teams, planned sessions with their seats — and every command that edits
// them or builds grids. It owns no event data: the lists read the event on
// demand. Every change is written through by the event itself; the window
// tells the main window with raceMessage and refreshes the race table.
//
// Threads: UI thread only. The event (setEvent) is owned by the main window
// and must outlive its use here; karts may be null (kart columns then show
// kart ids) and must outlive the window.
class TraceForm : public QWidget {
  Q_OBJECT

 public:
  // What the window asks the operator. Tests replace them; the defaults show
  // modal boxes.
  struct Operator {
    // Yes/No box; true for Yes.
    std::function<bool(const QString& text, const QString& caption)> askYesNo;
    // Error box (caption "Ошибка").
    std::function<void(const QString& text)> showError;
    // Input box; empty when cancelled.
    std::function<std::optional<QString>(const QString& caption, const QString& prompt,
                                         const QString& initial)>
        askText;
    // Runs a modal dialog; true when it closed with OK.
    std::function<bool(QDialog& dialog)> runDialog;
  };

  explicit TraceForm(IKartLookup* karts, QWidget* parent = nullptr);
  ~TraceForm() override;

  // The event to show and edit; nullptr when none is open. Rebuilds the
  // kart columns and every list, and hands the event to the race table.
  void setEvent(TZentorEvent* event);
  TZentorEvent* event() const { return event_; }

  // Replaces the operator's boxes (tests).
  void setOperator(Operator op);
  // Milliseconds of a monotonic clock, for the type-ahead search (tests).
  void setClock(std::function<int64_t()> nowMs);

  // Rebuilds the kart columns (after the event's kart list changed) and
  // repaints every list and the race table.
  void refreshAll();
  // Repaints the sessions list (the main window calls it when a planned
  // session was run).
  void refreshSessions();

  // The race table window; created with this window, shown by the menu
  // "Окно сетки заездов".
  TraceTableForm* raceTable() const { return raceTable_.get(); }

  // The automatic-finish flag the main window had when the event was opened;
  // it restores its own box from it after (3, 0).
  void setAutoFinish(bool on) { autoFinish_ = on; }
  bool autoFinish() const { return autoFinish_; }

  // Kinds of the printRequested signal (the print-kind dialog's indexes).
  static constexpr int kPrintAskKind = -1;     // "Печать" button: ask the kind
  static constexpr int kPrintSessionTable = 0; // "Таблицу заездов"

  // ---- Parts for tests and the main window ----
  QTableView* competitorsView() const { return lvEventCompetitors_; }
  QTableView* sessionsView() const { return lvSessionsList_; }
  QTableView* teamsView() const { return lvTeamsList_; }
  QComboBox* qualModeBox() const { return cbQualMode_; }
  QLineEdit* qualLapCountEdit() const { return eBestLapSumCount_; }
  QComboBox* teamResultBox() const { return cbTeamResultType_; }
  QLineEdit* teamLapCountEdit() const { return eTeamResultLapN_; }
  QCheckBox* hideNamesBox() const { return cbHideNames_; }
  QPushButton* button(const QString& caption) const;
  TrunTypeForm* runTypeDialog() const { return runType_.get(); }
  TselectGridForm* gridDialog() const { return selectGrid_.get(); }
  TarrangeSelectForm* arrangeDialog() const { return arrange_.get(); }
  TgroupsSettingsForm* groupsDialog() const { return groups_.get(); }
  TswsSettingsForm* stageDialog() const { return stage_.get(); }
  TseatArrangment* seatArrangementDialog() const { return seatArrangement_.get(); }
  TrandomGridForm* randomGridDialog() const { return randomGrid_.get(); }
  TcorrectByWeightForm* weightDialog() const { return weight_.get(); }
  TselectTeamForm* teamDialog() const { return selectTeam_.get(); }
  // The context menus (their actions carry the captions).
  QMenu* competitorMenu() const { return competitorMenu_; }
  QMenu* sessionMenu() const { return sessionMenu_; }
  QMenu* teamMenu() const { return teamMenu_; }

  // ---- Commands (buttons, menus and keys call these) ----
  void addSessionsCommand(bool fromButton);
  void sessionPropertiesCommand();
  void deleteSessionsCommand();
  void makeNextCommand();
  void makeCurrentCommand();
  void clearSeatsCommand();
  void annulCommand();
  void correctPositionCommand();
  void printSessionsCommand();
  void qualificationGridCommand();
  void raceGridCommand();
  void semiFinalsCommand();
  void finalsCommand();
  void qualificationPointsCommand();
  void applyQualificationMode();
  void applyTeamResultType();
  void addCompetitorCommand();
  void qualificationTimeCommand(bool extra);
  void penaltyCommand();
  void extraPointsCommand();
  void weightCorrectionCommand();
  void removeWeightCorrectionCommand();
  void assignTeamCommand();
  void toggleArrivedCommand();
  void pasteCompetitorsCommand();
  void reassignNumbersCommand();
  void deleteCompetitorsCommand();
  void pasteTeamsCommand();
  void deleteTeamsCommand();
  void addTeamCommand();
  // Tab-separated captions and rows, each line ending with CR LF.
  QString copyText(const QTableView* view) const;
  // One typed character of the type-ahead search in the competitor list.
  void typeAhead(const QString& character);
  void clearTypeAhead() { search_.clear(); }
  // Drops: a competitor on a seat cell, several competitors on a session
  // row, a seat onto another (alt), a session row onto another.
  void dropCompetitors(const std::vector<int32_t>& competitorIds, int sessionRow, int column);
  void dropSeat(int fromRow, int fromColumn, int toRow, int toColumn);
  void dropSession(int fromRow, int toRow);

 signals:
  // Message 0x8003 for the main window (pairs (0,0) (0,1) (0,2) (1,0)
  // (2,0) (3,0)). Connect it queued.
  void raceMessage(int wParam, int lParam);
  // Double-click on a planned session that was run: its stored session,
  // with race-style results for race kinds.
  void openSessionDetails(int64_t sessionId, bool raceStyle);
  // "Печать": kind kPrintAskKind (button; every session) or
  // kPrintSessionTable with the chosen sessions' indexes (menu).
  void printRequested(int kind, std::vector<int> sessionIndexes);
  // "Машины": the karts dialog of the main window.
  void kartsRequested();
  // "Сделать текущим" confirmed: the main window rewrites its live session
  // with the seats of planned session `sessionIndex` and links it.
  void makeCurrentRequested(int sessionIndex);
  // Emitted (directly) before the planned sessions at `rows` are deleted or
  // replaced by a grid: a live session linked to one of them must let go of
  // it now.
  void aboutToRemoveSessions(std::vector<int> rows);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildLayout();
  void buildMenus();
  void post(int wParam, int lParam);
  void changed();
  void applyReglament();
  std::vector<int> selectedRows(const QTableView* view) const;
  // Every planned session's row: a grid replaces them all.
  std::vector<int> allSessionRows() const;
  int focusedRow(const QTableView* view) const;
  std::vector<int32_t> selectedCompetitorIds() const;
  // The seat cell under the sessions list's cursor: its session (and row)
  // and the competitor sitting there; {} when the cell is no occupied seat.
  struct CurrentSeat {
    int row = -1;
    const TSessionsListItem* session = nullptr;
    const TEventCompetitor* competitor = nullptr;
  };
  CurrentSeat currentSeat() const;
  void editCompetitorCell(const QModelIndex& index);
  void sessionDoubleClicked(const QModelIndex& index);
  void sortCompetitors(int column);
  void sortTeams(int column);
  void selectCompetitorRow(int row);
  void copyToClipboard(const QTableView* view);
  void showRaceTable();
  bool askYesNo(const QString& text, const QString& caption);
  // Shows a refusal, posts what the build asks for and repaints.
  void finishGrid(const TGridResult& result);
  // "Группы предфинал" (false) or "Группы финал" (true): the stage's
  // settings dialog, then its grid.
  void stageCommand(bool finals);
  // Asks the builders' random-placement question until it is answered.
  TGridResult withRandomQuestion(const std::function<TGridResult(const TGridDecisions&)>& build,
                                 TGridDecisions decisions);

  IKartLookup* karts_ = nullptr;
  TZentorEvent* event_ = nullptr;
  Operator operator_;
  std::function<int64_t()> nowMs_;
  bool autoFinish_ = false;
  bool placed_ = false;

  QTabWidget* tabs_ = nullptr;
  QTableView* lvEventCompetitors_ = nullptr;
  QTableView* lvSessionsList_ = nullptr;
  QTableView* lvTeamsList_ = nullptr;
  QComboBox* cbQualMode_ = nullptr;
  QLineEdit* eBestLapSumCount_ = nullptr;
  QComboBox* cbTeamResultType_ = nullptr;
  QLineEdit* eTeamResultLapN_ = nullptr;
  QCheckBox* cbHideNames_ = nullptr;
  QPushButton* sbRaceGrid_ = nullptr;
  QPushButton* sbSemiFinals_ = nullptr;
  QPushButton* sbFinals_ = nullptr;
  QMenu* competitorMenu_ = nullptr;
  QMenu* sessionMenu_ = nullptr;
  QMenu* teamMenu_ = nullptr;
  QAction* arrivedAction_ = nullptr;

  std::unique_ptr<TCompetitorsModel> competitorsModel_;
  std::unique_ptr<TEventSessionsModel> sessionsModel_;
  std::unique_ptr<TTeamsModel> teamsModel_;
  std::unique_ptr<TraceTableForm> raceTable_;
  std::unique_ptr<TrunTypeForm> runType_;
  std::unique_ptr<TselectGridForm> selectGrid_;
  std::unique_ptr<TarrangeSelectForm> arrange_;
  std::unique_ptr<TgroupsSettingsForm> groups_;
  std::unique_ptr<TswsSettingsForm> stage_;
  std::unique_ptr<TseatArrangment> seatArrangement_;
  std::unique_ptr<TrandomGridForm> randomGrid_;
  std::unique_ptr<TcorrectByWeightForm> weight_;
  std::unique_ptr<TselectTeamForm> selectTeam_;

  // Type-ahead: the text typed so far and when its last key came.
  QString search_;
  int64_t lastKeyMs_ = 0;
  // Remembered for the program run.
  QString qualPointsScheme_ = QStringLiteral("10,9,8,7,6,5,4,3,2,1");
  // Alt held when the mouse went down on a seat cell.
  bool altDrag_ = false;
  // The ZEV group builders' settings, remembered for the program run.
  std::optional<TStageSettings> semiFinalSettings_;
  std::optional<TStageSettings> finalSettings_;
};

}  // namespace zz
