#pragma once

#include <memory>
#include <string>

namespace zz {

// An exclusive advisory lock (flock) on a lock file, held while the object
// lives. It is how one process claims something for the whole run: the
// program's single-instance check, and the database's data directory, which
// a second embedded server must never open (it would wait 30 s and fail).
// The lock is not inherited by child processes. Locking never waits: a lock
// held elsewhere, even by another object of this process, is refused at once.
class TInstanceLock {
  struct Key {  // only acquire() makes locks
    explicit Key() = default;
  };

 public:
  TInstanceLock(Key, int fd, std::string path);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Creates `path` when missing and locks it. Returns null when the file
  // cannot be opened or someone else holds the lock; `*error` (when given)
  // then says which. Any thread.
  static std::unique_ptr<TInstanceLock> acquire(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }

 private:
  int fd_;            // open lock file; the lock lives as long as it is open
  std::string path_;
};

}  // namespace zz
