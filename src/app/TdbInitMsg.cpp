/*
 * Frameless, always-on-top window with a fixed message in a larger bold font and a progress line
 * under it, which setProgress replaces and paints at once.
 */
#include "app/TdbInitMsg.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace zz {

TdbInitMsg::TdbInitMsg(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("dbInitMsg");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 18, 24, 18);
  auto* message = new QLabel(QString::fromUtf8(kText), this);
  QFont bold = message->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  message->setFont(bold);
  message->setAlignment(Qt::AlignCenter);
  progress_ = new QLabel(this);
  progress_->setAlignment(Qt::AlignCenter);
  // The progress line is kept at least as wide as the message, so short or empty progress text
  // does not make the window narrower.
  progress_->setMinimumWidth(message->sizeHint().width());
  layout->addWidget(message);
  layout->addWidget(progress_);
  setStyleSheet("#dbInitMsg { border: 1px solid palette(dark); }");
  // A plain QWidget subclass draws its style sheet border only when this attribute is set.
  setAttribute(Qt::WA_StyledBackground);
}

void TdbInitMsg::setProgress(const std::string& text) {
  progress_->setText(QString::fromStdString(text));
  // The database start runs on this thread: without this the window would
  // stay blank until it ends.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString TdbInitMsg::progressText() const { return progress_->text(); }

}  // namespace zz
