#pragma once

#include <QObject>

#include <functional>
#include <string>

class QLocalServer;

namespace zz {

// How a second start reaches the running window: the running program
// listens on a local socket beside its single-instance lock; a second start
// connects, says so, and ends. The running window then comes to the front.
class TInstanceBeacon : public QObject {
 public:
  // The socket's path for a single-instance lock at `lockPath`.
  static std::string socketPath(const std::string& lockPath);

  // Running program, UI thread: listens on `path` (a stale socket of a
  // crashed run is replaced); `onCall` runs on the UI thread for every
  // second start. False when it cannot listen (the window still runs).
  bool listen(const std::string& path, std::function<void()> onCall);

  // Second start: tells the program listening on `path`. Needs a
  // QCoreApplication. False when nobody answered within `timeoutMs`.
  static bool call(const std::string& path, int timeoutMs = 2000);

 private:
  QLocalServer* server_ = nullptr;  // a child of this
  std::function<void()> onCall_;
};

}  // namespace zz
