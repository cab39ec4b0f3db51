#include "common/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace zz {
namespace {

namespace fs = std::filesystem;

std::mutex folderMutex;           // guards folderValue
std::string folderValue = ".";    // the program folder in use

std::string absoluteNormal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  std::string text = abs.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool makeFolder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

}  // namespace

std::string resolveProgramFolder(const std::optional<std::string>& home,
                                 const std::string& executablePath) {
  if (home && !home->empty()) {
    makeFolder(*home);
    return absoluteNormal(*home);
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) exe = executablePath;
  const fs::path exeFolder = exe.parent_path();
  // An installed program (under /usr) keeps its data in the user's folder
  // even when run by root, who could write into /usr/bin.
  const bool installed = exeFolder.string().rfind("/usr/", 0) == 0;
  if (!installed && !exeFolder.empty() && access(exeFolder.c_str(), W_OK) == 0) {
    return absoluteNormal(exeFolder);
  }
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    data = xdg;
  } else if (const char* userHome = std::getenv("HOME"); userHome && *userHome) {
    data = fs::path(userHome) / ".local" / "share";
  } else {
    data = "/tmp";
  }
  const fs::path folder = data / "zedu-ziduvi";
  makeFolder(folder);
  return absoluteNormal(folder);
}

const std::string& programFolder() {
  std::lock_guard<std::mutex> guard(folderMutex);
  return folderValue;
}

void setProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(folderMutex);
  folderValue = folder;
}

std::string programPath(const std::string& name) {
  std::lock_guard<std::mutex> guard(folderMutex);
  return folderValue + name;
}

}  // namespace zz
