#include "app/TselectGridForm.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace zz {

TselectGridForm::TselectGridForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Выбор сетки"), parent) {
  body()->addWidget(new QLabel(QString::fromUtf8("Тип сетки"), this));
  lbGridType_ = new QListWidget(this);
  lbGridType_->setObjectName("lbGridType");
  for (const char* text : {"Сетка 13 по 4", "Сетка 16 по 4", "Сетка 16 по 6", "Сетка 11 по 5", "По группам",
                           "По группам(Быстрые+медленные)", "Сетка 21 по 5", "Сетка 16 по 4 (РАФ)",
                           "Произвольная сетка"}) {
    lbGridType_->addItem(QString::fromUtf8(text));
  }
  lbGridType_->setMinimumSize(300, 200);
  connect(lbGridType_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  body()->addWidget(lbGridType_);
}

std::optional<TGridType> TselectGridForm::gridType() const {
  const int row = lbGridType_->currentRow();
  if (row < 0 || !lbGridType_->item(row)->isSelected()) return std::nullopt;
  return static_cast<TGridType>(row);
}

QString TselectGridForm::validate() {
  return gridType() ? QString() : QString::fromUtf8("Выберите тип сетки.");
}

}  // namespace zz
