// The event's header comes before Qt's keyword macros.
#include "events/TZentorEvent.h"

#include "print/TRacePrintService.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

#include "print/TPrintConstructor.h"
#include "print/TprintTemplateForm.h"

namespace zz {

TRacePrintService::TRacePrintService(QWidget* window, std::string programFolder)
    : window_(window),
      programFolder_(std::move(programFolder)),
      template_(std::make_unique<TPrintConstructor>()) {}

TRacePrintService::~TRacePrintService() = default;

std::string TRacePrintService::pdfPath(int32_t kind) const {
  const std::string folder = pdfFolder_.empty() ? programFolder_ + "/Prints" : pdfFolder_;
  QDir().mkpath(QString::fromStdString(folder));
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss");
  const std::string stem = folder + "/gonka_" + std::to_string(kind) + "_" + stamp.toStdString();
  std::string path = stem + ".pdf";
  for (int n = 2; QFileInfo::exists(QString::fromStdString(path)); ++n) {
    path = stem + "_" + std::to_string(n) + ".pdf";
  }
  return path;
}

int TRacePrintService::print(TZentorEvent& event, int32_t kind, const std::vector<int32_t>& sessions,
                             IKartLookup* karts) {
  lastPath_.clear();
  if (kind < 0 || kind >= TRacePrintout::kKindCount) return 0;

  // The template, when the kind may use one and the operator picks one
  // other than "default".
  bool useTemplate = false;
  const std::vector<std::string> names = TPrintConstructor::templateNames(programFolder_);
  if (TRacePrintout::usesTemplate(event, kind, names.size())) {
    const std::string preselected = lastChosen_.empty() ? "default" : lastChosen_;
    std::optional<std::string> chosen;
    if (chooser_) {
      chosen = chooser_(names, preselected);
    } else {
      TprintTemplateForm form(names, preselected, window_);
      if (form.exec() == QDialog::Accepted && !form.chosenName().empty()) chosen = form.chosenName();
    }
    if (!chosen) return 0;
    lastChosen_ = *chosen;
    if (*chosen != "default" && TPrintConstructor::isValidTemplateName(*chosen)) {
      std::string problem;
      const std::string file = programFolder_ + TPrintConstructor::templateFile(*chosen);
      useTemplate = template_->loadFromFile(file, &problem) == 0;
      if (!useTemplate && window_ != nullptr && pdfFolder_.empty()) {
        QMessageBox::warning(window_, "Ошибка",
                             QString::fromStdString(problem.empty() ? "Не удалось прочитать " + file : problem));
        return 0;
      }
    }
  }

  TRaceDirectTable table;
  if (!useTemplate) {
    table = TRacePrintout::directTable(event, kind, sessions, karts);
    if (table.headers.empty()) return 0;  // nothing to print
  }
  TRacePageTexts texts = pageTexts_;
  texts.eventName = event.name();
  auto draw = [&](QPagedPaintDevice& device) {
    return useTemplate ? TRacePrintout::renderTemplate(*template_, event, kind, sessions, karts, device)
                       : TRacePrintout::renderDirect(table, texts, device);
  };

  std::string path;
  if (!pdfFolder_.empty()) {
    path = pdfPath(kind);
  } else if (QPrinterInfo::availablePrinters().isEmpty()) {
    path = pdfPath(kind);
    const auto answer = QMessageBox::question(
        window_, "Подтверждение", "Принтер не установлен, напечатать таблицу нельзя. Сохранить её в файл PDF?",
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return 0;
    const QString chosen = QFileDialog::getSaveFileName(window_, "Сохранить таблицу",
                                                        QString::fromStdString(path), "PDF (*.pdf)");
    if (chosen.isEmpty()) return 0;
    path = chosen.toStdString();
  }
  if (!path.empty()) {
    int pages = -1;
    {
      QPdfWriter pdf(QString::fromStdString(path));
      pdf.setTitle("Zedu Ziduvi");
      pages = draw(pdf);
    }
    if (pages > 0) lastPath_ = path;
    return pages;
  }
  QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) info = QPrinterInfo::availablePrinters().front();
  QPrinter printer(info, QPrinter::HighResolution);
  printer.setDocName("Zedu Ziduvi");
  return draw(printer);
}

}  // namespace zz
