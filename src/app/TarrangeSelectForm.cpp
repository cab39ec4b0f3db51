/*
 * Builds the arrangement dialog from three radio groups: grid order, finish by time or by laps
 * with one entry field for each, and the source of the starting places. The getters read the
 * buttons at the moment they are called. finish() takes its number from the field that matches the
 * checked finish button, and validate uses that number to hold OK back.
 */
#include "app/TarrangeSelectForm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "events/EventNumbers.h"

namespace zz {
namespace {
// Upper bound for both the minutes and the lap count.
constexpr int32_t kMaxLimit = 999;
}

TarrangeSelectForm::TarrangeSelectForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Вариант расстановки"), parent) {
  rgArrangeSelect_ = new QGroupBox(QString::fromUtf8("Расстановка участников"), this);
  rgArrangeSelect_->setObjectName("rgArrangeSelect");
  auto* arrange = new QVBoxLayout(rgArrangeSelect_);
  inOrder_ = new QRadioButton(QString::fromUtf8("В порядке регистрации"), rgArrangeSelect_);
  random_ = new QRadioButton(QString::fromUtf8("В случайном порядке"), rgArrangeSelect_);
  // Each group starts with its first choice checked: registration order, finish by time (5 min),
  // places by qualification.
  inOrder_->setChecked(true);
  arrange->addWidget(inOrder_);
  arrange->addWidget(random_);
  body()->addWidget(rgArrangeSelect_);

  auto* finish = new QGroupBox(QString::fromUtf8("Финиш"), this);
  auto* grid = new QGridLayout(finish);
  rbRunTime_ = new QRadioButton(QString::fromUtf8("Время заезда, мин"), finish);
  rbLapsCount_ = new QRadioButton(QString::fromUtf8("Количество кругов"), finish);
  rbRunTime_->setChecked(true);
  eRunTime_ = new QLineEdit("5", finish);
  eRunTime_->setObjectName("eRunTime");
  eLapsCount_ = new QLineEdit("3", finish);
  eLapsCount_->setObjectName("eLapsCount");
  eRunTime_->setMaximumWidth(60);
  eLapsCount_->setMaximumWidth(60);
  grid->addWidget(rbRunTime_, 0, 0);
  grid->addWidget(eRunTime_, 0, 1);
  grid->addWidget(rbLapsCount_, 1, 0);
  grid->addWidget(eLapsCount_, 1, 1);
  body()->addWidget(finish);

  auto* source = new QGroupBox(QString::fromUtf8("Исходные позиции"), this);
  source->setObjectName("rgSourceParam");
  auto* sourceColumn = new QVBoxLayout(source);
  byQualification_ = new QRadioButton(QString::fromUtf8("По квалификации"), source);
  byNumbers_ = new QRadioButton(QString::fromUtf8("По стартовым номерам"), source);
  byQualification_->setChecked(true);
  sourceColumn->addWidget(byQualification_);
  sourceColumn->addWidget(byNumbers_);
  body()->addWidget(source);
}

void TarrangeSelectForm::setArrangeVisible(bool on) { rgArrangeSelect_->setVisible(on); }

void TarrangeSelectForm::selectLaps() { rbLapsCount_->setChecked(true); }

bool TarrangeSelectForm::shuffle() const { return random_->isChecked(); }

TFinish TarrangeSelectForm::finish() const {
  TFinish f;
  f.byTime = rbRunTime_->isChecked();
  int32_t value = 0;
  // Only the field for the checked finish kind is read, and text that parseWholeInt refuses yields
  // 0, which validate rejects. With laps checked and "3" typed, the result is byTime false and
  // limit 3.
  f.limit = parseWholeInt((f.byTime ? eRunTime_ : eLapsCount_)->text().toStdString(), value) ? value : 0;
  return f;
}

bool TarrangeSelectForm::byNumbers() const { return byNumbers_->isChecked(); }

QString TarrangeSelectForm::validate() {
  const TFinish f = finish();
  // Reports the problem for the chosen finish kind: 0 from bad text and 1000 both fail, while 1
  // and 999 pass. An empty string means the values are accepted.
  if (f.limit < 1 || f.limit > kMaxLimit) {
    return f.byTime ? QString::fromUtf8("Время заезда: целое число минут от 1 до %1.").arg(kMaxLimit)
                    : QString::fromUtf8("Количество кругов: целое число от 1 до %1.").arg(kMaxLimit);
  }
  return QString();
}

}  // namespace zz
