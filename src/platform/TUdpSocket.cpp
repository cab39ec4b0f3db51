#include "platform/TUdpSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zz {

TUdpSocket::~TUdpSocket() { close(); }

int TUdpSocket::bindFirstFree(std::span<const uint16_t> ports, uint32_t localIp) {
  close();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(fd);
    return -1;
  }
  for (const uint16_t port : ports) {
    const sockaddr_in address = TSocketAddress{localIp, port}.toSockaddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      port_ = port;
      return port;
    }
  }
  ::close(fd);
  return -1;
}

int TUdpSocket::enableBroadcast() {
  if (fd_ < 0) return -1;
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : -1;
}

int TUdpSocket::receiveFrom(uint8_t* buffer, size_t capacity, TSocketAddress* from) {
  if (fd_ < 0) return -1;
  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  ssize_t received;
  do {
    received = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                          &senderLength);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return -1;
  if (from) *from = TSocketAddress::fromSockaddr(sender);
  return static_cast<int>(received);
}

int TUdpSocket::sendTo(const uint8_t* data, size_t length, const TSocketAddress& to) {
  if (fd_ < 0) return -1;
  const sockaddr_in address = to.toSockaddr();
  ssize_t sent;
  do {
    sent = ::sendto(fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

void TUdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace zz
