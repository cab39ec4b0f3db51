#pragma once

#include <QImage>
#include <QWidget>

#include <mutex>

#include "app/TScoreboardPainter.h"
#include "net/TDataSets.h"

namespace zz {

// "Табло": the borderless, black, full-screen results window for the
// drivers and spectators on the PC's additional monitor. It shows only
// what the program's data client receives: the main window copies each
// set out of the client on message 0x8834 and hands it here. Every setter
// redraws the whole off-screen picture and repaints; a paint copies the
// picture without erasing first.
//
// Threads: UI thread only; the lock orders the setters against resizing
// and painting.
class TscoreboardForm : public QWidget {
  Q_OBJECT

 public:
  explicit TscoreboardForm(QWidget* parent = nullptr);

  void setSessionData(const TSessionData& data);
  void setBestDay(const TBestDayResults& data);
  void setEventResults(const TEventResults& data);
  void setNextSessions(const TEventPreparation& data);
  // 0 no race event, 1 race event open.
  void setDisplayMode(int32_t mode);

  // Covers monitor `addScreen` (1-based; the setting add_screen) and shows
  // the window when the PC has more than one monitor; otherwise it stays
  // hidden. Returns whether it was shown.
  bool placeOnScreen(int addScreen);

  // The off-screen picture as last drawn, and what was drawn in it.
  QImage picture() const;
  const TScoreboardPainter& painter() const { return painter_; }
  // The time the last full redraw took, microseconds.
  int64_t lastRedrawMicroseconds() const { return lastRedrawUs_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Draws the whole picture at the window's size; caller holds lock_.
  void redraw();

  mutable std::mutex lock_;     // guards painter_ and picture_
  TScoreboardPainter painter_;
  QImage picture_;              // 32-bit, the window's size
  int64_t lastRedrawUs_ = 0;
};

}  // namespace zz
