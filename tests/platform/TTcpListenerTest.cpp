#include "platform/TTcpListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/TTcpConnection.h"

namespace zz {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TTcpConnection acceptWithin(TTcpListener& listener, TSocketAddress* from = nullptr) {
  TTcpConnection accepted;
  waitUntil([&] {
    accepted = listener.accept(from);
    return accepted.isOpen();
  });
  return accepted;
}

std::string receiveText(TTcpConnection& connection, size_t count) {
  std::string text;
  uint8_t chunk[256];
  waitUntil([&] {
    const int n = connection.receive(chunk, sizeof chunk);
    if (n > 0) text.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    return text.size() >= count || n < 0;
  });
  return text;
}

TEST(TTcpListenerTest, AcceptsAndCarriesBytesBothWays) {
  TTcpListener listener;
  const int port = listener.listen(0, kLoopback);
  ASSERT_GT(port, 0);
  EXPECT_EQ(listener.localPort(), port);
  EXPECT_FALSE(listener.accept().isOpen()) << "nothing waits yet, and accept must not block";

  TTcpConnection client = TTcpConnection::connectTo({kLoopback, static_cast<uint16_t>(port)});
  ASSERT_TRUE(client.isOpen());
  TSocketAddress from;
  TTcpConnection server = acceptWithin(listener, &from);
  ASSERT_TRUE(server.isOpen());
  EXPECT_EQ(from.ip, kLoopback);

  uint8_t nothing[16];
  EXPECT_EQ(server.receive(nothing, sizeof nothing), 0) << "no data is not an error";
  const std::string hello = "$I,\"12:00:00.000\"\r\n";
  ASSERT_EQ(client.send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()),
            static_cast<int>(hello.size()));
  EXPECT_EQ(receiveText(server, hello.size()), hello);
  ASSERT_EQ(server.send(reinterpret_cast<const uint8_t*>("ok"), 2), 2);
  EXPECT_EQ(receiveText(client, 2), "ok");
}

TEST(TTcpListenerTest, PeerThatLeavesIsSeenAndSendingToItFailsWithoutASignal) {
  TTcpListener listener;
  const int port = listener.listen(0, kLoopback);
  ASSERT_GT(port, 0);
  TTcpConnection client = TTcpConnection::connectTo({kLoopback, static_cast<uint16_t>(port)});
  TTcpConnection server = acceptWithin(listener);
  ASSERT_TRUE(server.isOpen());

  client.shutdownAndClose();
  uint8_t buffer[16];
  EXPECT_TRUE(waitUntil([&] { return server.receive(buffer, sizeof buffer) < 0; }));
  // Writing to a closed peer ends in an error (EPIPE or a reset), never SIGPIPE.
  const std::vector<uint8_t> block(4096, 'x');
  EXPECT_TRUE(waitUntil([&] { return server.send(block.data(), block.size()) < 0; }));

  server.shutdownAndClose();
  EXPECT_FALSE(server.isOpen());
  EXPECT_EQ(server.send(block.data(), 1), -1);
  EXPECT_EQ(server.receive(buffer, sizeof buffer), -1);
}

TEST(TTcpListenerTest, FullSendBufferTakesPartOrNothingButNeverBlocks) {
  TTcpListener listener;
  const int port = listener.listen(0, kLoopback);
  TTcpConnection client = TTcpConnection::connectTo({kLoopback, static_cast<uint16_t>(port)});
  TTcpConnection server = acceptWithin(listener);
  ASSERT_TRUE(server.isOpen());
  // The client never reads: sooner or later the kernel takes nothing more.
  const std::vector<uint8_t> block(64 * 1024, 'y');
  size_t total = 0;
  int last = 1;
  for (int i = 0; i < 10000 && last > 0; ++i) {
    last = server.send(block.data(), block.size());
    ASSERT_GE(last, 0);
    total += static_cast<size_t>(last);
  }
  EXPECT_EQ(last, 0);
  EXPECT_GT(total, 0u);
}

TEST(TTcpListenerTest, ATakenPortCanBeListenedOnAgainOnlyAfterItIsFreed) {
  TTcpListener first;
  const int port = first.listen(0, kLoopback);
  ASSERT_GT(port, 0);
  TTcpListener second;
  EXPECT_EQ(second.listen(static_cast<uint16_t>(port), kLoopback), -1);
  EXPECT_FALSE(second.isOpen());
  first.close();
  EXPECT_EQ(second.listen(static_cast<uint16_t>(port), kLoopback), port);
}

TEST(TTcpListenerTest, ConnectingToAPortNobodyListensOnGivesAClosedConnection) {
  TTcpListener probe;
  const int port = probe.listen(0, kLoopback);
  probe.close();
  EXPECT_FALSE(TTcpConnection::connectTo({kLoopback, static_cast<uint16_t>(port)}).isOpen());
}

}  // namespace
}  // namespace zz
