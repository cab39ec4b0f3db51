#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

// One IPv4 address of a local network interface.
struct TInterfaceAddress {
  std::string name;         // "eth0"
  uint32_t ip = 0;          // host byte order
  uint32_t netmask = 0;     // host byte order
  bool up = false;          // IFF_UP
  bool broadcast = false;   // IFF_BROADCAST: the network takes broadcasts

  // The directed broadcast address of this network (ip | ~netmask).
  uint32_t broadcastIp() const { return ip | ~netmask; }
};

// The local IPv4 interfaces, read from getifaddrs.
class TInterfaceList {
 public:
  // Every IPv4 address of every interface, in the system's order; nullopt
  // when the list cannot be read. Any thread.
  static std::optional<std::vector<TInterfaceAddress>> read();
};

}  // namespace zz
