#include "print/TPrintService.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>

#include "common/ProgramFolder.h"
#include "print/TPrintConstructor.h"
#include "print/TSessionPrintout.h"
#include "print/TprintTemplateForm.h"
#include "storage/TTopTodayItem.h"

namespace zz {

TPrintService::TPrintService(QWidget* window)
    : window_(window), template_(std::make_unique<TPrintConstructor>()) {
  std::string problem;
  loadTemplate("default", &problem);
}

TPrintService::~TPrintService() = default;

void TPrintService::setBestOfDaySource(std::function<std::vector<TTopTodayItem>()> source) {
  bestOfDay_ = std::move(source);
}

std::string TPrintService::pdfFileName(const std::string& folder, int32_t number) {
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss");
  const std::string stem = folder + "/zaezd_" + std::to_string(number) + "_" + stamp.toStdString();
  // Two printouts in one second keep both files.
  std::string path = stem + ".pdf";
  for (int n = 2; QFileInfo::exists(QString::fromStdString(path)); ++n) {
    path = stem + "_" + std::to_string(n) + ".pdf";
  }
  return path;
}

int TPrintService::loadTemplate(const std::string& name, std::string* problem) {
  if (problem) problem->clear();
  if (!TPrintConstructor::isValidTemplateName(name)) return -1;
  const std::string path = programPath(TPrintConstructor::templateFile(name));
  const int result = template_->loadFromFile(path, problem);
  if (result != 0 && (problem == nullptr || problem->empty())) {
    if (name != "default") return -1;
    template_->resetToDefault();
  }
  templateName_ = name;
  return result;
}

void TPrintService::applyClubTexts(const std::string& clubName, const std::string& clubContacts) {
  std::string problem;
  const int loaded = loadTemplate("default", &problem);
  if (!problem.empty() || template_->updatedFromDB != 0) return;
  if (!clubName.empty()) template_->defaultLeftText = clubName;
  if (!clubContacts.empty()) template_->defaultRightText = clubContacts;
  const std::string path = programPath(TPrintConstructor::templateFile("default"));
  if (loaded == 0) {
    template_->loadFromFile(path, &problem);
  } else {
    template_->resetToDefault();
  }
  template_->saveToFile(path);
}

void TPrintService::tell(const std::string& text, bool automatic) const {
  if (automatic || !pdfFolder_.empty()) return;
  QMessageBox::warning(window_, "Ошибка", QString::fromStdString(text));
}

bool TPrintService::chooseTemplate(bool automatic) {
  template_->placeholders.clear();
  std::string problem;
  if (raceEventName_.empty()) {
    // Read afresh: the designer may have saved it since.
    loadTemplate("default", &problem);
  } else {
    template_->placeholders["%_RACENAME"] = raceEventName_;
    const std::vector<std::string> names = TPrintConstructor::templateNames(programFolder());
    if (names.size() > 1 && pdfFolder_.empty()) {
      TprintTemplateForm chooser(names, lastChosen_.empty() ? "default" : lastChosen_, window_);
      if (chooser.exec() != QDialog::Accepted) return false;
      const std::string chosen = chooser.chosenName();
      if (chosen.empty()) return false;
      lastChosen_ = chosen;
      loadTemplate(chosen, &problem);
    }
  }
  if (!problem.empty()) tell(problem, automatic);
  return true;
}

int TPrintService::printSession(TSession* session, int32_t decimals, int32_t order, int32_t copies,
                                bool automatic) {
  if (session == nullptr) return 0;
  if (!chooseTemplate(automatic)) return 0;
  const std::vector<TTopTodayItem> best = bestOfDay_ ? bestOfDay_() : std::vector<TTopTodayItem>();
  const TSessionPrintData data = TSessionPrintout::collect(*session, decimals, order, best);
  return printData(data, copies < 1 ? 1 : copies, automatic);
}

int TPrintService::saveSessionPdf(TSession* session, int32_t decimals, int32_t order,
                                  const std::string& path) {
  if (session == nullptr) return 0;
  if (!chooseTemplate(true)) return 0;
  const std::vector<TTopTodayItem> best = bestOfDay_ ? bestOfDay_() : std::vector<TTopTodayItem>();
  const TSessionPrintData data = TSessionPrintout::collect(*session, decimals, order, best);
  return TSessionPrintout::renderToPdf(*template_, data, path);
}

int TPrintService::printData(const TSessionPrintData& data, int32_t copies, bool automatic) {
  std::string pdfPath;
  if (!pdfFolder_.empty()) {
    QDir().mkpath(QString::fromStdString(pdfFolder_));
    pdfPath = pdfFileName(pdfFolder_, data.sessionNumber);
  } else if (QPrinterInfo::availablePrinters().isEmpty()) {
    const std::string folder = programPath("/Prints");
    QDir().mkpath(QString::fromStdString(folder));
    pdfPath = pdfFileName(folder, data.sessionNumber);
    if (!automatic) {
      const auto answer = QMessageBox::question(
          window_, "Подтверждение",
          "Принтер не установлен, напечатать результаты нельзя. Сохранить их в файл PDF?",
          QMessageBox::Yes | QMessageBox::No);
      if (answer != QMessageBox::Yes) return 0;
      const QString chosen = QFileDialog::getSaveFileName(
          window_, "Сохранить результаты", QString::fromStdString(pdfPath), "PDF (*.pdf)");
      if (chosen.isEmpty()) return 0;
      pdfPath = chosen.toStdString();
    }
  }
  if (!pdfPath.empty()) {
    const int pages = TSessionPrintout::renderToPdf(*template_, data, pdfPath);
    if (pages < 0) tell("Не удалось записать файл " + pdfPath + ".", automatic);
    return pages;
  }
  QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) info = QPrinterInfo::availablePrinters().front();
  QPrinter printer(info, QPrinter::HighResolution);
  printer.setDocName("Zedu Ziduvi");
  printer.setCopyCount(copies);
  printer.setFullPage(true);
  const int pages = TSessionPrintout::render(*template_, data, printer);
  if (pages < 0) tell("Не удалось напечатать на принтере " + info.printerName().toStdString() + ".", automatic);
  return pages;
}

}  // namespace zz
