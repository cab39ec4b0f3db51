#pragma once

// Peers for the scoreboard link tests: an RMonitor client over TCP and a
// board on a pseudo-terminal, with waiting helpers (generous deadlines, no
// fixed sleeps).

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/TTcpConnection.h"
#include "support/PseudoTerminal.h"
#include "support/WaitUntil.h"

namespace zz::test {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;

// Waits until `condition` holds or the test deadline passes.
inline bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }

// One RMonitor client: collects what the feed sends.
class FeedClient {
 public:
  explicit FeedClient(int port)
      : connection_(TTcpConnection::connectTo({kLoopbackIp, static_cast<uint16_t>(port)})) {}

  bool connected() const { return connection_.isOpen(); }
  // Takes what has arrived; false once the feed closed the connection.
  bool poll() {
    uint8_t chunk[65536];
    for (;;) {
      const int n = connection_.receive(chunk, sizeof chunk);
      if (n < 0) {
        closedByPeer_ = true;
        return false;
      }
      if (n == 0) return true;
      received_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    }
  }
  // Waits until the received text ends with `tail`.
  bool waitForTail(const std::string& tail) {
    return waitFor([&] {
      poll();
      return received_.size() >= tail.size() &&
             received_.compare(received_.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  bool waitForText(const std::string& text) {
    return waitFor([&] {
      poll();
      return received_.find(text) != std::string::npos;
    });
  }
  bool waitForClose() {
    return waitFor([&] { return !poll(); });
  }
  void send(const std::string& bytes) {
    connection_.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void close() { connection_.shutdownAndClose(); }
  TTcpConnection& connection() { return connection_; }

  std::string& received() { return received_; }
  bool closedByPeer() const { return closedByPeer_; }

 private:
  TTcpConnection connection_;
  std::string received_;
  bool closedByPeer_ = false;
};

// A board on the board port: the master end of a pseudo-terminal whose
// slave path is the port setting.
class PtyBoard {
 public:
  bool ok() const { return cable_.ok(); }
  const std::string& path() const { return cable_.path(); }
  void send(const std::string& bytes) { cable_.send(bytes); }
  // Takes what has arrived.
  void poll() { cable_.drain(received_); }
  bool waitForText(const std::string& text) {
    return waitFor([&] {
      poll();
      return received_.find(text) != std::string::npos;
    });
  }
  std::string& received() { return received_; }

 private:
  PseudoTerminal cable_;
  std::string received_;
};

}  // namespace zz::test
