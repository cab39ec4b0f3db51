#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/TInstanceLock.h"

namespace zz {

// The database server that runs inside this process (MariaDB's embedded
// server). It starts at most once per process and cannot be started again
// after it has ended, so it is shared: every holder of the handle returned
// by acquire() keeps it running, and the last one to let go ends it
// (mysql_server_end) before the process may exit.
//
// Before the server starts, the data directory is claimed with a lock file
// in it: a second process on the same directory is refused at once instead
// of waiting for the server's own lock for half a minute.
class TEmbeddedServer {
  struct Key {  // only acquire() starts servers
    explicit Key() = default;
  };

 public:
  static constexpr const char* kLockFileName = "zedu-ziduvi.lock";

  TEmbeddedServer(Key, std::string dataDir, std::vector<std::string> arguments,
                  std::unique_ptr<TInstanceLock> lock);
  // Ends the server (mysql_server_end, which also unregisters the calling
  // thread); then the lock is released. Runs on the thread that lets go of
  // the last handle: the main thread.
  ~TEmbeddedServer();
  TEmbeddedServer(const TEmbeddedServer&) = delete;
  TEmbeddedServer& operator=(const TEmbeddedServer&) = delete;

  // The running server on `dataDir` (an absolute path to an existing,
  // writable directory), started now when it is not running yet. Returns
  // null with the reason in `*error` when the directory is unusable or
  // locked by another process, the server is running on another directory,
  // it has already run and ended in this process, or it fails to start.
  // Call from the thread that will end it (the main thread); it is
  // registered with the library as a side effect of the start.
  static std::shared_ptr<TEmbeddedServer> acquire(const std::string& dataDir, std::string* error);

  // True when a server is running in this process.
  static bool running();

  const std::string& dataDir() const { return dataDir_; }

 private:
  std::string dataDir_;
  // The server keeps pointers into its arguments: they live as long as it.
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  std::unique_ptr<TInstanceLock> lock_;  // released after the server ended
  bool started_ = false;                 // mysql_server_init succeeded
};

}  // namespace zz
