#pragma once

#include <cstdint>

#include "platform/TSocketAddress.h"
#include "platform/TTcpConnection.h"

namespace zz {

// A non-blocking IPv4 TCP listening socket. Sets SO_REUSEADDR, so a port
// left in TIME_WAIT by the previous run can be listened on again at once.
// Not thread-safe: one thread uses it at a time.
class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds to `localIp` (host order, 0 = every address) and `port` (0: one
  // the system picks) and listens with `backlog`. Returns the bound port, or
  // -1 with the socket closed.
  int listen(uint16_t port, uint32_t localIp = 0, int backlog = 16);

  // Takes one waiting connection without waiting. Returns it, or a closed
  // connection when none is waiting (or the listener is closed). `from`
  // (may be null) gets the peer's address.
  TTcpConnection accept(TSocketAddress* from = nullptr);

  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The bound port, 0 when closed.
  uint16_t localPort() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zz
