#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <functional>

#include "support/WaitUntil.h"

namespace zz::test {

// waitUntil with the UI thread's events served meanwhile: the search
// task's messages reach the windows as queued events.
inline bool waitServingEvents(const std::function<bool()>& condition) {
  return waitUntil([&condition] {
    QApplication::processEvents();
    return condition();
  });
}

// One key pressed and released on `widget`, as the keyboard would send it.
inline void pressKey(QWidget* widget, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

// Types `text` into `widget` character by character.
inline void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : c.unicode();
    pressKey(widget, key, QString(c));
  }
}

}  // namespace zz::test
