#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/TSocketAddress.h"

namespace zz {

// A non-blocking IPv4 UDP socket. Never sets SO_REUSEADDR: a port another
// program holds must fail to bind, so the caller can try the next one.
// Not thread-safe by itself: the owner serialises open/close against use;
// sends and receives on an open socket may come from different threads.
class TUdpSocket {
 public:
  TUdpSocket() = default;
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // Creates the socket and binds it to `localIp` (host order, 0 = any
  // address) on the first port of `ports` that is free. Returns the bound
  // port, or -1 when none could be bound (the socket is then closed).
  int bindFirstFree(std::span<const uint16_t> ports, uint32_t localIp = 0);

  // Allows sending to broadcast addresses. Returns 0 or -1.
  int enableBroadcast();

  // Takes one waiting datagram without waiting. Returns its length (0 is a
  // valid empty datagram) and fills `from`; -1 when nothing is waiting or
  // the socket is closed. A datagram longer than `capacity` is cut.
  int receiveFrom(uint8_t* buffer, size_t capacity, TSocketAddress* from);

  // Sends one datagram without waiting. Returns the bytes sent or -1.
  int sendTo(const uint8_t* data, size_t length, const TSocketAddress& to);

  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The bound port, 0 when closed.
  uint16_t localPort() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zz
