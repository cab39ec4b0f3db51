#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/TDbIni.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace zz {

class TClientDropDown;
class TSearchCompetitorTask;
class TWindowMessageTarget;
struct TTicketData;

// "Печать билета": a driver's ticket for the next heat on the receipt
// printer (the first printer whose name holds "POS"). The operator finds
// the client by name or card, picks the kart type and prints.
//
// UI thread only. The window owns its client search task, created at the
// first showing and stopped with the window.
class TticketForm : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    // The database of the client search (the provider's settings()); none:
    // the box takes a name as typed.
    std::optional<TDbSettings> search;
    // The distinct kart names (the provider's kartTypeCount/getKartType).
    std::function<std::vector<std::string>()> kartTypes;
    // The heat the ticket is for: the displayed session's number + 1, or
    // the provider's nextSessionNumber().
    std::function<int32_t()> nextSessionNumber;
    // Every ticket becomes a PDF file here instead ("" : the printer).
    std::string pdfFolder;
  };

  explicit TticketForm(Sources sources, QWidget* parent = nullptr);
  ~TticketForm() override;

  // The index of the receipt printer among `printerNames`: the first whose
  // name contains "POS" (capitals only); -1 when none.
  static int receiptPrinterIndex(const std::vector<std::string>& printerNames);

  // The ticket "Печать" would print now (read "/ticket.fmt" afresh).
  TTicketData currentTicket() const;
  // "Печать": prints the ticket (or saves the PDF) and clears the choice.
  // Returns 0 when printed or saved, -1 otherwise.
  int printTicket();

  int32_t chosenClientId() const { return clientId_; }
  const std::string& chosenClientName() const { return clientName_; }
  // Sets the chosen client as a pick from the search list does.
  void chooseClient(int32_t clientId, const std::string& name);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reloadKartTypes();
  void clearChoice();

  Sources sources_;
  QLineEdit* eSearch_ = nullptr;
  QListWidget* lvKartTypes_ = nullptr;
  QPushButton* sbPrint_ = nullptr;
  std::unique_ptr<TWindowMessageTarget> messages_;
  std::unique_ptr<TSearchCompetitorTask> search_;
  TClientDropDown* dropDown_ = nullptr;  // owned by eSearch_
  int32_t clientId_ = -1;
  std::string clientName_;  // "last first"
};

}  // namespace zz
