#include "decoder/TDecoderDiscovery.h"

#include <cctype>
#include <charconv>
#include <string>

#include "common/DebugOutput.h"
#include "platform/TUdpSocket.h"

namespace zz {
namespace {

// The third number of a.b.c.d: these networks are the decoder's own
// access point, which answers only at its own address.
bool onAccessPointNetwork(uint32_t ip) {
  const uint32_t third = (ip >> 8) & 0xFF;
  return third == 66 || third == 67;
}

int sendText(TUdpSocket& socket, std::string_view text, const TSocketAddress& to) {
  return socket.sendTo(reinterpret_cast<const uint8_t*>(text.data()), text.size(), to);
}

}  // namespace

TDecoderDiscovery::TDecoderDiscovery(uint32_t accessPointIp) : accessPointIp_(accessPointIp) {}

void TDecoderDiscovery::setAccessPointIp(uint32_t ip) {
  std::lock_guard<std::mutex> guard(mutex_);
  accessPointIp_ = ip;
}

uint32_t TDecoderDiscovery::accessPointIp() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return accessPointIp_;
}

std::vector<TSocketAddress> TDecoderDiscovery::searchTargets(
    const std::vector<TInterfaceAddress>& interfaces, uint32_t accessPointIp) {
  std::vector<TSocketAddress> targets;
  for (const TInterfaceAddress& item : interfaces) {
    if (!item.up || !item.broadcast) continue;
    const uint32_t ip = onAccessPointNetwork(item.ip) ? accessPointIp : item.broadcastIp();
    targets.push_back(TSocketAddress{ip, kDecoderPort});
  }
  return targets;
}

void TDecoderDiscovery::search(const std::optional<std::vector<TInterfaceAddress>>& interfaces,
                               TUdpSocket& dataSocket, TUdpSocket& discoverySocket,
                               int32_t boundDecoder, int32_t remoteFilter,
                               const std::vector<TSocketAddress>& filterTargets) {
  debugOutput("ZeduZiduvi: Starting DurivuDoziziz search...");
  if (interfaces) {
    for (const TSocketAddress& target : searchTargets(*interfaces, accessPointIp())) {
      debugOutput("ZeduZiduvi: Sending List Request to..." + target.ipText());
      if (boundDecoder != 0)
        sendText(discoverySocket, kListRequest, target);
      else
        sendText(dataSocket, kAnnounce, target);
    }
  }
  if (boundDecoder != 0) {
    if (const auto bound = addressOf(boundDecoder))
      sendText(dataSocket, kAnnounce, TSocketAddress{bound->ip, kDecoderPort});
  }
  const std::string filter = std::string(kRemoteFilterPrefix) + std::to_string(remoteFilter);
  for (const TSocketAddress& target : filterTargets) {
    if (target.port != 0) sendText(dataSocket, filter, target);
  }
}

std::optional<int32_t> TDecoderDiscovery::parseAnswer(const uint8_t* data, size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  if (text.substr(0, kListAnswerPrefix.size()) != kListAnswerPrefix) return std::nullopt;
  // The number reads as "%d" would: leading blanks, an optional sign, digits;
  // whatever follows is ignored.
  size_t at = kListAnswerPrefix.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  int32_t number = 0;
  const char* first = text.data() + at;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
  if (error != std::errc() || end == first) return std::nullopt;
  return number;
}

void TDecoderDiscovery::registerDecoder(int32_t number, const TSocketAddress& from) {
  if (number == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  // Whoever held this IP before is gone: left in the table it would claim
  // the new holder's data.
  for (Entry& entry : table_) {
    if (entry.number != number && entry.address.ip == from.ip) entry = Entry{};
  }
  Entry* slot = nullptr;
  for (Entry& entry : table_) {
    if (entry.number == number) {
      slot = &entry;
      break;
    }
    if (entry.number == 0 && slot == nullptr) slot = &entry;
  }
  if (slot == nullptr) return;
  slot->number = number;
  slot->address = from;
}

int32_t TDecoderDiscovery::numberAt(uint32_t ip) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Entry& entry : table_) {
    if (entry.number != 0 && entry.address.ip == ip) return entry.number;
  }
  return 0;
}

bool TDecoderDiscovery::answeredFrom(int32_t number, uint32_t ip) const {
  const std::optional<TSocketAddress> address = addressOf(number);
  return address && address->ip == ip;
}

std::optional<TSocketAddress> TDecoderDiscovery::addressOf(int32_t number) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Entry& entry : table_) {
    if (entry.number == number && number != 0) return entry.address;
  }
  return std::nullopt;
}

std::array<TDecoderDiscovery::Entry, TDecoderDiscovery::kTableSize> TDecoderDiscovery::table()
    const {
  std::lock_guard<std::mutex> guard(mutex_);
  return table_;
}

}  // namespace zz
