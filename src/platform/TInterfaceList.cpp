#include "platform/TInterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zz {

std::optional<std::vector<TInterfaceAddress>> TInterfaceList::read() {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) return std::nullopt;
  std::vector<TInterfaceAddress> list;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    TInterfaceAddress item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    item.ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    if (entry->ifa_netmask)
      item.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    item.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
    list.push_back(item);
  }
  ::freeifaddrs(first);
  return list;
}

}  // namespace zz
