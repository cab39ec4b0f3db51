/*
 * Implements the race event window: competitors and teams on tabs at the left, planned sessions at
 * the right, each shown through its own model over the event given to setEvent(). Operator
 * commands come from buttons, context menus, double clicks, keys caught in eventFilter() and drops
 * on the session list. Each command checks that an event is set, asks through the replaceable
 * Operator hooks, changes the TZentorEvent, usually saves it, emits raceMessage through post() and
 * ends with changed(), which refreshes every list and restores the selection. Grid commands run
 * their dialogs and hand the choices to TGridBuilder, whose result finishGrid() applies. Closing
 * the window while an event is set asks first, then detaches the event and posts (3, 0).
 */
#include "app/TraceForm.h"

#include "common/Cp1251.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <random>
#include <set>

#include "app/TCompetitorsModel.h"
#include "app/TEventSessionsModel.h"
#include "app/TTeamDelegate.h"
#include "app/TTeamsModel.h"
#include "app/TarrangeSelectForm.h"
#include "app/TcorrectByWeightForm.h"
#include "app/TgroupsSettingsForm.h"
#include "app/TrandomGridForm.h"
#include "app/TraceTableForm.h"
#include "app/TrunTypeForm.h"
#include "app/TseatArrangment.h"
#include "app/TselectGridForm.h"
#include "app/TselectTeamForm.h"
#include "app/TswsSettingsForm.h"
// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/EventNumbers.h"
#include "events/EventTexts.h"
#include "events/TTeam.h"
#include "events/TZentorEvent.h"

namespace zz {
namespace {

// Every caption in this file is UTF-8 source text; u() turns it into a QString.
QString u(const char* text) { return QString::fromUtf8(text); }

constexpr int kKartColumnWidth = 140;
// The pause in milliseconds after which the next typed key starts a new name search; see
// typeAhead().
constexpr int64_t kTypeAheadRestartMs = 2000;

// The default Operator shows Qt's standard boxes over the window: askYesNo is true only for Yes,
// askText yields nullopt on Cancel, and runDialog is true only when the dialog was accepted.
// setOperator() replaces the whole set.
TraceForm::Operator defaultOperator(QWidget* owner) {
  TraceForm::Operator op;
  op.askYesNo = [owner](const QString& text, const QString& caption) {
    return QMessageBox::question(owner, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  op.showError = [owner](const QString& text) { QMessageBox::critical(owner, u("Ошибка"), text); };
  op.askText = [owner](const QString& caption, const QString& prompt,
                       const QString& initial) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
  };
  op.runDialog = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
  return op;
}

// Common setup of the three lists: multi-row selection, no row numbers, 22-pixel rows, in-place
// edits only by double click or the platform's edit key, and a custom context menu so each list
// pops up its own menu.
QTableView* makeList(QWidget* parent, const char* name) {
  auto* view = new QTableView(parent);
  view->setObjectName(name);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setShowGrid(true);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(22);
  view->horizontalHeader()->setHighlightSections(false);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  return view;
}

bool isEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

}  // namespace

// The clock counts milliseconds since construction; the shared_ptr keeps the QElapsedTimer alive
// as long as the lambda stored in nowMs_.
TraceForm::TraceForm(IKartLookup* karts, QWidget* parent)
    : QWidget(parent, Qt::Tool), karts_(karts) {
  setWindowTitle(u("Гонка"));
  operator_ = defaultOperator(this);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  nowMs_ = [started] { return static_cast<int64_t>(started->elapsed()); };

  // The models and dialogs are owned here and kept for the window's life; each command that needs
  // a dialog reuses the same object.
  competitorsModel_ = std::make_unique<TCompetitorsModel>();
  sessionsModel_ = std::make_unique<TEventSessionsModel>(karts);
  teamsModel_ = std::make_unique<TTeamsModel>();
  raceTable_ = std::make_unique<TraceTableForm>(karts);
  runType_ = std::make_unique<TrunTypeForm>();
  selectGrid_ = std::make_unique<TselectGridForm>();
  arrange_ = std::make_unique<TarrangeSelectForm>();
  groups_ = std::make_unique<TgroupsSettingsForm>();
  stage_ = std::make_unique<TswsSettingsForm>();
  seatArrangement_ = std::make_unique<TseatArrangment>();
  randomGrid_ = std::make_unique<TrandomGridForm>();
  weight_ = std::make_unique<TcorrectByWeightForm>();
  selectTeam_ = std::make_unique<TselectTeamForm>();

  // An in-place edit is committed while its editor closes; the lists are
  // rebuilt after that, not from inside it.
  competitorsModel_->setOnEdited([this] {
    // The queued call runs once the editor has closed, so the posted notice and the refresh both
    // see the committed value.
    QMetaObject::invokeMethod(this, [this] {
      post(1, 0);
      changed();
    }, Qt::QueuedConnection);
  });
  competitorsModel_->setOnRefused([this](const QString& text) {
    // Told after the editor has closed.
    QMetaObject::invokeMethod(this, [this, text] {
      if (operator_.showError) operator_.showError(text);
    }, Qt::QueuedConnection);
  });
  teamsModel_->setOnEdited([this] {
    QMetaObject::invokeMethod(this, [this] { changed(); }, Qt::QueuedConnection);
  });
  // A drop on the session list carries either competitor ids dragged from the competitor list or a
  // seat dragged inside the session list; returning false refuses any other data.
  sessionsModel_->setOnDrop([this](const QMimeData* data, int row, int column) {
    const std::vector<int32_t> ids = TCompetitorsModel::idsOf(data);
    if (!ids.empty()) {
      dropCompetitors(ids, row, column);
      return true;
    }
    int fromRow = -1;
    int fromColumn = -1;
    if (!TEventSessionsModel::seatOf(data, fromRow, fromColumn)) return false;
    // altDrag_ comes from the mouse press that began the drag (see eventFilter): with Alt held one
    // seat moves, otherwise the whole session row moves to the drop row.
    if (altDrag_) dropSeat(fromRow, fromColumn, row, column);
    else dropSession(fromRow, row);
    return true;
  });

  // The menus come after the layout because their handlers connect to the lists made there.
  buildLayout();
  buildMenus();
  resize(1500, 680);
}

TraceForm::~TraceForm() = default;

// A horizontal splitter: tabs with the competitor and team lists on the left, the command buttons
// and the session list on the right; the models already exist, so each view gets its model here.
void TraceForm::buildLayout() {
  auto* outer = new QHBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  outer->addWidget(splitter);

  // Left: competitors and teams.
  tabs_ = new QTabWidget(splitter);
  auto* competitorsPage = new QWidget(tabs_);
  auto* competitorsColumn = new QVBoxLayout(competitorsPage);
  auto* qualRow = new QHBoxLayout;
  qualRow->addWidget(new QLabel(u("Квалификация"), competitorsPage));
  cbQualMode_ = new QComboBox(competitorsPage);
  cbQualMode_->setObjectName("cbQualMode");
  cbQualMode_->addItems({u("по лучшему кругу"), u("по сумме кругов")});
  qualRow->addWidget(cbQualMode_);
  // The number of laps summed when qualifying by lap sum; applyQualificationMode() passes the raw
  // text to the event, which judges it.
  eBestLapSumCount_ = new QLineEdit("0", competitorsPage);
  eBestLapSumCount_->setObjectName("eBestLapSumCount");
  eBestLapSumCount_->setMaximumWidth(50);
  eBestLapSumCount_->setToolTip(u("Количество кругов в сумме"));
  qualRow->addWidget(eBestLapSumCount_);
  auto* applyQual = new QPushButton(u("Применить"), competitorsPage);
  applyQual->setObjectName("sbApplyQualMode");
  qualRow->addWidget(applyQual);
  qualRow->addStretch();
  competitorsColumn->addLayout(qualRow);
  lvEventCompetitors_ = makeList(competitorsPage, "lvEventCompetitors");
  lvEventCompetitors_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvEventCompetitors_->setModel(competitorsModel_.get());
  lvEventCompetitors_->horizontalHeader()->setStretchLastSection(true);
  lvEventCompetitors_->setDragEnabled(true);
  lvEventCompetitors_->setDragDropMode(QAbstractItemView::DragOnly);
  auto* teamDelegate = new TTeamDelegate(lvEventCompetitors_);
  lvEventCompetitors_->setItemDelegateForColumn(TCompetitorsModel::kTeam, teamDelegate);
  competitorsColumn->addWidget(lvEventCompetitors_);
  tabs_->addTab(competitorsPage, u("Участники"));

  auto* teamsPage = new QWidget(tabs_);
  auto* teamsColumn = new QVBoxLayout(teamsPage);
  auto* teamRow = new QHBoxLayout;
  teamRow->addWidget(new QLabel(u("Расчет результата"), teamsPage));
  cbTeamResultType_ = new QComboBox(teamsPage);
  cbTeamResultType_->setObjectName("cbTeamResultType");
  cbTeamResultType_->addItems(
      {u("Сумма времени лучшего круга каждого участника"), u("Сумма очков каждого участника")});
  teamRow->addWidget(cbTeamResultType_, 1);
  // The N used by the first team result type; applyTeamResultType() parses it and counts bad text
  // as 0.
  eTeamResultLapN_ = new QLineEdit("1", teamsPage);
  eTeamResultLapN_->setObjectName("eTeamResultLapN");
  eTeamResultLapN_->setMaximumWidth(50);
  teamRow->addWidget(eTeamResultLapN_);
  auto* applyTeam = new QPushButton(u("Применить"), teamsPage);
  applyTeam->setObjectName("sbApplyTeamResult");
  teamRow->addWidget(applyTeam);
  teamsColumn->addLayout(teamRow);
  lvTeamsList_ = makeList(teamsPage, "lvTeamsList");
  lvTeamsList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTeamsList_->setModel(teamsModel_.get());
  lvTeamsList_->horizontalHeader()->setStretchLastSection(true);
  teamsColumn->addWidget(lvTeamsList_);
  tabs_->addTab(teamsPage, u("Команды"));

  // Right: the planned sessions and their commands.
  auto* sessionsGroup = new QGroupBox(u("Заезды"), splitter);
  auto* sessionsRow = new QHBoxLayout(sessionsGroup);
  auto* buttons = new QVBoxLayout;
  // Each button's slot runs with the window as connection context, so the connection ends with the
  // window.
  auto addButton = [&](const char* caption, const char* name, auto slot) {
    auto* b = new QPushButton(u(caption), sessionsGroup);
    b->setObjectName(name);
    b->setMinimumHeight(40);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
    return b;
  };
  addButton("Машины", "sbKarts", [this] { emit kartsRequested(); });
  addButton("Добавить заезд", "sbAddSession", [this] { addSessionsCommand(true); });
  addButton("Создать\nквал. сетку", "sbQualGrid", [this] { qualificationGridCommand(); });
  // The main-grid, semi-final and final buttons are kept so applyReglament() can show the set that
  // fits the event's reglament.
  sbRaceGrid_ = addButton("Создать\nосн. сетку", "sbRaceGrid", [this] { raceGridCommand(); });
  addButton("Очки за квал.", "sbQualPoints", [this] { qualificationPointsCommand(); });
  sbSemiFinals_ = addButton("Группы предфинал", "sbSemiFinals", [this] { semiFinalsCommand(); });
  sbFinals_ = addButton("Группы финал", "sbFinals", [this] { finalsCommand(); });
  // Print offers every session row of the event, 0 to sessionCount() - 1; with no event the list
  // is empty.
  addButton("Печать", "sbPrint", [this] {
    std::vector<int> all;
    if (event_ != nullptr) {
      for (int i = 0; i < event_->sessionCount(); ++i) all.push_back(i);
    }
    emit printRequested(kPrintAskKind, all);
  });
  cbHideNames_ = new QCheckBox(u("Скрыть имена"), sessionsGroup);
  cbHideNames_->setObjectName("cbHideNames");
  buttons->addWidget(cbHideNames_);
  buttons->addStretch();
  sessionsRow->addLayout(buttons);
  lvSessionsList_ = makeList(sessionsGroup, "lvSessionsList");
  // The session list selects single cells, since some commands act on one seat (a column) of one
  // session (a row).
  lvSessionsList_->setSelectionBehavior(QAbstractItemView::SelectItems);
  lvSessionsList_->setModel(sessionsModel_.get());
  // No in-place edits: seats change only through drops and commands.
  lvSessionsList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSessionsList_->setDragEnabled(true);
  lvSessionsList_->setAcceptDrops(true);
  lvSessionsList_->setDragDropMode(QAbstractItemView::DragDrop);
  // Overwrite mode makes a drop land on a cell rather than between rows, so the drop handler gets
  // the target row and column.
  lvSessionsList_->setDragDropOverwriteMode(true);
  lvSessionsList_->setDefaultDropAction(Qt::CopyAction);
  lvSessionsList_->setDropIndicatorShown(true);
  sessionsRow->addWidget(lvSessionsList_, 1);
  splitter->addWidget(tabs_);
  splitter->addWidget(sessionsGroup);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // The competitor list shows all its columns; the sessions take the rest.
  splitter->setSizes({720, 780});

  connect(applyQual, &QPushButton::clicked, this, [this] { applyQualificationMode(); });
  // activated fires only on the operator's choice, not on the setCurrentIndex() call in
  // setEvent(), so loading an event recomputes nothing.
  connect(cbQualMode_, &QComboBox::activated, this, [this] { applyQualificationMode(); });
  connect(applyTeam, &QPushButton::clicked, this, [this] { applyTeamResultType(); });
  connect(cbTeamResultType_, &QComboBox::activated, this, [this] { applyTeamResultType(); });
  // The choice is stored on the event itself, then the session model and its viewport are
  // repainted at once.
  connect(cbHideNames_, &QCheckBox::toggled, this, [this](bool on) {
    if (event_ == nullptr) return;
    event_->hideNames = on;
    sessionsModel_->refresh();
    lvSessionsList_->viewport()->update();
  });
  // Header clicks sort the event itself, not a proxy, so row numbers in every command follow the
  // new order.
  connect(lvEventCompetitors_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { sortCompetitors(column); });
  connect(lvTeamsList_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { sortTeams(column); });
  connect(lvEventCompetitors_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { editCompetitorCell(index); });
  connect(lvSessionsList_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { sessionDoubleClicked(index); });
  // The filter on the views sees their keys; the one on the session viewport sees mouse presses,
  // which reach the viewport rather than the view.
  for (QTableView* view : {lvEventCompetitors_, lvSessionsList_, lvTeamsList_}) {
    view->installEventFilter(this);
  }
  lvSessionsList_->viewport()->installEventFilter(this);
  // No event yet: the team delegate starts detached and setEvent() attaches it.
  teamDelegate->setEvent(nullptr);
}

void TraceForm::buildMenus() {
  // Every action runs its command with the window as connection context; the returned action lets
  // a caller keep it.
  auto add = [this](QMenu* menu, const char* caption, auto slot) {
    QAction* action = menu->addAction(u(caption));
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  competitorMenu_ = new QMenu(this);
  add(competitorMenu_, "Добавить участника", [this] { addCompetitorCommand(); });
  competitorMenu_->addSeparator();
  add(competitorMenu_, "Время квалификации", [this] { qualificationTimeCommand(false); });
  add(competitorMenu_, "Время экстра квалификации", [this] { qualificationTimeCommand(true); });
  add(competitorMenu_, "Штраф/Бонус", [this] { penaltyCommand(); });
  add(competitorMenu_, "Экстра очки", [this] { extraPointsCommand(); });
  add(competitorMenu_, "Коррекция по весу", [this] { weightCorrectionCommand(); });
  add(competitorMenu_, "Отменить коррекцию", [this] { removeWeightCorrectionCommand(); });
  competitorMenu_->addSeparator();
  add(competitorMenu_, "Выделить все", [this] { lvEventCompetitors_->selectAll(); });
  add(competitorMenu_, "Назначить в команду", [this] { assignTeamCommand(); });
  // This action is kept because its caption is set each time the menu opens, from the focused
  // competitor.
  arrivedAction_ = add(competitorMenu_, "Отсутсвует", [this] { toggleArrivedCommand(); });
  add(competitorMenu_, "Втавить список из буфера ", [this] { pasteCompetitorsCommand(); });
  add(competitorMenu_, "Переназначить номера", [this] { reassignNumbersCommand(); });
  competitorMenu_->addSeparator();
  add(competitorMenu_, "Удалить", [this] { deleteCompetitorsCommand(); });

  sessionMenu_ = new QMenu(this);
  add(sessionMenu_, "Добавить", [this] { addSessionsCommand(false); });
  add(sessionMenu_, "Свойства", [this] { sessionPropertiesCommand(); });
  add(sessionMenu_, "Удалить", [this] { deleteSessionsCommand(); });
  sessionMenu_->addSeparator();
  add(sessionMenu_, "Окно сетки заездов", [this] { showRaceTable(); });
  add(sessionMenu_, "Печать", [this] { printSessionsCommand(); });
  sessionMenu_->addSeparator();
  add(sessionMenu_, "Аннулировать результат", [this] { annulCommand(); });
  add(sessionMenu_, "Коррекция позиции", [this] { correctPositionCommand(); });
  sessionMenu_->addSeparator();
  add(sessionMenu_, "Сделать текущим", [this] { makeCurrentCommand(); });
  add(sessionMenu_, "Сделать следующим", [this] { makeNextCommand(); });
  add(sessionMenu_, "Очистить сетку заездов", [this] { clearSeatsCommand(); });

  teamMenu_ = new QMenu(this);
  add(teamMenu_, "Вставить список из буфера", [this] { pasteTeamsCommand(); });
  add(teamMenu_, "Удалить", [this] { deleteTeamsCommand(); });

  connect(lvEventCompetitors_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const TEventCompetitor* c = event_ != nullptr ? event_->competitorAt(focusedRow(lvEventCompetitors_)) : nullptr;
    // A focused competitor with isArrived 0 gets the other caption; any other competitor, or none,
    // gets the default one.
    arrivedAction_->setText(c != nullptr && c->isArrived == 0 ? u("Присутсвтует") : u("Отсутсвует"));
    competitorMenu_->popup(lvEventCompetitors_->viewport()->mapToGlobal(at));
  });
  connect(lvSessionsList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    sessionMenu_->popup(lvSessionsList_->viewport()->mapToGlobal(at));
  });
  connect(lvTeamsList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    teamMenu_->popup(lvTeamsList_->viewport()->mapToGlobal(at));
  });
}

// ------------------------------------------------------------------ plumbing

void TraceForm::setEvent(TZentorEvent* event) {
  // A null event detaches every model, the team delegate and the race table. The type-ahead text
  // is dropped either way. With an event, the title, the qualification widgets and the hide-names
  // box are filled from it and the reglament buttons chosen; setChecked() may fire toggled, which
  // writes the same value back to the event. Every list is refreshed last.
  event_ = event;
  competitorsModel_->setEvent(event);
  sessionsModel_->setEvent(event);
  teamsModel_->setEvent(event);
  if (auto* delegate = qobject_cast<TTeamDelegate*>(
          lvEventCompetitors_->itemDelegateForColumn(TCompetitorsModel::kTeam))) {
    delegate->setEvent(event);
  }
  raceTable_->setEvent(event);
  search_.clear();
  if (event_ != nullptr) {
    setWindowTitle(u("Гонка") + " - " + QString::fromStdString(event_->name()));
    // qualMode 1 picks the second entry; any other value shows the first.
    cbQualMode_->setCurrentIndex(event_->qualMode == 1 ? 1 : 0);
    eBestLapSumCount_->setText(QString::number(event_->qualSumLapCount));
    cbHideNames_->setChecked(event_->hideNames);
    applyReglament();
  } else {
    setWindowTitle(u("Гонка"));
  }
  refreshAll();
}

void TraceForm::setOperator(Operator op) { operator_ = std::move(op); }

// The clock need only rise; typeAhead() uses the differences of its values.
void TraceForm::setClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

// Rebuilds all three models, sets the column widths again after the reset (every session column
// from kFirstKartColumn on gets kKartColumnWidth), refreshes the race table and gives the team
// names, in event order, to the team-choice dialog.
void TraceForm::refreshAll() {
  competitorsModel_->refresh();
  sessionsModel_->refresh();
  teamsModel_->refresh();
  const int columns = sessionsModel_->columnCount();
  lvSessionsList_->setColumnWidth(0, 36);
  lvSessionsList_->setColumnWidth(1, 80);
  for (int c = TEventSessionsModel::kFirstKartColumn; c < columns; ++c) {
    lvSessionsList_->setColumnWidth(c, kKartColumnWidth);
  }
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kIndex, 34);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kName, 160);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kNumber, 56);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kWeight, 56);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kQualification, 120);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kPoints, 70);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kBestLap, 80);
  lvEventCompetitors_->setColumnWidth(TCompetitorsModel::kTeam, 100);
  lvTeamsList_->setColumnWidth(TTeamsModel::kIndex, 34);
  lvTeamsList_->setColumnWidth(TTeamsModel::kName, 200);
  lvTeamsList_->setColumnWidth(TTeamsModel::kCount, 60);
  lvTeamsList_->setColumnWidth(TTeamsModel::kResult, 100);
  raceTable_->refresh();
  std::vector<std::string> names;
  if (event_ != nullptr) {
    for (int32_t t = 0; t < event_->teamCount(); ++t) names.push_back(event_->teamAt(t)->name);
  }
  // The dialog lists teams in event order, so assignTeamCommand() passes its selectedTeam() index
  // straight to setTeam().
  selectTeam_->setTeams(names);
}

void TraceForm::refreshSessions() {
  sessionsModel_->refresh();
  raceTable_->refresh();
}

void TraceForm::changed() {
  // A refresh resets the lists; the operator's selection and current cell
  // stay on the same competitors (which a change may have re-sorted) and on
  // the same session cells.
  const std::vector<int32_t> competitorIds = selectedCompetitorIds();
  const QModelIndex competitorCell = lvEventCompetitors_->currentIndex();
  const TEventCompetitor* currentCompetitor =
      event_ != nullptr && competitorCell.isValid() ? event_->competitorAt(competitorCell.row()) : nullptr;
  // Id 0 stands for no current competitor; the restore below skips it.
  const int32_t currentId = currentCompetitor != nullptr ? currentCompetitor->id : 0;
  const QModelIndexList sessionCells = lvSessionsList_->selectionModel()->selectedIndexes();
  std::vector<std::pair<int, int>> sessionSelection;
  for (const QModelIndex& index : sessionCells) sessionSelection.emplace_back(index.row(), index.column());
  const QModelIndex sessionCell = lvSessionsList_->currentIndex();
  // Teams are kept by row number, not by team.
  const std::vector<int> teamRows = selectedRows(lvTeamsList_);

  refreshAll();
  if (event_ == nullptr) return;

  QItemSelection competitors;
  for (const int32_t id : competitorIds) {
    const int row = event_->indexOfCompetitor(id);
    // Rows are found again by id, because the refresh may have re-sorted the list; an id no longer
    // in the event drops out of the selection.
    if (row >= 0) competitors.select(competitorsModel_->index(row, 0), competitorsModel_->index(row, TCompetitorsModel::kColumns - 1));
  }
  lvEventCompetitors_->selectionModel()->select(competitors, QItemSelectionModel::ClearAndSelect);
  // NoUpdate moves the focus without disturbing the selection just restored; the column stays the
  // one that was current.
  if (currentId != 0 && event_->indexOfCompetitor(currentId) >= 0) {
    lvEventCompetitors_->selectionModel()->setCurrentIndex(
        competitorsModel_->index(event_->indexOfCompetitor(currentId), competitorCell.column()),
        QItemSelectionModel::NoUpdate);
  }
  QItemSelection sessions;
  for (const auto& [row, column] : sessionSelection) {
    const QModelIndex index = sessionsModel_->index(row, column);
    // Session cells return by row and column; a cell beyond the new row or column count gives an
    // invalid index and is skipped.
    if (index.isValid()) sessions.select(index, index);
  }
  lvSessionsList_->selectionModel()->select(sessions, QItemSelectionModel::ClearAndSelect);
  const QModelIndex session = sessionsModel_->index(sessionCell.row(), sessionCell.column());
  if (session.isValid()) {
    lvSessionsList_->selectionModel()->setCurrentIndex(session, QItemSelectionModel::NoUpdate);
  }
  QItemSelection teams;
  for (const int row : teamRows) {
    // A team row beyond the new row count is skipped.
    if (row < teamsModel_->rowCount()) teams.select(teamsModel_->index(row, 0), teamsModel_->index(row, TTeamsModel::kColumns - 1));
  }
  lvTeamsList_->selectionModel()->select(teams, QItemSelectionModel::ClearAndSelect);
}

// Every notice to the main window goes out as raceMessage with the two numbers as given.
void TraceForm::post(int wParam, int lParam) { emit raceMessage(wParam, lParam); }

// reglament 1 shows the semi-final and final buttons instead of the main-grid button; no event
// counts like any other reglament.
void TraceForm::applyReglament() {
  const bool zev = event_ != nullptr && event_->reglament == 1;
  sbRaceGrid_->setVisible(!zev);
  sbSemiFinals_->setVisible(zev);
  sbFinals_->setVisible(zev);
}

// Finds a child button by its visible caption, first match; null when none matches.
QPushButton* TraceForm::button(const QString& caption) const {
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->text() == caption) return b;
  }
  return nullptr;
}

// An Operator without askYesNo answers No, so the command that asked does nothing.
bool TraceForm::askYesNo(const QString& text, const QString& caption) {
  return operator_.askYesNo && operator_.askYesNo(text, caption);
}

// selectedIndexes() lists every selected cell; the set collapses them to distinct rows, returned
// in ascending order.
std::vector<int> TraceForm::selectedRows(const QTableView* view) const {
  std::set<int> rows;
  for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) rows.insert(index.row());
  return {rows.begin(), rows.end()};
}

std::vector<int> TraceForm::allSessionRows() const {
  // Every session row, 0 to sessionCount() - 1, or none without an event.
  std::vector<int> rows(static_cast<size_t>(event_ != nullptr ? event_->sessionCount() : 0));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  return rows;
}

int TraceForm::focusedRow(const QTableView* view) const {
  const QModelIndex index = view->currentIndex();
  return index.isValid() ? index.row() : -1;
}

std::vector<int32_t> TraceForm::selectedCompetitorIds() const {
  std::vector<int32_t> ids;
  if (event_ == nullptr) return ids;
  for (const int row : selectedRows(lvEventCompetitors_)) {
    if (const TEventCompetitor* c = event_->competitorAt(row)) ids.push_back(c->id);
  }
  return ids;
}

// Makes the name cell current, selects its whole row alone and scrolls it into view.
void TraceForm::selectCompetitorRow(int row) {
  const QModelIndex index = competitorsModel_->index(row, TCompetitorsModel::kName);
  lvEventCompetitors_->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  lvEventCompetitors_->scrollTo(index);
}

void TraceForm::showRaceTable() {
  if (event_ != nullptr) raceTable_->setWindowTitle(QString::fromStdString(event_->name()));
  raceTable_->refresh();
  raceTable_->show();
  raceTable_->raise();
}

// ------------------------------------------------------------------ sessions

void TraceForm::addSessionsCommand(bool fromButton) {
  // The run-type dialog opens with the last session's number plus 1 (1 when there are none), a
  // count of 1 and bonus 1; on OK that many sessions are inserted.
  if (event_ == nullptr) return;
  const int32_t count = event_->sessionCount();
  const int32_t lastNumber = count > 0 ? event_->sessionAt(count - 1)->number : 0;
  runType_->setPropertiesMode(false);
  runType_->startNumberEdit()->setText(QString::number(lastNumber + 1));
  runType_->countEdit()->setText("1");
  runType_->bonusEdit()->setText("1");
  if (!operator_.runDialog(*runType_)) return;
  const int32_t code = runType_->typeCode();
  const int32_t limit = runType_->limit();
  const int32_t runs = runType_->count();
  const int32_t first = runType_->startNumber();
  const double bonus = runType_->bonus();
  const bool rerun = runType_->kind() == TrunTypeForm::kRaceRerun;
  const int focused = focusedRow(lvSessionsList_);
  // The button appends after the last row; the menu inserts after the focused row, or appends when
  // nothing is focused. Each later session goes after the one just added (after = index), so a
  // count of 3 keeps them together, numbered first, first + 1 and first + 2.
  int32_t after = fromButton || focused < 0 ? count - 1 : focused;
  int32_t firstAdded = -1;
  for (int32_t k = 0; k < runs; ++k) {
    TSessionsListItem* item = event_->addSession(after, -1);
    const int32_t index = event_->indexOfSession(item);
    event_->setSessionType(index, code);
    event_->setSessionLimit(index, limit);
    event_->setSessionNumber(index, first + k);
    event_->setSessionBonus(index, bonus);
    if (rerun) {
      std::string scheme;
      // A rerun gets a points scheme counting down from the kart count: with 4 karts it is
      // "4,3,2,1".
      for (int32_t p = event_->kartCount(); p >= 1; --p) {
        scheme += (scheme.empty() ? "" : ",") + std::to_string(p);
      }
      event_->setSessionPointsScheme(index, scheme);
    }
    // A session inserted above the next (or current) one moves it down a
    // row; they stay the same planned sessions.
    if (event_->nextSession != -1 && event_->nextSession >= index) event_->nextSession += 1;
    if (event_->currentSession != -1 && event_->currentSession >= index) event_->currentSession += 1;
    if (firstAdded == -1) firstAdded = index;
    after = index;
    post(0, 1);
  }
  // Only the button makes the first new session the next one, and only when no session is next
  // yet.
  if (fromButton && event_->nextSession == -1 && firstAdded != -1) event_->setNext(firstAdded);
  event_->save();
  changed();
}

void TraceForm::sessionPropertiesCommand() {
  if (event_ == nullptr) return;
  // The dialog opens with the focused session's kind, finish rule and bonus (two decimals); the
  // accepted values then go to every selected row, or to the focused row alone when nothing is
  // selected.
  const TSessionsListItem* focused = event_->sessionAt(focusedRow(lvSessionsList_));
  if (focused == nullptr) return;
  int kind = 0;
  bool byTime = true;
  TrunTypeForm::kindOf(focused->sessionType, kind, byTime);
  runType_->setPropertiesMode(true);
  // A negative kind from kindOf() shows the first kind in the dialog.
  runType_->setKind(kind < 0 ? 0 : kind);
  runType_->setFinish(byTime, focused->limit);
  runType_->bonusEdit()->setText(QString::fromStdString(formatFixed(focused->bonusK, 2)));
  const bool ok = operator_.runDialog(*runType_);
  // Properties mode is switched off whether or not the dialog was accepted.
  runType_->setPropertiesMode(false);
  if (!ok) return;
  std::vector<int> rows = selectedRows(lvSessionsList_);
  if (rows.empty()) rows.push_back(focusedRow(lvSessionsList_));
  const int32_t code = runType_->typeCode();
  const int32_t limit = runType_->limit();
  const double bonus = runType_->bonus();
  event_->beginBatch();
  for (const int row : rows) {
    event_->setSessionType(row, code);
    event_->setSessionLimit(row, limit);
    event_->setRunBonus(row, bonus);
  }
  event_->endBatch();
  event_->save();
  post(0, 1);
  post(1, 0);
  changed();
}

void TraceForm::deleteSessionsCommand() {
  if (event_ == nullptr) return;
  std::vector<int> rows = selectedRows(lvSessionsList_);
  if (rows.empty()) return;
  if (!askYesNo(u("Точно удалить?"), u("Подтверждение"))) return;
  // Listeners hear of the rows before they go, while the indices still name the old sessions.
  emit aboutToRemoveSessions(rows);
  // Rows are deleted from the bottom up so each deletion leaves the rows still to delete in place.
  // next and current follow: a deleted row above them moves them up one, deleting their own row
  // sets them to -1. With next at 5 and rows 2 and 7 selected, 7 leaves it and 2 moves it to 4.
  std::sort(rows.rbegin(), rows.rend());
  for (const int row : rows) {
    if (event_->nextSession > row) event_->nextSession -= 1;
    else if (event_->nextSession == row) event_->nextSession = -1;
    if (event_->currentSession > row) event_->currentSession -= 1;
    else if (event_->currentSession == row) event_->currentSession = -1;
    event_->deleteSession(row);
  }
  event_->save();
  lvSessionsList_->clearSelection();
  post(0, 1);
  post(1, 0);
  changed();
}

void TraceForm::makeNextCommand() {
  if (event_ == nullptr) return;
  const int focused = focusedRow(lvSessionsList_);
  // A focused session becomes next and the event is saved; with no such session next is cleared to
  // -1.
  if (event_->sessionAt(focused) != nullptr) {
    event_->setNext(focused);
    event_->save();
    post(0, 2);
  } else {
    event_->setNext(-1);
    post(0, 0);
  }
  changed();
}

void TraceForm::makeCurrentCommand() {
  if (event_ == nullptr) return;
  const int focused = focusedRow(lvSessionsList_);
  if (event_->sessionAt(focused) == nullptr) return;
  if (!askYesNo(u("Точно переписать участников\r\nтекущего заезда?"), u("Подтверждение"))) return;
  // The window changes nothing itself; it only emits the focused row.
  emit makeCurrentRequested(focused);
  changed();
}

void TraceForm::clearSeatsCommand() {
  if (event_ == nullptr) return;
  if (!askYesNo(u("Точно удалить?"), u("Подтверждение"))) return;
  const std::vector<int> rows = selectedRows(lvSessionsList_);
  event_->clearSeats(std::vector<int32_t>(rows.begin(), rows.end()));
  event_->save();
  post(0, 1);
  changed();
}

// Turns the current cell into a session row, the session and the competitor seated in that column.
// Any miss (no event, a column before the kart columns, a slot past the session's seats, an id not
// in the event) gives an empty CurrentSeat whose competitor is null.
TraceForm::CurrentSeat TraceForm::currentSeat() const {
  if (event_ == nullptr) return {};
  const QModelIndex cell = lvSessionsList_->currentIndex();
  const TSessionsListItem* s = event_->sessionAt(cell.row());
  const int slot = cell.column() - TEventSessionsModel::kFirstKartColumn;
  if (s == nullptr || slot < 0 || slot >= static_cast<int>(s->slots.size())) return {};
  const TEventCompetitor* c = event_->findCompetitor(s->slots[static_cast<size_t>(slot)].competitorId);
  if (c == nullptr) return {};
  return {cell.row(), s, c};
}

void TraceForm::annulCommand() {
  const CurrentSeat seat = currentSeat();
  // Annulling needs a run of this competitor in this session, found by the session's key.
  if (seat.competitor == nullptr || seat.competitor->findRun(seat.session->key) == nullptr) return;
  const QString label = QString::fromStdString(seatLabel(*event_, *seat.session, *seat.competitor));
  if (!askYesNo(u("Точно аннулировать результат участника\n") + label + "?", u("Потверждение"))) return;
  event_->annulResult(seat.row, seat.competitor->id);
  post(1, 0);
  changed();
}

void TraceForm::correctPositionCommand() {
  const CurrentSeat seat = currentSeat();
  if (seat.competitor == nullptr) return;
  const TRaceRunItem* run = seat.competitor->findRun(seat.session->key);
  int32_t shown = 0;
  // The prompt shows the corrected position when one is set, else the recorded one, else 0 when
  // there is no run.
  if (run != nullptr) shown = run->correctedPosition != 0 ? run->correctedPosition : run->position;
  const std::optional<QString> text =
      operator_.askText(u("Коррекция позиции"), u("Позиция"), QString::number(shown));
  int32_t value = 0;
  // Cancel, or text that is not a whole number, changes nothing.
  if (!text || !parseWholeInt(text->toStdString(), value)) return;
  // A place beyond the seats of the session cannot be right.
  if (value < 0 || value > static_cast<int32_t>(seat.session->slots.size())) return;
  event_->correctPosition(seat.row, seat.competitor->id, value);
  post(1, 0);
  changed();
}

void TraceForm::printSessionsCommand() {
  if (event_ == nullptr) return;
  const std::vector<int> rows = selectedRows(lvSessionsList_);
  if (rows.empty()) {
    if (operator_.showError) operator_.showError(u("Выделите диапазон для печати!"));
    return;
  }
  emit printRequested(kPrintSessionTable, rows);
}

void TraceForm::sessionDoubleClicked(const QModelIndex& index) {
  if (event_ == nullptr) return;
  const TSessionsListItem* s = event_->sessionAt(index.row());
  // dbSessionId -1 means the planned session has no stored session, so there is nothing to open.
  if (s == nullptr || s->dbSessionId == -1) return;
  emit openSessionDetails(s->dbSessionId, isRaceKind(s->sessionType));
}

// --------------------------------------------------------------------- grids

void TraceForm::finishGrid(const TGridResult& result) {
  // A refusal's message is shown, then every (wParam, lParam) pair the builder listed is posted in
  // order, refused or not; the session selection is cleared because the rows changed.
  if (result.outcome == TGridOutcome::kRefused && operator_.showError) {
    operator_.showError(QString::fromStdString(result.message));
  }
  for (const auto& [wParam, lParam] : result.posts) post(wParam, lParam);
  lvSessionsList_->clearSelection();
  changed();
}

TGridResult TraceForm::withRandomQuestion(const std::function<TGridResult(const TGridDecisions&)>& build,
                                          TGridDecisions decisions) {
  // The builder runs once; when it needs to know about random placement the operator is asked and
  // it runs again with the answer. Any other outcome is returned from the first run.
  TGridResult result = build(decisions);
  if (result.outcome == TGridOutcome::kAskRandomPlacement) {
    decisions.randomPlacement = askYesNo(u(TGridBuilder::kRandomQuestion), u("Подтверждение"));
    result = build(decisions);
  }
  return result;
}

void TraceForm::qualificationGridCommand() {
  if (event_ == nullptr) return;
  TGridDecisions decisions;
  // Existing sessions are replaced only with the operator's Yes; No, or cancelling the arrangement
  // dialog, changes nothing.
  if (event_->sessionCount() > 0) {
    if (!askYesNo(u(TGridBuilder::kClearQuestion), u("Подтверждение"))) return;
    decisions.clearSessions = true;
  }
  arrange_->setArrangeVisible(true);
  if (!operator_.runDialog(*arrange_)) return;
  // The removal is announced only after the dialog was accepted, just before the builder replaces
  // the sessions.
  if (event_->sessionCount() > 0) emit aboutToRemoveSessions(allSessionRows());
  TGridBuilder builder(*event_);
  finishGrid(builder.buildQualificationGrid(decisions, arrange_->shuffle(), arrange_->finish()));
}

void TraceForm::raceGridCommand() {
  if (event_ == nullptr) return;
  TGridDecisions decisions;
  if (event_->sessionCount() > 0) {
    if (!askYesNo(u(TGridBuilder::kClearQuestion), u("Подтверждение"))) return;
    decisions.clearSessions = true;
    // Here the removal is announced right after Yes, before any dialog, so it is heard even when a
    // later dialog is cancelled.
    emit aboutToRemoveSessions(allSessionRows());
  }
  // choice stays empty when the grid-type dialog is cancelled or yields no type, or a later dialog
  // is cancelled; the builder is still called with the empty choice.
  std::optional<TRaceGridChoice> choice;
  if (operator_.runDialog(*selectGrid_) && selectGrid_->gridType()) {
    arrange_->setArrangeVisible(false);
    arrange_->selectLaps();
    if (operator_.runDialog(*arrange_)) {
      TRaceGridChoice c;
      c.type = *selectGrid_->gridType();
      c.finish = arrange_->finish();
      c.byNumbers = arrange_->byNumbers();
      bool ok = true;
      if (c.type == TGridType::kGroups || c.type == TGridType::kMixedGroups) {
        groups_->setField(event_->competitorCount(), event_->kartCount());
        ok = operator_.runDialog(*groups_);
        c.groups = groups_->choice();
      } else if (c.type == TGridType::kRandom) {
        // The random grid's count starts at the number of qualified competitors, or at all
        // competitors while none is qualified.
        const auto qualified = static_cast<int32_t>(event_->qualList.size());
        randomGrid_->countEdit()->setText(
            QString::number(qualified > 0 ? qualified : event_->competitorCount()));
        randomGrid_->setField(event_->competitorCount(), event_->kartCount());
        ok = operator_.runDialog(*randomGrid_);
        c.randomCount = randomGrid_->count();
      }
      if (ok) choice = c;
    }
  }
  TGridBuilder builder(*event_);
  finishGrid(withRandomQuestion(
      [&](const TGridDecisions& d) { return builder.buildRaceGrid(d, choice); }, decisions));
}

void TraceForm::semiFinalsCommand() { stageCommand(false); }

void TraceForm::finalsCommand() { stageCommand(true); }

void TraceForm::stageCommand(bool finals) {
  if (event_ == nullptr) return;
  // Each stage remembers the settings last accepted for it.
  std::optional<TStageSettings>& remembered = finals ? finalSettings_ : semiFinalSettings_;
  // The first opening of a stage starts from the builder's defaults for the event's kart count at
  // that moment.
  if (!remembered) {
    remembered = finals ? TGridBuilder::finalDefaults(event_->kartCount())
                        : TGridBuilder::semiFinalDefaults(event_->kartCount());
  }
  stage_->setStage(finals, *remembered, event_->competitorCount(), event_->kartCount());
  if (!operator_.runDialog(*stage_)) return;
  // Only accepted settings replace the remembered ones.
  remembered = stage_->settings();
  TGridBuilder builder(*event_);
  finishGrid(finals ? builder.buildFinals(*remembered) : builder.buildSemiFinals(*remembered));
}

void TraceForm::qualificationPointsCommand() {
  if (event_ == nullptr) return;
  const std::optional<QString> text = operator_.askText(u("Начислить очки"), u("Схема"), qualPointsScheme_);
  if (!text) return;
  // The scheme text stays in the window and is offered at the next opening.
  qualPointsScheme_ = *text;
  event_->setQualificationPoints(text->toStdString());
  post(1, 0);
  changed();
}

void TraceForm::applyQualificationMode() {
  if (event_ == nullptr) return;
  // A nonzero result from the event stands for bad input: the error is shown and nothing is
  // posted.
  if (event_->recomputeQualification(cbQualMode_->currentIndex(), eBestLapSumCount_->text().toStdString()) != 0) {
    if (operator_.showError) operator_.showError(u("Неверный ввод!"));
    return;
  }
  post(1, 0);
  changed();
}

void TraceForm::applyTeamResultType() {
  if (event_ == nullptr) return;
  int32_t laps = 0;
  // The first entry uses type 0 with the lap count N (bad text counts as 0); the second uses type
  // 2 with no count.
  if (cbTeamResultType_->currentIndex() == 0) {
    if (!parseWholeInt(eTeamResultLapN_->text().toStdString(), laps)) laps = 0;
    event_->setTeamResultType(0, laps);
  } else {
    event_->setTeamResultType(2, 0);
  }
  post(1, 0);
  changed();
}

// --------------------------------------------------------------- competitors

void TraceForm::addCompetitorCommand() {
  if (event_ == nullptr) return;
  const TEventCompetitor* c = event_->addCompetitor("Новый участник");
  // A null competitor is reported with kCapacity as the limit.
  if (c == nullptr) {
    if (operator_.showError) {
      operator_.showError(u("В гонке не может быть больше %1 участников.").arg(TZentorEvent::kCapacity));
    }
    return;
  }
  // The id is kept because changed() may re-sort the list; the row is then found by id and its
  // name cell opened for editing.
  const int32_t id = c->id;
  post(1, 0);
  changed();
  const int row = event_->indexOfCompetitor(id);
  selectCompetitorRow(row);
  lvEventCompetitors_->edit(competitorsModel_->index(row, TCompetitorsModel::kName));
}

void TraceForm::qualificationTimeCommand(bool extra) {
  if (event_ == nullptr) return;
  const TEventCompetitor* c = event_->competitorAt(focusedRow(lvEventCompetitors_));
  if (c == nullptr) return;
  const int32_t id = c->id;
  const std::optional<QString> text = operator_.askText(u("Время квалификации"), u("Время, с"), QString());
  if (!text) return;
  double seconds = 0;
  // A decimal number of seconds from 0 to 3600; anything else is dropped without a word.
  // truncToInt makes whole milliseconds of it.
  if (!parseDecimal(text->toStdString(), seconds) || seconds < 0 || seconds > 3600) return;
  const int32_t ms = truncToInt(seconds * 1000);
  if (extra) event_->setExtraQualification(id, ms, true);
  else event_->setQualification(id, ms, true);
  post(1, 0);
  changed();
}

void TraceForm::penaltyCommand() {
  if (event_ == nullptr) return;
  const TEventCompetitor* c = event_->competitorAt(focusedRow(lvEventCompetitors_));
  if (c == nullptr) return;
  const int32_t id = c->id;
  const std::optional<QString> text = operator_.askText(u("Штрафные/бонусные очки"), u("Очки, +-"), QString());
  int32_t points = 0;
  // A signed whole number; Cancel or other text changes nothing.
  if (!text || !parseWholeInt(text->toStdString(), points)) return;
  event_->addPenalty(id, points);
  post(1, 0);
  changed();
}

void TraceForm::extraPointsCommand() {
  if (event_ == nullptr) return;
  const std::vector<int32_t> ids = selectedCompetitorIds();
  if (ids.empty()) return;
  const std::optional<QString> text = operator_.askText(u("Экстра очки"), u("Очки "), QString());
  int32_t points = 0;
  if (!text || !parseWholeInt(text->toStdString(), points)) return;
  // The same value goes to every selected competitor.
  for (const int32_t id : ids) event_->setExtraPoints(id, points);
  post(1, 0);
  changed();
}

void TraceForm::weightCorrectionCommand() {
  if (event_ == nullptr) return;
  if (!operator_.runDialog(*weight_)) return;
  // The dialog's two texts go to the event unparsed; a nonzero result is shown as bad input and
  // nothing is posted.
  if (event_->applyWeightCorrection(weight_->weightText(), weight_->coefficientText()) != 0) {
    if (operator_.showError) operator_.showError(u("Неверный ввод!"));
    return;
  }
  post(1, 0);
  changed();
}

void TraceForm::removeWeightCorrectionCommand() {
  if (event_ == nullptr) return;
  event_->removeWeightCorrection();
  post(1, 0);
  changed();
}

void TraceForm::assignTeamCommand() {
  if (event_ == nullptr) return;
  const std::vector<int32_t> ids = selectedCompetitorIds();
  if (ids.empty()) return;
  if (!operator_.runDialog(*selectTeam_)) return;
  const int team = selectTeam_->selectedTeam();
  // A negative index means no team was picked.
  if (team < 0) return;
  // Each change re-sorts the table, so competitors are found by id.
  for (const int32_t id : ids) event_->setTeam(event_->indexOfCompetitor(id), team);
  post(1, 0);
  changed();
}

void TraceForm::toggleArrivedCommand() {
  if (event_ == nullptr) return;
  for (const int32_t id : selectedCompetitorIds()) {
    const TEventCompetitor* c = event_->findCompetitor(id);
    // Each selected competitor flips on its own, so a mixed selection swaps every state rather
    // than setting one value for all.
    if (c != nullptr) event_->setArrived(event_->indexOfCompetitor(id), c->isArrived != 0 ? 0 : 1);
  }
  changed();
}

namespace {
// The non-empty lines of a pasted text; fewer than two mean no list.
std::vector<std::string> pastedLines(const QString& text) {
  std::vector<std::string> lines;
  for (const QString& line : text.split('\n')) {
    const QString name = line.trimmed();
    if (!name.isEmpty()) lines.push_back(name.toStdString());
  }
  // One line is not a list, so a single copied word never becomes a competitor or team.
  if (lines.size() < 2) lines.clear();
  return lines;
}
}  // namespace

void TraceForm::pasteCompetitorsCommand() {
  if (event_ == nullptr) return;
  const std::vector<std::string> names = pastedLines(QApplication::clipboard()->text());
  if (names.empty()) return;
  QStringList refused;
  event_->beginBatch();
  for (const std::string& name : names) {
    // Names with characters outside code page 1251 are collected with what they lack and reported
    // together after the refresh; the others are added in order.
    const std::string lacking = charactersOutsideCp1251(name);
    if (!lacking.empty()) {
      refused << TCompetitorsModel::refusedNameText(name, lacking);
      continue;
    }
    // A null from addCompetitor ends the loop; the names after it are neither added nor reported.
    if (event_->addCompetitor(name) == nullptr) break;
  }
  event_->endBatch();
  event_->save();
  post(1, 0);
  changed();
  if (!refused.isEmpty() && operator_.showError) operator_.showError(refused.join('\n'));
}

void TraceForm::reassignNumbersCommand() {
  if (event_ == nullptr) return;
  if (!askYesNo(u("Текущие номера будут удалены, продолжить?"), u("Подтверждение"))) return;
  event_->reassignNumbers();
  event_->save();
  post(1, 0);
  changed();
}

void TraceForm::deleteCompetitorsCommand() {
  if (event_ == nullptr) return;
  const std::vector<int32_t> ids = selectedCompetitorIds();
  if (ids.empty()) return;
  if (!askYesNo(u("Точно удалить?"), u("Подтверждение"))) return;
  // Each id is looked up again because every deletion shifts the rows below it.
  for (const int32_t id : ids) event_->deleteCompetitor(event_->indexOfCompetitor(id));
  lvEventCompetitors_->clearSelection();
  post(0, 1);
  post(1, 0);
  changed();
}

void TraceForm::sortCompetitors(int column) {
  if (event_ == nullptr) return;
  event_->sortCompetitors(column);
  changed();
}

void TraceForm::editCompetitorCell(const QModelIndex& index) {
  if (event_ == nullptr || !index.isValid()) return;
  lvEventCompetitors_->setCurrentIndex(index);
  // Enter or a double click on the qualification column asks for a time, on the points column for
  // points; any other editable column opens the in-place editor.
  if (index.column() == TCompetitorsModel::kQualification) {
    qualificationTimeCommand(false);
  } else if (index.column() == TCompetitorsModel::kPoints) {
    penaltyCommand();
  } else if (competitorsModel_->flags(index) & Qt::ItemIsEditable) {
    lvEventCompetitors_->edit(index);
  }
}

void TraceForm::typeAhead(const QString& character) {
  if (event_ == nullptr) return;
  const int64_t now = nowMs_();
  // Keys less than 2000 ms apart extend the search; a longer pause starts it over. 'I' at 0 ms and
  // 'v' at 800 ms search "Iv"; 'P' at 3000 ms then searches "P".
  if (now - lastKeyMs_ >= kTypeAheadRestartMs) search_.clear();
  lastKeyMs_ = now;
  search_ += character;
  const int32_t row = event_->findByName(search_.toStdString());
  // No match leaves the selection where it was.
  if (row >= 0) selectCompetitorRow(row);
}

// --------------------------------------------------------------------- teams

void TraceForm::pasteTeamsCommand() {
  if (event_ == nullptr) return;
  const std::vector<std::string> names = pastedLines(QApplication::clipboard()->text());
  if (names.empty()) return;
  for (const std::string& name : names) event_->addTeam(name, false);
  event_->save();
  changed();
}

void TraceForm::deleteTeamsCommand() {
  if (event_ == nullptr) return;
  std::vector<int> rows = selectedRows(lvTeamsList_);
  if (rows.empty()) return;
  if (!askYesNo(u("Точно удалить?"), u("Подвтерждение"))) return;
  // Bottom-up again, so each remaining row still names the team that was selected.
  std::sort(rows.rbegin(), rows.rend());
  for (const int row : rows) event_->deleteTeam(row);
  event_->save();
  lvTeamsList_->clearSelection();
  post(1, 0);
  changed();
}

void TraceForm::addTeamCommand() {
  if (event_ == nullptr) return;
  const TTeam* team = event_->addTeam("Новая команда", true);
  if (team == nullptr) return;
  changed();
  // The new team is found by pointer after the refresh, since sorting may have put it anywhere;
  // its name cell is selected and opened for editing.
  for (int32_t t = 0; t < event_->teamCount(); ++t) {
    if (event_->teamAt(t) != team) continue;
    const QModelIndex index = teamsModel_->index(t, TTeamsModel::kName);
    lvTeamsList_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvTeamsList_->scrollTo(index);
    lvTeamsList_->edit(index);
  }
}

void TraceForm::sortTeams(int column) {
  if (event_ == nullptr) return;
  // Only the name and result headers sort; clicks on the other columns are ignored.
  if (column != TTeamsModel::kName && column != TTeamsModel::kResult) return;
  event_->sortTeams(column);
  changed();
}

// ------------------------------------------------------- clipboard and drops

QString TraceForm::copyText(const QTableView* view) const {
  // Copies the whole model, not the selection: a tab-separated header line, then every row, each
  // line ending in CR LF. Two columns and one row give "Name\tTeam\r\nA\tB\r\n".
  const QAbstractItemModel* model = view->model();
  QString text;
  QStringList cells;
  for (int c = 0; c < model->columnCount(); ++c) cells << model->headerData(c, Qt::Horizontal).toString();
  text += cells.join('\t') + "\r\n";
  for (int r = 0; r < model->rowCount(); ++r) {
    cells.clear();
    for (int c = 0; c < model->columnCount(); ++c) cells << model->index(r, c).data().toString();
    text += cells.join('\t') + "\r\n";
  }
  return text;
}

void TraceForm::copyToClipboard(const QTableView* view) {
  QApplication::clipboard()->setText(copyText(view));
}

void TraceForm::dropCompetitors(const std::vector<int32_t>& competitorIds, int sessionRow, int column) {
  if (event_ == nullptr || competitorIds.empty()) return;
  const TSessionsListItem* s = event_->sessionAt(sessionRow);
  if (s == nullptr) return;
  // One competitor goes into the exact seat under the drop; a column outside the session's seats
  // or an unknown id drops nothing.
  if (competitorIds.size() == 1) {
    const int slot = column - TEventSessionsModel::kFirstKartColumn;
    if (slot < 0 || slot >= static_cast<int>(s->slots.size())) return;
    if (event_->findCompetitor(competitorIds.front()) == nullptr) return;
    event_->seat(sessionRow, slot, competitorIds.front());
  } else {
    // Several competitors go through the arrangement dialog; with shuffle on, their order is
    // randomized, seeded from the current time, before the event places them in the row.
    if (!operator_.runDialog(*seatArrangement_)) return;
    std::vector<int32_t> ids = competitorIds;
    if (seatArrangement_->shuffle()) {
      std::mt19937 random(static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch()));
      std::shuffle(ids.begin(), ids.end(), random);
    }
    event_->dropCompetitors(sessionRow, ids);
  }
  event_->save();
  post(0, 1);
  changed();
}

void TraceForm::dropSeat(int fromRow, int fromColumn, int toRow, int toColumn) {
  if (event_ == nullptr) return;
  const TSessionsListItem* from = event_->sessionAt(fromRow);
  const TSessionsListItem* to = event_->sessionAt(toRow);
  const int fromSlot = fromColumn - TEventSessionsModel::kFirstKartColumn;
  const int toSlot = toColumn - TEventSessionsModel::kFirstKartColumn;
  if (from == nullptr || to == nullptr) return;
  if (fromSlot < 0 || fromSlot >= static_cast<int>(from->slots.size())) return;
  if (toSlot < 0 || toSlot >= static_cast<int>(to->slots.size())) return;
  // Dropping a seat on itself, or dragging an empty seat (competitor -1), does nothing.
  if (fromRow == toRow && fromSlot == toSlot) return;
  if (from->slots[static_cast<size_t>(fromSlot)].competitorId == -1) return;
  event_->moveSeat(fromRow, fromSlot, toRow, toSlot);
  event_->save();
  post(0, 1);
  changed();
}

void TraceForm::dropSession(int fromRow, int toRow) {
  if (event_ == nullptr) return;
  if (event_->sessionAt(fromRow) == nullptr || event_->sessionAt(toRow) == nullptr || fromRow == toRow) return;
  // The next and current sessions stay the same planned sessions.
  const TSessionsListItem* next = event_->sessionAt(event_->nextSession);
  const TSessionsListItem* current = event_->sessionAt(event_->currentSession);
  // The pointers taken before the move find next and current again afterwards, whatever rows they
  // shifted to.
  event_->moveSession(fromRow, toRow);
  if (next != nullptr) event_->nextSession = event_->indexOfSession(next);
  if (current != nullptr) event_->currentSession = event_->indexOfSession(current);
  event_->save();
  post(0, 1);
  changed();
}

// -------------------------------------------------------------------- events

bool TraceForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvSessionsList_->viewport() && event->type() == QEvent::MouseButtonPress) {
    // Remembers whether Alt was held when the drag began, for the drop handler; the press itself
    // goes on to the view.
    altDrag_ = (static_cast<QMouseEvent*>(event)->modifiers() & Qt::AltModifier) != 0;
    return false;
  }
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  // Keys handled below return true and never reach the view; all others go to the base filter.
  if (watched == lvEventCompetitors_) {
    if (ctrl && isEnter(key)) {
      addCompetitorCommand();
      return true;
    }
    if (key->matches(QKeySequence::Copy)) {
      copyToClipboard(lvEventCompetitors_);
      return true;
    }
    if (isEnter(key)) {
      editCompetitorCell(lvEventCompetitors_->currentIndex());
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      deleteCompetitorsCommand();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      clearTypeAhead();
      return true;
    }
    const QString text = key->text();
    // A printable, non-space single character without Ctrl extends the name search and is kept
    // from the view's own keyboard search.
    if (!ctrl && text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace()) {
      typeAhead(text);
      return true;
    }
  } else if (watched == lvSessionsList_) {
    if (key->key() == Qt::Key_Delete) {
      deleteSessionsCommand();
      return true;
    }
  } else if (watched == lvTeamsList_) {
    if (ctrl && isEnter(key)) {
      addTeamCommand();
      return true;
    }
    if (key->matches(QKeySequence::Copy)) {
      copyToClipboard(lvTeamsList_);
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      deleteTeamsCommand();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TraceForm::showEvent(QShowEvent* event) {
  // The reglament buttons are set again each time the window is shown.
  applyReglament();
  QWidget::showEvent(event);
}

void TraceForm::closeEvent(QCloseEvent* event) {
  // With no event the window simply closes.
  if (event_ == nullptr) {
    event->accept();
    return;
  }
  // No keeps the window open and the event attached.
  if (!askYesNo(u("Завершить гонку?\n"), u("Подтверждение"))) {
    event->ignore();
    return;
  }
  // The main window deletes the event when it handles (3, 0); nothing here
  // may touch it after this.
  setEvent(nullptr);
  raceTable_->hide();
  // Posted last, once the window has let go of the event.
  post(3, 0);
  event->accept();
}

}  // namespace zz
