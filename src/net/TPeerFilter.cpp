#include "net/TPeerFilter.h"

#include <charconv>

#include "platform/TInterfaceList.h"
#include "platform/TSocketAddress.h"

namespace zz {

namespace {

constexpr int kAddressBits = 32;

bool isSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

uint32_t maskOf(int prefixBits) {
  return prefixBits == 0 ? 0 : ~uint32_t{0} << (kAddressBits - prefixBits);
}

}  // namespace

std::optional<TPeerFilter> TPeerFilter::parse(const std::string& text) {
  TPeerFilter filter;
  size_t at = 0;
  while (at < text.size()) {
    if (isSeparator(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    const std::string entry = text.substr(at, end - at);
    at = end;

    const size_t slash = entry.find('/');
    const auto ip = TSocketAddress::parseIp(entry.substr(0, slash));
    if (!ip) return std::nullopt;
    int prefixBits = kAddressBits;
    if (slash != std::string::npos) {
      const char* first = entry.data() + slash + 1;
      const char* last = entry.data() + entry.size();
      const auto [stop, error] = std::from_chars(first, last, prefixBits);
      if (first == last || error != std::errc() || stop != last || prefixBits < 0 ||
          prefixBits > kAddressBits) {
        return std::nullopt;
      }
    }
    const uint32_t mask = maskOf(prefixBits);
    filter.ranges_.push_back(Range{*ip & mask, mask});
    filter.acceptsAll_ = false;
  }
  return filter;
}

TPeerFilter TPeerFilter::none() {
  TPeerFilter filter;
  filter.acceptsAll_ = false;
  return filter;
}

TPeerFilter TPeerFilter::localDefault(const std::vector<TInterfaceAddress>& interfaces) {
  constexpr uint32_t kThisPc = 0x7F000001;  // 127.0.0.1
  TPeerFilter filter = none();
  filter.ranges_.push_back(Range{kThisPc, ~uint32_t{0}});
  for (const TInterfaceAddress& local : interfaces) {
    // A netmask of 0 would open the server to every address: only the
    // interface's own address counts then.
    const uint32_t mask = local.netmask == 0 ? ~uint32_t{0} : local.netmask;
    filter.ranges_.push_back(Range{local.ip & mask, mask});
  }
  return filter;
}

bool TPeerFilter::allows(uint32_t ip) const {
  if (acceptsAll_) return true;
  for (const Range& range : ranges_) {
    if ((ip & range.mask) == range.network) return true;
  }
  return false;
}

}  // namespace zz
