#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "app/TConsoleReplay.h"

namespace zz {

// The program's command line, read the same way by zedu-ziduvi and by the
// window program it starts.
struct TCommandLine {
  std::optional<std::string> home;  // --home DIR
  bool help = false;                // --help
  bool version = false;             // --version
  bool headless = false;            // --headless
  int32_t resultsMode = 0;          // --race: 1 (laps, then time)
  bool replay = false;              // --replay LOGFILE
  TConsoleReplay::Options replayOptions;
  std::string printPdfFolder;       // --print-pdf DIR: printouts as PDF files there

  // Reads argv. Returns 0, or 2 after telling `errors` what is wrong (and
  // the usage). Qt's own -platform and -display options are passed over.
  static int parse(int argc, char** argv, TCommandLine& out, std::ostream& errors);
  static void printHelp(std::ostream& out);
};

}  // namespace zz
