#include "app/TscrollingForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "scoreboard/TBoardCommands.h"

namespace zz {

TscrollingForm::TscrollingForm(TBoardCommands& commands, QWidget* parent)
    : QWidget(parent, Qt::Window), commands_(commands) {
  setObjectName("scrollingForm");
  setWindowTitle(QString::fromUtf8("Бегущая строка"));
  text_ = new QLineEdit(this);
  text_->setObjectName("eText");
  row_ = new QLineEdit(QString::fromUtf8(kDefaultRow), this);
  row_->setObjectName("eRow");
  speed_ = new QLineEdit(QString::fromUtf8(kDefaultSpeed), this);
  speed_->setObjectName("eSpeed");
  for (QLineEdit* number : {row_, speed_}) number->setMaximumWidth(80);
  show_ = new QPushButton(QString::fromUtf8("Вывести"), this);
  show_->setObjectName("sbShow");
  hide_ = new QPushButton(QString::fromUtf8("Убрать"), this);
  hide_->setObjectName("sbHide");

  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("Текст"), text_);
  fields->addRow(QString::fromUtf8("Коорд. Y"), row_);
  fields->addRow(QString::fromUtf8("Скорость"), speed_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(show_);
  buttons->addWidget(hide_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(460, 160);

  connect(show_, &QPushButton::clicked, this, &TscrollingForm::showLine);
  connect(hide_, &QPushButton::clicked, this, &TscrollingForm::hideLine);
}

void TscrollingForm::showLine() {
  // A row or speed that is no whole number cancels without a word.
  commands_.showRunningLine(text_->text().toStdString(), row_->text().toStdString(),
                            speed_->text().toStdString());
}

void TscrollingForm::hideLine() { commands_.hideRunningLine(); }

}  // namespace zz
