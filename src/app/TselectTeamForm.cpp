#include "app/TselectTeamForm.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace zz {

TselectTeamForm::TselectTeamForm(QWidget* parent)
    : TEventDialog(QString::fromUtf8("Выбор команды"), parent) {
  lbTeams_ = new QListWidget(this);
  lbTeams_->setObjectName("lbTeams");
  lbTeams_->setMinimumSize(260, 220);
  connect(lbTeams_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  body()->addWidget(lbTeams_);
}

void TselectTeamForm::setTeams(const std::vector<std::string>& names) {
  lbTeams_->clear();
  for (const std::string& name : names) lbTeams_->addItem(QString::fromStdString(name));
}

int TselectTeamForm::selectedTeam() const {
  const int row = lbTeams_->currentRow();
  if (row < 0 || !lbTeams_->item(row)->isSelected()) return -1;
  return row;
}

QString TselectTeamForm::validate() {
  return selectedTeam() < 0 ? QString::fromUtf8("Выберите команду.") : QString();
}

}  // namespace zz
