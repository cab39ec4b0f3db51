#include "scoreboard/TBoardLineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz {
namespace {

class BoardLineAssemblerTest : public ::testing::Test {
 protected:
  void feed(const std::string& bytes) {
    assembler_.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                    [this](std::string_view line) { lines_.emplace_back(line); });
  }
  TBoardLineAssembler assembler_;
  std::vector<std::string> lines_;
};

TEST_F(BoardLineAssemblerTest, LinesEndAtLineFeedAndKeepTheirCarriageReturn) {
  feed("SCOREBOARD:0\r\nAT+CIPSEND=0,13\r\n\n");
  EXPECT_EQ(lines_, (std::vector<std::string>{"SCOREBOARD:0\r", "AT+CIPSEND=0,13\r", ""}));
}

TEST_F(BoardLineAssemblerTest, ALineMayArriveInPieces) {
  feed("SCOREBO");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(assembler_.pending(), 7u);
  feed("ARD:ACK:1");
  feed("7\r\nSCORE");
  EXPECT_EQ(lines_, (std::vector<std::string>{"SCOREBOARD:ACK:17\r"}));
  assembler_.reset();
  feed("BOARD:1\n");
  EXPECT_EQ(lines_.back(), "BOARD:1") << "reset forgets the partial line";
}

TEST_F(BoardLineAssemblerTest, AnOverlongLineKeepsItsStartAndTheNextLineIsWhole) {
  const std::string start = "SCOREBOARD:42";
  feed(start + std::string(5000, 'x'));
  EXPECT_EQ(assembler_.pending(), TBoardLineAssembler::kCapacity - 1);
  feed("\nSCOREBOARD:ACK:3\r\n");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].size(), TBoardLineAssembler::kCapacity - 1);
  EXPECT_EQ(lines_[0].substr(0, start.size()), start);
  EXPECT_EQ(lines_[1], "SCOREBOARD:ACK:3\r");
}

TEST_F(BoardLineAssemblerTest, AZeroByteEndsTheLinesText) {
  feed(std::string("SCOREBOARD:5\0garbage\r\n", 23));
  EXPECT_EQ(lines_, (std::vector<std::string>{"SCOREBOARD:5"}));
}

}  // namespace
}  // namespace zz
