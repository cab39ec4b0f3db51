#include "platform/TTcpConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zz {
namespace {

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

TTcpConnection::TTcpConnection(int fd) : fd_(fd) {
  if (fd_ >= 0) makeNonBlocking(fd_);
}

TTcpConnection::~TTcpConnection() { shutdownAndClose(); }

TTcpConnection::TTcpConnection(TTcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

TTcpConnection& TTcpConnection::operator=(TTcpConnection&& other) noexcept {
  if (this != &other) {
    shutdownAndClose();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TTcpConnection TTcpConnection::connectTo(const TSocketAddress& to, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return TTcpConnection();
  TTcpConnection connection(fd);
  const sockaddr_in address = to.toSockaddr();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return connection;
  }
  if (errno != EINPROGRESS) return TTcpConnection();
  pollfd waitFor{fd, POLLOUT, 0};
  if (::poll(&waitFor, 1, timeoutMs) != 1) return TTcpConnection();
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return TTcpConnection();
  }
  return connection;
}

int TTcpConnection::send(const uint8_t* data, size_t length) {
  if (fd_ < 0) return -1;
  if (length == 0) return 0;
  ssize_t sent;
  do {
    sent = ::send(fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(sent);
}

int TTcpConnection::receive(uint8_t* buffer, size_t capacity) {
  if (fd_ < 0) return -1;
  ssize_t received;
  do {
    received = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received == 0) return capacity == 0 ? 0 : -1;  // the peer closed
  if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(received);
}

void TTcpConnection::shutdownAndClose() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zz
