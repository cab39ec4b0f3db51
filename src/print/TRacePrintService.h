#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print/TRacePrintout.h"

class QWidget;

namespace zz {

class IKartLookup;
class TPrintConstructor;
class TZentorEvent;

// A race event's table as the operator prints it: the template (when the
// program folder holds two or more and the kind allows one) or the direct
// table, then the printer, or a PDF. With a PDF folder set (the command
// line) every printout is a PDF file there, named
// "gonka_<kind>_<yyyy-mm-dd_hh-mm-ss>.pdf", and no dialog is shown; without
// any printer the operator may save a PDF. UI thread only.
class TRacePrintService {
 public:
  // window: the dialogs' parent, may be null. programFolder: where the
  // template files are.
  TRacePrintService(QWidget* window, std::string programFolder);
  ~TRacePrintService();
  TRacePrintService(const TRacePrintService&) = delete;
  TRacePrintService& operator=(const TRacePrintService&) = delete;

  void setPdfFolder(const std::string& folder) { pdfFolder_ = folder; }
  // The frame texts of a direct printout (the club's texts, the logo).
  void setPageTexts(const TRacePageTexts& texts) { pageTexts_ = texts; }
  // Replaces the template chooser (tests): the names, the preselected one;
  // nothing for Cancel.
  using Chooser = std::function<std::optional<std::string>(const std::vector<std::string>& names,
                                                           const std::string& preselected)>;
  void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }

  // Prints `kind` of the event. sessions: the chosen planned sessions of
  // the session table (empty: all). karts may be null. Returns the pages
  // printed or saved; 0 when nothing was (cancelled, a kind with no direct
  // table, no printer and no PDF); -1 on a failure. lastPath(): the PDF
  // written, if any.
  int print(TZentorEvent& event, int32_t kind, const std::vector<int32_t>& sessions,
            IKartLookup* karts);
  const std::string& lastPath() const { return lastPath_; }

 private:
  std::string pdfPath(int32_t kind) const;

  QWidget* const window_;
  const std::string programFolder_;
  std::string pdfFolder_;
  TRacePageTexts pageTexts_;
  Chooser chooser_;
  std::unique_ptr<TPrintConstructor> template_;
  std::string lastChosen_;
  std::string lastPath_;
};

}  // namespace zz
