#pragma once

#include <cstdint>
#include <string>

namespace zz {

// The process's file handles and how many of them network clients may take.
// A desktop session and a system service start a program with 1 024 handles
// (the soft limit); a crowd on the live-timing page would otherwise take the
// handles the passing journal, the running-heat file, the database and its
// spill file need, and a passing could then be neither logged nor
// acknowledged. So the soft limit is raised to the hard one at start, and
// every server's client cap is shared out of what is left after a reserve.
//
// Plain functions of the process state; any thread.
class TFileHandleBudget {
 public:
  // Handles kept for what the program itself opens after the caps are
  // shared out (the servers' clients are counted apart):
  static constexpr int kJournalReserve = 2;      // the daily log, and the next day's while it switches
  static constexpr int kRunningHeatReserve = 2;  // the new copy and its folder, at each durable rename
  static constexpr int kSpillReserve = 2;        // the database's spill file and its folder
  static constexpr int kEventFileReserve = 2;    // a race event's file and its folder
  // Tables InnoDB opens on first use, sort files, the connections of the
  // best-of-day and client search tasks.
  static constexpr int kDatabaseReserve = 64;
  // Listeners, the decoders' UDP sockets, serial ports, the data client,
  // the plug-in, printing and the window's own files; the refusal of a
  // client beyond its cap takes one for a moment.
  static constexpr int kProgramReserve = 64;
  static constexpr int kReserve = kJournalReserve + kRunningHeatReserve + kSpillReserve +
                                  kEventFileReserve + kDatabaseReserve + kProgramReserve;

  // What each server would take at most, and the caps it gets.
  struct Clients {
    int web = 0;            // the live-timing page
    int dataServer = 0;     // TCP 1312: the program's own scoreboard, other PCs
    int feed = 0;           // the RMonitor feed
    int remoteControl = 0;  // TCP 1311: one client and the one replacing it
  };

  struct Limit {
    uint64_t soft = 0;
    uint64_t hard = 0;
    std::string error;  // empty when the soft limit is the hard one now
  };

  // Raises the soft limit on open files to the hard limit (to the kernel's
  // ceiling when the hard limit is unlimited). Returns the limits in force
  // afterwards; `error` says why the soft limit could not be raised.
  static Limit raiseSoftLimit();

  // The soft limit on open files now.
  static uint64_t softLimit();

  // Descriptors this process holds now; -1 when that cannot be read.
  static int openCount();

  // The caps under `limit` with `inUse` handles already open: the reserve
  // stays free, the operator's own equipment (data server, feed, remote)
  // gets its wish first while there is room, and the web page takes the
  // rest up to its own wish. A cap may be 0: that server then turns every
  // client away.
  static Clients share(uint64_t limit, int inUse, const Clients& wanted);

  // One line for the log: the limit, what is in use and each cap.
  static std::string describe(uint64_t limit, int inUse, const Clients& caps);
};

}  // namespace zz
