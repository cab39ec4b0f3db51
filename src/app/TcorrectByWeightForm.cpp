/*
 * Weight-correction dialog with two text fields, prefilled with 85 kg and 0.03 s/kg. The text is
 * handed out unparsed; only validate parses it, to decide whether OK may close the dialog.
 */
#include "app/TcorrectByWeightForm.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "events/EventNumbers.h"

namespace zz {

TcorrectByWeightForm::TcorrectByWeightForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Корректировка по весу"), parent) {
  auto* form = new QFormLayout;
  eNormalWeight_ = new QLineEdit("85", this);
  eNormalWeight_->setObjectName("eNormalWeight");
  eCoefficient_ = new QLineEdit("0.03", this);
  eCoefficient_->setObjectName("eCoefficient");
  form->addRow(QString::fromUtf8("Базовый вес, кг"), eNormalWeight_);
  form->addRow(QString::fromUtf8("Коэффициент, с/кг"), eCoefficient_);
  body()->addLayout(form);
}

std::string TcorrectByWeightForm::weightText() const { return eNormalWeight_->text().toStdString(); }

std::string TcorrectByWeightForm::coefficientText() const { return eCoefficient_->text().toStdString(); }

QString TcorrectByWeightForm::validate() {
  double weight = 0;
  double coefficient = 0;
  // The weight is checked first, so when both values are wrong only the weight message appears. 20
  // and 250 pass; 19.5, or text that parseDecimal refuses, fails.
  if (!parseDecimal(weightText(), weight) || weight < kMinKg || weight > kMaxKg) {
    return QString::fromUtf8("Базовый вес: число от %1 до %2 кг.").arg(kMinKg).arg(kMaxKg);
  }
  // 0 and 1 pass, and a negative value fails.
  if (!parseDecimal(coefficientText(), coefficient) || coefficient < 0 || coefficient > kMaxCoefficient) {
    return QString::fromUtf8("Коэффициент: число от 0 до %1 с/кг, например 0,03.").arg(kMaxCoefficient);
  }
  return QString();
}

}  // namespace zz
