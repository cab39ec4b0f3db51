#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/TSocketAddress.h"

namespace zz {

// One non-blocking TCP stream socket: a client accepted by a TTcpListener or
// a connection made with connectTo(). Owns its descriptor; movable, not
// copyable. Not thread-safe: one thread uses it at a time.
class TTcpConnection {
 public:
  TTcpConnection() = default;
  // Takes ownership of `fd`, a connected stream socket, and makes it
  // non-blocking.
  explicit TTcpConnection(int fd);
  ~TTcpConnection();
  TTcpConnection(TTcpConnection&& other) noexcept;
  TTcpConnection& operator=(TTcpConnection&& other) noexcept;
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  // Connects to `to`, waiting at most `timeoutMs` for the handshake. Returns
  // a closed connection when that fails.
  static TTcpConnection connectTo(const TSocketAddress& to, int timeoutMs = 5000);

  // Hands as many of the bytes to the kernel as fit without waiting.
  // Returns the count taken (0 when the send buffer is full), or -1 when
  // the connection is closed or broken. Never raises SIGPIPE.
  int send(const uint8_t* data, size_t length);

  // Takes waiting bytes without waiting. Returns the count (> 0), 0 when
  // nothing is waiting, or -1 when the peer has closed or the connection
  // broke (or it is not open).
  int receive(uint8_t* buffer, size_t capacity);

  // Shuts both directions down (the peer sees the end) and closes.
  // Harmless when not open.
  void shutdownAndClose();

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zz
