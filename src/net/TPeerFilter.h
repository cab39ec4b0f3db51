#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

struct TInterfaceAddress;

// Which remote IPv4 addresses a server accepts. Written as a list of
// addresses and ranges, separated by commas, semicolons or spaces:
// "192.168.1.10, 192.168.1.0/24". An empty (or blank) list accepts every
// address. A value type: copy it freely.
class TPeerFilter {
 public:
  // Accepts every address.
  TPeerFilter() = default;

  // nullopt when any entry is not an IPv4 address or address/prefix
  // (prefix 0 to 32).
  static std::optional<TPeerFilter> parse(const std::string& text);

  // A filter that accepts nobody: what a server uses while its list cannot
  // be read, so that a mistyped list does not open it to everyone.
  static TPeerFilter none();

  // This PC and its own networks: 127.0.0.1 and the network (address and
  // netmask) of every interface in `interfaces`, the loopback one among
  // them. A remote elsewhere needs a list of its own.
  static TPeerFilter localDefault(const std::vector<TInterfaceAddress>& interfaces);

  // `ip` in host byte order.
  bool allows(uint32_t ip) const;
  // True when every address is accepted.
  bool acceptsAll() const { return acceptsAll_; }

 private:
  struct Range {
    uint32_t network = 0;  // host order, already masked
    uint32_t mask = 0;     // host order
  };

  bool acceptsAll_ = true;
  std::vector<Range> ranges_;
};

}  // namespace zz
