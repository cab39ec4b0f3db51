#include "scoreboard/TBoardQueue.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zz
