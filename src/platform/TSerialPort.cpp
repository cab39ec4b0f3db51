#include "platform/TSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace zz {
namespace {

struct SpeedEntry {
  unsigned baud;
  speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speedCode(const std::string& baudText, speed_t* code) {
  unsigned baud = 0;
  const char* first = baudText.data();
  const char* last = first + baudText.size();
  const auto [end, error] = std::from_chars(first, last, baud);
  if (error != std::errc() || end != last) return false;
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.baud == baud) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

}  // namespace

TSerialPort::~TSerialPort() { close(); }

std::string TSerialPort::devicePath(const std::string& setting) {
  const bool blank = std::all_of(setting.begin(), setting.end(),
                                 [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) return "";
  if (setting.find('/') != std::string::npos) return setting;
  return "/dev/" + setting;
}

int TSerialPort::open(const std::string& setting, const std::string& baudText, int stopBits) {
  close();
  const std::string path = devicePath(setting);
  speed_t speed = B9600;
  if (path.empty() || !speedCode(baudText, &speed) || (stopBits != 1 && stopBits != 2)) return -1;

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // TIOCEXCL keeps other openers out, but not root; the lock also covers a
  // second copy of this program run as root.
  termios settings{};
  if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::tcgetattr(fd, &settings) != 0) {
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8;
  if (stopBits == 2) settings.c_cflag |= CSTOPB;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &settings) != 0) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  setDtr(false);
  setRts(true);
  discardInput();
  return 0;
}

void TSerialPort::close() {
  if (fd_ < 0) return;
  setRts(false);
  ::close(fd_);
  fd_ = -1;
}

int TSerialPort::bytesWaiting() const {
  if (fd_ < 0) return 0;
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

bool TSerialPort::hungUp() const {
  if (fd_ < 0) return false;
  pollfd state{fd_, 0, 0};
  if (::poll(&state, 1, 0) < 0) return false;
  return (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int TSerialPort::read(uint8_t* buffer, size_t capacity) {
  if (fd_ < 0) return 0;
  ssize_t count;
  do {
    count = ::read(fd_, buffer, capacity);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(count);
}

int TSerialPort::write(const uint8_t* data, size_t length, int maxWaitMs) {
  if (fd_ < 0) return -1;
  size_t written = 0;
  while (written < length) {
    const ssize_t count = ::write(fd_, data + written, length - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The output buffer is full: a stalled peer must not hold the caller.
    pollfd waitFor{fd_, POLLOUT, 0};
    if (::poll(&waitFor, 1, maxWaitMs) <= 0) break;
  }
  return static_cast<int>(written);
}

int TSerialPort::discardInput() {
  if (fd_ < 0) return -1;
  return ::tcflush(fd_, TCIFLUSH) == 0 ? 0 : -1;
}

int TSerialPort::setModemLine(int line, bool on) {
  if (fd_ < 0) return -1;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0 ? 0 : -1;
}

int TSerialPort::setRts(bool on) { return setModemLine(TIOCM_RTS, on); }
int TSerialPort::setDtr(bool on) { return setModemLine(TIOCM_DTR, on); }

}  // namespace zz
