#include "decoder/TDecoderDiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz {
namespace {

TInterfaceAddress interface(const char* ip, const char* netmask, bool broadcast = true,
                            bool up = true) {
  TInterfaceAddress item;
  item.name = "eth0";
  item.ip = *TSocketAddress::parseIp(ip);
  item.netmask = *TSocketAddress::parseIp(netmask);
  item.broadcast = broadcast;
  item.up = up;
  return item;
}

TEST(TDecoderDiscoveryTest, TargetsAreBroadcastsOrTheAccessPoint) {
  const uint32_t accessPoint = *TSocketAddress::parseIp("192.168.4.1");
  const auto targets = TDecoderDiscovery::searchTargets(
      {
          interface("127.0.0.1", "255.0.0.0", false),        // loopback: no broadcasts
          interface("192.168.1.20", "255.255.255.0"),         // the track network
          interface("10.0.66.5", "255.255.255.0"),            // the decoder's own access point
          interface("10.0.67.5", "255.255.0.0"),
          interface("172.16.5.9", "255.255.240.0"),
          interface("192.168.9.9", "255.255.255.0", true, false),  // down
      },
      accessPoint);
  std::vector<std::string> texts;
  for (const auto& t : targets) texts.push_back(t.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"192.168.1.255:1309", "192.168.4.1:1309",
                                             "192.168.4.1:1309", "172.16.15.255:1309"}));
}

TEST(TDecoderDiscoveryTest, AnswerNumbersReadAsDecimal) {
  struct Case {
    std::string datagram;
    std::optional<int32_t> number;
  };
  const Case cases[] = {
      {"DURIVUDOZIZIZ:3", 3},
      {"DURIVUDOZIZIZ:17\r\n", 17},
      {"DURIVUDOZIZIZ: 5", 5},
      {"DURIVUDOZIZIZ:-2", -2},
      {"DURIVUDOZIZIZ:", std::nullopt},
      {"DURIVUDOZIZIZ:x", std::nullopt},
      {"DURIVUDOZIZIZ:99999999999", std::nullopt},
      {"durivudoziziz:3", std::nullopt},
      {"ORVALIS", std::nullopt},
      {std::string("DURIVUDOZIZIZ:4\0", 16), 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDecoderDiscovery::parseAnswer(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                             c.datagram.size()),
              c.number)
        << c.datagram;
  }
}

TEST(TDecoderDiscoveryTest, TableKeepsOneEntryPerDecoderAndFollowsItsAddress) {
  TDecoderDiscovery discovery;
  const TSocketAddress a{0x0A000002, 1309}, b{0x0A000003, 1309}, moved{0x0A000009, 4000};
  discovery.registerDecoder(3, a);
  discovery.registerDecoder(5, b);
  discovery.registerDecoder(3, moved);
  discovery.registerDecoder(0, a);  // 0 marks a free entry: not a decoder

  const auto table = discovery.table();
  EXPECT_EQ(table[0], (TDecoderDiscovery::Entry{3, moved}));
  EXPECT_EQ(table[1], (TDecoderDiscovery::Entry{5, b}));
  EXPECT_EQ(table[2], TDecoderDiscovery::Entry{});
  EXPECT_EQ(discovery.numberAt(moved.ip), 3);
  EXPECT_EQ(discovery.numberAt(a.ip), 0) << "the old address no longer belongs to decoder 3";
  EXPECT_EQ(discovery.addressOf(5), b);
  EXPECT_FALSE(discovery.addressOf(7));
}

TEST(TDecoderDiscoveryTest, ADecoderAnsweringFromAnAddressTakesItOver) {
  using Entry = TDecoderDiscovery::Entry;
  const TSocketAddress a{0x0A000002, 1309}, b{0x0A000003, 1309}, c{0x0A000004, 1309},
      d{0x0A000005, 1309}, aOtherPort{0x0A000002, 4000};
  struct Case {
    const char* name;
    std::vector<Entry> answers;  // in the order they come
    std::vector<Entry> table;    // the first entries afterwards
  };
  const Case cases[] = {
      {"theOldHolderIsForgotten", {{3, a}, {5, b}, {5, a}}, {{}, {5, a}, {}}},
      {"twoDecodersSwap", {{3, a}, {5, b}, {5, a}, {3, b}}, {{3, b}, {5, a}, {}}},
      {"aFreedEntryBeforeItsOwnDoesNotCopyADecoder",
       {{3, a}, {5, b}, {7, c}, {7, a}, {5, d}},
       {{}, {5, d}, {7, a}, {}}},
      {"anotherPortOfTheSameDecoder", {{3, a}, {3, aOtherPort}}, {{3, aOtherPort}, {}}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TDecoderDiscovery discovery;
    for (const Entry& answer : item.answers)
      discovery.registerDecoder(answer.number, answer.address);
    const auto table = discovery.table();
    EXPECT_EQ(std::vector<Entry>(table.begin(), table.begin() + item.table.size()), item.table);
    const Entry& last = item.answers.back();
    EXPECT_EQ(discovery.numberAt(last.address.ip), last.number);
    EXPECT_TRUE(discovery.answeredFrom(last.number, last.address.ip));
  }
}

TEST(TDecoderDiscoveryTest, FullTableRecordsNoNewDecoder) {
  TDecoderDiscovery discovery;
  for (int32_t n = 1; n <= 32; ++n) discovery.registerDecoder(n, {0x0A000000u + n, 1309});
  discovery.registerDecoder(33, {0x0A0000FF, 1309});
  EXPECT_FALSE(discovery.addressOf(33));
  discovery.registerDecoder(32, {0x0A0000FE, 1309});  // a known one still moves
  EXPECT_EQ(discovery.addressOf(32), (TSocketAddress{0x0A0000FE, 1309}));
}

}  // namespace
}  // namespace zz
