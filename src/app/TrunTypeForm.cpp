#include "app/TrunTypeForm.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "events/EventNumbers.h"

namespace zz {
namespace {

// Type codes by kind, finishing by time and by laps.
constexpr int32_t kCodes[5][2] = {{0, 2}, {3, 1}, {4, 5}, {7, 6}, {8, 9}};
constexpr int32_t kMaxRuns = 100;     // one command adds at most this many
constexpr int32_t kMaxLimit = 999;    // minutes or laps

int32_t wholeOr(const QLineEdit* edit, int32_t fallback) {
  int32_t value = 0;
  return parseWholeInt(edit->text().toStdString(), value) ? value : fallback;
}

}  // namespace

TrunTypeForm::TrunTypeForm(QWidget* parent) : TEventDialog(QString::fromUtf8("Тип заезда"), parent) {
  auto* top = new QHBoxLayout;
  auto* kinds = new QGroupBox(QString::fromUtf8("Тип заезда"), this);
  kinds->setObjectName("rgRunType");
  auto* kindColumn = new QVBoxLayout(kinds);
  const char* captions[5] = {"Квалификация", "Гонка", "Квалификация (перезаезд)", "Гонка (перезаезд)",
                             "Тренировка"};
  for (int i = 0; i < 5; ++i) {
    kinds_[i] = new QRadioButton(QString::fromUtf8(captions[i]), kinds);
    kindColumn->addWidget(kinds_[i]);
  }
  kinds_[0]->setChecked(true);
  top->addWidget(kinds);

  auto* finish = new QGroupBox(QString::fromUtf8("Финиш"), this);
  auto* grid = new QGridLayout(finish);
  rbFinishByTime_ = new QRadioButton(QString::fromUtf8("По времени"), finish);
  rbFinishByLaps_ = new QRadioButton(QString::fromUtf8("По кругам"), finish);
  rbFinishByTime_->setChecked(true);
  eTimeLimit_ = new QLineEdit("10", finish);
  eTimeLimit_->setObjectName("eTimeLimit");
  eLapsLimit_ = new QLineEdit("10", finish);
  eLapsLimit_->setObjectName("eLapsLimit");
  eTimeLimit_->setMaximumWidth(60);
  eLapsLimit_->setMaximumWidth(60);
  grid->addWidget(rbFinishByTime_, 0, 0);
  grid->addWidget(eTimeLimit_, 0, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("мин"), finish), 0, 2);
  grid->addWidget(rbFinishByLaps_, 1, 0);
  grid->addWidget(eLapsLimit_, 1, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("кр"), finish), 1, 2);
  grid->setRowStretch(2, 1);
  top->addWidget(finish);
  body()->addLayout(top);

  auto* form = new QFormLayout;
  eRunsToAdd_ = new QLineEdit("1", this);
  eRunsToAdd_->setObjectName("eRunsToAdd");
  eStartRunNum_ = new QLineEdit("1", this);
  eStartRunNum_->setObjectName("eStartRunNum");
  eBonusK_ = new QLineEdit("1", this);
  eBonusK_->setObjectName("eBonusK");
  form->addRow(QString::fromUtf8("Количество заездов"), eRunsToAdd_);
  form->addRow(QString::fromUtf8("Начальный номер зазда"), eStartRunNum_);
  form->addRow(QString::fromUtf8("Бонусный коэффициент"), eBonusK_);
  body()->addLayout(form);
}

int32_t TrunTypeForm::typeCode(int kind, bool byTime) {
  if (kind < 0 || kind > 4) return -1;
  return kCodes[kind][byTime ? 0 : 1];
}

void TrunTypeForm::kindOf(int32_t code, int& kind, bool& byTime) {
  kind = -1;
  byTime = true;
  for (int k = 0; k < 5; ++k) {
    for (int f = 0; f < 2; ++f) {
      if (kCodes[k][f] == code) {
        kind = k;
        byTime = f == 0;
      }
    }
  }
}

void TrunTypeForm::setPropertiesMode(bool on) {
  properties_ = on;
  eRunsToAdd_->setEnabled(!on);
  eStartRunNum_->setEnabled(!on);
}

void TrunTypeForm::setKind(int kind) {
  if (kind >= 0 && kind < 5) kinds_[kind]->setChecked(true);
}

void TrunTypeForm::setFinish(bool byTime, int32_t limit) {
  (byTime ? rbFinishByTime_ : rbFinishByLaps_)->setChecked(true);
  (byTime ? eTimeLimit_ : eLapsLimit_)->setText(QString::number(limit));
}

int TrunTypeForm::kind() const {
  for (int i = 0; i < 5; ++i) {
    if (kinds_[i]->isChecked()) return i;
  }
  return 0;
}

bool TrunTypeForm::byTime() const { return rbFinishByTime_->isChecked(); }

int32_t TrunTypeForm::limit() const { return wholeOr(byTime() ? eTimeLimit_ : eLapsLimit_, 0); }

int32_t TrunTypeForm::count() const { return wholeOr(eRunsToAdd_, 0); }

int32_t TrunTypeForm::startNumber() const { return wholeOr(eStartRunNum_, 1); }

double TrunTypeForm::bonus() const {
  double value = 1.0;
  return parseDecimal(eBonusK_->text().toStdString(), value) ? value : 1.0;
}

QString TrunTypeForm::validate() {
  int32_t value = 0;
  if (!properties_) {
    if (!parseWholeInt(eRunsToAdd_->text().toStdString(), value) || value < 1 || value > kMaxRuns) {
      return QString::fromUtf8("Количество заездов: целое число от 1 до %1.").arg(kMaxRuns);
    }
    if (!parseWholeInt(eStartRunNum_->text().toStdString(), value) || value < 1) {
      return QString::fromUtf8("Начальный номер заезда: целое число не меньше 1.");
    }
  }
  QLineEdit* limitEdit = byTime() ? eTimeLimit_ : eLapsLimit_;
  if (!parseWholeInt(limitEdit->text().toStdString(), value) || value < 1 || value > kMaxLimit) {
    return byTime() ? QString::fromUtf8("Время заезда: целое число минут от 1 до %1.").arg(kMaxLimit)
                    : QString::fromUtf8("Количество кругов: целое число от 1 до %1.").arg(kMaxLimit);
  }
  double bonus = 0;
  if (!parseDecimal(eBonusK_->text().toStdString(), bonus) || bonus <= 0 || bonus > 100) {
    return QString::fromUtf8("Бонусный коэффициент: число больше 0, например 1 или 1,5.");
  }
  return QString();
}

}  // namespace zz
