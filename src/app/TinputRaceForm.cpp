/*
 * New-race dialog with a name field, prefilled with the dialog's title, and a two-button
 * regulation choice. raceName and reglament read the widgets when they are called. validate holds
 * OK back for a blank name or for one that isSafeName rejects.
 */
#include "app/TinputRaceForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/TZentorEvent.h"

namespace zz {

TinputRaceForm::TinputRaceForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Новая гонка"), parent) {
  auto* form = new QFormLayout;
  eRaceName_ = new QLineEdit(QString::fromUtf8("Новая гонка"), this);
  eRaceName_->setObjectName("eRaceName");
  eRaceName_->setMinimumWidth(280);
  form->addRow(QString::fromUtf8("Название гонки"), eRaceName_);
  body()->addLayout(form);

  auto* group = new QGroupBox(QString::fromUtf8("Регламент"), this);
  group->setObjectName("rgReglamentSelect");
  auto* row = new QHBoxLayout(group);
  general_ = new QRadioButton(QString::fromUtf8("Общий"), group);
  zev_ = new QRadioButton(QString::fromUtf8("ZEV"), group);
  general_->setChecked(true);
  row->addWidget(general_);
  row->addWidget(zev_);
  row->addStretch();
  body()->addWidget(group);
}

std::string TinputRaceForm::raceName() const {
  return eRaceName_->text().trimmed().toStdString();
}

// Only the ZEV button gives 1; otherwise the result is 0.
int32_t TinputRaceForm::reglament() const { return zev_->isChecked() ? 1 : 0; }

QString TinputRaceForm::validate() {
  // The emptiness check uses the trimmed text, so a name made only of spaces is refused here,
  // before the file-name check.
  if (eRaceName_->text().trimmed().isEmpty()) return QString::fromUtf8("Введите название гонки.");
  if (!TZentorEvent::isSafeName(raceName())) {
    return QString::fromUtf8("Название не может содержать «/», «\\» и «..».");
  }
  return QString();
}

void TinputRaceForm::showEvent(QShowEvent* event) {
  TEventDialog::showEvent(event);
  // Each time the dialog is shown, the name field gets focus with its text selected, so typing
  // replaces the prefilled name.
  eRaceName_->setFocus();
  eRaceName_->selectAll();
}

}  // namespace zz
