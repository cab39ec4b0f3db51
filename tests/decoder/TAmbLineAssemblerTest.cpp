#include "decoder/TAmbLineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zz {
namespace {

// Feeds a byte stream and returns every line handed over, in order.
std::vector<std::string> linesOf(const std::string& stream) {
  TAmbLineAssembler assembler;
  std::vector<std::string> lines;
  for (const char c : stream) {
    if (assembler.push(static_cast<uint8_t>(c))) lines.emplace_back(assembler.line());
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::string stream;
  std::vector<std::string> lines;
};

class TAmbLineAssemblerCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(TAmbLineAssemblerCases, HandsOverTheRightLines) {
  EXPECT_EQ(linesOf(GetParam().stream), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TAmbLineAssemblerCases,
    ::testing::Values(
        // An LF does not empty the line: the decoder sends continuations.
        LineCase{"ContinuationAfterLf", "#A\r\nB\r\n", {"#A", "#AB"}},
        LineCase{"StartByteBeforeContinuation", std::string("#A\r\n\x01" "B\r\n"), {"#A", "B"}},
        LineCase{"DollarStartsAndStays", "junk$0102\r\n", {"$0102"}},
        LineCase{"HashMidLineStartsAfresh", "#abc#def\n", {"#def"}},
        LineCase{"CrNeverStored", "#a\rb\r\n", {"#ab"}},
        LineCase{"StartByteDropped", std::string("\x01@\t1\t2\n"), {"@\t1\t2"}},
        LineCase{"EmptyLineAtStart", "\n", {""}},
        LineCase{"TwoLfsHandOverTwice", "#x\n\n", {"#x", "#x"}},
        LineCase{"NoLfNothingHandedOver", "#abc", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TAmbLineAssemblerTest, LongLineIsCutAndStillHandedOver) {
  std::string stream = "#";
  stream += std::string(2000, 'a');
  stream += "\r\n";
  const auto lines = linesOf(stream);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), TAmbLineAssembler::kMaxLineLength);
  EXPECT_EQ(lines[0], "#" + std::string(1022, 'a'));
}

TEST(TAmbLineAssemblerTest, StartByteAfterAFullLineBeginsAgain) {
  std::string stream = "#" + std::string(1500, 'a') + "\n$b\n";
  const auto lines = linesOf(stream);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "$b");
}

}  // namespace
}  // namespace zz
