#include "net/TPeerFilter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/TInterfaceList.h"
#include "platform/TSocketAddress.h"

namespace zz {
namespace {

uint32_t ip(const char* dotted) { return TSocketAddress::parseIp(dotted).value(); }

TEST(TPeerFilterTest, EmptyOrBlankListAcceptsEveryone) {
  for (const char* text : {"", "  ", " ,; \t"}) {
    const auto filter = TPeerFilter::parse(text);
    ASSERT_TRUE(filter) << '"' << text << '"';
    EXPECT_TRUE(filter->acceptsAll());
    EXPECT_TRUE(filter->allows(ip("10.1.2.3")));
  }
}

struct PeerCase {
  const char* list;
  const char* peer;
  bool allowed;
};

class TPeerFilterCaseTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(TPeerFilterCaseTest, DecidesByAddressAndRange) {
  const auto filter = TPeerFilter::parse(GetParam().list);
  ASSERT_TRUE(filter) << GetParam().list;
  EXPECT_EQ(filter->allows(ip(GetParam().peer)), GetParam().allowed)
      << GetParam().list << " / " << GetParam().peer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TPeerFilterCaseTest,
    ::testing::Values(PeerCase{"192.168.1.10", "192.168.1.10", true},
                      PeerCase{"192.168.1.10", "192.168.1.11", false},
                      PeerCase{"192.168.1.10, 10.0.0.0/8", "10.200.3.4", true},
                      PeerCase{"192.168.1.0/24", "192.168.1.255", true},
                      PeerCase{"192.168.1.0/24", "192.168.2.1", false},
                      PeerCase{"192.168.1.77/24", "192.168.1.3", true},  // host bits ignored
                      PeerCase{"127.0.0.1;127.0.0.3", "127.0.0.2", false},
                      PeerCase{"127.0.0.0/30", "127.0.0.2", true},
                      PeerCase{"127.0.0.0/31", "127.0.0.2", false},
                      PeerCase{"0.0.0.0/0", "8.8.8.8", true},
                      PeerCase{"1.2.3.4/32", "1.2.3.4", true}));

TEST(TPeerFilterTest, UnreadableListIsRefused) {
  for (const char* text : {"192.168.1", "192.168.1.300", "host.example", "10.0.0.0/33", "10.0.0.0/",
                           "10.0.0.0/-1", "10.0.0.0/8x", "10.0.0.1, nonsense"}) {
    EXPECT_FALSE(TPeerFilter::parse(text)) << '"' << text << '"';
  }
}

// This PC and the networks of its own interfaces, as the interface list
// gives them; everything else is refused.
TEST(TPeerFilterTest, LocalDefaultAllowsThisPcAndItsNetworksOnly) {
  const std::vector<TInterfaceAddress> interfaces = {
      {"lo", ip("127.0.0.1"), ip("255.0.0.0"), true, false},
      {"eth0", ip("192.168.1.20"), ip("255.255.255.0"), true, true},
      {"wlan0", ip("10.7.0.5"), ip("255.255.0.0"), true, true},
      {"odd0", ip("172.16.0.9"), 0, true, false}};  // no netmask: its own address only
  const TPeerFilter filter = TPeerFilter::localDefault(interfaces);
  EXPECT_FALSE(filter.acceptsAll());
  const std::vector<std::pair<const char*, bool>> cases = {
      {"127.0.0.1", true},    {"127.0.0.2", true},     {"192.168.1.1", true},
      {"192.168.1.254", true}, {"192.168.2.1", false}, {"10.7.200.1", true},
      {"10.8.0.1", false},    {"172.16.0.9", true},    {"172.16.0.10", false},
      {"8.8.8.8", false},     {"0.0.0.0", false}};
  for (const auto& [peer, allowed] : cases) EXPECT_EQ(filter.allows(ip(peer)), allowed) << peer;

  // Without any interface: this PC alone.
  const TPeerFilter bare = TPeerFilter::localDefault({});
  EXPECT_TRUE(bare.allows(ip("127.0.0.1")));
  EXPECT_FALSE(bare.allows(ip("127.0.0.2")));
  EXPECT_FALSE(bare.allows(ip("192.168.1.1")));
}

TEST(TPeerFilterTest, NoneAcceptsNobody) {
  const TPeerFilter filter = TPeerFilter::none();
  EXPECT_FALSE(filter.acceptsAll());
  EXPECT_FALSE(filter.allows(ip("127.0.0.1")));
}

}  // namespace
}  // namespace zz
