#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zz {

// An IPv4 socket address in host byte order: what the decoder link keeps for
// each decoder and where replies go.
struct TSocketAddress {
  uint32_t ip = 0;    // host byte order; 0 = none
  uint16_t port = 0;  // 0 = none

  bool operator==(const TSocketAddress&) const = default;

  // Dotted form of the address alone ("192.168.1.255").
  std::string ipText() const;
  // "192.168.1.255:1309"
  std::string text() const;

  sockaddr_in toSockaddr() const;
  static TSocketAddress fromSockaddr(const sockaddr_in& address);

  // Parses a dotted IPv4 address; nullopt when it is not one.
  static std::optional<uint32_t> parseIp(const std::string& dotted);
  // Parses "a.b.c.d:port"; nullopt when it is not one.
  static std::optional<TSocketAddress> parse(const std::string& text);
};

}  // namespace zz
