#include "app/TSerialPortList.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace zz {
namespace {

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The kernel creates ttyS0..ttyS31 whether or not a UART exists; only one
// whose driver reports a port type is real. Opening without waiting for
// the carrier changes nothing on the line.
bool uartPresent(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return present;
}

}  // namespace

std::vector<std::string> TSerialPortList::present(const std::string& devRoot) {
  namespace fs = std::filesystem;
  std::vector<std::string> ports;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(devRoot, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string path = entry.path().string();
    if (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM")) {
      ports.push_back(path);
    } else if (startsWith(name, "ttyS") && uartPresent(path)) {
      ports.push_back(path);
    }
  }
  std::sort(ports.begin(), ports.end());
  std::vector<std::string> byId;
  for (const auto& entry : fs::directory_iterator(devRoot + "/serial/by-id", ec)) {
    byId.push_back(entry.path().string());
  }
  std::sort(byId.begin(), byId.end());
  ports.insert(ports.end(), byId.begin(), byId.end());
  return ports;
}

}  // namespace zz
