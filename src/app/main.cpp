#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app/TConsoleReplay.h"
#include "common/ProgramFolder.h"

namespace {

void printHelp(std::ostream& out) {
  out << "Usage: zedu-ziduvi [--home DIR] [--replay LOGFILE [options]]\n"
         "\n"
         "  --home DIR         program folder (settings, database, Logs)\n"
         "  --replay LOGFILE   rebuild a heat from a daily passing log and print\n"
         "                     both standings\n"
         "    --min-lap MS     minimum lap time in ms (default 2000)\n"
         "    --decimals N     2 or 3 decimals of lap times (default 2)\n"
         "    --from HH:MM:SS  first passing time of the heat to take\n"
         "    --to HH:MM:SS    last passing time of the heat to take\n"
         "  --help             this text\n";
}

std::optional<int> parseInt(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> home;
  zz::TConsoleReplay::Options replay;
  bool replayMode = false;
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
    } else {
      std::cerr << "zedu-ziduvi: bad argument '" << arg << "'\n";
      printHelp(std::cerr);
      return 2;
    }
  }
  zz::setProgramFolder(zz::resolveProgramFolder(home, argv[0]));
  if (replayMode) return zz::TConsoleReplay::run(replay, std::cout, std::cerr);

  std::cout << "The operator window is not built yet; use --replay LOGFILE.\n";
  return 0;
}
