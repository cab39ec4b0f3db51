#include "platform/TTcpListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zz {

TTcpListener::~TTcpListener() { close(); }

int TTcpListener::listen(uint16_t port, uint32_t localIp, int backlog) {
  close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in address = TSocketAddress{localIp, port}.toSockaddr();
  socklen_t length = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  port_ = TSocketAddress::fromSockaddr(address).port;
  return port_;
}

TTcpConnection TTcpListener::accept(TSocketAddress* from) {
  if (fd_ < 0) return TTcpConnection();
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd;
  do {
    fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return TTcpConnection();
  if (from) *from = TSocketAddress::fromSockaddr(peer);
  return TTcpConnection(fd);
}

void TTcpListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace zz
