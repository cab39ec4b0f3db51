#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QVBoxLayout;

namespace zz {

// What the race event's dialogs share: a fixed-size modal box with "ОК" and
// "Отмена", and a line inside it where a refused entry is explained. A
// subclass puts its controls into body() and checks them in validate();
// OK closes the dialog only when validate() returns an empty text.
class TEventDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TEventDialog(const QString& title, QWidget* parent = nullptr);

  // The explanation of the last refused OK; empty after a good one.
  QString message() const;
  QDialogButtonBox* buttons() const { return buttons_; }

  // Checks the entries; closes with OK when they are good.
  void accept() override;

 protected:
  // The layout the subclass fills (above the message and the buttons).
  QVBoxLayout* body() const { return body_; }
  // Empty when the entries are good, else the reason for the operator.
  virtual QString validate() { return QString(); }
  void showEvent(QShowEvent* event) override;

 private:
  QVBoxLayout* body_ = nullptr;
  QLabel* message_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace zz
