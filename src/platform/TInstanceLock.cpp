#include "platform/TInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zz {

TInstanceLock::TInstanceLock(Key, int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

TInstanceLock::~TInstanceLock() {
  flock(fd_, LOCK_UN);
  close(fd_);
}

std::unique_ptr<TInstanceLock> TInstanceLock::acquire(const std::string& path,
                                                      std::string* error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot open lock file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockErrno = errno;
    close(fd);
    if (error) {
      *error = lockErrno == EWOULDBLOCK ? "already locked by another process: " + path
                                        : "cannot lock " + path + ": " + std::strerror(lockErrno);
    }
    return nullptr;
  }
  // The holder's process id helps whoever finds the file while it is held.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = write(fd, pid.data(), pid.size());
  }
  return std::make_unique<TInstanceLock>(Key(), fd, path);
}

}  // namespace zz
