#include "app/TSingleInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/TInstanceLock.h"

namespace zz {

std::string TSingleInstance::lockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr && *runtime != '\0' ? runtime : "/tmp";
  return folder + "/" + kGuid + ".lock";
}

TSingleInstance::Outcome TSingleInstance::claim(std::unique_ptr<TInstanceLock>* lock,
                                                std::string* error) {
  const std::string path = lockPath();
  *lock = TInstanceLock::acquire(path, error);
  if (*lock) return Outcome::kClaimed;
  // A file we can open but not lock is held by the running instance.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Outcome::kUnavailable;
  ::close(fd);
  return Outcome::kRunningElsewhere;
}

}  // namespace zz
