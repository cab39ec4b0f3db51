#include "print/TprintTemplateForm.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace zz {

TprintTemplateForm::TprintTemplateForm(const std::vector<std::string>& names,
                                       const std::string& preselected, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Шаблон печати");
  setObjectName("TprintTemplateForm");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Выбрать шаблон", this));
  lbTemplates_ = new QListWidget(this);
  lbTemplates_->setObjectName("lbTemplates");
  int selected = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    lbTemplates_->addItem(QString::fromStdString(names[i]));
    if (names[i] == preselected) selected = static_cast<int>(i);
  }
  if (!names.empty()) lbTemplates_->setCurrentRow(selected);
  layout->addWidget(lbTemplates_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText("Отмена");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(lbTemplates_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
}

std::string TprintTemplateForm::chosenName() const {
  const QListWidgetItem* item = lbTemplates_->currentItem();
  return item == nullptr ? std::string() : item->text().toStdString();
}

}  // namespace zz
