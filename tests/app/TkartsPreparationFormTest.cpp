// The karts dialog of a race event: the park and the race lists, the two
// buttons and the drops, offscreen.
#include "app/TkartsPreparationForm.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace zz {
namespace {

using Ids = std::vector<int32_t>;

class TkartsPreparationFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t i = 1; i <= 5; ++i) park_.push_back(TKart{10 + i, i, "Sodi " + std::to_string(i), 0, 0.f});
  }

  void load(const Ids& race) {
    form_.load(park_, race, [this](int32_t id) {
      for (const TKart& k : park_) if (k.id == id) return k;
      return placeholderKart();
    });
  }

  static void select(QTreeWidget* list, const std::vector<int>& rows) {
    list->clearSelection();
    for (const int r : rows) list->topLevelItem(r)->setSelected(true);
  }

  static std::vector<std::string> row(QTreeWidget* list, int r) {
    std::vector<std::string> out;
    for (int c = 0; c < list->columnCount(); ++c) out.push_back(list->topLevelItem(r)->text(c).toStdString());
    return out;
  }

  std::vector<TKart> park_;
  TkartsPreparationForm form_;
};

TEST_F(TkartsPreparationFormTest, OpensWithTheParkAndTheEventsKartsAndAPlaceholderForAnUnknownId) {
  load({13, 99, 11});
  EXPECT_EQ("Машины", form_.windowTitle().toStdString());
  ASSERT_EQ(5, form_.parkList()->topLevelItemCount());
  EXPECT_EQ((std::vector<std::string>{"1", "Sodi 1"}), row(form_.parkList(), 0));
  ASSERT_EQ(3, form_.raceList()->topLevelItemCount());
  EXPECT_EQ((std::vector<std::string>{"1", "3", "Sodi 3"}), row(form_.raceList(), 0));
  EXPECT_EQ((std::vector<std::string>{"2", "0", "Kart"}), row(form_.raceList(), 1));
  EXPECT_EQ((std::vector<std::string>{"3", "1", "Sodi 1"}), row(form_.raceList(), 2));
  EXPECT_EQ((Ids{13, 99, 11}), form_.raceIds()) << "an unknown kart keeps its id";
}

TEST_F(TkartsPreparationFormTest, TheButtonsAddWhatIsNotInYetAndRemoveTheSelection) {
  load({12});
  select(form_.parkList(), {0, 1, 3});
  form_.addButton()->click();
  EXPECT_EQ((Ids{12, 11, 14}), form_.raceIds());
  select(form_.raceList(), {0, 2});
  form_.removeButton()->click();
  EXPECT_EQ((Ids{11}), form_.raceIds());
  EXPECT_EQ((std::vector<std::string>{"1", "1", "Sodi 1"}), row(form_.raceList(), 0));
}

TEST_F(TkartsPreparationFormTest, DropsReplaceMoveOrAppendAsTheSelectionSays) {
  struct Case {
    const char* what;
    bool fromPark;
    std::vector<int> selected;  // rows of the source list
    int row;                    // drop row in "Гонка"
    Ids expected;
  };
  const Case cases[] = {
      {"one park kart onto a row replaces it", true, {4}, 1, {11, 15, 13}},
      {"a park kart already in the race does nothing", true, {2}, 0, {11, 12, 13}},
      {"several park karts append the new ones", true, {0, 3, 4}, 1, {11, 12, 13, 14, 15}},
      {"one park kart below the rows appends", true, {3}, -1, {11, 12, 13, 14}},
      {"a race kart moves to the row", false, {0}, 2, {12, 13, 11}},
      {"a race kart moves up", false, {2}, 0, {13, 11, 12}},
      {"two race karts do not move", false, {0, 1}, 2, {11, 12, 13}},
  };
  for (const Case& c : cases) {
    load({11, 12, 13});
    select(c.fromPark ? form_.parkList() : form_.raceList(), c.selected);
    form_.dropOnRace(c.fromPark, c.row);
    EXPECT_EQ(c.expected, form_.raceIds()) << c.what;
  }
}

}  // namespace
}  // namespace zz
