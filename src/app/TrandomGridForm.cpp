#include "app/TrandomGridForm.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "events/EventNumbers.h"

namespace zz {

TrandomGridForm::TrandomGridForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Произвольная сетка"), parent) {
  auto* form = new QFormLayout;
  eNumCompetitors_ = new QLineEdit(this);
  eNumCompetitors_->setObjectName("eNumCompetitors");
  form->addRow(QString::fromUtf8("Количество участников"), eNumCompetitors_);
  body()->addLayout(form);
}

void TrandomGridForm::setField(int32_t competitors, int32_t karts) {
  competitors_ = competitors;
  karts_ = karts;
}

int32_t TrandomGridForm::count() const {
  int32_t value = 0;
  return parseWholeInt(eNumCompetitors_->text().toStdString(), value) ? value : 0;
}

QString TrandomGridForm::validate() {
  int32_t value = 0;
  if (!parseWholeInt(eNumCompetitors_->text().toStdString(), value) || value < 1) {
    return QString::fromUtf8("Количество участников: целое число не меньше 1.");
  }
  if (value > competitors_) {
    return QString::fromUtf8("Ошибка: количество участников больше зарегистрированного");
  }
  if (value < karts_) {
    return QString::fromUtf8("Участников должно быть не меньше, чем машин (%1).").arg(karts_);
  }
  return QString();
}

}  // namespace zz
