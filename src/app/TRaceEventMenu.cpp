// The event's headers come before Qt's keyword macros.
#include "app/TRaceEventSteps.h"
#include "events/TZentorEvent.h"

#include "app/TRaceEventMenu.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QWindow>
#include <QTimer>

#include "app/TimportRaceDataForm.h"
#include "app/TinputRaceForm.h"
#include "app/TkartsPreparationForm.h"
#include "app/TSessionInfoForm.h"
#include "app/TraceForm.h"
#include "print/TRacePrintService.h"
#include "print/TprintSelectForm.h"
#include "storage/TDatabaseProvider.h"

namespace zz {

namespace {
constexpr int kResultsPageMs = 10000;
}  // namespace

TRaceEventMenu::TRaceEventMenu(Host host, QObject* parent) : QObject(parent), host_(std::move(host)) {
  resultsTimer_ = new QTimer(this);
  resultsTimer_->setInterval(kResultsPageMs);
  connect(resultsTimer_, &QTimer::timeout, this, [this] { steps_->resultsTick(); });

  TRaceEventLinks links;
  links.programFolder = host_.programFolder;
  links.database = host_.provider;
  links.karts = host_.provider;
  links.controller = host_.controller;
  links.preparation = host_.preparation;
  links.dataServer = host_.dataServer;
  links.boards = host_.boards;
  links.sessionLock = host_.sessionLock;
  TRaceEventHooks hooks;
  hooks.preparationChanged = [this] {
    if (host_.preparationChanged) host_.preparationChanged();
    if (raceForm_ != nullptr && steps_ != nullptr && steps_->event() != nullptr) raceForm_->refreshSessions();
  };
  hooks.heatSettingsChanged = host_.heatSettingsChanged;
  hooks.liveListChanged = host_.liveListChanged;
  hooks.raceTablesChanged = [this] {
    if (host_.lapSumCountChanged && steps_->lapSumCount() >= 0) host_.lapSumCountChanged(steps_->lapSumCount());
    if (raceForm_ != nullptr) raceForm_->refreshAll();
  };
  hooks.resultsTimer = [this](bool run) {
    if (run) resultsTimer_->start();
    else resultsTimer_->stop();
  };
  hooks.heatNotScored = [this](const std::string& text) { offerScoringAsItStands(QString::fromStdString(text)); };
  hooks.unsavedNotice = host_.unsavedNotice;
  hooks.dropUnsaved = host_.dropUnsaved;
  steps_ = std::make_unique<TRaceEventSteps>(std::move(links), std::move(hooks));

  printing_ = std::make_unique<TRacePrintService>(host_.window, host_.programFolder);
  printing_->setPdfFolder(host_.pdfFolder);
  TRacePageTexts texts;
  texts.headerLeft = host_.clubName;
  texts.headerRight = host_.clubContacts;
  texts.footerLeft = "Zedu Ziduvi";
  texts.footerRight = "Страница %1";
  const QString logo = QString::fromStdString(host_.programFolder + "/print_logo.bmp");
  if (QFileInfo::exists(logo)) texts.logo.load(logo);
  printing_->setPageTexts(texts);
}

TRaceEventMenu::~TRaceEventMenu() {
  // The race window lets go of the event before the steps free it.
  if (raceForm_ != nullptr) {
    raceForm_->disconnect(this);
    raceForm_->setEvent(nullptr);
    raceForm_.reset();
  }
  steps_.reset();
}

void TRaceEventMenu::addActions(QMenu* race) {
  connect(race->addAction("Новая"), &QAction::triggered, this, &TRaceEventMenu::newEvent);
  connect(race->addAction("Загрузить"), &QAction::triggered, this, &TRaceEventMenu::loadEvent);
  QAction* import = race->addAction("Импорт данных...");
  connect(import, &QAction::triggered, this, &TRaceEventMenu::importData);
  // Only while an event is open.
  connect(race, &QMenu::aboutToShow, this, [this, import] { import->setEnabled(steps_->event() != nullptr); });
  import->setEnabled(false);
}

void TRaceEventMenu::importData() {
  TZentorEvent* event = steps_->event();
  if (event == nullptr) return;
  TimportRaceDataForm form(host_.window);
  if (!form.chooseSource()) return;
  if (form.exec() != QDialog::Accepted) return;
  form.importInto(*event);
  if (raceForm_ != nullptr) raceForm_->refreshAll();
  steps_->handleRaceMessage(1, 0);
}

void TRaceEventMenu::offerScoringAsItStands(const QString& text) {
  // Not modal: the finish goes on underneath, and the next heat may start.
  auto* box = new QMessageBox(QMessageBox::Question, "Подтверждение",
                              text + "\nЗасчитать его по текущему положению?",
                              QMessageBox::Yes | QMessageBox::No, host_.window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  connect(box, &QMessageBox::finished, this, [this](int result) {
    if (result != QMessageBox::Yes) return;
    if (steps_->scoreUnfinishedHeat() != 0) {
      error("Заезд не засчитан: на экране уже другой заезд.");
      return;
    }
    if (raceForm_ != nullptr) raceForm_->refreshAll();
  });
  unscoredBox_ = box;
  box->show();
}

void TRaceEventMenu::error(const QString& text) {
  if (host_.showError) host_.showError(text);
  else QMessageBox::warning(host_.window, "Ошибка", text);
}

void TRaceEventMenu::newEvent() {
  TinputRaceForm form(host_.window);
  if (form.exec() != QDialog::Accepted) return;
  createEvent(form.raceName(), form.reglament());
}

bool TRaceEventMenu::createEvent(const std::string& name, int32_t reglament) {
  if (raceForm_ != nullptr) raceForm_->setEvent(nullptr);
  const int created = steps_->createEvent(name, reglament);
  if (created != 0) {
    // Kept: the operator chose to keep the open event and its changes.
    if (created != TRaceEventSteps::kEventKept) error("Недопустимое имя гонки: " + QString::fromStdString(name));
    if (raceForm_ != nullptr) raceForm_->setEvent(steps_->event());
    return false;
  }
  showRaceForm();
  return true;
}

void TRaceEventMenu::loadEvent() {
  const QString folder = QString::fromStdString(host_.programFolder + "/DB/Events");
  const QString path =
      QFileDialog::getOpenFileName(host_.window, "Загрузить", folder, "Гонки (*.evt)");
  if (path.isEmpty()) return;
  openEventFile(path);
}

bool TRaceEventMenu::openEventFile(const QString& path) {
  TEventFileError fault;
  if (raceForm_ != nullptr) raceForm_->setEvent(nullptr);
  const int opened = steps_->openEvent(path.toStdString(), &fault);
  if (opened != 0) {
    // The event that was open stays open.
    if (raceForm_ != nullptr) raceForm_->setEvent(steps_->event());
    if (opened == TRaceEventSteps::kEventKept) return false;
    QString text = "Не удалось загрузить " + path;
    if (fault.line > 0) text += "\nСтрока " + QString::number(fault.line);
    if (!fault.reason.empty()) text += ": " + QString::fromStdString(fault.reason);
    error(text);
    return false;
  }
  showRaceForm();
  if (!fault.skippedLines.empty()) {
    QStringList lines;
    for (const int32_t line : fault.skippedLines) lines << QString::number(line);
    error("В файле " + path + " пропущены непонятные строки: " + lines.join(", ") +
          "\nФайл, как он был прочитан, сохранён в " +
          QString::fromStdString(steps_->event()->filePath()) + ".bak");
  }
  return true;
}

void TRaceEventMenu::showRaceForm() {
  if (raceForm_ == nullptr) {
    raceForm_ = std::make_unique<TraceForm>(host_.provider);
    connect(raceForm_.get(), &TraceForm::raceMessage, this, &TRaceEventMenu::raceMessage,
            Qt::QueuedConnection);
    connect(raceForm_.get(), &TraceForm::kartsRequested, this, &TRaceEventMenu::openKarts);
    connect(raceForm_.get(), &TraceForm::printRequested, this,
            [this](int kind, std::vector<int> sessions) { print(kind, sessions); });
    // Planned sessions about to go: the live heat forgets its planned one
    // when that is among them.
    connect(raceForm_.get(), &TraceForm::aboutToRemoveSessions, this,
            [this](std::vector<int> rows) { steps_->sessionsAboutToGo(rows); });
    connect(raceForm_.get(), &TraceForm::makeCurrentRequested, this,
            [this](int sessionIndex) { steps_->makeCurrent(sessionIndex); });
    // A planned session that was run: its stored heat, race or best-lap
    // order by its kind.
    connect(raceForm_.get(), &TraceForm::openSessionDetails, this, [this](int64_t sessionId, bool raceStyle) {
      TSessionInfoForm details(host_.provider, host_.window, host_.printService);
      if (host_.decimals) details.setLapFormat(host_.decimals());
      if (details.openSession(static_cast<int32_t>(sessionId), 0, raceStyle ? 1 : 0) == 0) details.exec();
    });
  }
  if (host_.autoFinish) raceForm_->setAutoFinish(host_.autoFinish());
  raceForm_->setEvent(steps_->event());
  // Above the main window, as its tool window, without being owned by it.
  if (host_.window != nullptr && host_.window->windowHandle() != nullptr) {
    raceForm_->winId();
    raceForm_->windowHandle()->setTransientParent(host_.window->windowHandle());
  }
  raceForm_->show();
  raceForm_->raise();
}

void TRaceEventMenu::raceMessage(int wParam, int lParam) {
  if (wParam == 3 && lParam == 0) {
    if (raceForm_ != nullptr) {
      if (host_.setAutoFinish) host_.setAutoFinish(raceForm_->autoFinish());
      raceForm_->setEvent(nullptr);
    }
  }
  steps_->handleRaceMessage(wParam, lParam);
  // The event kept its unsaved changes and stays open: its window comes back.
  if (wParam == 3 && lParam == 0 && steps_->event() != nullptr) showRaceForm();
}

void TRaceEventMenu::openKarts() {
  TZentorEvent* event = steps_->event();
  if (event == nullptr || host_.provider == nullptr) return;
  // Over the race window it was opened from, so that one stays in front.
  QWidget* owner = raceForm_ != nullptr && raceForm_->isVisible() ? static_cast<QWidget*>(raceForm_.get()) : host_.window;
  TkartsPreparationForm form(owner);
  std::vector<TKart> park;
  for (int i = 0; i < host_.provider->kartCount(); ++i) park.push_back(host_.provider->getKart(i));
  form.load(park, event->kartIds, [this](int32_t id) { return host_.provider->getKartById(id); });
  if (form.exec() != QDialog::Accepted) return;
  steps_->setEventKarts(form.raceIds());
  if (raceForm_ != nullptr) raceForm_->refreshAll();
  steps_->handleRaceMessage(0, 1);
  steps_->handleRaceMessage(1, 0);
}

void TRaceEventMenu::print(int kind, const std::vector<int>& sessions) {
  TZentorEvent* event = steps_->event();
  if (event == nullptr) return;
  if (kind < 0) {
    TprintSelectForm form(host_.window);
    if (form.exec() != QDialog::Accepted) return;
    kind = form.kind();
  }
  const std::vector<int32_t> chosen(sessions.begin(), sessions.end());
  if (printing_->print(*event, kind, chosen, host_.provider) < 0) {
    error("Не удалось напечатать таблицу.");
  }
}

}  // namespace zz
