// The event's headers come before Qt's keyword macros.
#include "events/EventTexts.h"
#include "events/TZentorEvent.h"

#include "app/TimportRaceDataForm.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/ProgramFolder.h"

namespace zz {

namespace {

// The competitor list's orders by column: "#", "Имя", "Квал.", "Очки",
// "Команда".
constexpr int32_t kColumnOrders[] = {TZentorEvent::kOrderPresent, TZentorEvent::kOrderName,
                                     TZentorEvent::kOrderQualification,
                                     TZentorEvent::kOrderResults, TZentorEvent::kOrderTeam};

// Flat list that allows selecting several rows, with clickable headers whose clicks drive the
// sorts below.
QTreeWidget* makeList(QWidget* parent, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setHeaderLabels(headers);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->header()->setSectionsClickable(true);
  return list;
}

// Returns the name of the first team, in the event's team order, that lists this competitor as a
// member; empty when no team does.
std::string teamOf(const TZentorEvent& e, const TEventCompetitor* c) {
  for (const auto& t : e.teams) {
    for (const TEventCompetitor* m : t->members) {
      if (m == c) return t->name;
    }
  }
  return std::string();
}

}  // namespace

// Two tabs share one dialog: competitors with the two copy options, and teams. A header click
// sorts the source event itself and refills the list, and the competitor list's context menu
// offers select all.
TimportRaceDataForm::TimportRaceDataForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Импорт данных");
  tabs_ = new QTabWidget(this);
  auto* people = new QWidget(tabs_);
  competitors_ = makeList(people, {"#", "Имя", "Квал.", "Очки", "Команда"});
  competitors_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* all = new QAction("Выделить все", competitors_);
  connect(all, &QAction::triggered, competitors_, &QTreeWidget::selectAll);
  competitors_->addAction(all);
  withQualification_ = new QCheckBox("Включить результаты квалификации", people);
  withPoints_ = new QCheckBox("Включить очки", people);
  auto* peopleLayout = new QVBoxLayout(people);
  peopleLayout->addWidget(competitors_, 1);
  peopleLayout->addWidget(withQualification_);
  peopleLayout->addWidget(withPoints_);
  tabs_->addTab(people, "Участники");
  teams_ = makeList(tabs_, {"#", "Название", "Количество", "Результат"});
  tabs_->addTab(teams_, "Команды");
  connect(competitors_->header(), &QHeaderView::sectionClicked, this,
          &TimportRaceDataForm::sortCompetitors);
  connect(teams_->header(), &QHeaderView::sectionClicked, this, &TimportRaceDataForm::sortTeams);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(buttons);
  resize(620, 460);
}

TimportRaceDataForm::~TimportRaceDataForm() = default;

// The source is cleared before the file dialog opens, so a cancelled or failed choice leaves no
// source and empty lists, and OK then imports nothing.
bool TimportRaceDataForm::chooseSource() {
  source_.reset();
  fillLists();
  const QString folder = QString::fromStdString(programPath("/DB/Events"));
  const QString path = QFileDialog::getOpenFileName(this, "Импорт данных", folder,
                                                    "Файлы мероприятий (*.evt)");
  if (path.isEmpty()) return false;
  TEventFileError error;
  // The warning shows the path together with the line and reason that the event's open filled in.
  if (loadSource(path.toStdString(), &error) != 0) {
    QMessageBox::warning(this, "Ошибка",
                         "Не удалось прочитать " + path + "\nСтрока " + QString::number(error.line) +
                             ": " + QString::fromStdString(error.reason));
    return false;
  }
  return true;
}

// A new event object is opened from the file. It replaces source_ only when open returns 0;
// otherwise it is destroyed at the end of this function.
int TimportRaceDataForm::loadSource(const std::string& path, TEventFileError* error) {
  source_.reset();
  auto source = std::make_unique<TZentorEvent>(programFolder(), nullptr, nullptr);
  // The source file is only read: sorting it must not write it back.
  source->setWriteThrough(false);
  const int result = source->open(path, error);
  if (result == 0) {
    source->setWriteThrough(false);
    source_ = std::move(source);
  }
  // This also runs on failure, so a bad file leaves both lists empty.
  fillLists();
  return result;
}

// Row i of each list is source item i, and importInto relies on this to map selected rows back to
// competitors and teams. That is why sorting reorders the source and refills the lists instead of
// sorting the widgets.
void TimportRaceDataForm::fillLists() {
  competitors_->clear();
  teams_->clear();
  if (source_ == nullptr) return;
  const TZentorEvent& e = *source_;
  for (int32_t i = 0; i < e.competitorCount(); ++i) {
    const TEventCompetitor* c = e.competitorAt(i);
    competitors_->addTopLevelItem(new QTreeWidgetItem(
        {QString::number(i + 1), QString::fromStdString(c->name),
         QString::fromStdString(qualificationColumnText(e, i)),
         QString::fromStdString(pointsColumnText(e, i)), QString::fromStdString(teamOf(e, c))}));
  }
  for (int32_t i = 0; i < e.teamCount(); ++i) {
    const TTeam* t = e.teamAt(i);
    teams_->addTopLevelItem(new QTreeWidgetItem(
        {QString::number(i + 1), QString::fromStdString(t->name),
         QString::number(t->members.size()), QString::fromStdString(e.teamResultText(*t))}));
  }
}

void TimportRaceDataForm::sortCompetitors(int column) {
  // Header column c picks the order kColumnOrders[c]; a column outside that table does nothing.
  if (source_ == nullptr || column < 0 || column >= static_cast<int>(std::size(kColumnOrders))) return;
  source_->sortCompetitors(kColumnOrders[column]);
  fillLists();
}

void TimportRaceDataForm::sortTeams(int column) {
  if (source_ == nullptr) return;
  // The team header's column number is passed to the event unchanged.
  source_->sortTeams(column);
  fillLists();
}

// Copies according to the visible tab: tab 0 copies the selected competitors, and any other tab
// copies the selected teams. Selected rows are read from top to bottom and matched to the source
// by position. The return value counts added competitors only, team members included.
int TimportRaceDataForm::importInto(TZentorEvent& target) const {
  if (source_ == nullptr) return 0;
  int added = 0;
  // All additions happen inside one batch and are saved once, after endBatch.
  target.beginBatch();
  if (tabs_->currentIndex() == 0) {
    for (int row = 0; row < competitors_->topLevelItemCount(); ++row) {
      if (!competitors_->topLevelItem(row)->isSelected()) continue;
      const TEventCompetitor* from = source_->competitorAt(row);
      if (from == nullptr) continue;
      TEventCompetitor* c = target.addCompetitor(from->name);
      if (c == nullptr) break;  // the event is full
      ++added;
      // The time the "Квал." column shows; the ranking is the operator's.
      if (withQualification_->isChecked()) {
        // With an extra qualification time of 61.2 and a base time of 63.0, 61.2 is copied; when
        // the extra time is 0, the base time is copied.
        c->qualResult = from->extraQualResult != 0 ? from->extraQualResult : from->qualResult;
      }
      // The source's total (race runs with their bonus, and qualification
      // points) counts as points entered by hand here; its hand-entered
      // points and penalties stay with that event.
      const double points = from->totalPoints();
      // A total of zero is skipped, so no zero hand entry is created.
      if (withPoints_->isChecked() && points != 0) target.setExtraPoints(c->id, points);
    }
  } else {
    for (int row = 0; row < teams_->topLevelItemCount(); ++row) {
      if (!teams_->topLevelItem(row)->isSelected()) continue;
      const TTeam* from = source_->teamAt(row);
      if (from == nullptr) continue;
      // The new team's index is found by scanning for the pointer addTeam returned; a team that is
      // not found is skipped along with its members.
      const TTeam* team = target.addTeam(from->name, false);
      int32_t teamIndex = -1;
      for (int32_t i = 0; i < target.teamCount(); ++i) {
        if (target.teamAt(i) == team) teamIndex = i;
      }
      if (teamIndex < 0) continue;
      for (const TEventCompetitor* m : from->members) {
        TEventCompetitor* c = target.addCompetitor(m->name);
        // A full event stops adding this team's members, and the loop then moves on to the next
        // selected team.
        if (c == nullptr) break;
        ++added;
        // Each added member is put in the new team, using the position found from its id.
        target.setTeam(target.indexOfCompetitor(c->id), teamIndex);
      }
    }
  }
  target.endBatch();
  target.save();
  return added;
}

}  // namespace zz
