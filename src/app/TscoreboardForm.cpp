#include "app/TscoreboardForm.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>

#include <chrono>

namespace zz {

TscoreboardForm::TscoreboardForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setWindowTitle(QStringLiteral("Табло"));
  // The picture covers every pixel: nothing is erased before a paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  std::lock_guard<std::mutex> guard(lock_);
  redraw();
}

void TscoreboardForm::setSessionData(const TSessionData& data) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    painter_.session = data;
    redraw();
  }
  update();
}

void TscoreboardForm::setBestDay(const TBestDayResults& data) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    painter_.bestDay = data;
    redraw();
  }
  update();
}

void TscoreboardForm::setEventResults(const TEventResults& data) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    painter_.eventResults = data;
    redraw();
  }
  update();
}

void TscoreboardForm::setNextSessions(const TEventPreparation& data) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    painter_.preparation = data;
    redraw();
  }
  update();
}

void TscoreboardForm::setDisplayMode(int32_t mode) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    painter_.displayMode = mode != 0 ? 1 : 0;
    redraw();
  }
  update();
}

bool TscoreboardForm::placeOnScreen(int addScreen) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() <= 1) {
    hide();
    return false;
  }
  // A setting naming no monitor falls back to the second one.
  const int index = addScreen >= 1 && addScreen <= screens.size() ? addScreen - 1 : 1;
  setGeometry(screens[index]->geometry());
  show();
  return true;
}

QImage TscoreboardForm::picture() const {
  std::lock_guard<std::mutex> guard(lock_);
  return picture_.copy();
}

void TscoreboardForm::redraw() {
  const auto began = std::chrono::steady_clock::now();
  const QSize size = this->size().expandedTo(QSize(1, 1));
  if (picture_.size() != size) picture_ = QImage(size, QImage::Format_RGB32);
  painter_.paint(picture_.bits(), picture_.width(), picture_.height(),
                 static_cast<int>(picture_.bytesPerLine()));
  lastRedrawUs_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
                      .count();
}

void TscoreboardForm::paintEvent(QPaintEvent* event) {
  std::lock_guard<std::mutex> guard(lock_);
  QPainter painter(this);
  painter.setOpacity(1.0);
  painter.drawImage(event->rect(), picture_, event->rect());
}

void TscoreboardForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  std::lock_guard<std::mutex> guard(lock_);
  redraw();
}

}  // namespace zz
