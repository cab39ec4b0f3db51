#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

namespace zz {

// "Шаблон печати": the choice of a print template before a printout.
class TprintTemplateForm : public QDialog {
  Q_OBJECT

 public:
  // Lists `names`; preselects `preselected` when listed, else the first.
  TprintTemplateForm(const std::vector<std::string>& names, const std::string& preselected,
                     QWidget* parent = nullptr);

  // The selected name ("" when none).
  std::string chosenName() const;

 private:
  QListWidget* lbTemplates_ = nullptr;
};

}  // namespace zz
