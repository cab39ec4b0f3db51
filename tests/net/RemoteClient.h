#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/TControlFrame.h"
#include "net/TControlFrameParser.h"
#include "platform/TTcpConnection.h"
#include "support/WaitUntil.h"

namespace zz::test {

inline constexpr uint32_t kLoopback = 0x7F000001;     // 127.0.0.1
inline constexpr uint32_t kOtherLoopback = 0x7F000002; // 127.0.0.2

// A hand-held remote as a test sees it: a real TCP connection to the server
// that speaks whole frames.
class RemoteClient {
 public:
  // How the client waits for a condition: by default it polls until the
  // test deadline; a window test passes a wait that also serves the window,
  // since the window handles what the server posts.
  using Wait = std::function<bool(const std::function<bool()>&)>;
  explicit RemoteClient(Wait wait = [](const std::function<bool()>& condition) {
    return waitUntil(condition);
  })
      : wait_(std::move(wait)) {}

  // Connects from `fromIp` (bound before connecting, so the server sees
  // that address) to the server on loopback.
  bool connect(uint16_t port, uint32_t fromIp = kLoopback) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in local = TSocketAddress{fromIp, 0}.toSockaddr();
    const sockaddr_in server = TSocketAddress{kLoopback, port}.toSockaddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      ::close(fd);
      return false;
    }
    connection_ = TTcpConnection(fd);
    return connection_.isOpen();
  }

  // Sends every byte, waiting while the socket is full. False when the
  // connection failed.
  bool sendBytes(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      const int n = connection_.send(bytes.data() + sent, bytes.size() - sent);
      if (n < 0) return false;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
  }

  bool send(std::string_view word, const std::string& payload = {}) {
    const auto frame = TControlFrame::make(word, std::vector<uint8_t>(payload.begin(), payload.end()));
    return frame && sendBytes(frame->bytes());
  }

  // The next frame from the server, waiting up to the deadline. nullopt
  // when none came or the connection ended.
  std::optional<TControlFrame> readFrame() {
    std::optional<TControlFrame> frame;
    wait_([&] {
      if (auto item = parser_.next()) {
        frame = std::move(item->frame);
        return true;
      }
      uint8_t buffer[4096];
      const int n = connection_.receive(buffer, sizeof buffer);
      if (n < 0) return true;
      parser_.append(buffer, static_cast<size_t>(n));
      return false;
    });
    return frame;
  }

  // Reads frames until one with `word` comes; returns the frames before it
  // and that frame last. Empty when it never came.
  std::vector<TControlFrame> readUntil(std::string_view word) {
    std::vector<TControlFrame> frames;
    while (auto frame = readFrame()) {
      const bool last = frame->wordIs(word);
      frames.push_back(std::move(*frame));
      if (last) return frames;
    }
    return {};
  }

  // True when the server closed the connection within the deadline.
  bool waitClosed() {
    return wait_([&] {
      uint8_t buffer[4096];
      return connection_.receive(buffer, sizeof buffer) < 0;
    });
  }

  TTcpConnection& connection() { return connection_; }

 private:
  Wait wait_;
  TTcpConnection connection_;
  TControlFrameParser parser_;
};

}  // namespace zz::test
