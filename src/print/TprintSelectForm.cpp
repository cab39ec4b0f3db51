#include "print/TprintSelectForm.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "print/TRacePrintout.h"

namespace zz {

TprintSelectForm::TprintSelectForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Печать");
  auto* box = new QGroupBox("Печатать", this);
  auto* boxLayout = new QVBoxLayout(box);
  kinds_ = new QButtonGroup(this);
  const std::vector<std::string> names = TRacePrintout::kindNames();
  for (size_t i = 0; i < names.size(); ++i) {
    auto* button = new QRadioButton(QString::fromStdString(names[i]), box);
    kinds_->addButton(button, static_cast<int>(i));
    boxLayout->addWidget(button);
  }
  kinds_->button(0)->setChecked(true);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addWidget(buttons);
}

int32_t TprintSelectForm::kind() const { return kinds_->checkedId() < 0 ? 0 : kinds_->checkedId(); }

void TprintSelectForm::setKind(int32_t kind) {
  if (QAbstractButton* b = kinds_->button(kind)) b->setChecked(true);
}

}  // namespace zz
