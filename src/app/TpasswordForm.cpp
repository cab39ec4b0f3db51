/*
 * Builds the modal password dialog in one of two layouts and runs it. The constructor lays out an
 * optional explanation, one masked field (two in kSetFirst mode, the second for the confirmation)
 * and OK and Cancel buttons wired to accept() and reject(). ask() empties the fields, focuses the
 * first one, runs the dialog's own event loop with exec() and empties the fields again on Cancel.
 * takeTexts() hands the typed texts to the caller and empties the fields, so a caller reads them
 * once, after ask() returned true.
 */
#include "app/TpasswordForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zz {
namespace {

constexpr const char* kAskCaption = "Введите пароль";
constexpr const char* kSetCaption = "Пароль администратора";
constexpr const char* kSetExplanation =
    "Пароль администратора ещё не задан.\nЗадайте его: он защищает настройки и список клиентов.";
constexpr const char* kPasswordLabel = "Пароль";
constexpr const char* kNewPasswordLabel = "Новый пароль";
constexpr const char* kConfirmationLabel = "Подтверждение пароля";
constexpr const char* kOkCaption = "OK";
constexpr const char* kCancelCaption = "Отмена";

// Every password field is made here, so both modes mask the typing the same way and get the same
// minimum width.
QLineEdit* maskedField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  field->setMinimumWidth(220);
  return field;
}

}  // namespace

TpasswordForm::TpasswordForm(Mode mode, QWidget* parent) : QDialog(parent) {
  // kAsk gives one field; kSetFirst adds the explanation label and a confirmation row, so
  // confirmation_ stays null in kAsk mode.
  const bool setFirst = mode == Mode::kSetFirst;
  setWindowTitle(QString::fromUtf8(setFirst ? kSetCaption : kAskCaption));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  if (setFirst) layout->addWidget(new QLabel(QString::fromUtf8(kSetExplanation), this));
  auto* fields = new QFormLayout();
  password_ = maskedField(this);
  fields->addRow(QString::fromUtf8(setFirst ? kNewPasswordLabel : kPasswordLabel), password_);
  if (setFirst) {
    confirmation_ = maskedField(this);
    fields->addRow(QString::fromUtf8(kConfirmationLabel), confirmation_);
  }
  layout->addLayout(fields);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QString::fromUtf8(kOkCaption), QDialogButtonBox::AcceptRole);
  buttons->addButton(QString::fromUtf8(kCancelCaption), QDialogButtonBox::RejectRole);
  ok->setDefault(true);  // Enter; Esc rejects by itself
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool TpasswordForm::ask() {
  password_->clear();
  // confirmation_ exists only in kSetFirst mode, hence the null checks here and below.
  if (confirmation_ != nullptr) confirmation_->clear();
  password_->setFocus();
  // exec() blocks in a nested event loop until OK, Cancel, Enter or Esc; only Accepted counts as
  // true. On Cancel no takeTexts() call follows, so the fields are emptied here.
  const bool accepted = exec() == QDialog::Accepted;
  if (!accepted) {
    password_->clear();
    if (confirmation_ != nullptr) confirmation_->clear();
  }
  return accepted;
}

void TpasswordForm::takeTexts(QString& password, QString& confirmation) {
  password = password_->text();
  // In kAsk mode the confirmation comes back as an empty QString.
  confirmation = confirmation_ != nullptr ? confirmation_->text() : QString();
  password_->clear();
  if (confirmation_ != nullptr) confirmation_->clear();
}

}  // namespace zz
