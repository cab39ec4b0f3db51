#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/TInterfaceList.h"
#include "platform/TSocketAddress.h"

namespace zz {

class TUdpSocket;

// The search for the track's wireless decoders: announces the PC on every
// local network, keeps the table of decoders that answered, and tells which
// decoder a datagram came from. search() and registerDecoder() run on the
// decoder link thread; the table may be read from any thread.
class TDecoderDiscovery {
 public:
  static constexpr size_t kTableSize = 32;
  static constexpr uint16_t kDecoderPort = 1309;
  // The decoder's own access point when the PC joins the decoder's network.
  static constexpr uint32_t kDefaultAccessPointIp = 0xC0A80401;  // 192.168.4.1
  static constexpr std::string_view kAnnounce = "ORVALIS";
  static constexpr std::string_view kListRequest = "LISTDECODERS";
  static constexpr std::string_view kListAnswerPrefix = "DURIVUDOZIZIZ:";
  static constexpr std::string_view kRemoteFilterPrefix = "REMOTECONTROLFILTER:";

  struct Entry {
    int32_t number = 0;     // decoder number, 0 = free entry
    TSocketAddress address; // where the decoder answered from
    bool operator==(const Entry&) const = default;
  };

  explicit TDecoderDiscovery(uint32_t accessPointIp = kDefaultAccessPointIp);

  // Any thread; takes effect with the next search.
  void setAccessPointIp(uint32_t ip);
  uint32_t accessPointIp() const;

  // Where one search sends its announcement or list request: for every
  // IPv4 interface that is up and takes broadcasts, its directed broadcast
  // address, or the access point address when the interface's own address
  // has 66 or 67 as its third number; port 1309 each.
  static std::vector<TSocketAddress> searchTargets(const std::vector<TInterfaceAddress>& interfaces,
                                                   uint32_t accessPointIp);

  // One search cycle. `interfaces` is nullopt when the list could not be
  // read (the broadcasts are then skipped). With `boundDecoder` not 0 the
  // list request goes out from `discoverySocket` and "ORVALIS" only to the
  // bound decoder; otherwise "ORVALIS" is broadcast from `dataSocket`. The
  // remote-control filter goes to each of `filterTargets` (the decoders
  // whose records are taken; the caller picks them). Send errors are
  // ignored. Decoder link thread.
  void search(const std::optional<std::vector<TInterfaceAddress>>& interfaces,
              TUdpSocket& dataSocket, TUdpSocket& discoverySocket, int32_t boundDecoder,
              int32_t remoteFilter, const std::vector<TSocketAddress>& filterTargets);

  // The decoder number of a "DURIVUDOZIZIZ:%d" answer; nullopt for any
  // other datagram.
  static std::optional<int32_t> parseAnswer(const uint8_t* data, size_t length);

  // Records an answer: the entry already holding `number`, else the first
  // free one, takes `from`. Entries of other numbers at the same IP are
  // freed: a decoder answering from an address has taken it over from one
  // that went away. A full table records nothing new; number 0 is ignored
  // (it marks a free entry). Decoder link thread.
  void registerDecoder(int32_t number, const TSocketAddress& from);

  // The number of the entry whose address has this IP; 0 when none.
  int32_t numberAt(uint32_t ip) const;
  // True when decoder `number` last answered from this IP.
  bool answeredFrom(int32_t number, uint32_t ip) const;
  // The address of the entry holding `number`.
  std::optional<TSocketAddress> addressOf(int32_t number) const;
  std::array<Entry, kTableSize> table() const;

 private:
  mutable std::mutex mutex_;  // guards table_ and accessPointIp_
  std::array<Entry, kTableSize> table_{};
  uint32_t accessPointIp_;
};

}  // namespace zz
