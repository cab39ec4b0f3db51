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

namespace zz::test {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;
inline constexpr auto kFeedDeadline = std::chrono::seconds(30);

// Polls `condition` every millisecond until it holds or 30 s pass.
inline bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kFeedDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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
  PtyBoard() {
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave, name, &raw, nullptr) == 0) {
      path_ = name;
      ::close(slave);
    }
  }
  ~PtyBoard() {
    if (master_ >= 0) ::close(master_);
  }
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return path_; }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  // Takes what has arrived.
  void poll() {
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0) return;
      char chunk[4096];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) return;
      received_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool waitForText(const std::string& text) {
    return waitFor([&] {
      poll();
      return received_.find(text) != std::string::npos;
    });
  }
  std::string& received() { return received_; }

 private:
  int master_ = -1;
  std::string path_;
  std::string received_;
};

}  // namespace zz::test
