// The import of another event's competitors and teams, offscreen, from an
// event file written by the event itself.
#include "events/TZentorEvent.h"

#include "app/TimportRaceDataForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zz {
namespace {

class TimportRaceDataFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, source_.create("Прошлый этап", 0));
    for (const char* name : {"Антонов", "Борисов", "Власов"}) source_.addCompetitor(name);
    source_.setQualification(source_.competitorAt(0)->id, 61000, false);
    source_.setQualification(source_.competitorAt(2)->id, 60500, false);
    // Власов: a race run of 10 points at bonus 1.5 and 5 qualification
    // points make his total 20; hand-entered points and a penalty besides.
    TEventCompetitor& vlasov = *source_.competitorAt(2);
    TRaceRunItem race;
    race.sessionKey = 7;
    race.position = 1;
    race.points = 10;
    race.sessionType = kRunRaceLaps;
    race.bonusK = 1.5;
    vlasov.putRun(race);
    vlasov.qualPoints = 5;
    source_.setExtraPoints(vlasov.id, 12);
    vlasov.penalty = -3;
    source_.addTeam("Ракета", true);
    source_.setTeam(0, 0);
    source_.setTeam(1, 0);
    ASSERT_EQ(0, source_.save());
    ASSERT_EQ(0, target_.create("Новый этап", 0));
    target_.addCompetitor("Борисов");
    TEventFileError error;
    ASSERT_EQ(0, form_.loadSource(source_.filePath(), &error)) << error.line << " " << error.reason;
  }

  static void select(QTreeWidget* list, const std::vector<int>& rows) {
    list->clearSelection();
    for (const int r : rows) list->topLevelItem(r)->setSelected(true);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : target_.competitors) out.push_back(c->name);
    return out;
  }

  test::TempDir home_;
  TZentorEvent source_{home_.path(), nullptr, nullptr};
  test::TempDir targetHome_;
  TZentorEvent target_{targetHome_.path(), nullptr, nullptr};
  TimportRaceDataForm form_;
};

TEST_F(TimportRaceDataFormTest, ListsTheSourcesCompetitorsAndTeams) {
  ASSERT_EQ(3, form_.competitorsList()->topLevelItemCount());
  EXPECT_EQ("Антонов", form_.competitorsList()->topLevelItem(0)->text(1).toStdString());
  EXPECT_EQ("Ракета", form_.competitorsList()->topLevelItem(0)->text(4).toStdString());
  ASSERT_EQ(1, form_.teamsList()->topLevelItemCount());
  EXPECT_EQ("2", form_.teamsList()->topLevelItem(0)->text(2).toStdString());
}

TEST_F(TimportRaceDataFormTest, CopiesTheSelectedCompetitorsWithTheirTimesAndPointsWhenAsked) {
  struct Case {
    bool qualification;
    bool points;
    int32_t vlasovTime;
    double vlasovExtra;
  };
  for (const Case& c : {Case{false, false, 0, 0}, Case{true, true, 60500, 20}}) {
    target_ = TZentorEvent(targetHome_.path(), nullptr, nullptr);
    ASSERT_EQ(0, target_.create("Новый этап", 0));
    target_.addCompetitor("Борисов");
    form_.tabs()->setCurrentIndex(0);
    form_.qualificationBox()->setChecked(c.qualification);
    form_.pointsBox()->setChecked(c.points);
    select(form_.competitorsList(), {1, 2});
    EXPECT_EQ(2, form_.importInto(target_));
    // A name already there comes again, with the next number.
    ASSERT_EQ((std::vector<std::string>{"Борисов", "Борисов", "Власов"}), names());
    EXPECT_EQ("3", target_.competitors[2]->number);
    EXPECT_EQ(c.vlasovTime, target_.competitors[2]->qualResult);
    EXPECT_EQ(c.vlasovExtra, target_.competitors[2]->extraPoints);
    EXPECT_TRUE(target_.qualList.empty()) << "the copy ranks nobody";
    // Written: the file read back holds the copies.
    TZentorEvent back(targetHome_.path(), nullptr, nullptr);
    TEventFileError error;
    ASSERT_EQ(0, back.open(target_.filePath(), &error));
    EXPECT_EQ(3, back.competitorCount());
  }
}

TEST_F(TimportRaceDataFormTest, ATeamComesWithItsMembers) {
  form_.tabs()->setCurrentIndex(1);
  select(form_.teamsList(), {0});
  EXPECT_EQ(2, form_.importInto(target_));
  EXPECT_EQ((std::vector<std::string>{"Борисов", "Антонов", "Борисов"}), names());
  ASSERT_EQ(1, target_.teamCount());
  EXPECT_EQ("Ракета", target_.teamAt(0)->name);
  EXPECT_EQ(2u, target_.teamAt(0)->members.size());
  EXPECT_EQ(target_.competitors[1].get(), target_.teamAt(0)->members[0]);
}

TEST_F(TimportRaceDataFormTest, ABrokenFileLeavesNothingToCopy) {
  const std::string path = home_.file("broken.evt");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fputs("garbage\n", f);
  std::fclose(f);
  TEventFileError error;
  EXPECT_EQ(-1, form_.loadSource(path, &error));
  EXPECT_EQ(nullptr, form_.source());
  EXPECT_EQ(0, form_.competitorsList()->topLevelItemCount());
  select(form_.competitorsList(), {});
  EXPECT_EQ(0, form_.importInto(target_));
  EXPECT_EQ(1, target_.competitorCount());
}

}  // namespace
}  // namespace zz
