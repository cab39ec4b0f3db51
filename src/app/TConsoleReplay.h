#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace zz {

// Rebuilds a heat from a daily passing log: every logged record goes
// through the record processor and the session model as it did live (the
// same filters, duplicate suppression and minimum lap time), as one session,
// and both standings are printed. An operator uses it after a crash.
class TConsoleReplay {
 public:
  struct Options {
    std::string logFile;
    int32_t minLapMs = 2000;  // preference lap_time_gap's default
    int32_t decimals = 2;     // preference lap_format's default
    // Only lines whose time of day ("hh:nn:ss") lies within [from, to].
    std::optional<std::string> from;
    std::optional<std::string> to;
  };

  // Replays and prints to `out`; errors go to `err`. Returns the process
  // exit code: 0 done, 1 the log could not be read, 2 no passing in it.
  static int run(const Options& options, std::ostream& out, std::ostream& err);
};

}  // namespace zz
