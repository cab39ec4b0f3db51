#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace zz {

// The small window that asks for a password: "Введите пароль" with one
// masked field "Пароль", or, when the administrator has no password yet,
// the window that sets the first one (two masked fields, the second the
// confirmation). Enter means OK, Esc means Cancel. The typed texts are
// emptied when the window opens and whenever takeTexts() read them.
// UI thread only.
class TpasswordForm : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { kAsk, kSetFirst };

  explicit TpasswordForm(Mode mode, QWidget* parent = nullptr);

  // Shows the window modally with empty fields. True for OK.
  bool ask();
  // The typed password and confirmation (empty in kAsk mode); empties the
  // fields, so the texts stay in the window no longer than needed.
  void takeTexts(QString& password, QString& confirmation);

  QLineEdit* passwordField() const { return password_; }
  QLineEdit* confirmationField() const { return confirmation_; }

 private:
  QLineEdit* password_ = nullptr;
  QLineEdit* confirmation_ = nullptr;  // kSetFirst only
};

}  // namespace zz
