#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace zz {

class TBoardCommands;

// "Вывод текста на табло": the operator types a few lines and "Вывести"
// puts them on the boards (through the plug-in when it is loaded, else as
// the board text command). UI thread only; `commands` must outlive the
// window.
class TscoreboardTextEditorForm : public QWidget {
  Q_OBJECT

 public:
  explicit TscoreboardTextEditorForm(TBoardCommands& commands, QWidget* parent = nullptr);

  // The lines as the operator sees them: none for an empty memo, and a
  // line break at the very end starts no further line.
  static std::vector<std::string> memoLines(const QString& text);

  QPlainTextEdit* memo() const { return memo_; }
  QPushButton* showButton() const { return show_; }

 private:
  void showText();

  TBoardCommands& commands_;
  QPlainTextEdit* memo_ = nullptr;
  QPushButton* show_ = nullptr;
};

}  // namespace zz
