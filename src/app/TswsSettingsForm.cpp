/*
 * A dialog for one stage's settings: setStage() relabels the first field for semi-finals or
 * finals, fills the fields from the stored values and keeps the stage kind and the competitor and
 * kart counts. validate() checks the entries against those counts and returns an empty string when
 * they are acceptable, otherwise the message to show. settings() reads the trimmed entries back.
 * setStage() must run before validate(), since validate() compares against the counts it stores.
 */
#include "app/TswsSettingsForm.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "events/EventNumbers.h"

namespace zz {

TswsSettingsForm::TswsSettingsForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Настройки заезда"), parent) {
  // The caption label is a member because setStage() renames it and validate() quotes its text in
  // a message.
  auto* grid = new QGridLayout;
  lGroupsCaption_ = new QLabel(QString::fromUtf8("Количество групп"), this);
  lGroupsCaption_->setObjectName("lGroupsCaption");
  eInGroup_ = new QLineEdit(this);
  eInGroup_->setObjectName("eInGroup");
  eLapsCount_ = new QLineEdit(this);
  eLapsCount_->setObjectName("eLapsCount");
  eBonusK_ = new QLineEdit(this);
  eBonusK_->setObjectName("eBonusK");
  ePointsStep_ = new QLineEdit(this);
  ePointsStep_->setObjectName("ePointsStep");
  grid->addWidget(lGroupsCaption_, 0, 0);
  grid->addWidget(eInGroup_, 0, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("Количество кругов"), this), 1, 0);
  grid->addWidget(eLapsCount_, 1, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("Коэффициент"), this), 2, 0);
  grid->addWidget(eBonusK_, 2, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("Шаг начисления очков"), this), 3, 0);
  grid->addWidget(ePointsStep_, 3, 1);
  body()->addLayout(grid);
}

void TswsSettingsForm::setStage(bool finals, const TStageSettings& settings, int32_t competitors,
                                int32_t karts) {
  finals_ = finals;
  competitors_ = competitors;
  karts_ = karts;
  lGroupsCaption_->setText(QString::fromUtf8(finals ? "Количество в группе" : "Количество групп"));
  eInGroup_->setText(QString::fromStdString(settings.count));
  eLapsCount_->setText(QString::fromStdString(settings.laps));
  // A bonus that parses is shown with two decimals; one that does not is shown as stored, so the
  // operator can see it and correct it.
  double bonus = 0;
  eBonusK_->setText(parseDecimal(settings.bonus, bonus) ? QString::fromStdString(formatFixed(bonus, 2))
                                                        : QString::fromStdString(settings.bonus));
  ePointsStep_->setText(QString::fromStdString(settings.step));
}

TStageSettings TswsSettingsForm::settings() const {
  TStageSettings s;
  s.count = eInGroup_->text().trimmed().toStdString();
  s.laps = eLapsCount_->text().trimmed().toStdString();
  s.step = ePointsStep_->text().trimmed().toStdString();
  // A comma is turned into a point, so "1,5" is returned as "1.5".
  s.bonus = eBonusK_->text().trimmed().replace(',', '.').toStdString();
  return s;
}

QString TswsSettingsForm::validate() {
  int32_t count = 0;
  int32_t laps = 0;
  int32_t step = 0;
  double bonus = 0;
  const QString what = lGroupsCaption_->text();
  if (!parseWholeInt(eInGroup_->text().toStdString(), count) || count < 1) {
    return QString::fromUtf8("%1: целое число не меньше 1.").arg(what);
  }
  if (!parseWholeInt(eLapsCount_->text().toStdString(), laps) || laps < 1 || laps > 999) {
    return QString::fromUtf8("Количество кругов: целое число от 1 до 999.");
  }
  if (!parseWholeInt(ePointsStep_->text().toStdString(), step) || step < 1 || step > 100) {
    return QString::fromUtf8("Шаг начисления очков: целое число от 1 до 100.");
  }
  if (!parseDecimal(eBonusK_->text().toStdString(), bonus) || bonus <= 0 || bonus > 100) {
    return QString::fromUtf8("Коэффициент: число больше 0, например 1,5.");
  }
  // In finals the count is a group size and must not exceed the kart count: 12 with 10 karts is
  // refused. In semi-finals it is a group count: 5 groups for 4 competitors is refused.
  if (finals_) {
    if (count > karts_) return QString::fromUtf8("Должно быть не меньше %1 машин в сетке").arg(count);
  } else if (count > competitors_) {
    return QString::fromUtf8("Групп не может быть больше, чем участников (%1).").arg(competitors_);
  }
  // An empty string means every check passed.
  return QString();
}

}  // namespace zz
