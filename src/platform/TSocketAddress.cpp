#include "platform/TSocketAddress.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace zz {

std::string TSocketAddress::ipText() const {
  in_addr address{};
  address.s_addr = htonl(ip);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string TSocketAddress::text() const { return ipText() + ":" + std::to_string(port); }

sockaddr_in TSocketAddress::toSockaddr() const {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  return address;
}

TSocketAddress TSocketAddress::fromSockaddr(const sockaddr_in& address) {
  return TSocketAddress{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

std::optional<uint32_t> TSocketAddress::parseIp(const std::string& dotted) {
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<TSocketAddress> TSocketAddress::parse(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto ip = parseIp(text.substr(0, colon));
  if (!ip) return std::nullopt;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  unsigned port = 0;
  const auto [end, error] = std::from_chars(first, last, port);
  if (error != std::errc() || end != last || first == last || port > 0xFFFF) return std::nullopt;
  return TSocketAddress{*ip, static_cast<uint16_t>(port)};
}

}  // namespace zz
