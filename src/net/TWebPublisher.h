#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "control/IRaceObserver.h"
#include "net/TWebState.h"
#include "storage/TTopTodayItem.h"

namespace zz {

class TSession;
class TWebServer;

// Follows the heat's controller and hands the web server a new state after
// every change of the standings (each passing), every tick of the heat's
// clock, a start, a finish and a pause, and at least once a second
// otherwise (the best of the day changes without a call of its own).
//
// Threads: every call on the controller's thread. The state is read there,
// under the session lock, and handed over as finished text: the server's
// thread never touches a session.
class TWebPublisher : public IRaceObserver {
 public:
  // Where the calls that carry no session find what they need. Any of
  // them may be empty: that part of the state stays empty.
  struct Sources {
    std::function<TSession*()> displayedSession;
    std::function<int32_t()> resultsMode;      // 0 qualification, 1 race
    std::function<bool()> paused;
    // The displayed, finished heat still takes its karts' last passings.
    std::function<bool(TSession*)> finishing;
    // The day's rows, then the record's row (lap time 0 while none); an
    // empty list while the table is not filled.
    std::function<std::vector<TTopTodayItem>()> bestOfDay;
  };

  // sessionLock (may be null: no locking, tests only) and server must
  // outlive the publisher.
  TWebPublisher(std::recursive_mutex* sessionLock, TWebServer& server, Sources sources);

  // Builds the state of `session` (may be null: no heat). The caller must
  // not hold the session lock of another thread's session; it is taken here.
  TWebState capture(TSession* session);
  // Captures the displayed session and publishes it.
  void publishNow();

  // ---- IRaceObserver (controller's thread) ----
  void heatStarted(TSession& session, int32_t number) override;
  void heatFinished(TSession& session) override;
  void heatClosed() override;
  void standingsChanged() override;
  void clockTicked(int32_t seconds) override;
  void pauseChanged(bool paused) override;
  void secondTicked(int64_t nowSeconds) override;

 private:
  std::recursive_mutex* const sessionLock_;
  TWebServer& server_;
  const Sources sources_;
  int64_t sequence_ = 0;
  std::chrono::steady_clock::time_point lastPublished_{};
};

}  // namespace zz
