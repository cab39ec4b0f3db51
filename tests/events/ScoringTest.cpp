#include <gtest/gtest.h>

#include "EventTestSupport.h"
#include "timing/TParticipant.h"

namespace zz::test {
namespace {

// Three karts (11, 12, 13 with transponders 101, 102, 103) and three
// competitors; one planned session of the given type with scheme 10,8,6.
struct ScoringHome : EventHome {
  std::vector<int32_t> ids;
  explicit ScoringHome(int32_t type) {
    addKarts(3);
    ids = addCompetitors({"Анна", "Борис", "Вера"});
    event.addSession(0, -1);
    event.setSessionType(0, type);
    event.setSessionPointsScheme(0, "10,8,6");
    event.setSessionBonus(0, 1.5);
    for (int i = 0; i < 3; ++i) event.seat(0, i, ids[static_cast<size_t>(i)]);
  }
  TSessionsListItem& planned() { return *event.sessionAt(0); }
  // Scores a heat of the karts' laps, linked to the planned session.
  void score(const std::vector<std::vector<int32_t>>& laps, int32_t lapLimit = kNoLapLimit) {
    std::vector<ScriptedKart> script;
    for (size_t i = 0; i < laps.size(); ++i) {
      script.push_back({101 + static_cast<int32_t>(i), 11 + static_cast<int32_t>(i), ids[i], laps[i]});
    }
    ScriptedHeat heat(karts, script, lapLimit);
    heat.session().setEventSession(&planned());
    heat.session().setRunType(planned().sessionType);
    heat.session().setSessionId(555);
    event.scoreFinishedSession(heat.session(), -1);
  }
};

TEST(ScoringTest, QualificationTakesTheBestLapAndRecordsPlacesWithoutPoints) {
  ScoringHome h(kRunQualTime);
  h.event.setQualification(h.ids[2], 58000, false);  // better than this heat: kept
  h.score({{62000, 60500}, {61000, 59000}, {65000, 64000}});
  EXPECT_EQ(60500, h.byId(h.ids[0]).qualResult);
  EXPECT_EQ(59000, h.byId(h.ids[1]).qualResult);
  EXPECT_EQ(58000, h.byId(h.ids[2]).qualResult);
  // Best-lap order: Борис 59000, Анна 60500, Вера 64000.
  const int32_t places[] = {2, 1, 3};
  for (int i = 0; i < 3; ++i) {
    const TRaceRunItem* run = h.byId(h.ids[static_cast<size_t>(i)]).findRun(h.planned().key);
    ASSERT_NE(nullptr, run) << i;
    EXPECT_EQ(places[i], run->position) << i;
    EXPECT_EQ(0, run->points) << i;
    EXPECT_EQ(kRunQualTime, run->sessionType) << i;
    EXPECT_EQ(2, run->lapCount) << i;
    EXPECT_DOUBLE_EQ(1.5, run->bonusK) << i;
  }
  EXPECT_EQ(122500, h.byId(h.ids[0]).findRun(h.planned().key)->lapSum);  // N = 0: every lap
  EXPECT_EQ(555, h.planned().dbSessionId);
  EXPECT_EQ(h.ids[2], h.event.qualList[0]->id);
  EXPECT_NE(std::string::npos, readFile(h.event.filePath()).find("SESSIONTYPE:0,0,1,555,1\r\n"));
}

TEST(ScoringTest, SumModeNeedsTheLapCount) {
  ScoringHome h(kRunQualLaps);
  h.event.qualMode = 1;
  h.event.qualSumLapCount = 3;
  h.score({{62000, 61000, 60000, 63000}, {59000, 58000}, {61000, 61000, 61000}});
  EXPECT_EQ(183000, h.byId(h.ids[0]).qualResult);  // 60000 + 61000 + 62000
  EXPECT_EQ(0, h.byId(h.ids[1]).qualResult);       // two laps only
  EXPECT_EQ(183000, h.byId(h.ids[2]).qualResult);
  EXPECT_EQ(2u, h.event.qualList.size());
  EXPECT_EQ(0, h.byId(h.ids[1]).findRun(h.planned().key)->lapSum);
}

TEST(ScoringTest, ARaceScoresPlacesFromTheScheme) {
  ScoringHome h(kRunRaceTime);
  // Вера does three laps, Анна and Борис two; Анна crosses first.
  h.score({{60000, 60000}, {60500, 60000}, {59000, 59000, 59000}});
  const int32_t places[] = {2, 3, 1};
  const int32_t points[] = {8, 6, 10};
  for (int i = 0; i < 3; ++i) {
    const TRaceRunItem* run = h.byId(h.ids[static_cast<size_t>(i)]).findRun(h.planned().key);
    ASSERT_NE(nullptr, run);
    EXPECT_EQ(places[i], run->position) << i;
    EXPECT_EQ(points[i], run->points) << i;
  }
  EXPECT_DOUBLE_EQ(15.0, h.byId(h.ids[2]).totalPoints());  // 10 x 1.5
  EXPECT_EQ(h.ids[2], h.event.resultsList[0]->id);
  EXPECT_EQ(h.ids[1], h.event.resultsList[2]->id);
  EXPECT_EQ(0, h.byId(h.ids[0]).qualResult);
}

TEST(ScoringTest, ALapRaceIsScoredOnlyWhenTheLeaderCompletedTheLimit) {
  {
    ScoringHome h(kRunRaceLaps);
    h.score({{60000, 60000}, {61000}, {62000}}, 3);  // finished by hand after 2 laps
    EXPECT_TRUE(h.event.resultsList.empty());
    EXPECT_EQ(-1, h.planned().dbSessionId);
  }
  {
    ScoringHome h(kRunRaceLaps);
    h.score({{60000, 60000, 60000}, {61000}, {62000}}, 3);
    EXPECT_EQ(3u, h.event.resultsList.size());
    EXPECT_EQ(555, h.planned().dbSessionId);
  }
  {
    ScoringHome h(kRunRaceRerunLaps);  // the lap-limited re-run is checked too
    h.score({{60000}, {61000}, {62000}}, 3);
    EXPECT_TRUE(h.event.resultsList.empty());
  }
  {
    ScoringHome h(kRunRaceRerunTime);  // the timed one is not
    h.score({{60000}, {61000}, {62000}}, 3);
    ASSERT_EQ(3u, h.event.resultsList.size());
    EXPECT_DOUBLE_EQ(15.0, h.byId(h.ids[0]).extraTotal());
    EXPECT_DOUBLE_EQ(0.0, h.byId(h.ids[0]).totalPoints());
  }
}

TEST(ScoringTest, AQualificationRerunSetsExtraTimesOnly) {
  ScoringHome h(kRunQualRerunTime);
  h.event.setExtraQualification(h.ids[1], 57000, false);
  h.score({{62000, 60500}, {61000, 59000}, {}});
  EXPECT_EQ(60500, h.byId(h.ids[0]).extraQualResult);
  EXPECT_EQ(57000, h.byId(h.ids[1]).extraQualResult);
  EXPECT_EQ(0, h.byId(h.ids[0]).qualResult);
  EXPECT_TRUE(h.byId(h.ids[0]).runs.empty());
  EXPECT_EQ(555, h.planned().dbSessionId);
}

TEST(ScoringTest, TrainingRecordsRunsWithoutPointsOrTimes) {
  ScoringHome h(kRunTrainingLaps);
  h.score({{62000}, {61000}, {63000}});
  EXPECT_EQ(1, h.byId(h.ids[1]).findRun(h.planned().key)->position);
  EXPECT_EQ(0, h.byId(h.ids[1]).findRun(h.planned().key)->points);
  EXPECT_TRUE(h.event.qualList.empty());
  EXPECT_EQ(61000, h.byId(h.ids[1]).bestTime());
}

TEST(ScoringTest, WithoutAPlannedSessionThePreparedTypeDecides) {
  ScoringHome h(kRunQualTime);
  ScriptedHeat heat(h.karts, {{101, 11, h.ids[0], {61000}}, {102, 12, 999, {60000}}}, kNoLapLimit);
  h.event.scoreFinishedSession(heat.session(), kRunQualTime);
  EXPECT_EQ(61000, h.byId(h.ids[0]).qualResult);
  const TRaceRunItem* run = h.byId(h.ids[0]).findRun(-1);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(-1, run->sessionType);
  EXPECT_EQ(2, run->position);  // the unknown competitor 999 is skipped, not its place
  EXPECT_EQ(-1, h.planned().dbSessionId);
}

// Five finishers of a race with scheme 10,8,6,4,2 at places 1..5.
struct FiveFinishers : EventHome {
  std::vector<int32_t> ids;
  FiveFinishers() {
    addKarts(5);
    ids = addCompetitors({"A", "B", "C", "D", "E"});
    event.addSession(0, -1);
    event.setSessionType(0, kRunRaceLaps);
    event.setSessionPointsScheme(0, "10,8,6,4,2");
    const int32_t key = event.sessionAt(0)->key;
    for (int i = 0; i < 5; ++i) {
      event.seat(0, i, ids[static_cast<size_t>(i)]);
      event.recordRun(ids[static_cast<size_t>(i)], key, 60000 + i, i + 1, 10 - 2 * i, kRunRaceLaps,
                      0, 5, {}, 1.0, 0);
    }
  }
  const TRaceRunItem& runOf(int i) { return *byId(ids[static_cast<size_t>(i)]).findRun(event.sessionAt(0)->key); }
};

TEST(ScoringTest, PositionCorrectionShiftsTheOthers) {
  FiveFinishers h;
  h.event.correctPosition(0, h.ids[3], 2);  // the fourth to place 2
  const int32_t places[] = {1, 3, 4, 2, 5};
  const int32_t points[] = {10, 6, 4, 8, 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(places[i], h.runOf(i).correctedPosition) << i;
    EXPECT_EQ(points[i], h.runOf(i).points) << i;
    EXPECT_EQ(i + 1, h.runOf(i).position) << i;
  }
  EXPECT_EQ(h.ids[3], h.event.resultsList[1]->id);
  h.event.correctPosition(0, h.ids[0], 0);  // undoes every correction
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, h.runOf(i).correctedPosition) << i;
    EXPECT_EQ(10 - 2 * i, h.runOf(i).points) << i;
  }
}

TEST(ScoringTest, PositionCorrectionOfACompetitorWithoutARunRecordsOne) {
  FiveFinishers h;
  const int32_t extra = h.event.addCompetitor("F")->id;
  h.event.correctPosition(0, extra, 5);
  const TRaceRunItem* run = h.byId(extra).findRun(h.event.sessionAt(0)->key);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(5, run->correctedPosition);
  EXPECT_EQ(0, run->position);
  EXPECT_EQ(2, run->points);
  // old = 0: only the one at place 5 is touched: 5 - 1 = 4.
  EXPECT_EQ(4, h.runOf(4).correctedPosition);
  EXPECT_EQ(0, h.runOf(3).correctedPosition);
}

TEST(ScoringTest, AnnullingTheWinnerMovesThePointsUp) {
  FiveFinishers h;
  h.event.setSessionPointsScheme(0, "10,8,6");
  h.event.correctPosition(0, h.ids[0], 0);  // re-take the points of the 3-item scheme
  h.event.annulResult(0, h.ids[0]);
  EXPECT_EQ(0, h.runOf(0).points);
  EXPECT_EQ(10, h.runOf(1).points);
  EXPECT_EQ(8, h.runOf(2).points);
  EXPECT_EQ(6, h.runOf(3).points);
  EXPECT_EQ(0, h.runOf(4).points);
  EXPECT_EQ(2, h.runOf(1).position);
  EXPECT_EQ(3, h.runOf(2).position);
  EXPECT_EQ(h.ids[1], h.event.resultsList[0]->id);
}

TEST(ScoringTest, WeightCorrection) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис", "Вера"});
  h.event.setAddWeight(0, "80.0");
  h.event.setQualification(ids[0], 60000, false);
  h.event.setQualification(ids[1], 60100, false);  // no recorded weight
  h.event.setAddWeight(2, "90");                    // no qualification time
  EXPECT_EQ(-1, h.event.applyWeightCorrection("abc", "0.05"));
  EXPECT_EQ(-1, h.event.applyWeightCorrection("85", ""));
  EXPECT_EQ(-1, h.event.applyWeightCorrection("85", "1e39"));
  EXPECT_EQ(-1, h.event.applyWeightCorrection("1e300", "0.05"));
  EXPECT_EQ(0.f, h.byId(ids[0]).corrCoeff);
  ASSERT_EQ(0, h.event.applyWeightCorrection("85", "0,05"));
  EXPECT_EQ(60250, h.byId(ids[0]).extraQualResult);
  EXPECT_EQ(0, h.byId(ids[1]).extraQualResult);
  EXPECT_EQ(0, h.byId(ids[2]).extraQualResult);
  EXPECT_EQ(850, h.byId(ids[1]).normalWeight);
  EXPECT_FLOAT_EQ(0.05f, h.byId(ids[2]).corrCoeff);
  EXPECT_EQ(250, h.byId(ids[0]).weightCorrection());
  h.event.removeWeightCorrection();
  for (const int32_t id : ids) {
    EXPECT_EQ(0, h.byId(id).extraQualResult);
    EXPECT_EQ(0, h.byId(id).normalWeight);
    EXPECT_EQ(0.f, h.byId(id).corrCoeff);
  }
}

TEST(ScoringTest, QualificationPointsFollowTheRankedList) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис", "Вера", "Глеб"});
  h.event.setQualification(ids[0], 61000, false);
  h.event.setQualification(ids[1], 60000, false);
  h.event.setQualification(ids[2], 62000, false);
  h.event.setQualification(ids[3], 63000, false);
  h.event.setQualificationPoints("10,x,8.5");
  EXPECT_DOUBLE_EQ(10, h.byId(ids[1]).qualPoints);
  EXPECT_DOUBLE_EQ(0, h.byId(ids[0]).qualPoints);
  EXPECT_DOUBLE_EQ(8.5, h.byId(ids[2]).qualPoints);
  EXPECT_DOUBLE_EQ(0, h.byId(ids[3]).qualPoints);
  EXPECT_DOUBLE_EQ(10, h.byId(ids[1]).totalPoints());
}

TEST(ScoringTest, PenaltiesJoinTheResultsWhenTheyCount) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис"});
  h.event.addPenalty(ids[0], 0.5);  // truncates to 0
  EXPECT_TRUE(h.event.resultsList.empty());
  h.event.addPenalty(ids[0], 0.5);
  ASSERT_EQ(1u, h.event.resultsList.size());
  EXPECT_DOUBLE_EQ(1.0, h.byId(ids[0]).penalty);
}

TEST(ScoringTest, RescoreKindRebuildsFromTheRemainingRuns) {
  EventHome h;
  const int32_t id = h.addCompetitors({"Анна"})[0];
  h.event.recordRun(id, 1, 61000, 1, 0, 0, 0, 2, {62000, 61000}, 1.0, 0);
  h.event.recordRun(id, 2, 60000, 1, 0, 2, 0, 2, {60000, 63000}, 1.0, 0);
  h.event.recordRun(id, 3, 59000, 1, 0, 4, 0, 1, {59000}, 1.0, 0);
  h.event.setQualification(id, 50000, true);  // by hand
  h.event.rescoreKind(id, 0);
  EXPECT_EQ(60000, h.byId(id).qualResult);
  h.event.qualMode = 1;
  h.event.qualSumLapCount = 2;
  h.event.rescoreKind(id, 2);
  EXPECT_EQ(123000, h.byId(id).qualResult);  // 62000 + 61000 vs 60000 + 63000
  h.event.rescoreKind(id, 5);
  EXPECT_EQ(0, h.byId(id).extraQualResult);  // the re-run had one lap only
  h.event.setExtraPoints(id, 4);
  h.event.rescoreKind(id, 7);
  EXPECT_DOUBLE_EQ(0, h.byId(id).extraPoints);
}

}  // namespace
}  // namespace zz::test
