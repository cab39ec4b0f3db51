#include "app/TseatArrangment.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zz {

TseatArrangment::TseatArrangment(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Вариант расстановки"), parent) {
  auto* group = new QGroupBox(QString::fromUtf8("Расстановка"), this);
  group->setObjectName("rgSelect");
  auto* column = new QVBoxLayout(group);
  inOrder_ = new QRadioButton(QString::fromUtf8("По порядку"), group);
  random_ = new QRadioButton(QString::fromUtf8("Случайно"), group);
  inOrder_->setChecked(true);
  column->addWidget(inOrder_);
  column->addWidget(random_);
  group->setMinimumWidth(240);
  body()->addWidget(group);
}

bool TseatArrangment::shuffle() const { return random_->isChecked(); }

}  // namespace zz
