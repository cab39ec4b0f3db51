#include "platform/TUdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zz {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Waits (30 s at most) for a datagram on `socket`.
int receiveWithin(TUdpSocket& socket, uint8_t* buffer, size_t capacity, TSocketAddress* from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const int length = socket.receiveFrom(buffer, capacity, from);
    if (length >= 0) return length;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

TEST(TUdpSocketTest, TakenPortMovesToTheNextOfTheList) {
  const uint16_t ports[] = {41309, 46309, 47309};
  TUdpSocket first, second, third, fourth;
  EXPECT_EQ(first.bindFirstFree(ports), 41309);
  EXPECT_EQ(second.bindFirstFree(ports), 46309);
  EXPECT_EQ(third.bindFirstFree(ports), 47309);
  EXPECT_EQ(fourth.bindFirstFree(ports), -1);
  EXPECT_FALSE(fourth.isOpen());
  EXPECT_EQ(fourth.localPort(), 0);

  first.close();  // the port is free again at once
  EXPECT_EQ(fourth.bindFirstFree(ports), 41309);
}

TEST(TUdpSocketTest, DatagramsKeepTheirBytesAndSender) {
  const uint16_t receiverPorts[] = {41310};
  const uint16_t senderPorts[] = {41311};
  TUdpSocket receiver, sender;
  ASSERT_EQ(receiver.bindFirstFree(receiverPorts, kLoopback), 41310);
  ASSERT_EQ(sender.bindFirstFree(senderPorts), 41311);

  uint8_t buffer[64];
  TSocketAddress from;
  EXPECT_EQ(receiver.receiveFrom(buffer, sizeof buffer, &from), -1) << "nothing waiting yet";

  const uint8_t payload[] = {0xAA, 0x55, 0x00, 0x0D, 0x0A, 0xDE, 0xAD};
  ASSERT_EQ(sender.sendTo(payload, sizeof payload, {kLoopback, 41310}), int(sizeof payload));
  ASSERT_EQ(sender.sendTo(payload, 0, {kLoopback, 41310}), 0);

  ASSERT_EQ(receiveWithin(receiver, buffer, sizeof buffer, &from), int(sizeof payload));
  EXPECT_EQ(std::memcmp(buffer, payload, sizeof payload), 0);
  EXPECT_EQ(from, (TSocketAddress{kLoopback, 41311}));
  EXPECT_EQ(receiveWithin(receiver, buffer, sizeof buffer, &from), 0) << "an empty datagram is one";
}

TEST(TUdpSocketTest, ClosedSocketNeitherSendsNorReceives) {
  TUdpSocket socket;
  uint8_t byte = 0;
  EXPECT_EQ(socket.sendTo(&byte, 1, {kLoopback, 41312}), -1);
  EXPECT_EQ(socket.receiveFrom(&byte, 1, nullptr), -1);
  EXPECT_EQ(socket.enableBroadcast(), -1);
  const uint16_t ports[] = {41312};
  ASSERT_EQ(socket.bindFirstFree(ports), 41312);
  EXPECT_EQ(socket.enableBroadcast(), 0);
}

TEST(TSocketAddressTest, ParsesAndPrints) {
  const auto address = TSocketAddress::parse("192.168.4.1:1309");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->ip, 0xC0A80401u);
  EXPECT_EQ(address->port, 1309);
  EXPECT_EQ(address->text(), "192.168.4.1:1309");
  for (const char* bad : {"192.168.4.1", "192.168.4:1309", "1.2.3.4:65536", "1.2.3.4:", "x:1"})
    EXPECT_FALSE(TSocketAddress::parse(bad)) << bad;
}

}  // namespace
}  // namespace zz
