#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/THeatSettings.h"

class QMenu;
class QTimer;
class QWidget;

namespace zz {

class TBoardCommands;
class TDataServer;
class TDatabaseProvider;
class TPreparationList;
class TRacePrintService;
class TPrintService;
class TRaceController;
class TRaceEventSteps;
class TraceForm;

// The main window's menu "Гонка" and what hangs on it: a new event, an
// event file opened, the race window shown and its messages, the karts
// dialog, the race printouts and the results pages' timer. The event's
// logic is TRaceEventSteps'; this is the Qt side of it. UI thread only.
class TRaceEventMenu : public QObject {
  Q_OBJECT

 public:
  // What the main window lends; everything must outlive this object.
  struct Host {
    QWidget* window = nullptr;           // the dialogs' parent
    std::string programFolder;
    TDatabaseProvider* provider = nullptr;
    TRaceController* controller = nullptr;
    TPreparationList* preparation = nullptr;
    TDataServer* dataServer = nullptr;
    TBoardCommands* boards = nullptr;
    std::recursive_mutex* sessionLock = nullptr;  // the live heat's
    TPrintService* printService = nullptr;        // the session window's printouts
    std::function<int32_t()> decimals;            // lap-time decimals (2 or 3)
    std::string pdfFolder;               // the command line's PDF folder, or ""
    std::string clubName;
    std::string clubContacts;
    std::function<void()> preparationChanged;
    std::function<void(const THeatSettings&)> heatSettingsChanged;
    std::function<void()> liveListChanged;
    std::function<void(int32_t count)> lapSumCountChanged;
    std::function<bool()> autoFinish;            // the window's box
    std::function<void(bool on)> setAutoFinish;  // restored when the event closes
    // Shows an error (tests replace it); empty: a message box.
    std::function<void(const QString& text)> showError;
    // What became of an event's changes its file could not take, when the
    // event went (TRaceEventHooks::unsavedNotice).
    std::function<void(const std::string& text)> unsavedNotice;
    // Whether an event whose changes can be written nowhere may go
    // (TRaceEventHooks::dropUnsaved); empty: it goes.
    std::function<bool(const std::string& text)> dropUnsaved;
  };

  explicit TRaceEventMenu(Host host, QObject* parent = nullptr);
  ~TRaceEventMenu() override;

  // Fills the menu: "Новая", "Загрузить", "Импорт данных...".
  void addActions(QMenu* race);

  // "Новая": the name and regulation dialog, then the race window.
  void newEvent();
  // "Загрузить": the file dialog in <program folder>/DB/Events.
  void loadEvent();
  // Opens `path` as the event and shows the race window; an error shows
  // its line. False when the file was not taken.
  bool openEventFile(const QString& path);
  // A new event without the dialog (the name checked as the dialog does).
  bool createEvent(const std::string& name, int32_t reglament);

  TRaceEventSteps& steps() { return *steps_; }
  TraceForm* raceForm() const { return raceForm_.get(); }
  QTimer* resultsTimer() const { return resultsTimer_; }

  // "Импорт данных...": another event's competitors or teams.
  void importData();

  // The race window's requests.
  void raceMessage(int wParam, int lParam);
  void openKarts();
  void print(int kind, const std::vector<int>& sessions);

 private:
  void showRaceForm();
  void error(const QString& text);
  // A heat was not scored: says why and offers to score it as it stands.
  void offerScoringAsItStands(const QString& text);

  Host host_;
  std::unique_ptr<TRaceEventSteps> steps_;
  std::unique_ptr<TraceForm> raceForm_;
  std::unique_ptr<TRacePrintService> printing_;
  QTimer* resultsTimer_ = nullptr;
  QPointer<QMessageBox> unscoredBox_;  // the open offer to score a heat as it stands
};

}  // namespace zz
