/*
 * Group settings dialog with two number fields (default 5 per group and 3 groups) and two check
 * boxes. setField stores the event's competitor and kart counts, which validate checks against.
 * choice() parses the fields but ignores any parse failure, so validate is the only check on them.
 */
#include "app/TgroupsSettingsForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "events/EventNumbers.h"

namespace zz {

TgroupsSettingsForm::TgroupsSettingsForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Группы"), parent) {
  auto* form = new QFormLayout;
  eInGroupCount_ = new QLineEdit("5", this);
  eInGroupCount_->setObjectName("eInGroupCount");
  eGroupsCount_ = new QLineEdit("3", this);
  eGroupsCount_->setObjectName("eGroupsCount");
  form->addRow(QString::fromUtf8("Количество в группе"), eInGroupCount_);
  form->addRow(QString::fromUtf8("Количество групп"), eGroupsCount_);
  body()->addLayout(form);
  cbReverseGroups_ = new QCheckBox(QString::fromUtf8("Старт в обратном порядке"), this);
  cbGroupShuffleStarts_ = new QCheckBox(QString::fromUtf8("Чередовать заезды из разных групп"), this);
  body()->addWidget(cbReverseGroups_);
  body()->addWidget(cbGroupShuffleStarts_);
}

// This must be called before OK; with both counts left at 0, any group size of 1 or more fails the
// field check.
void TgroupsSettingsForm::setField(int32_t competitors, int32_t karts) {
  competitors_ = competitors;
  karts_ = karts;
}

TGroupsChoice TgroupsSettingsForm::choice() const {
  TGroupsChoice c;
  parseWholeInt(eInGroupCount_->text().toStdString(), c.groupSize);
  parseWholeInt(eGroupsCount_->text().toStdString(), c.groupCount);
  c.reverse = cbReverseGroups_->isChecked();
  c.alternate = cbGroupShuffleStarts_->isChecked();
  return c;
}

QString TgroupsSettingsForm::validate() {
  int32_t size = 0;
  int32_t count = 0;
  if (!parseWholeInt(eInGroupCount_->text().toStdString(), size) || size < 1) {
    return QString::fromUtf8("Количество в группе: целое число не меньше 1.");
  }
  if (!parseWholeInt(eGroupsCount_->text().toStdString(), count) || count < 1) {
    return QString::fromUtf8("Количество групп: целое число не меньше 1.");
  }
  // The checks run in order and the first that fails is reported. With 10 competitors and 8 karts,
  // a size of 9 passes this check but fails the kart check, and 12 groups fail the group-count
  // check.
  if (size > competitors_) {
    return QString::fromUtf8("В группе не может быть больше участников, чем зарегистрировано (%1).")
        .arg(competitors_);
  }
  if (size > karts_) return QString::fromUtf8("Должно быть не меньше %1 машин в сетке").arg(size);
  if (count > competitors_) {
    return QString::fromUtf8("Групп не может быть больше, чем участников (%1).").arg(competitors_);
  }
  return QString();
}

}  // namespace zz
