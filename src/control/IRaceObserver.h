#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/THeatSettings.h"

namespace zz {

class TSession;

// What a heat's control reports. The window paints it; the data server, a
// web page or the headless program's log subscribe the same way. Every
// call comes on the controller's thread; the session passed in is read
// under the session lock by whoever reads its participants. Every method
// has an empty default, so a subscriber takes only what it shows.
class IRaceObserver {
 public:
  virtual ~IRaceObserver() = default;

  // A heat started; `session` is the displayed session from now on.
  virtual void heatStarted(TSession& /*session*/, int32_t /*number*/) {}
  // The finish was handled (once per heat).
  virtual void heatFinished(TSession& /*session*/) {}
  // A kart took its passing after the finish: the finished heat's figures
  // changed (the standings are told apart, as for any lap).
  virtual void finalPassingTaken(TSession& /*session*/) {}
  // The finished heat closed: every kart took the flag, or the time-out
  // ran (a race event's heats close at their finish).
  virtual void heatClosed() {}
  // A finish command came in, handled or not (the idle display counts from
  // the last one). `nowSeconds`: Unix seconds.
  virtual void finishCommanded(int64_t /*nowSeconds*/) {}
  // The standings or the lap matrix changed: repaint them.
  virtual void standingsChanged() {}
  // A row's highlight (a fresh passing) ended; `row` in the results order.
  virtual void highlightEnded(int /*row*/) {}
  // The heat's clock, elapsed seconds (each tick of the session clock).
  virtual void clockTicked(int32_t /*seconds*/) {}
  // The pause state changed by the controller (a start or finish releases
  // it).
  virtual void pauseChanged(bool /*paused*/) {}
  // The settings of the next heat changed from outside the window (the
  // remote control's presets).
  virtual void heatSettingsChanged(const THeatSettings& /*settings*/) {}
  // The results order (0 best lap, 1 race) was changed by the operator.
  virtual void resultsModeChanged(int32_t /*mode*/) {}
  // The list of the next heat's pilots changed.
  virtual void preparationChanged() {}
  // Status texts: the decoder's (and whether it is heard), the board's.
  virtual void decoderStatus(const std::string& /*text*/, bool /*alive*/) {}
  virtual void boardStatus(const std::string& /*text*/) {}
  // A board reported itself: its brightness control is worth showing.
  virtual void boardPresent() {}
  // Start lights were heard (true) or have been silent for a minute.
  virtual void startLightsPresent(bool /*present*/) {}
  // A decoder says a transponder's figures changed.
  virtual void kartsChanged() {}
  // The automatic printout of a finished heat is due.
  virtual void printDue(TSession& /*session*/, int32_t /*copies*/) {}
  // Something the operator should read that does not stop the heat.
  virtual void notice(const std::string& /*text*/) {}
  // Once a second, Unix seconds (the idle display counts with it).
  virtual void secondTicked(int64_t /*nowSeconds*/) {}
};

// What the next heat will be, handed to the planner before a start.
struct THeatPlan {
  std::vector<std::string> pilots;  // "%d;%d;%d:%s" per named kart
  int32_t lapLimit = 0;
  int32_t timeLimit = 0;            // seconds
  int32_t sessionNumber = 0;
  int32_t runType = -1;             // a race event's run type; -1 none
  int32_t resultsMode = 0;
};

// The extension points of a race event at the start and the finish. A
// controller has at most one planner (the open race event).
class IHeatPlanner {
 public:
  virtual ~IHeatPlanner() = default;
  // Before a start, with the displayed session still running: false keeps
  // that session running and the start does nothing.
  virtual bool mayCutRunningHeat() = 0;
  // Before a start: the planned session may choose the pilots, limits,
  // results mode, number and run type.
  virtual void planHeat(THeatPlan& plan) = 0;
  // After the finish was handled: scoring, the next planned session.
  virtual void heatFinished(TSession& session) = 0;
};

}  // namespace zz
