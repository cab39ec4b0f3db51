#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace zz {

class TPrintConstructor;
class TSession;
struct TSessionPrintData;
struct TTopTodayItem;

// The session printout as the operator asks for it: the template choice,
// the printer or a PDF file, the copies. The main window owns one and calls
// printSession for "Печать" (F8, the menu) and for the automatic printout
// after a finish; the history window does the same with its session.
//
// Where it goes: with a PDF folder set (the command line), every printout
// is a PDF file there and no dialog is shown. Otherwise the system's
// default printer; without any printer the operator is told why and may
// save a PDF (an automatic printout saves it to "/Prints/" in the program
// folder without asking, since nobody is at the screen to answer).
//
// UI thread only.
class TPrintService {
 public:
  // window: parent of the dialogs, may be null; must outlive the service.
  explicit TPrintService(QWidget* window);
  ~TPrintService();

  TPrintService(const TPrintService&) = delete;
  TPrintService& operator=(const TPrintService&) = delete;

  // Every printout becomes a PDF file in `folder` ("" : printers again).
  void setPdfFolder(const std::string& folder) { pdfFolder_ = folder; }
  // Where the best of the day comes from (TReloadTopTodayTask::items); none
  // leaves the table empty.
  void setBestOfDaySource(std::function<std::vector<TTopTodayItem>()> source);
  // The open race event's name; "" when none is open.
  void setRaceEventName(const std::string& name) { raceEventName_ = name; }

  // The printout of `session` (null: nothing). decimals: lap_format;
  // order: 0 "Квалификация", 1 "Гонка"; copies below 1 count as 1.
  // automatic: the printout after a finish; its errors are not shown.
  // Returns the number of pages printed or saved, 0 when nothing was
  // printed (cancelled, no printer and no PDF), -1 on a failure.
  int printSession(TSession* session, int32_t decimals, int32_t order, int32_t copies,
                   bool automatic);

  // The printout of `session` into the PDF file `path`, with no dialog.
  int saveSessionPdf(TSession* session, int32_t decimals, int32_t order, const std::string& path);

  // The PDF file name a printout of session `number` takes in `folder`:
  // "zaezd_<number>_<yyyy-mm-dd_hh-mm-ss>.pdf", with "_2", "_3", ... before
  // ".pdf" when that file exists.
  static std::string pdfFileName(const std::string& folder, int32_t number);

  // At start-up, with the settings club_name and club_contacts: while the
  // default template keeps no header texts of its own (UpdatedFromDB 0),
  // non-empty settings become its headers' texts and "/print.ini" is
  // written again with them. A damaged "/print.ini" is not overwritten.
  void applyClubTexts(const std::string& clubName, const std::string& clubContacts);

  // The template in use and its name ("default": "/print.ini").
  TPrintConstructor& printTemplate() { return *template_; }
  const std::string& templateName() const { return templateName_; }
  // Loads a template by name (its file in the program folder); a missing
  // "default" file gives the built-in template. A damaged file gives the
  // built-in template and its message in `problem`. Returns 0 or -1.
  int loadTemplate(const std::string& name, std::string* problem);

 private:
  // Steps 1-2 of a printout: the template and its placeholders. False when
  // the operator cancelled.
  bool chooseTemplate(bool automatic);
  int printData(const TSessionPrintData& data, int32_t copies, bool automatic);
  void tell(const std::string& text, bool automatic) const;

  QWidget* const window_;
  std::unique_ptr<TPrintConstructor> template_;
  std::string templateName_ = "default";
  std::string lastChosen_;  // the chooser's last choice
  std::string pdfFolder_;
  std::string raceEventName_;
  std::function<std::vector<TTopTodayItem>()> bestOfDay_;
};

}  // namespace zz
