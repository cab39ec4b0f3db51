#include "scoreboard/TBoardQueue.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace zz {
namespace {

int push(TBoardQueue& queue, const std::string& bytes) {
  return queue.push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string front(const TBoardQueue& queue) {
  const auto packet = queue.front();
  return std::string(reinterpret_cast<const char*>(packet.data()), packet.size());
}

TEST(TBoardQueueTest, PacketsLeaveInTheOrderTheyCame) {
  TBoardQueue queue;
  EXPECT_TRUE(queue.front().empty());
  EXPECT_EQ(push(queue, "SCOREBOARD:MAKESTART"), 0);
  EXPECT_EQ(push(queue, "SCOREBOARD:BRIGHT:16"), 0);
  EXPECT_EQ(push(queue, ""), -1) << "an empty packet is not queued";
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(front(queue), "SCOREBOARD:MAKESTART");
  queue.pop();
  EXPECT_EQ(front(queue), "SCOREBOARD:BRIGHT:16");
  queue.pop();
  EXPECT_TRUE(queue.empty());
  queue.pop();  // harmless
}

TEST(TBoardQueueTest, AtMost1023PacketsWait) {
  TBoardQueue queue;
  for (size_t i = 0; i < TBoardQueue::kMaxEntries; ++i) ASSERT_EQ(push(queue, "x"), 0) << i;
  EXPECT_EQ(push(queue, "y"), -1);
  queue.pop();
  EXPECT_EQ(push(queue, "y"), 0);
}

TEST(TBoardQueueTest, TheAreaIsUsedAgainOnlyOnceTheQueueHasEmptied) {
  TBoardQueue queue;
  const std::string block(1000 * 1000, 'b');
  ASSERT_EQ(push(queue, block), 0);
  EXPECT_EQ(push(queue, std::string(TBoardQueue::kAreaBytes - block.size(), 'c')), -1)
      << "a packet must end before the area does";
  ASSERT_EQ(push(queue, std::string(TBoardQueue::kAreaBytes - block.size() - 1, 'c')), 0);
  queue.pop();
  // One packet still waits, so the freed start is not reused yet.
  EXPECT_EQ(push(queue, "d"), -1);
  queue.pop();
  EXPECT_EQ(push(queue, block), 0);
  EXPECT_EQ(front(queue), block);
}

TEST(TBoardQueueTest, EraseIfDropsTheMatchingPacketsAndKeepsTheOrder) {
  TBoardQueue queue;
  for (const char* packet : {"A", "S1", "B", "S2", "C"}) ASSERT_EQ(push(queue, packet), 0);
  const auto isS = [](std::span<const uint8_t> p) { return !p.empty() && p[0] == 'S'; };
  EXPECT_EQ(queue.eraseIf(isS), 2u);
  std::vector<std::string> left;
  while (!queue.empty()) {
    left.push_back(front(queue));
    queue.pop();
  }
  EXPECT_EQ(left, (std::vector<std::string>{"A", "B", "C"}));
  // Emptied by erasing, the area is used from its start again.
  ASSERT_EQ(push(queue, "S3"), 0);
  EXPECT_EQ(queue.eraseIf(isS), 1u);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(push(queue, std::string(TBoardQueue::kAreaBytes - 1, 'x')), 0);
}

}  // namespace
}  // namespace zz
