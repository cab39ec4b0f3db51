#include "print/TticketForm.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include "clients/TClientDropDown.h"
#include "clients/TSearchCompetitorTask.h"
#include "clients/TWindowMessageTarget.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "print/TTicketPrintout.h"

namespace zz {

TticketForm::TticketForm(Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), sources_(std::move(sources)) {
  setWindowTitle("Печать билета");
  setObjectName("TticketForm");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Поиск (ФИО, номер карты)", this));
  eSearch_ = new QLineEdit(this);
  eSearch_->setObjectName("eSearch");
  eSearch_->installEventFilter(this);
  layout->addWidget(eSearch_);
  layout->addWidget(new QLabel("Тип машины", this));
  lvKartTypes_ = new QListWidget(this);
  lvKartTypes_->setObjectName("lvKartTypes");
  layout->addWidget(lvKartTypes_, 1);
  sbPrint_ = new QPushButton("Печать", this);
  sbPrint_->setObjectName("sbPrint");
  layout->addWidget(sbPrint_);
  connect(sbPrint_, &QPushButton::clicked, this, [this] { printTicket(); });
  // A new text is a new search: the kart type is chosen for the client.
  connect(eSearch_, &QLineEdit::textEdited, this, [this] { lvKartTypes_->clearSelection(); });
  messages_ = std::make_unique<TWindowMessageTarget>([this](uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgClientSearch && dropDown_ != nullptr) {
      dropDown_->searchFinished(static_cast<int64_t>(wParam));
    }
  });
  resize(320, 420);
}

TticketForm::~TticketForm() {
  // The drop-down holds the task by reference: it goes first, then the
  // task (it posts to messages_).
  delete dropDown_;
  dropDown_ = nullptr;
  search_.reset();
}

int TticketForm::receiptPrinterIndex(const std::vector<std::string>& printerNames) {
  for (size_t i = 0; i < printerNames.size(); ++i) {
    if (printerNames[i].find("POS") != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

void TticketForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!search_ && sources_.search) {
    search_ = std::make_unique<TSearchCompetitorTask>(*sources_.search, messages_.get());
    search_->start();
    dropDown_ = new TClientDropDown(eSearch_, *search_, [this](const TClientDropDown::Choice& choice) {
      chooseClient(choice.clientId, choice.name);
    });
  }
  eSearch_->clear();
  lvKartTypes_->clearSelection();
  reloadKartTypes();
  eSearch_->setFocus();
}

bool TticketForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == eSearch_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    eSearch_->clear();
    if (dropDown_ != nullptr && dropDown_->list() != nullptr) {
      dropDown_->list()->clear();
      dropDown_->list()->hide();
    }
    clientId_ = -1;
    clientName_.clear();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TticketForm::reloadKartTypes() {
  lvKartTypes_->clear();
  if (!sources_.kartTypes) return;
  for (const std::string& type : sources_.kartTypes()) lvKartTypes_->addItem(QString::fromStdString(type));
}

void TticketForm::chooseClient(int32_t clientId, const std::string& name) {
  clientId_ = clientId;
  clientName_ = name;
  eSearch_->setText(QString::fromStdString(name));
  lvKartTypes_->clearSelection();
  reloadKartTypes();
}

void TticketForm::clearChoice() {
  clientId_ = -1;
  clientName_.clear();
  lvKartTypes_->clearSelection();
  lvKartTypes_->setCurrentRow(-1);
  lvKartTypes_->update();
}

TTicketData TticketForm::currentTicket() const {
  TTicketData ticket;
  ticket.date = QDate::currentDate().toString("dd.MM.yyyy").toStdString();
  ticket.clientName = clientName_;
  ticket.sessionNumber = sources_.nextSessionNumber ? sources_.nextSessionNumber() : 0;
  const auto selected = lvKartTypes_->selectedItems();
  if (!selected.isEmpty()) ticket.kartType = selected.front()->text().toStdString();
  ticket.addTexts = TTicketPrintout::readAddTexts(programPath("/ticket.fmt"));
  return ticket;
}

int TticketForm::printTicket() {
  const TTicketData ticket = currentTicket();
  eSearch_->clear();
  if (dropDown_ != nullptr && dropDown_->list() != nullptr) dropDown_->list()->clear();
  int result = -1;
  std::vector<std::string> names;
  const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
  for (const QPrinterInfo& p : printers) names.push_back(p.printerName().toStdString());
  const int receipt = receiptPrinterIndex(names);
  std::string pdfPath;
  if (!sources_.pdfFolder.empty()) {
    QDir().mkpath(QString::fromStdString(sources_.pdfFolder));
    pdfPath = sources_.pdfFolder + "/bilet_" + std::to_string(ticket.sessionNumber) + "_" +
              QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss-zzz").toStdString() + ".pdf";
  } else if (receipt < 0) {
    const auto answer = QMessageBox::question(
        this, "Подтверждение",
        "Принтер чеков (в названии \"POS\") не найден, билет напечатать нельзя. Сохранить его в файл PDF?",
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) {
      pdfPath = QFileDialog::getSaveFileName(this, "Сохранить билет",
                                             QString::fromStdString(programPath("/bilet.pdf")),
                                             "PDF (*.pdf)")
                    .toStdString();
    }
  }
  if (!pdfPath.empty()) {
    result = TTicketPrintout::renderToPdf(ticket, pdfPath);
  } else if (receipt >= 0) {
    QPrinter printer(printers[receipt], QPrinter::HighResolution);
    printer.setDocName("Zedu Ziduvi");
    printer.setPageOrientation(QPageLayout::Portrait);
    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    const QRect page = printer.pageRect(QPrinter::DevicePixel).toRect();
    result = TTicketPrintout::render(ticket, printer, page.topLeft() - paper.topLeft()).empty() ? -1 : 0;
  }
  clearChoice();
  return result;
}

}  // namespace zz
