#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zz::test {

SmallDisk::SmallDisk(const std::string& mountPoint, const char* size) : mountPoint_(mountPoint) {
  originalNamespace_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNS) != 0) {
    whyNot_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    whyNot_ = std::string("making the mounts private: ") + std::strerror(errno);
    return;
  }
  const std::string options = std::string("size=") + size;
  if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    whyNot_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  // Back to the namespace the other tests run in; a thread that cannot
  // go back keeps a private copy of the same mounts, which is harmless.
  if (originalNamespace_ >= 0) {
    ::setns(originalNamespace_, CLONE_NEWNS);
    ::close(originalNamespace_);
  }
}

}  // namespace zz::test
