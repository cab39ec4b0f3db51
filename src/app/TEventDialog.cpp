/*
 * Builds the shared dialog frame: an outer layout holding the subclass's body layout, a hidden red
 * message label and the OK/Cancel box. Pressing OK runs validate(), puts its text in the label,
 * and calls QDialog::accept only when that text is empty.
 */
#include "app/TEventDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zz {

TEventDialog::TEventDialog(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  // SetFixedSize resizes the dialog to its size hint, so it grows and shrinks as the message label
  // shows and hides.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  body_ = new QVBoxLayout;
  outer->addLayout(body_);
  message_ = new QLabel(this);
  message_->setObjectName("lMessage");
  message_->setWordWrap(true);
  message_->setStyleSheet("color: #b00000; font-weight: bold;");
  message_->setMinimumWidth(260);
  message_->hide();
  outer->addWidget(message_);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("ОК"));
  buttons_->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("Отмена"));
  // This goes to the overridden accept(), so OK validates before it closes.
  connect(buttons_, &QDialogButtonBox::accepted, this, &TEventDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &TEventDialog::reject);
  outer->addWidget(buttons_);
}

QString TEventDialog::message() const { return message_->text(); }

void TEventDialog::accept() {
  const QString reason = validate();
  message_->setText(reason);
  // Shown only when there is a reason.
  message_->setVisible(!reason.isEmpty());
  if (reason.isEmpty()) QDialog::accept();
}

void TEventDialog::showEvent(QShowEvent* event) {
  // A refusal belongs to the last attempt, not to the next opening.
  message_->clear();
  message_->hide();
  QDialog::showEvent(event);
}

}  // namespace zz
