#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace zz {

// The small window shown while the database starts: "Инициализация базы
// данных." and a line of progress (the table or step being converted).
// UI thread only.
class TdbInitMsg : public QWidget {
 public:
  static constexpr const char* kText = "Инициализация базы данных.";

  explicit TdbInitMsg(QWidget* parent = nullptr);

  // Shows `text` under the message and lets the window repaint.
  void setProgress(const std::string& text);
  QString progressText() const;

 private:
  QLabel* progress_;
};

}  // namespace zz
