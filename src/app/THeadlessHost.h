#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "decoder/TDataExchangeThread.h"

namespace zz {

// The program without a window (--headless): the database, the decoder
// link, the boards, the RMonitor feed and the remote control run as in the
// operator's window, with the next heat's settings taken from the stored
// preferences. Heats start by the automatic start at the first crossing or
// by the remote control, and end by their limits or the remote control.
// SIGTERM, SIGINT and SIGHUP finish and store the heat on the track and end
// the program. Messages for the operator go to standard error, each once.
class THeadlessHost {
 public:
  struct Options {
    uint16_t feedPort = 59999;          // 0: any (tests)
    uint16_t remoteControlPort = 1311;  // 0: any (tests)
    int32_t resultsMode = 0;            // 0 by best lap, 1 by laps and time
    TDataExchangeThread::Timing linkTiming;
  };

  // Runs until SIGTERM, SIGINT or SIGHUP (or requestStop()). Returns the
  // program's exit status: 0 after a clean stop, 1 when the database did
  // not start, 2 when another instance runs or another user's file holds
  // the single-instance lock.
  static int run(const Options& options);

  // Ends a running run() as SIGTERM would. Any thread; async-signal-safe.
  static void requestStop();

 private:
  static std::atomic<bool> stopRequested_;
};

}  // namespace zz
