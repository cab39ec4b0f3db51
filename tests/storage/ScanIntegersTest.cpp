#include "storage/ScanIntegers.h"

#include <gtest/gtest.h>

#include <climits>

namespace zz {
namespace {

struct ScanCase {
  std::string text;
  std::string format;
  std::vector<int> numbers;
};

class ScanIntegersCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanIntegersCases, ReadsAsScanfWould) {
  EXPECT_EQ(GetParam().numbers, scanIntegers(GetParam().text, GetParam().format)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScanIntegersCases,
    ::testing::Values(ScanCase{"5.3.2001", "%d.%d.%d", {5, 3, 2001}},
                      ScanCase{" 05. 03.2001 extra", "%d.%d.%d", {5, 3, 2001}},
                      ScanCase{"5.3", "%d.%d.%d", {5, 3}},
                      ScanCase{"5-3-2001", "%d.%d.%d", {5}},
                      ScanCase{"__.__.____", "%d.%d.%d", {}},
                      ScanCase{"", "%d.%d.%d", {}},
                      ScanCase{"12a", "%d", {12}},
                      ScanCase{"a12", "%d", {}},
                      ScanCase{"-1.+2.-3", "%d.%d.%d", {-1, 2, -3}},
                      ScanCase{"- 1", "%d", {}},
                      ScanCase{"99999999999999999999.1.1", "%d.%d.%d", {INT_MAX, 1, 1}},
                      ScanCase{"-99999999999", "%d", {INT_MIN}},
                      ScanCase{"8:05", "%d:%d", {8, 5}},
                      ScanCase{"2024-03-05 14:00", "%d-%d-%d %d", {2024, 3, 5, 14}},
                      ScanCase{"2024-03-05", "%d-%d-%d %d", {2024, 3, 5}},
                      ScanCase{"2024-03", "%d-%d-%d %d", {2024, 3}}));

}  // namespace
}  // namespace zz
