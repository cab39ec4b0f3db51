#include "app/TSingleInstance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/TInstanceLock.h"

namespace zz {
namespace {

// A variable that names an absolute path; relative ones are ignored, as
// the XDG base directory rules ask.
std::string absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// This user's folder, and nobody else may create files in it.
bool isOwnFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string homeFolder() {
  std::string home = absoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  const passwd* user = getpwuid(geteuid());
  return user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? std::string(user->pw_dir)
                                                                             : std::string();
}

std::string lockFolder() {
  const std::string runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
  // A runtime folder left over from another user (after su, say), or one
  // others may write in, is not the place.
  if (!runtime.empty() && isOwnFolder(runtime)) return runtime;
  std::string state = absoluteFromEnvironment("XDG_STATE_HOME");
  if (state.empty()) {
    const std::string home = homeFolder();
    if (home.empty()) return std::string();
    state = home + "/.local/state";
  }
  return state + "/" + TSingleInstance::kFolderName;
}

std::string ownerText(uid_t uid) { return "uid " + std::to_string(uid); }

// Creates `folder` and the parents it lacks, each 0700 (existing parents
// are left as they are). 0 or -1 with `*error` set.
int makeFolders(const std::string& folder, std::string* error) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + std::strerror(errno);
      return -1;
    }
    if (slash == std::string::npos) return 0;
  }
}

// The folder is this user's own and closed to others. 0, or -1 with
// `*error` set and `*foreign` true when it belongs to someone else.
int prepareOwnFolder(const std::string& folder, std::string* error, bool* foreign) {
  if (makeFolders(folder, error) != 0) return -1;
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    *error = "cannot read " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    *foreign = true;
    *error = "the lock folder " + folder + " is not this user's own (" + ownerText(info.st_uid) +
             "): remove it or fix its owner";
    return -1;
  }
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    *error = "cannot close " + folder + " to other users: " + std::strerror(errno);
    return -1;
  }
  return 0;
}

}  // namespace

std::string TSingleInstance::lockPath() {
  const std::string folder = lockFolder();
  return folder.empty() ? folder : folder + "/" + kGuid + ".lock";
}

TSingleInstance::Outcome TSingleInstance::claim(std::unique_ptr<TInstanceLock>* lock,
                                                std::string* error) {
  std::string why;
  const std::string path = lockPath();
  if (path.empty()) {
    if (error) *error = "no folder of this user's for the lock (neither XDG_RUNTIME_DIR nor HOME)";
    return Outcome::kUnavailable;
  }
  const std::string folder = path.substr(0, path.rfind('/'));
  if (folder != absoluteFromEnvironment("XDG_RUNTIME_DIR")) {
    bool foreign = false;
    if (prepareOwnFolder(folder, &why, &foreign) != 0) {
      if (error) *error = why;
      return foreign ? Outcome::kForeign : Outcome::kUnavailable;
    }
  }
  // A lock file someone else made is not ours to take or to wait for.
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_uid != geteuid())) {
    if (error) {
      *error = "the lock file " + path + " belongs to another user (" + ownerText(info.st_uid) +
               "): remove it";
    }
    return Outcome::kForeign;
  }
  *lock = TInstanceLock::acquire(path, error);
  if (*lock) return Outcome::kClaimed;
  // A file we can open but not lock is held by the running instance.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Outcome::kUnavailable;
  ::close(fd);
  return Outcome::kRunningElsewhere;
}

}  // namespace zz
