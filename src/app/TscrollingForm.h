#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace zz {

class TBoardCommands;

// "Бегущая строка": a running line on the boards, its row and speed.
// "Вывести" replaces any running line shown since start-up; a row or speed
// that is no whole number does nothing. UI thread only; `commands` must
// outlive the window.
class TscrollingForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kDefaultRow = "70";
  static constexpr const char* kDefaultSpeed = "10";

  explicit TscrollingForm(TBoardCommands& commands, QWidget* parent = nullptr);

  QLineEdit* textEdit() const { return text_; }
  QLineEdit* rowEdit() const { return row_; }
  QLineEdit* speedEdit() const { return speed_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* hideButton() const { return hide_; }

 private:
  void showLine();
  void hideLine();

  TBoardCommands& commands_;
  QLineEdit* text_ = nullptr;
  QLineEdit* row_ = nullptr;
  QLineEdit* speed_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* hide_ = nullptr;
};

}  // namespace zz
