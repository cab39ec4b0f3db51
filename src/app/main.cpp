// The program's entry. The console replay and the headless mode run here
// and load no Qt library (a cabinet PC has no display); the operator's
// window is the program "zedu-ziduvi-window" beside this one, which this
// process becomes with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/TConsoleReplay.h"
#include "app/THeadlessHost.h"
#include "common/ProgramFolder.h"

namespace {

constexpr const char* kWindowProgram = "zedu-ziduvi-window";

void printHelp(std::ostream& out) {
  out << "Usage: zedu-ziduvi [--home DIR] [--headless [--race]] [--replay LOGFILE [options]]\n"
         "\n"
         "Without --replay or --headless the operator's window opens: the live\n"
         "sessions of the track, timed by the decoders on the network or the\n"
         "serial port.\n"
         "\n"
         "  --home DIR         program folder (settings, database, Logs)\n"
         "  --headless         run without a window: decoders, database, boards,\n"
         "                     RMonitor feed and remote control; heats start at the\n"
         "                     first crossing (automatic start) or by the remote\n"
         "                     control and end by their limits or the remote\n"
         "                     control, with the limits saved in the settings\n"
         "    --race           order heats by laps and time (default: by best lap)\n"
         "  --replay LOGFILE   rebuild a heat from a daily passing log and print\n"
         "                     both standings (no window)\n"
         "    --min-lap MS     minimum lap time in ms (default 2000)\n"
         "    --decimals N     2 or 3 decimals of lap times (default 2)\n"
         "    --from HH:MM:SS  first passing time of the heat to take\n"
         "    --to HH:MM:SS    last passing time of the heat to take\n"
         "  --help             this text\n"
         "\n"
         "SIGTERM and SIGINT finish and store the heat on the track and end the\n"
         "program, as closing its window does.\n";
}

std::optional<int> parseInt(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000000) return std::nullopt;
  return static_cast<int>(value);
}

// The folder of this executable; the window program lies beside it.
std::string ownFolder(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

int runWindow(int argc, char** argv) {
  const std::string program = ownFolder(argv[0]) + "/" + kWindowProgram;
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(program.c_str());
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::cerr << "zedu-ziduvi: cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> home;
  zz::TConsoleReplay::Options replay;
  bool replayMode = false;
  bool headless = false;
  zz::THeadlessHost::Options headlessOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (arg == "--help" || arg == "-h") {
      printHelp(std::cout);
      return 0;
    } else if (arg == "--home" && (v = value())) {
      home = *v;
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--race") {
      headlessOptions.resultsMode = 1;
    } else if (arg == "--replay" && (v = value())) {
      replayMode = true;
      replay.logFile = *v;
    } else if (arg == "--min-lap" && (v = value()) && parseInt(*v)) {
      replay.minLapMs = *parseInt(*v);
    } else if (arg == "--decimals" && (v = value()) && (*v == "2" || *v == "3")) {
      replay.decimals = std::stoi(*v);
    } else if (arg == "--from" && (v = value())) {
      replay.from = *v;
    } else if (arg == "--to" && (v = value())) {
      replay.to = *v;
    } else if (arg.starts_with("-platform") || arg.starts_with("-display")) {
      ++i;  // Qt's own options; the window reads them
    } else {
      std::cerr << "zedu-ziduvi: bad argument '" << arg << "'\n";
      printHelp(std::cerr);
      return 2;
    }
  }
  if (!headless && !replayMode) return runWindow(argc, argv);
  zz::setProgramFolder(zz::resolveProgramFolder(home, argv[0]));
  // The console replay never opens a window, so it needs no display.
  if (replayMode) return zz::TConsoleReplay::run(replay, std::cout, std::cerr);
  return zz::THeadlessHost::run(headlessOptions);
}
