#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EventTestSupport.h"
#include "events/EventTexts.h"
#include "events/TEventFile.h"

namespace zz::test {
namespace {

TEST(TZentorEventTest, SessionsGetOneEmptySlotPerKartAndTheDefaultScheme) {
  EventHome h;
  h.addKarts(3);
  TSessionsListItem* s = h.event.addSession(0, -1);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(-1, s->sessionType);
  EXPECT_EQ(0, s->limit);
  EXPECT_EQ(1, s->key);
  EXPECT_EQ("2,1,0", s->pointsSchemeText());
  ASSERT_EQ(3u, s->slots.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(-1, s->slots[i].competitorId);
    EXPECT_EQ(h.event.kartIds[i], s->slots[i].kartId);
  }
  TSessionsListItem* second = h.event.addSession(0, -1);
  EXPECT_EQ(2, second->key);

  h.addKarts(1);
  for (TSessionsListItem* item : {s, second}) {
    ASSERT_EQ(4u, item->slots.size());
    EXPECT_EQ(-1, item->slots[3].competitorId);
    EXPECT_EQ(14, item->slots[3].kartId);
  }
  h.event.addKart(12);  // already taking part
  EXPECT_EQ(4, h.event.kartCount());
  EXPECT_EQ(4u, s->slots.size());
}

TEST(TZentorEventTest, AddSessionInsertsAfterTheClampedIndex) {
  EventHome h;
  h.event.addSession(5, -1);      // empty list: at the front
  h.event.addSession(99, -1);     // clamped to the last: appended
  h.event.addSession(-7, -1);     // clamped to -1: at the front
  h.event.addSession(0, 40);      // given key, after the first
  ASSERT_EQ(4, h.event.sessionCount());
  EXPECT_EQ(3, h.event.sessionAt(0)->key);
  EXPECT_EQ(40, h.event.sessionAt(1)->key);
  EXPECT_EQ(1, h.event.sessionAt(2)->key);
  EXPECT_EQ(2, h.event.sessionAt(3)->key);
  EXPECT_EQ(41, h.event.addSession(3, -1)->key);  // keys continue above the largest
}

TEST(TZentorEventTest, The513thCompetitorIsRefusedAndNothingChanges) {
  EventHome h;
  h.event.setWriteThrough(false);
  for (int i = 0; i < TZentorEvent::kCapacity; ++i) {
    ASSERT_NE(nullptr, h.event.addCompetitor("Пилот " + std::to_string(i))) << i;
  }
  EXPECT_EQ(nullptr, h.event.addCompetitor("Лишний"));
  EXPECT_EQ(512, h.event.competitorCount());
  EXPECT_EQ(512, h.event.lastCompetitorId);
  EXPECT_EQ(512, h.event.lastCompetitorNumber);
  EXPECT_EQ(-1, h.event.findByName("Лишний"));
}

TEST(TZentorEventTest, NewCompetitorsTakeTheNextIdAndNumber) {
  EventHome h;
  TEventCompetitor* a = h.event.addCompetitor("Анна");
  TEventCompetitor* b = h.event.addCompetitor("Борис");
  EXPECT_EQ(1, a->id);
  EXPECT_EQ("1", a->number);
  EXPECT_EQ(2, b->id);
  EXPECT_EQ("2", b->number);
  EXPECT_EQ(-1, b->competitorClass);
  EXPECT_EQ(-1, b->clientId);
  EXPECT_EQ(-1, b->groupNum);
}

TEST(TZentorEventTest, DeletingACompetitorEmptiesItsSeatsTeamAndLists) {
  EventHome h;
  h.addKarts(2);
  const auto ids = h.addCompetitors({"Анна", "Борис"});
  h.event.addSession(0, -1);
  h.event.addSession(0, -1);
  h.event.seat(0, 1, ids[0]);
  h.event.seat(1, 0, ids[0]);
  h.event.addTeam("Красные", true);
  h.event.setTeam(h.event.indexOfCompetitor(ids[0]), 0);
  h.event.setQualification(ids[0], 60000, false);
  h.event.recordRun(ids[0], 1, 60000, 1, 1, 1, 0, 1, {60000}, 1.0, 0);
  ASSERT_EQ(2, h.byId(ids[0]).slotCount);
  ASSERT_EQ(1u, h.event.qualList.size());
  ASSERT_EQ(1u, h.event.resultsList.size());

  h.event.deleteCompetitor(h.event.indexOfCompetitor(ids[0]));
  EXPECT_EQ(nullptr, h.event.findCompetitor(ids[0]));
  EXPECT_EQ(-1, h.event.sessionAt(0)->slots[1].competitorId);
  EXPECT_EQ(-1, h.event.sessionAt(1)->slots[0].competitorId);
  EXPECT_TRUE(h.event.teamAt(0)->members.empty());
  EXPECT_TRUE(h.event.qualList.empty());
  EXPECT_TRUE(h.event.resultsList.empty());
  EXPECT_EQ(1, h.event.competitorCount());
}

// setQualification(id, ms, replace) from a starting time (0 = not listed).
struct QualCase {
  int32_t startMs;
  int32_t ms;
  bool replace;
  int32_t expectedMs;
  bool expectedListed;
};

TEST(TZentorEventTest, SetQualificationKeepsTheBestOrReplaces) {
  const QualCase cases[] = {
      {0, 0, false, 0, false},           // 0 without replace does nothing
      {0, 61000, false, 61000, true},    // a first time joins the list
      {61000, 62000, false, 61000, true},  // keep-best keeps the smaller
      {61000, 60000, false, 60000, true},
      {61000, 65000, true, 65000, true},   // replace sets even a worse time
      {61000, 0, true, 0, false},          // replace with 0 clears and leaves the list
      {0, 0, true, 0, false},              // clearing one not listed changes nothing
  };
  for (const QualCase& c : cases) {
    EventHome h;
    const int32_t id = h.addCompetitors({"Анна"})[0];
    if (c.startMs != 0) h.event.setQualification(id, c.startMs, false);
    h.event.setQualification(id, c.ms, c.replace);
    SCOPED_TRACE(std::to_string(c.startMs) + " " + std::to_string(c.ms) + " " + std::to_string(c.replace));
    EXPECT_EQ(c.expectedMs, h.byId(id).qualResult);
    EXPECT_EQ(c.expectedListed, h.event.qualList.size() == 1);
  }
}

TEST(TZentorEventTest, ClearingAnExtraTimeLeavesTheCompetitorInTheQualification) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис"});
  h.event.setExtraQualification(ids[0], 59000, false);  // joins although it has no time
  ASSERT_EQ(1u, h.event.qualList.size());
  h.event.setExtraQualification(ids[0], 58000, false);
  EXPECT_EQ(58000, h.byId(ids[0]).extraQualResult);
  h.event.setExtraQualification(ids[0], 0, true);
  EXPECT_EQ(0, h.byId(ids[0]).extraQualResult);
  EXPECT_EQ(1u, h.event.qualList.size());
}

TEST(TZentorEventTest, ARunRecordedTwiceKeepsTheSecondValuesAndReplacesLaps) {
  EventHome h;
  const int32_t id = h.addCompetitors({"Анна"})[0];
  h.event.recordRun(id, 7, 61000, 2, 5, 3, 0, 3, {63000, 61000, 62000}, 1.0, 0);
  h.event.recordRun(id, 4, 59000, 1, 9, 1, 0, 1, {59000}, 1.0, 0);
  h.event.recordRun(id, 7, 60000, 1, 10, 3, 0, 2, {64000, 60000}, 1.5, 3);
  const TEventCompetitor& c = h.byId(id);
  ASSERT_EQ(2u, c.runs.size());
  const TRaceRunItem* run = c.findRun(7);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(60000, run->bestLap);
  EXPECT_EQ(1, run->position);
  EXPECT_EQ(10, run->points);
  EXPECT_EQ(2, run->lapCount);
  EXPECT_DOUBLE_EQ(1.5, run->bonusK);
  EXPECT_EQ(3, run->correctedPosition);
  // Key 4 first, then key 7 fastest first; index 2 of key 7 stays (62000).
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> expected = {
      {4, 0, 59000}, {7, 1, 60000}, {7, 2, 62000}, {7, 0, 64000}};
  ASSERT_EQ(expected.size(), c.laps.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::get<0>(expected[i]), c.laps[i].sessionKey) << i;
    EXPECT_EQ(std::get<1>(expected[i]), c.laps[i].lapIndex) << i;
    EXPECT_EQ(std::get<2>(expected[i]), c.laps[i].lapTime) << i;
  }
  h.event.removeRun(id, 7);
  EXPECT_EQ(1u, c.runs.size());
  EXPECT_EQ(1u, c.laps.size());
}

TEST(TZentorEventTest, RecordRunTakesAtMost512Laps) {
  EventHome h;
  const int32_t id = h.addCompetitors({"Анна"})[0];
  std::vector<int32_t> laps(600, 61000);
  h.event.recordRun(id, 1, 61000, 1, 0, 8, 0, 600, laps, 1.0, 0);
  EXPECT_EQ(512u, h.byId(id).laps.size());
}

// Running order: sessions, next and current before, the operation, after.
struct RunningCase {
  int32_t sessions;
  int32_t nextBefore;
  int32_t currentBefore;
  const char* op;
  int32_t argument;
  int32_t nextAfter;
  int32_t currentAfter;
};

TEST(TZentorEventTest, RunningOrder) {
  const RunningCase cases[] = {
      {3, -1, -1, "setNext", 1, 1, 1},    // no current yet: it follows
      {3, 0, 0, "setNext", 2, 2, 0},      // a current one stays
      {3, 0, 0, "advance", 1, 1, 0},
      {3, 2, 1, "advance", 1, -1, 2},     // past the last: none next
      {3, 1, 0, "advance", 0, 1, 0},      // 0 only checks the range
      {3, 5, 0, "advance", 0, -1, 0},
      {3, 2, -1, "syncCurrent", 0, 2, 2},
  };
  for (const RunningCase& c : cases) {
    EventHome h;
    for (int i = 0; i < c.sessions; ++i) h.event.addSession(i - 1, -1);
    h.event.nextSession = c.nextBefore;
    h.event.currentSession = c.currentBefore;
    const std::string op = c.op;
    if (op == "setNext") h.event.setNext(c.argument);
    if (op == "advance") h.event.advance(c.argument);
    if (op == "syncCurrent") h.event.syncCurrent();
    SCOPED_TRACE(op + " " + std::to_string(c.argument));
    EXPECT_EQ(c.nextAfter, h.event.nextSession);
    EXPECT_EQ(c.currentAfter, h.event.currentSession);
  }
}

TEST(TZentorEventTest, StartNumbersAndWeightsTakeOnlyNumbers) {
  EventHome h;
  h.addCompetitors({"Анна"});
  const std::pair<const char*, const char*> numbers[] = {
      {"07", "7"}, {" 12 ", "12"}, {"-3", "-3"}, {"abc", ""}, {"5a", ""}, {"", ""}};
  for (const auto& [text, expected] : numbers) {
    h.event.setNumber(0, text);
    EXPECT_EQ(expected, h.event.competitorAt(0)->number) << text;
  }
  const std::pair<const char*, int32_t> weights[] = {
      {"80,04", 800}, {"79.96", 800}, {"75", 750}, {"62,3", 623}, {"abc", 623}, {"", 623}};
  for (const auto& [text, expected] : weights) {
    h.event.setAddWeight(0, text);
    EXPECT_EQ(expected, h.event.competitorAt(0)->addWeight) << text;
  }
}

TEST(TZentorEventTest, FindsByNumberAndByNamePrefixInUpperCase) {
  EventHome h;
  h.addCompetitors({"Петров", "Иванов", "ivanova"});
  h.event.setNumber(1, "17");
  EXPECT_EQ(h.event.competitorAt(1)->id, h.event.findByNumber(17));
  EXPECT_EQ(0, h.event.findByNumber(99));
  EXPECT_EQ(1, h.event.findByName("иван"));
  EXPECT_EQ(2, h.event.findByName("IVAN"));
  EXPECT_EQ(0, h.event.findByName("п"));
  EXPECT_EQ(-1, h.event.findByName("Сидоров"));
}

TEST(TZentorEventTest, ReassignNumbersFollowsDisplayOrderWithoutWriting) {
  EventHome h;
  h.addCompetitors({"Борис", "Анна", "Вера"});
  h.event.sortCompetitors(TZentorEvent::kOrderName);
  const std::string before = readFile(h.event.filePath());
  h.event.reassignNumbers();
  EXPECT_EQ("Анна", h.event.competitorAt(0)->name);
  EXPECT_EQ("1", h.event.competitorAt(0)->number);
  EXPECT_EQ("3", h.event.competitorAt(2)->number);
  EXPECT_EQ(3, h.event.lastCompetitorNumber);
  EXPECT_EQ(before, readFile(h.event.filePath()));
}

TEST(TZentorEventTest, TimeTexts) {
  const std::pair<int32_t, const char*> cases[] = {
      {59994, "59.99"}, {59995, "1:00.00"}, {83456, "1:23.46"}, {7350, "07.35"},
      {7344, "07.34"},  {0, ""},            {-5, ""},           {600004, "10:00.00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(text, eventTimeText(ms)) << ms;
}

TEST(TZentorEventTest, PointsTexts) {
  EXPECT_EQ("10", pointsText(10));
  EXPECT_EQ("10.5", pointsText(10.5));
  EXPECT_EQ("10.25", pointsText(10.25));
  EXPECT_EQ("-3", pointsText(-3));
  EXPECT_EQ("(-3)", penaltyText(-3));
  EXPECT_EQ("(+1.5)", penaltyText(1.5));
  EXPECT_EQ("(+0.25)", penaltyText(0.25));
  EXPECT_EQ("", penaltyText(0));
  EXPECT_EQ("(5*)", extraPointsText(5));
  EXPECT_EQ("(2.5*)", extraPointsText(2.5));
  EXPECT_EQ("", extraPointsText(0));
}

TEST(TZentorEventTest, CompetitorListTexts) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис", "Вера"});
  h.event.setQualification(ids[0], 60000, false);
  h.event.setQualification(ids[1], 61234, false);
  h.event.setExtraQualification(ids[2], 59000, false);
  h.event.addPenalty(ids[1], -2);
  h.event.setExtraPoints(ids[1], 3);
  h.event.setAddWeight(h.event.indexOfCompetitor(ids[0]), "80,5");
  h.event.setGroup(ids[0], 1);
  const int32_t a = h.event.indexOfCompetitor(ids[0]);
  const int32_t b = h.event.indexOfCompetitor(ids[1]);
  const int32_t v = h.event.indexOfCompetitor(ids[2]);
  ASSERT_EQ(ids[0], h.event.qualList.front()->id);  // Вера has no qualification time
  EXPECT_EQ("1:00.00", qualificationColumnText(h.event, a));
  EXPECT_EQ("1:01.23(+01.23)", qualificationColumnText(h.event, b));
  EXPECT_EQ("59.00*", qualificationColumnText(h.event, v));
  EXPECT_EQ("+01.23", qualificationGapText(h.event, b));
  EXPECT_EQ("", qualificationGapText(h.event, a));
  EXPECT_EQ("0(-2)(3*)", pointsColumnText(h.event, b));
  EXPECT_EQ("", pointsColumnText(h.event, a));
  EXPECT_EQ("80.5", addWeightText(h.event, a));
  EXPECT_EQ("гр. 2 - ", groupText(h.event, a));
  EXPECT_EQ("", groupText(h.event, b));
  EXPECT_EQ("", qualificationColumnText(h.event, 99));
  EXPECT_EQ("0(-2)*", resultsListPointsText(h.event, 0));
}

TEST(TZentorEventTest, SeatLabels) {
  EventHome h;
  h.addKarts(2);
  const auto ids = h.addCompetitors({"Анна", "Борис"});
  h.event.addSession(0, -1);
  h.event.setSessionType(0, kRunRaceLaps);
  h.event.setSessionBonus(0, 1.5);
  const TSessionsListItem& s = *h.event.sessionAt(0);
  EXPECT_EQ("№ 1 - Анна", seatLabel(h.event, s, h.byId(ids[0])));
  h.event.recordRun(ids[0], s.key, 60000, 2, 3, kRunRaceLaps, 0, 5, {}, 1.5, 0);
  EXPECT_EQ("2. № 1 - Анна (4.5)", seatLabel(h.event, s, h.byId(ids[0])));
  h.event.recordRun(ids[0], s.key, 60000, 2, 5, kRunRaceLaps, 0, 5, {}, 1.0, 1);
  EXPECT_EQ("1*. № 1 - Анна (5)", seatLabel(h.event, s, h.byId(ids[0])));
  h.event.hideNames = true;
  EXPECT_EQ("№ 2", seatLabel(h.event, s, h.byId(ids[1])));
  h.event.hideNames = false;
  h.event.setNumber(h.event.indexOfCompetitor(ids[1]), "x");
  EXPECT_EQ(" - Борис", seatLabel(h.event, s, h.byId(ids[1])));
}

TEST(TZentorEventTest, RunBonusReachesTheRunsAlreadyRecordedAndTheRanking) {
  EventHome h;
  h.addKarts(2);
  const auto ids = h.addCompetitors({"Анна", "Борис"});
  h.event.addSession(0, -1);
  h.event.addSession(0, -1);
  h.event.setSessionType(0, kRunRaceLaps);
  h.event.setSessionType(1, kRunRaceLaps);
  h.event.seat(0, 0, ids[0]);
  h.event.seat(0, 1, ids[1]);
  h.event.seat(1, 0, ids[1]);
  const int32_t first = h.event.sessionAt(0)->key;
  const int32_t second = h.event.sessionAt(1)->key;
  h.event.recordRun(ids[0], first, 60000, 1, 4, kRunRaceLaps, 0, 5, {}, 1.0, 0);
  h.event.recordRun(ids[1], first, 61000, 2, 3, kRunRaceLaps, 0, 5, {}, 1.0, 0);
  h.event.recordRun(ids[1], second, 61000, 1, 2, kRunRaceLaps, 0, 5, {}, 1.0, 0);
  ASSERT_EQ(ids[1], h.event.resultsList.front()->id);  // 3 + 2 before 4

  h.event.setRunBonus(0, 3.0);
  EXPECT_DOUBLE_EQ(3.0, h.event.sessionAt(0)->bonusK);
  EXPECT_DOUBLE_EQ(3.0, h.byId(ids[0]).findRun(first)->bonusK);
  EXPECT_DOUBLE_EQ(3.0, h.byId(ids[1]).findRun(first)->bonusK);
  EXPECT_DOUBLE_EQ(1.0, h.byId(ids[1]).findRun(second)->bonusK);
  EXPECT_EQ(ids[0], h.event.resultsList.front()->id);  // 12 before 9 + 2
  h.event.setRunBonus(7, 5.0);  // no such session: nothing
  EXPECT_DOUBLE_EQ(3.0, h.byId(ids[0]).findRun(first)->bonusK);
}

TEST(TZentorEventTest, SessionTypeTexts) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Квал."}, {2, "Квал."}, {1, "Гонка"}, {3, "Гонка"}, {4, "Квал.+"}, {5, "Квал.+"},
      {6, "Гонка+"}, {7, "Гонка+"}, {8, "Трен."}, {9, "Трен."}, {-1, ""}, {10, ""}};
  for (const auto& [code, text] : cases) EXPECT_EQ(text, runTypeText(code)) << code;
}

TEST(TZentorEventTest, ATypeIsSetOnceOnlyByTheFirstChoice) {
  EventHome h;
  h.event.addSession(0, -1);
  h.event.setSessionTypeOnce(0, kRunRaceTime);
  h.event.setSessionTypeOnce(0, kRunQualLaps);
  EXPECT_EQ(kRunRaceTime, h.event.sessionAt(0)->sessionType);
  h.event.setSessionType(0, kRunQualLaps);
  EXPECT_EQ(kRunQualLaps, h.event.sessionAt(0)->sessionType);
}

TEST(TZentorEventTest, PointsSchemesParseEveryItem) {
  TSessionsListItem s;
  s.setPointsScheme("10,x,8, 6");
  EXPECT_EQ((std::vector<int32_t>{10, 0, 8, 6}), s.points());
  EXPECT_EQ(10, s.pointsForPlace(1));
  EXPECT_EQ(0, s.pointsForPlace(2));
  EXPECT_EQ(6, s.pointsForPlace(4));
  EXPECT_EQ(0, s.pointsForPlace(5));
  EXPECT_EQ(0, s.pointsForPlace(0));
}

TEST(TZentorEventTest, EveryChangeIsWrittenThrough) {
  EventHome h;
  EXPECT_FALSE(std::filesystem::exists(h.event.filePath()));
  h.addCompetitors({"Анна"});
  const std::string first = readFile(h.event.filePath());
  EXPECT_NE(std::string::npos, first.find("NAME:\xC0\xED\xED\xE0\r\n"));
  h.event.addPenalty(1, -2);
  EXPECT_NE(std::string::npos, readFile(h.event.filePath()).find("PENALTY:-2.00\r\n"));
  EXPECT_EQ(h.home.path() + "/DB/Events/Кубок.evt", h.event.filePath());
}

// The event file cannot be written: a folder stands where it goes (a way
// that stops root as well as anyone). What every later change did stays in
// memory, and the first write that succeeds (a change, or a save from the
// window's timer) puts all of it in the file.
TEST(TZentorEventTest, AnEventFileThatCannotBeWrittenKeepsEveryChangeUntilItCanBe) {
  struct Case {
    const char* what;
    bool byChange;  // recovered by a later change, else by save()
  };
  for (const Case& c : {Case{"a later change", true}, Case{"the timer's save", false}}) {
    SCOPED_TRACE(c.what);
    EventHome h;
    h.addCompetitors({"Анна"});
    ASSERT_FALSE(h.event.hasUnsavedChanges());
    const std::string before = readFile(h.event.filePath());
    std::filesystem::remove(h.event.filePath());
    ASSERT_TRUE(std::filesystem::create_directories(h.event.filePath() + "/in the way"));

    h.addCompetitors({"Борис", "Вера"});
    h.event.addPenalty(1, -2);
    EXPECT_EQ(-1, h.event.lastWriteResult());
    EXPECT_TRUE(h.event.hasUnsavedChanges());
    EXPECT_NE(std::string::npos, h.event.writeError().find(h.event.filePath())) << h.event.writeError();
    EXPECT_EQ(3, h.event.competitorCount()) << "the changes are kept in memory";
    EXPECT_EQ(-1, h.event.save());
    EXPECT_TRUE(std::filesystem::is_directory(h.event.filePath()));
    EXPECT_FALSE(std::filesystem::exists(h.event.filePath() + ".new")) << "no half-written file left";

    std::filesystem::remove_all(h.event.filePath());
    if (c.byChange) {
      h.event.setName(1, "Борис Б.");
    } else {
      EXPECT_EQ(0, h.event.save());
    }
    EXPECT_FALSE(h.event.hasUnsavedChanges());
    EXPECT_EQ("", h.event.writeError());
    const std::string written = readFile(h.event.filePath());
    EXPECT_EQ(TEventFile::serialize(h.event), written);
    EXPECT_NE(before, written);
    TZentorEvent reread(h.home.path(), nullptr, nullptr);
    ASSERT_EQ(0, reread.open(h.event.filePath(), nullptr));
    ASSERT_EQ(3, reread.competitorCount());
    EXPECT_EQ(c.byChange ? "Борис Б." : "Борис", reread.competitorAt(1)->name);
    EXPECT_EQ("Вера", reread.competitorAt(2)->name);
    EXPECT_EQ(TEventFile::serialize(h.event), TEventFile::serialize(reread)) << "nothing lost";
  }
}

TEST(TZentorEventTest, ChangesTheFileLacksGoBesideItInTheFilesOwnForm) {
  EventHome h;
  h.addCompetitors({"Анна", "Борис"});
  ASSERT_TRUE(std::filesystem::create_directories(h.event.filePath() + ".new/in the way"));
  h.event.addPenalty(2, -1.5);
  ASSERT_TRUE(h.event.hasUnsavedChanges());
  EXPECT_EQ(h.event.filePath() + ".unsaved", h.event.unsavedPath());
  std::string error = "untouched";
  ASSERT_EQ(0, h.event.saveAside(&error));
  EXPECT_EQ("", error);
  const std::string aside = readFile(h.event.unsavedPath());
  EXPECT_EQ(TEventFile::serialize(h.event), aside);
  EXPECT_NE(std::string::npos, aside.find("PENALTY:-1.50\r\n"));
  EXPECT_NE(aside, readFile(h.event.filePath())) << "the event file is left as it was";
  EXPECT_TRUE(h.event.hasUnsavedChanges()) << "its own file still lacks them";

  // No folder for either: the events folder is a plain file.
  EventHome blocked;
  std::filesystem::create_directories(blocked.home.path() + "/DB");
  { std::ofstream(blocked.home.path() + "/DB/Events") << "not a folder"; }
  blocked.addCompetitors({"Анна"});
  EXPECT_TRUE(blocked.event.hasUnsavedChanges());
  EXPECT_EQ(-1, blocked.event.saveAside(&error));
  EXPECT_NE(std::string::npos, error.find(blocked.event.unsavedPath())) << error;
}

TEST(TZentorEventTest, UnsafeNamesAreRefused) {
  const char* unsafe[] = {"", ".", "../x", "a/b", "a\\b", "..", "a\nb", "a\tb", "\x7f"};
  for (const char* name : unsafe) {
    TempDir home;
    TZentorEvent e(home.path(), nullptr, nullptr);
    EXPECT_EQ(-1, e.create(name)) << name;
    EXPECT_EQ("", e.name());
  }
  for (const char* name : {"Этап 2... финал", "x..y", "..x"}) {  // dots alone name nothing else
    TempDir home;
    TZentorEvent e(home.path(), nullptr, nullptr);
    EXPECT_EQ(0, e.create(name)) << name;
    e.addCompetitor("Анна");
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/DB/Events/" + name + ".evt")) << name;
  }
  TempDir home;
  TZentorEvent e(home.path(), nullptr, nullptr);
  EXPECT_EQ(0, e.create("Кубок. Этап 2"));
  e.addCompetitor("Анна");
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/DB/Events/Кубок. Этап 2.evt"));
}

}  // namespace
}  // namespace zz::test
