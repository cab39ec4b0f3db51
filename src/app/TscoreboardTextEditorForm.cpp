#include "app/TscoreboardTextEditorForm.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "scoreboard/TBoardCommands.h"

namespace zz {

TscoreboardTextEditorForm::TscoreboardTextEditorForm(TBoardCommands& commands, QWidget* parent)
    : QWidget(parent, Qt::Window), commands_(commands) {
  setObjectName("scoreboardTextEditorForm");
  setWindowTitle(QString::fromUtf8("Вывод текста на табло"));
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(QString::fromUtf8("Введите текст для отображения"), this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("mText");
  // Board lines are counted in characters: the operator sees them as the
  // board will.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (fixed.pointSizeF() > 0) fixed.setPointSizeF(fixed.pointSizeF() * 1.25);
  memo_->setFont(fixed);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  caption->setBuddy(memo_);
  show_ = new QPushButton(QString::fromUtf8("Вывести"), this);
  show_->setObjectName("sbShow");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(show_);
  layout->addWidget(caption);
  layout->addWidget(memo_, 1);
  layout->addLayout(buttons);
  resize(420, 320);

  connect(show_, &QPushButton::clicked, this, &TscoreboardTextEditorForm::showText);
}

std::vector<std::string> TscoreboardTextEditorForm::memoLines(const QString& text) {
  std::vector<std::string> lines;
  if (text.isEmpty()) return lines;
  QStringList parts = text.split(QLatin1Char('\n'));
  if (text.endsWith(QLatin1Char('\n'))) parts.removeLast();
  lines.reserve(static_cast<size_t>(parts.size()));
  for (const QString& part : parts) lines.push_back(part.toStdString());
  return lines;
}

void TscoreboardTextEditorForm::showText() {
  commands_.showText(memoLines(memo_->toPlainText()));
}

}  // namespace zz
