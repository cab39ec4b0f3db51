#include "platform/TInterfaceList.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

TEST(TInterfaceListTest, ListsLoopbackWithItsNetmask) {
  const auto list = TInterfaceList::read();
  ASSERT_TRUE(list);
  bool found = false;
  for (const TInterfaceAddress& item : *list) {
    if (item.ip != 0x7F000001) continue;
    found = true;
    EXPECT_EQ(item.name, "lo");
    EXPECT_EQ(item.netmask, 0xFF000000u);
    EXPECT_TRUE(item.up);
    EXPECT_FALSE(item.broadcast) << "loopback takes no broadcasts";
  }
  EXPECT_TRUE(found) << "run the tests with loopback up (ip link set lo up)";
}

TEST(TInterfaceListTest, DirectedBroadcastOfANetwork) {
  TInterfaceAddress item;
  item.ip = 0xC0A80114;       // 192.168.1.20
  item.netmask = 0xFFFFFF00;  // 255.255.255.0
  EXPECT_EQ(item.broadcastIp(), 0xC0A801FFu);
  item.netmask = 0xFFFFF000;  // /20
  EXPECT_EQ(item.broadcastIp(), 0xC0A80FFFu);
}

}  // namespace
}  // namespace zz
