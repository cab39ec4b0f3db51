#include <gtest/gtest.h>

#include <map>
#include <set>

#include "EventTestSupport.h"
#include "events/TGridBuilder.h"

namespace zz::test {
namespace {

struct TableCase {
  const char* name;
  const TRotationTable& table;
  size_t runs;
  size_t width;
  int32_t places;
  bool oncePerSlot;  // else: once in three slots, twice in one
};

TEST(TGridBuilderTest, EveryRotationTableSharesTheKartsFairly) {
  const TableCase cases[] = {
      {"13x4", rotationTable13x4(), 13, 4, 13, true},
      {"16x4", rotationTable16x4(), 20, 4, 16, false},
      {"16x6", rotationTable16x6(), 16, 6, 16, true},
      {"11x5", rotationTable11x5(), 11, 5, 11, true},
      {"21x5", rotationTable21x5(), 21, 5, 21, true},
      {"16x4 RAF", rotationTable16x4Raf(), 20, 4, 16, false},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.runs, c.table.size());
    std::map<int32_t, std::vector<int32_t>> perSlot;  // place -> count in each slot
    for (const auto& row : c.table) {
      ASSERT_EQ(c.width, row.size());
      EXPECT_EQ(c.width, std::set<int32_t>(row.begin(), row.end()).size()) << "a place twice in a run";
      for (size_t slot = 0; slot < row.size(); ++slot) {
        ASSERT_GE(row[slot], 1);
        ASSERT_LE(row[slot], c.places);
        auto& counts = perSlot[row[slot]];
        counts.resize(c.width, 0);
        ++counts[slot];
      }
    }
    ASSERT_EQ(static_cast<size_t>(c.places), perSlot.size());
    const size_t expectedRuns = c.runs * c.width / static_cast<size_t>(c.places);
    for (const auto& [place, counts] : perSlot) {
      size_t total = 0;
      std::multiset<int32_t> shape(counts.begin(), counts.end());
      for (const int32_t n : counts) total += static_cast<size_t>(n);
      EXPECT_EQ(expectedRuns, total) << "place " << place;
      const std::multiset<int32_t> expected =
          c.oncePerSlot ? std::multiset<int32_t>{1, 1, 1, 1, 1, 1}
                        : std::multiset<int32_t>{1, 1, 1, 2};
      std::multiset<int32_t> wanted;
      for (const int32_t n : expected) {
        if (wanted.size() < c.width) wanted.insert(n);
      }
      EXPECT_EQ(wanted, shape) << "place " << place;
    }
  }
}

// An event with the given karts and competitors; competitor i (from 0) is
// qualification place i + 1 when it is among the first `qualified`.
struct GridHome : EventHome {
  std::vector<int32_t> ids;
  GridHome(int32_t kartCount, int32_t competitorCount, int32_t qualified) {
    addKarts(kartCount);
    for (int32_t i = 0; i < competitorCount; ++i) {
      ids.push_back(event.addCompetitor("P" + std::to_string(100 + i))->id);
      if (i < qualified) event.setQualification(ids.back(), 60000 + i * 100, false);
    }
  }
  int32_t seated(int32_t session, int32_t slot) {
    return event.sessionAt(session)->slots[static_cast<size_t>(slot)].competitorId;
  }
  int32_t place(int32_t p) { return ids[static_cast<size_t>(p - 1)]; }
};

TGridDecisions answers(std::optional<bool> clear, std::optional<bool> random) {
  TGridDecisions d;
  d.clearSessions = clear;
  d.randomPlacement = random;
  return d;
}

TRaceGridChoice table13(bool byTime = false) {
  TRaceGridChoice c;
  c.type = TGridType::k13x4;
  c.finish = {byTime, 10};
  return c;
}

TEST(TGridBuilderTest, ThirteenByFourSeatsEveryoneOnEveryKartOnce) {
  GridHome h(4, 13, 13);
  TGridBuilder builder(h.event, 7);
  const TGridResult result = builder.buildRaceGrid({}, table13());
  ASSERT_EQ(TGridOutcome::kBuilt, result.outcome) << result.message;
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 0}}), result.posts);
  ASSERT_EQ(13, h.event.sessionCount());
  std::map<int32_t, std::set<int32_t>> slotsOf;
  for (int32_t s = 0; s < 13; ++s) {
    const TSessionsListItem* item = h.event.sessionAt(s);
    EXPECT_EQ(kRunRaceLaps, item->sessionType);
    EXPECT_EQ(10, item->limit);
    EXPECT_EQ(s + 1, item->number);
    EXPECT_EQ("3,2,1,0", item->pointsSchemeText());
    for (int32_t slot = 0; slot < 4; ++slot) slotsOf[h.seated(s, slot)].insert(slot);
  }
  for (const int32_t id : h.ids) {
    EXPECT_EQ(4, h.byId(id).slotCount);
    EXPECT_EQ((std::set<int32_t>{0, 1, 2, 3}), slotsOf[id]);
  }
  for (int32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(h.place(slot + 1), h.seated(10, slot));  // run 11
  EXPECT_EQ(h.place(2), h.seated(0, 0));  // run 1: 2 9 12 6
  EXPECT_EQ(h.place(6), h.seated(0, 3));
  EXPECT_EQ(0, h.event.nextSession);
  EXPECT_EQ(1, h.byId(h.place(1)).qualPos);  // frozen
  EXPECT_EQ(13, h.byId(h.place(13)).qualPos);
  EXPECT_EQ(TZentorEvent::kOrderQualification, h.event.displayMode());
  // One write at the end holds the whole grid.
  TZentorEvent back(h.home.path(), nullptr, nullptr);
  ASSERT_EQ(0, back.open(h.event.filePath(), nullptr));
  EXPECT_EQ(13, back.sessionCount());
}

TEST(TGridBuilderTest, MissingQualifiersLeaveTheirSlotsToNobody) {
  GridHome h(4, 13, 10);
  TGridBuilder builder(h.event, 7);
  EXPECT_EQ(TGridOutcome::kAskRandomPlacement, builder.buildRaceGrid({}, table13()).outcome);
  EXPECT_EQ(0, h.event.sessionCount());
  EXPECT_EQ(0, h.byId(h.place(1)).qualPos);  // nothing done before the answer
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildRaceGrid(answers({}, false), table13()).outcome);
  // Run 9 is 13 12 11 1: three places nobody holds.
  EXPECT_EQ(0, h.seated(8, 0));
  EXPECT_EQ(0, h.seated(8, 1));
  EXPECT_EQ(0, h.seated(8, 2));
  EXPECT_EQ(h.place(1), h.seated(8, 3));
  EXPECT_EQ(0, h.byId(h.ids[12]).slotCount);
}

TEST(TGridBuilderTest, RandomPlacementTakesTheFirstCompetitorsInDisplayOrder) {
  GridHome h(4, 13, 10);
  TGridBuilder builder(h.event, 7);
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildRaceGrid(answers({}, true), table13()).outcome);
  for (const int32_t id : h.ids) EXPECT_EQ(4, h.byId(id).slotCount) << id;
}

TEST(TGridBuilderTest, TooFewKartsClearsButBuildsNothing) {
  GridHome h(3, 13, 13);
  h.event.addSession(0, -1);
  TGridBuilder builder(h.event, 7);
  EXPECT_EQ(TGridOutcome::kAskClearSessions, builder.buildRaceGrid({}, table13()).outcome);
  EXPECT_EQ(TGridOutcome::kNothingBuilt, builder.buildRaceGrid(answers(false, {}), table13()).outcome);
  EXPECT_EQ(1, h.event.sessionCount());
  const TGridResult result = builder.buildRaceGrid(answers(true, {}), table13());
  EXPECT_EQ(TGridOutcome::kRefused, result.outcome);
  EXPECT_EQ("Должно быть не меньше 4 машин в сетке", result.message);
  EXPECT_EQ(0, h.event.sessionCount());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 0}}), result.posts);
}

TEST(TGridBuilderTest, ACancelledDialogLeavesTheSessionsCleared) {
  GridHome h(4, 4, 4);
  h.event.addSession(0, -1);
  TGridBuilder builder(h.event, 7);
  const TGridResult result = builder.buildRaceGrid(answers(true, {}), std::nullopt);
  EXPECT_EQ(TGridOutcome::kNothingBuilt, result.outcome);
  EXPECT_EQ(0, h.event.sessionCount());
  EXPECT_EQ(2u, result.posts.size());
}

TEST(TGridBuilderTest, StartNumbersCanBeThePlaces) {
  GridHome h(4, 13, 0);
  h.event.setNumber(h.event.indexOfCompetitor(h.ids[0]), "40");  // nobody has number 1 now
  TRaceGridChoice choice = table13(true);
  choice.byNumbers = true;
  TGridBuilder builder(h.event, 7);
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildRaceGrid(answers({}, false), choice).outcome);
  EXPECT_EQ(kRunRaceTime, h.event.sessionAt(0)->sessionType);
  EXPECT_EQ(0, h.seated(10, 0));            // run 11 slot 0: number 1
  EXPECT_EQ(h.ids[1], h.seated(10, 1));     // number 2
}

TEST(TGridBuilderTest, QualificationGridCutsTheListIntoKartLoads) {
  GridHome h(4, 10, 0);
  h.event.addSession(0, -1);
  TGridBuilder builder(h.event, 7);
  EXPECT_EQ(TGridOutcome::kAskClearSessions,
            builder.buildQualificationGrid({}, false, {true, 8}).outcome);
  const TGridResult result = builder.buildQualificationGrid(answers(true, {}), false, {true, 8});
  ASSERT_EQ(TGridOutcome::kBuilt, result.outcome);
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {0, 0}}), result.posts);
  ASSERT_EQ(3, h.event.sessionCount());
  const size_t loads[] = {4, 4, 2};
  for (int32_t s = 0; s < 3; ++s) {
    const TSessionsListItem* item = h.event.sessionAt(s);
    EXPECT_EQ(s + 1, item->number);
    EXPECT_EQ(kRunQualTime, item->sessionType);
    EXPECT_EQ(8, item->limit);
    size_t filled = 0;
    for (const auto& slot : item->slots) filled += slot.competitorId > 0 ? 1 : 0;
    EXPECT_EQ(loads[s], filled);
  }
  EXPECT_EQ(h.ids[4], h.seated(1, 0));  // display order, not shuffled
  EXPECT_EQ(h.ids[9], h.seated(2, 1));
  EXPECT_EQ(0, h.event.currentSession);
  EXPECT_EQ(0, h.event.nextSession);
  EXPECT_EQ(TZentorEvent::kOrderNone, h.event.displayMode());

  TGridBuilder shuffling(h.event, 11);
  ASSERT_EQ(TGridOutcome::kBuilt,
            shuffling.buildQualificationGrid(answers(true, {}), true, {false, 5}).outcome);
  EXPECT_EQ(kRunQualLaps, h.event.sessionAt(0)->sessionType);
  for (const int32_t id : h.ids) EXPECT_EQ(1, h.byId(id).slotCount);
}

TEST(TGridBuilderTest, GroupsOfFiveFiveAndTwoAlternating) {
  GridHome h(5, 12, 12);
  TRaceGridChoice choice;
  choice.type = TGridType::kGroups;
  choice.finish = {false, 12};
  choice.groups = {5, 3, false, false};
  TGridBuilder builder(h.event, 7);
  EXPECT_EQ(TGridOutcome::kAskRandomPlacement, builder.buildRaceGrid({}, choice).outcome);
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildRaceGrid(answers({}, false), choice).outcome);
  ASSERT_EQ(12, h.event.sessionCount());
  // Group 1 run e: competitor i (place i + 1) in slot (i + e) mod 5.
  for (int32_t e = 0; e < 5; ++e) {
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(h.place(i + 1), h.seated(e, (i + e) % 5)) << e << i;
  }
  // Group 3: places 11 and 12, two runs.
  EXPECT_EQ(h.place(11), h.seated(10, 0));
  EXPECT_EQ(h.place(12), h.seated(10, 1));
  EXPECT_EQ(h.place(12), h.seated(11, 0));
  EXPECT_EQ(h.place(11), h.seated(11, 1));
  EXPECT_EQ(2, h.byId(h.place(12)).groupNum);
  EXPECT_EQ(0, h.byId(h.place(5)).groupNum);
  EXPECT_EQ("4,3,2,1,0", h.event.sessionAt(0)->pointsSchemeText());

  choice.groups.alternate = true;
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildRaceGrid(answers(true, false), choice).outcome);
  // group, run of each session in running order
  const std::pair<int32_t, int32_t> order[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1},
                                               {0, 2}, {1, 2}, {0, 3}, {1, 3}, {0, 4}, {1, 4}};
  for (int32_t s = 0; s < 12; ++s) {
    const auto [group, run] = order[s];
    // The first member of the group sits in slot run.
    EXPECT_EQ(h.place(group * 5 + 1), h.seated(s, run)) << s;
    EXPECT_EQ(s + 1, h.event.sessionAt(s)->number);
  }
}

TEST(TGridBuilderTest, GroupsInReverseStartWithTheLastGroup) {
  GridHome h(5, 12, 12);
  TGridBuilder builder(h.event, 7);
  ASSERT_EQ(TGridOutcome::kBuilt,
            builder.buildGroups(false, {5, 3, true, false}, {true, 9}, answers({}, false)).outcome);
  ASSERT_EQ(12, h.event.sessionCount());
  EXPECT_EQ(h.place(11), h.seated(0, 0));
  EXPECT_EQ(h.place(6), h.seated(2, 0));
  EXPECT_EQ(h.place(1), h.seated(7, 0));
  EXPECT_EQ(kRunRaceTime, h.event.sessionAt(0)->sessionType);
}

TEST(TGridBuilderTest, GroupsNeedKartsForAGroup) {
  GridHome h(4, 12, 12);
  TGridBuilder builder(h.event, 7);
  const TGridResult result = builder.buildGroups(false, {5, 3, false, false}, {}, {});
  EXPECT_EQ(TGridOutcome::kRefused, result.outcome);
  EXPECT_EQ("Должно быть не меньше 5 машин в сетке", result.message);
  EXPECT_EQ(0, h.event.sessionCount());
}

TEST(TGridBuilderTest, MixedGroupsSpreadFastAndSlow) {
  GridHome h(3, 6, 6);
  TGridBuilder builder(h.event, 7);
  ASSERT_EQ(TGridOutcome::kBuilt,
            builder.buildGroups(true, {3, 2, false, false}, {false, 5}, {}).outcome);
  ASSERT_EQ(6, h.event.sessionCount());
  // Group 1: places 1, 3, 5; group 2: places 2, 4, 6. Run t, slot k: member (k + t) mod 3.
  const int32_t members[2][3] = {{1, 3, 5}, {2, 4, 6}};
  for (int32_t g = 0; g < 2; ++g) {
    for (int32_t t = 0; t < 3; ++t) {
      for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(h.place(members[g][(k + t) % 3]), h.seated(g * 3 + t, k)) << g << t << k;
      }
    }
  }
  ASSERT_EQ(TGridOutcome::kBuilt,
            builder.buildGroups(true, {3, 2, true, false}, {false, 5}, {}).outcome);
  // Reversed: every earlier session follows at the mirrored place.
  EXPECT_EQ(12, h.event.sessionCount());
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(h.seated(5, k), h.seated(6, k));
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(h.seated(0, k), h.seated(11, k));
  EXPECT_EQ(1, h.event.sessionAt(6)->number);
}

TEST(TGridBuilderTest, RandomGridSeatsEveryPlaceOnceOnEveryKart) {
  GridHome h(4, 6, 6);
  TRaceGridChoice choice;
  choice.type = TGridType::kRandom;
  choice.randomCount = 6;
  TGridBuilder builder(h.event, 99);
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildRaceGrid({}, choice).outcome);
  ASSERT_EQ(6, h.event.sessionCount());
  std::map<int32_t, std::multiset<int32_t>> slotsOf;
  for (int32_t s = 0; s < 6; ++s) {
    std::set<int32_t> inRun;
    for (int32_t slot = 0; slot < 4; ++slot) {
      slotsOf[h.seated(s, slot)].insert(slot);
      inRun.insert(h.seated(s, slot));
    }
    EXPECT_EQ(4u, inRun.size());
  }
  for (const int32_t id : h.ids) EXPECT_EQ((std::multiset<int32_t>{0, 1, 2, 3}), slotsOf[id]);

  choice.randomCount = 7;
  const TGridResult tooMany = builder.buildRaceGrid(answers(true, {}), choice);
  EXPECT_EQ(TGridOutcome::kRefused, tooMany.outcome);
  EXPECT_EQ("Ошибка: количество участников больше зарегистрированного", tooMany.message);
  choice.randomCount = 3;  // fewer than the karts
  EXPECT_EQ(TGridOutcome::kNothingBuilt, builder.buildRaceGrid(answers(true, {}), choice).outcome);
}

TEST(TGridBuilderTest, SemiFinalsDealPointsRoundByRound) {
  GridHome h(5, 10, 10);
  h.event.reglament = 1;
  h.event.addSession(0, -1);  // the qualification stage stays
  TGridBuilder builder(h.event, 7);
  const TGridResult result = builder.buildSemiFinals({"2", "6", "1", "1,2"});
  ASSERT_EQ(TGridOutcome::kBuilt, result.outcome);
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 0}}), result.posts);
  ASSERT_EQ(3, h.event.sessionCount());
  const TSessionsListItem* a = h.event.sessionAt(1);
  const TSessionsListItem* b = h.event.sessionAt(2);
  EXPECT_EQ("100,98,96,94,92", a->pointsSchemeText());
  EXPECT_EQ("99,97,95,93,91", b->pointsSchemeText());
  EXPECT_EQ("Предфинал A", a->name);
  EXPECT_EQ("Предфинал B", b->name);
  EXPECT_EQ(kRunRaceLaps, a->sessionType);
  EXPECT_EQ(6, a->limit);
  EXPECT_DOUBLE_EQ(1.2, a->bonusK);
  EXPECT_EQ(1, a->number);
  EXPECT_EQ(2, b->number);
  EXPECT_EQ(1, h.event.nextSession);
  // A holds places 1, 3, 5, 7, 9 with start positions 1..5.
  std::map<int32_t, int32_t> startOf;
  for (const auto& slot : a->slots) startOf[slot.competitorId] = slot.startPosition;
  const int32_t places[] = {1, 3, 5, 7, 9};
  for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(j + 1, startOf[h.place(places[j])]) << j;
  EXPECT_EQ(1, h.byId(h.place(2)).slotCount);
}

TEST(TGridBuilderTest, FinalsFillGroupsFromTheResults) {
  GridHome h(4, 10, 0);
  h.event.reglament = 1;
  // Results: competitor i scores 100 - i points, so result place i + 1.
  for (int32_t i = 0; i < 10; ++i) {
    h.event.recordRun(h.ids[static_cast<size_t>(i)], 99, 60000, i + 1, 100 - i, kRunRaceLaps, 0, 5,
                      {}, 1.0, 0);
  }
  TGridBuilder builder(h.event, 7);
  EXPECT_EQ(TGridOutcome::kRefused, builder.buildFinals({"5", "3", "1", "1.5"}).outcome);
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildFinals({"4", "x", "1", "?"}).outcome);
  ASSERT_EQ(3, h.event.sessionCount());
  const char* schemes[] = {"100,99,98,97", "96,95,94,93", "92,91,90,89"};
  for (int32_t j = 0; j < 3; ++j) {
    const TSessionsListItem* s = h.event.sessionAt(j);
    EXPECT_EQ(schemes[j], s->pointsSchemeText());
    EXPECT_EQ(std::string("Финал ") + static_cast<char>('A' + j), s->name);
    EXPECT_DOUBLE_EQ(1.5, s->bonusK);
    EXPECT_EQ(0, s->limit);
  }
  std::map<int32_t, int32_t> startOf;
  int32_t nobody = 0;
  for (const auto& slot : h.event.sessionAt(2)->slots) {
    startOf[slot.competitorId] = slot.startPosition;
    nobody += slot.competitorId == 0 ? 1 : 0;
  }
  EXPECT_EQ(1, startOf[h.ids[8]]);
  EXPECT_EQ(2, startOf[h.ids[9]]);
  EXPECT_EQ(2, nobody);
  EXPECT_EQ(0, h.event.nextSession);
}

TEST(TGridBuilderTest, FinalSchemesStopOnceThePointsRunOut) {
  GridHome h(4, 10, 0);
  for (int32_t i = 0; i < 10; ++i) {
    h.event.recordRun(h.ids[static_cast<size_t>(i)], 99, 60000, i + 1, 100 - i, kRunRaceLaps, 0, 5,
                      {}, 1.0, 0);
  }
  TGridBuilder builder(h.event, 7);
  ASSERT_EQ(TGridOutcome::kBuilt, builder.buildFinals({"4", "3", "30", "1.5"}).outcome);
  EXPECT_EQ("100,70,40,10", h.event.sessionAt(0)->pointsSchemeText());
  EXPECT_EQ("", h.event.sessionAt(1)->pointsSchemeText());  // the value fell below 1
  EXPECT_EQ("", h.event.sessionAt(2)->pointsSchemeText());
}

}  // namespace
}  // namespace zz::test
