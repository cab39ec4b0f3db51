#include "ProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "AppTestSupport.h"
#include "support/TempDir.h"

extern char** environ;

namespace zz::test {

ProgramProcess::ProgramProcess(const std::vector<std::string>& arguments,
                               const std::string& runtimeDir, const std::string& errorFile,
                               const std::vector<std::string>& extraEnvironment,
                               const rlimit* fileLimit) {
  std::vector<std::string> own = {"XDG_RUNTIME_DIR=" + runtimeDir, "QT_QPA_PLATFORM=offscreen", "ZEDU_DEBUG=1"};
  own.insert(own.end(), extraEnvironment.begin(), extraEnvironment.end());
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(own.begin(), own.end(),
                                      [&](const std::string& o) { return nameOf(o) == nameOf(entry); });
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& entry : own) {
    // A later entry of the same name wins.
    std::erase_if(env, [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
    env.push_back(entry);
  }
  std::vector<std::string> args = {ZZ_PROGRAM_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (fileLimit != nullptr) {
    // posix_spawn cannot set a limit: the child sets it before exec (only
    // async-signal-safe calls between fork and exec).
    const rlimit limit = *fileLimit;
    const std::string errorPath = errorFile;
    pid_ = fork();
    if (pid_ == 0) {
      const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int out = ::open("/dev/null", O_WRONLY);
      if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _exit(127);
      }
      if (err > 2) ::close(err);
      if (out > 2) ::close(out);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ProgramProcess::signal(int number) {
  if (pid_ > 0 && !exitCode_) kill(pid_, number);
}

std::optional<int> ProgramProcess::waitExit() {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!exitCode_ && pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitCode_;
}

bool waitForText(const std::string& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zz::test
