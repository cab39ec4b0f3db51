#include "control/TPreparationList.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

std::vector<TKart> threeKarts() {
  return {TKart{11, 7, "Sodi", 1001, 0.f}, TKart{12, 8, "Birel", 1002, 0.f},
          TKart{13, 9, "Tony", 1003, 0.f}};
}

TEST(TPreparationListTest, FilledFromTheKartsWithNobodyNamed) {
  TPreparationList list;
  list.fill(threeKarts());
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.at(1)->kartNumber, 8);
  EXPECT_EQ(list.at(1)->kartName, "Birel");
  EXPECT_EQ(list.at(1)->kartId, 12);
  EXPECT_EQ(list.at(1)->pilotName, "");
  EXPECT_EQ(list.at(1)->clientId, -1);
  EXPECT_EQ(list.at(3), nullptr);
  EXPECT_TRUE(list.pilotTexts().empty());
}

TEST(TPreparationListTest, AtMost256Rows) {
  std::vector<TKart> karts(300, TKart{1, 1, "K", 0, 0.f});
  TPreparationList list;
  list.fill(karts);
  EXPECT_EQ(list.count(), TPreparationList::kCapacity);
}

TEST(TPreparationListTest, PilotTextsCarryCompetitorKartAndClient) {
  TPreparationList list;
  list.fill(threeKarts());
  list.setTypedPilot(0, "Иванов");
  list.chooseClient(2, 55, "Петров");
  EXPECT_EQ(list.pilotTexts(), (std::vector<std::string>{"0;11;-1:Иванов", "0;13;55:Петров"}));
}

TEST(TPreparationListTest, AClientChosenAgainLeavesItsFirstRow) {
  TPreparationList list;
  list.fill(threeKarts());
  list.chooseClient(0, 55, "Петров");
  list.chooseClient(1, 55, "Петров");
  EXPECT_EQ(list.at(0)->pilotName, "");
  EXPECT_EQ(list.at(0)->clientId, -1);
  EXPECT_EQ(list.at(1)->clientId, 55);
}

TEST(TPreparationListTest, TypingKeepsTheClientButClearsTheCompetitor) {
  TPreparationList list;
  list.fill(threeKarts());
  list.chooseClient(0, 55, "Петров");
  list.setTypedPilot(0, "Петров А.");
  EXPECT_EQ(list.at(0)->clientId, 55);
  EXPECT_EQ(list.at(0)->competitorId, 0);
  EXPECT_EQ(list.at(0)->pilotName, "Петров А.");
}

TEST(TPreparationListTest, ClearingRowsAndPresets) {
  TPreparationList list;
  list.fill(threeKarts());
  list.chooseClient(0, 55, "Петров");
  list.setTypedPilot(1, "Сидоров");
  list.clearRow(0);
  EXPECT_EQ(list.at(0)->pilotName, "");
  EXPECT_EQ(list.at(0)->clientId, -1);
  EXPECT_EQ(list.at(1)->pilotName, "Сидоров");
  EXPECT_TRUE(list.applyPreset(9, "Козлов"));
  EXPECT_FALSE(list.applyPreset(42, "Никто"));
  EXPECT_EQ(list.at(2)->pilotName, "Козлов");
  list.clearPilots();
  EXPECT_TRUE(list.pilotTexts().empty());
}

}  // namespace
}  // namespace zz
