#include <gtest/gtest.h>

#include "EventTestSupport.h"

namespace zz::test {
namespace {

constexpr uint64_t kStartMs = 1700000000000ull;
constexpr int32_t kStoredId = 900;

// A stored heat on karts 11 (transponder 101) and 12 (102), two laps each:
// kart 11 laps 60.000 and 59.000 (crossing last at 119.0 s), kart 12 laps
// 61.000 and 57.000 (at 118.0 s). Kart 12 leads both orders.
struct StoredHeatHome : EventHome {
  std::vector<int32_t> ids;
  StoredHeatHome(int32_t type) {
    addKarts(3);
    ids = addCompetitors({"Анна", "Борис", "Вера"});
    event.addSession(0, -1);
    event.setSessionType(0, type);
    event.setSessionPointsScheme(0, "10,8");
    event.addSession(0, -1);
    event.setSessionType(1, type);
    store.storedSessionId = kStoredId;
    store.storedStart = static_cast<int64_t>(kStartMs / 1000);
    store.storedEnd = store.storedStart + 200;
    store.storedSessionLaps = {
        {11, 101, 1, 60000, kStartMs + 60000, "x"},
        {12, 102, 1, 61000, kStartMs + 61000, "y"},
        {12, 102, 2, 57000, kStartMs + 118000, "y"},
        {11, 101, 2, 59000, kStartMs + 119000, "x"},
    };
  }
  TSessionsListItem& run() { return *event.sessionAt(0); }
  const TRaceRunItem* runOf(int32_t id) { return byId(id).findRun(run().key); }
};

TEST(SeatingTest, SeatingIntoARunSessionRebuildsTheRunFromTheStore) {
  StoredHeatHome h(kRunRaceLaps);
  h.run().dbSessionId = kStoredId;
  h.event.seat(0, 1, h.ids[0]);  // Анна on kart 12
  const TRaceRunItem* run = h.runOf(h.ids[0]);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(1, run->position);
  EXPECT_EQ(10, run->points);
  EXPECT_EQ(57000, run->bestLap);
  EXPECT_EQ(2, run->lapCount);
  EXPECT_EQ(118000, run->lapSum);
  EXPECT_EQ(2u, h.byId(h.ids[0]).laps.size());
  ASSERT_EQ(1u, h.store.renames.size());
  EXPECT_EQ((FakeDatabase::PilotRename{kStoredId, 12, 102, "Анна"}), h.store.renames[0]);
  EXPECT_EQ(1, h.byId(h.ids[0]).slotCount);

  h.event.seat(0, 0, h.ids[1]);  // Борис on kart 11: second
  EXPECT_EQ(2, h.runOf(h.ids[1])->position);
  EXPECT_EQ(8, h.runOf(h.ids[1])->points);
  EXPECT_EQ(h.ids[0], h.event.resultsList[0]->id);

  h.event.seat(0, 1, h.ids[2]);  // Вера replaces Анна on kart 12
  EXPECT_EQ(nullptr, h.runOf(h.ids[0]));
  EXPECT_EQ(0, h.byId(h.ids[0]).slotCount);
  EXPECT_EQ(10, h.runOf(h.ids[2])->points);
  EXPECT_EQ(h.ids[2], h.event.resultsList[0]->id);

  h.event.seat(0, 2, h.ids[2]);  // Вера to kart 13, which did not run
  EXPECT_EQ(nullptr, h.runOf(h.ids[2]));
  EXPECT_EQ(-1, h.run().slots[1].competitorId);
  EXPECT_EQ(1, h.byId(h.ids[2]).slotCount);
}

TEST(SeatingTest, SeatingIntoARunQualificationGivesTheTime) {
  StoredHeatHome h(kRunQualTime);
  h.run().dbSessionId = kStoredId;
  h.event.seat(0, 0, h.ids[0]);  // kart 11: best 59.000, second by best lap
  EXPECT_EQ(2, h.runOf(h.ids[0])->position);
  EXPECT_EQ(8, h.runOf(h.ids[0])->points);  // from the scheme; a qualification does not count them
  EXPECT_DOUBLE_EQ(0, h.byId(h.ids[0]).totalPoints());
  EXPECT_EQ(59000, h.byId(h.ids[0]).qualResult);
  h.event.seat(0, 0, h.ids[1]);  // replaced: Анна loses the time again
  EXPECT_EQ(0, h.byId(h.ids[0]).qualResult);
  EXPECT_EQ(59000, h.byId(h.ids[1]).qualResult);
  ASSERT_EQ(1u, h.event.qualList.size());
  EXPECT_EQ(h.ids[1], h.event.qualList[0]->id);
}

TEST(SeatingTest, AStoreThatCannotBeReadLeavesTheSeatChangeDone) {
  StoredHeatHome h(kRunRaceLaps);
  h.run().dbSessionId = 901;  // not stored
  h.event.seat(0, 1, h.ids[0]);
  EXPECT_EQ(h.ids[0], h.run().slots[1].competitorId);
  EXPECT_EQ(nullptr, h.runOf(h.ids[0]));
  EXPECT_TRUE(h.store.renames.empty());
}

TEST(SeatingTest, MoveSeatRebuildsTheMoverInARunSession) {
  StoredHeatHome h(kRunRaceLaps);
  h.event.seat(1, 0, h.ids[0]);  // Анна in the second session (not run)
  h.event.seat(0, 1, h.ids[1]);  // Борис on kart 12 before the first session ran
  h.run().dbSessionId = kStoredId;
  h.event.moveSeat(1, 0, 0, 1);  // Анна onto kart 12 of the run session
  EXPECT_EQ(h.ids[0], h.run().slots[1].competitorId);
  EXPECT_EQ(-1, h.event.sessionAt(1)->slots[0].competitorId);
  ASSERT_NE(nullptr, h.runOf(h.ids[0]));
  EXPECT_EQ(1, h.runOf(h.ids[0])->position);
  EXPECT_EQ(0, h.byId(h.ids[1]).slotCount);
  EXPECT_EQ(1, h.byId(h.ids[0]).slotCount);
}

TEST(SeatingTest, RecomputingTheQualificationReadsEveryRunSession) {
  StoredHeatHome h(kRunQualTime);
  h.event.seat(0, 0, h.ids[0]);
  h.event.seat(0, 1, h.ids[1]);
  h.run().dbSessionId = kStoredId;
  EXPECT_EQ(-1, h.event.recomputeQualification(1, "abc"));
  EXPECT_EQ(0, h.event.qualMode);
  ASSERT_EQ(0, h.event.recomputeQualification(1, "2"));
  EXPECT_EQ(119000, h.byId(h.ids[0]).qualResult);
  EXPECT_EQ(118000, h.byId(h.ids[1]).qualResult);
  ASSERT_EQ(0, h.event.recomputeQualification(0, "0"));
  EXPECT_EQ(59000, h.byId(h.ids[0]).qualResult);
  EXPECT_EQ(57000, h.byId(h.ids[1]).qualResult);
  ASSERT_EQ(0, h.event.recomputeQualification(1, "3"));  // two laps each: no value
  EXPECT_TRUE(h.event.qualList.empty());
  EXPECT_EQ(3, h.event.qualSumLapCount);
}

TEST(SeatingTest, ClearSeatsDropsRunsAndCounts) {
  StoredHeatHome h(kRunRaceLaps);
  h.event.seat(0, 0, h.ids[0]);
  h.event.seat(1, 0, h.ids[0]);
  h.event.recordRun(h.ids[0], h.run().key, 60000, 1, 10, 1, 0, 1, {}, 1.0, 0);
  h.event.clearSeats({0});
  EXPECT_EQ(1, h.byId(h.ids[0]).slotCount);
  EXPECT_EQ(nullptr, h.runOf(h.ids[0]));
  EXPECT_EQ(-1, h.run().slots[0].competitorId);
  h.event.clearSeats({});
  EXPECT_EQ(0, h.byId(h.ids[0]).slotCount);
  EXPECT_EQ(-1, h.event.sessionAt(1)->slots[0].competitorId);
}

TEST(SeatingTest, DeletingASessionDropsItsRuns) {
  StoredHeatHome h(kRunRaceLaps);
  h.event.seat(0, 0, h.ids[0]);
  h.event.recordRun(h.ids[0], h.run().key, 60000, 1, 10, 1, 0, 1, {60000}, 1.0, 0);
  h.event.deleteSession(0);
  EXPECT_TRUE(h.byId(h.ids[0]).runs.empty());
  EXPECT_TRUE(h.byId(h.ids[0]).laps.empty());
  EXPECT_EQ(0, h.byId(h.ids[0]).slotCount);
  EXPECT_EQ(1, h.event.sessionCount());
}

TEST(SeatingTest, DroppedCompetitorsFillTheEmptySlotsInOrder) {
  EventHome h;
  h.addKarts(2);
  const auto ids = h.addCompetitors({"A", "B", "C", "D", "E"});
  for (int i = 0; i < 3; ++i) h.event.addSession(i - 1, -1);
  h.event.seat(0, 0, ids[0]);  // before the target: does not count
  h.event.seat(2, 0, ids[1]);  // already in a target session: skipped
  EXPECT_EQ(3, h.event.dropCompetitors(1, {ids[0], ids[1], ids[2], ids[3], 999}));
  EXPECT_EQ(ids[0], h.event.sessionAt(1)->slots[0].competitorId);
  EXPECT_EQ(ids[2], h.event.sessionAt(1)->slots[1].competitorId);
  EXPECT_EQ(ids[1], h.event.sessionAt(2)->slots[0].competitorId);
  EXPECT_EQ(ids[3], h.event.sessionAt(2)->slots[1].competitorId);
  EXPECT_EQ(2, h.byId(ids[0]).slotCount);
  EXPECT_EQ(1, h.byId(ids[3]).slotCount);
  EXPECT_EQ(0, h.event.dropCompetitors(1, {ids[4]}));  // no empty slot left
}

}  // namespace
}  // namespace zz::test
