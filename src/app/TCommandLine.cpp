/*
 * Reads the command line into TCommandLine and prints the usage text. parse() walks argv once, and
 * an option that takes a value consumes the next argument. The first argument that fits no option
 * ends parsing, with the usage printed on the error stream.
 */
#include "app/TCommandLine.h"

#include <cstdlib>
#include <ostream>

namespace zz {
namespace {

// Accepts only a whole decimal number from 0 to 1000000000 with all of the text consumed: "2000"
// gives 2000, while "", "-1" and "12ms" give nothing. strtol still lets leading spaces and a plus
// sign through.
std::optional<int> parseInt(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

void TCommandLine::printHelp(std::ostream& out) {
  out << "Usage: zedu-ziduvi [--home DIR] [--print-pdf DIR] [--headless [--race]]\n"
         "                   [--replay LOGFILE [options]]\n"
         "\n"
         "Without --replay or --headless the operator's window opens: the live\n"
         "sessions of the track, timed by the decoders on the network or the\n"
         "serial port.\n"
         "\n"
         "  --home DIR         program folder (settings, database, Logs)\n"
         "  --print-pdf DIR    every printout becomes a PDF file in DIR\n"
         "  --headless         run without a window: decoders, database, boards,\n"
         "                     RMonitor feed, data server and remote control;\n"
         "                     heats start at the first crossing (automatic\n"
         "                     start) or by the remote control and end by their\n"
         "                     limits or the remote control, with the limits\n"
         "                     saved in the settings\n"
         "    --race           order heats by laps and time (default: by best lap)\n"
         "  --replay LOGFILE   rebuild a heat from a daily passing log and print\n"
         "                     both standings (no window)\n"
         "    --min-lap MS     minimum lap time in ms (default 2000)\n"
         "    --decimals N     2 or 3 decimals of lap times (default 2)\n"
         "    --from HH:MM:SS  first passing time of the heat to take\n"
         "    --to HH:MM:SS    last passing time of the heat to take\n"
         "  --version          the program's version\n"
         "  --help             this text\n"
         "\n"
         "SIGTERM, SIGINT and SIGHUP (a service manager, a closed terminal)\n"
         "finish and store the heat on the track and end the program, as\n"
         "closing its window does.\n";
}

int TCommandLine::parse(int argc, char** argv, TCommandLine& out, std::ostream& errors) {
  // A later occurrence of an option overwrites an earlier one, and --help and --version only set
  // flags while parsing goes on.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The option's value: the next argument.
    std::string v;
    // Moves i past the value so it is not read as an option; at the end of argv it returns false
    // and the option falls through to the error branch.
    auto value = [&]() {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--version") {
      out.version = true;
    } else if (arg == "--home" && value()) {
      out.home = v;
    } else if (arg == "--print-pdf" && value() && !v.empty()) {
      out.printPdfFolder = v;
    } else if (arg == "--headless") {
      out.headless = true;
    } else if (arg == "--race") {
      out.resultsMode = 1;
    } else if (arg == "--replay" && value()) {
      out.replay = true;
      out.replayOptions.logFile = v;
    } else if (arg == "--min-lap" && value() && parseInt(v)) {
      out.replayOptions.minLapMs = *parseInt(v);
    } else if (arg == "--decimals" && value() && (v == "2" || v == "3")) {
      out.replayOptions.decimals = std::stoi(v);
    } else if (arg == "--from" && value()) {
      out.replayOptions.from = v;
    } else if (arg == "--to" && value()) {
      out.replayOptions.to = v;
    } else if (arg.starts_with("-platform") || arg.starts_with("-display")) {
      ++i;  // Qt's own options; the window's QApplication reads them
    } else {
      errors << "zedu-ziduvi: bad argument '" << arg << "'\n";
      printHelp(errors);
      // out may already hold the options read before the bad one.
      return 2;
    }
  }
  return 0;
}

}  // namespace zz
