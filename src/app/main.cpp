// The program's entry. The console replay and the headless mode run here
// and load no Qt library (a cabinet PC has no display); the operator's
// window is the program "zedu-ziduvi-window" beside this one (installed: in
// the package's folder), which this process becomes with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/TCommandLine.h"
#include "app/TConsoleReplay.h"
#include "app/THeadlessHost.h"
#include "common/ProgramFolder.h"
#include "platform/TFileHandleBudget.h"

namespace {

constexpr const char* kWindowProgram = "zedu-ziduvi-window";

// The folder of this executable; the window program lies beside it.
std::string ownFolder(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

int runWindow(int argc, char** argv) {
  const std::string folder = ownFolder(argv[0]);
  std::string program = folder + "/" + kWindowProgram;
  // Installed from the package, the window program is in the package's
  // folder (…/libexec/zedu-ziduvi beside …/bin).
  if (access(program.c_str(), X_OK) != 0) {
    program = folder + "/" + ZZ_INSTALLED_WINDOW_FOLDER + "/" + kWindowProgram;
  }
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(program.c_str());
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::cerr << "zedu-ziduvi: cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zz::TCommandLine line;
  if (const int status = zz::TCommandLine::parse(argc, argv, line, std::cerr); status != 0) return status;
  if (line.help) {
    zz::TCommandLine::printHelp(std::cout);
    return 0;
  }
  if (line.version) {
    std::cout << "zedu-ziduvi " << ZZ_VERSION << "\n";
    return 0;
  }
  // Viewers of the live page, the boards and the database all need file
  // handles; the window program inherits the raised limit.
  if (const zz::TFileHandleBudget::Limit limit = zz::TFileHandleBudget::raiseSoftLimit(); !limit.error.empty()) {
    std::cerr << "zedu-ziduvi: the limit of open files stays " << limit.soft << " (" << limit.error << ")\n";
  }
  if (!line.headless && !line.replay) return runWindow(argc, argv);
  zz::setProgramFolder(zz::resolveProgramFolder(line.home, argv[0]));
  // The console replay never opens a window, so it needs no display.
  if (line.replay) return zz::TConsoleReplay::run(line.replayOptions, std::cout, std::cerr);
  zz::THeadlessHost::Options options;
  options.resultsMode = line.resultsMode;
  return zz::THeadlessHost::run(options);
}
