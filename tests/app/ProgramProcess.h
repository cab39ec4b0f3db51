#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zz::test {

// The program itself, started as a separate process on the offscreen
// platform, with its own runtime folder (so its single-instance lock is its
// own) and its stderr in a file. Killed when the object goes, unless it
// ended.
class ProgramProcess {
 public:
  // `extraEnvironment` entries ("NAME=value") are added to the test's own,
  // replacing a variable of the same name ("NAME=" leaves it empty).
  // `fileLimit` (when given) is the program's limit on open files at start,
  // as a login session or a service manager would set it.
  ProgramProcess(const std::vector<std::string>& arguments, const std::string& runtimeDir,
                 const std::string& errorFile,
                 const std::vector<std::string>& extraEnvironment = {},
                 const rlimit* fileLimit = nullptr);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number);
  // The exit code once the program has ended within the test deadline; a
  // program ended by a signal gives 128 + the signal.
  std::optional<int> waitExit();

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Waits until the file contains `text` (the test deadline).
bool waitForText(const std::string& file, const std::string& text);

}  // namespace zz::test
