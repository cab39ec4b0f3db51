#include <gtest/gtest.h>

#include "EventTestSupport.h"
#include "events/EventOrders.h"

namespace zz::test {
namespace {

// The figures the orders look at; everything else stays at its default.
struct Figures {
  int32_t qualPos = 0;
  int32_t seats = 1;
  int32_t qual = 0;
  int32_t extraQual = 0;
  double extraPoints = 0;
  double qualPoints = 0;
  double penalty = 0;
  std::vector<TRaceRunItem> runs = {};
  std::string name = "Анна";
};

TEventCompetitor make(const Figures& f) {
  TEventCompetitor c;
  c.qualPos = f.qualPos;
  c.slotCount = f.seats;
  c.qualResult = f.qual;
  c.extraQualResult = f.extraQual;
  c.extraPoints = f.extraPoints;
  c.qualPoints = f.qualPoints;
  c.penalty = f.penalty;
  c.runs = f.runs;
  c.name = f.name;
  return c;
}

TRaceRunItem run(int32_t type, int32_t points, double bonus = 1.0, int32_t best = 0) {
  TRaceRunItem r;
  r.sessionKey = type * 100 + points;
  r.sessionType = type;
  r.points = points;
  r.bonusK = bonus;
  r.bestLap = best;
  return r;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct OrderCase {
  const char* what;
  Figures l;
  Figures r;
  int expected;  // -1: l first, 1: r first, 0: equal
};

TEST(EventOrdersTest, QualificationOrder) {
  const std::vector<OrderCase> cases = {
      {"frozen beats unfrozen", {.qualPos = 2, .qual = 61000}, {.qual = 59000}, -1},
      {"unfrozen after frozen", {.qual = 59000}, {.qualPos = 3, .qual = 61000}, 1},
      {"smaller frozen first", {.qualPos = 1, .qual = 61000}, {.qualPos = 2, .qual = 59000}, -1},
      {"no seat after a seat", {.seats = 0, .qual = 59000}, {.qual = 61000}, 1},
      {"no time after a time", {.qual = 0, .extraQual = 50000}, {.qual = 61000}, 1},
      {"larger extra total first", {.qual = 61000, .extraPoints = 5}, {.qual = 59000, .extraPoints = 3}, -1},
      {"zero extra total first", {.qual = 61000}, {.qual = 59000, .extraPoints = 2}, -1},
      {"extra totals truncated alike", {.qual = 60000, .extraPoints = 2.4},
       {.qual = 59000, .extraPoints = 2.9}, 1},
      {"re-run extra total", {.qual = 60000, .runs = {run(6, 3, 1.5)}},
       {.qual = 59000, .extraPoints = 4}, 1},
      {"both extra times: smaller first", {.qual = 61000, .extraQual = 59000},
       {.qual = 60000, .extraQual = 59500}, -1},
      {"equal extra times are equal", {.qual = 61000, .extraQual = 59000},
       {.qual = 60000, .extraQual = 59000}, 0},
      {"one extra time: qualification decides", {.qual = 61000, .extraQual = 50000},
       {.qual = 60000}, 1},
      {"smaller time first", {.qual = 59000}, {.qual = 59001}, -1},
      {"equal times are equal", {.qual = 59000, .name = "Яна"}, {.qual = 59000}, 0},
      {"no times: by name", {.name = "борис"}, {.name = "Анна"}, 1},
      {"no times: names ignore case", {.name = "АННА"}, {.name = "анна"}, 0},
  };
  for (const OrderCase& c : cases) {
    const TEventCompetitor l = make(c.l);
    const TEventCompetitor r = make(c.r);
    EXPECT_EQ(c.expected, sign(compareQualification(l, r))) << c.what;
    EXPECT_EQ(-c.expected, sign(compareQualification(r, l))) << c.what << " (swapped)";
  }
}

TEST(EventOrdersTest, RaceResultOrder) {
  const std::vector<OrderCase> cases = {
      {"no seat after a seat", {.seats = 0, .qualPoints = 20}, {.qualPoints = 1}, 1},
      {"more points first", {.qual = 61000, .runs = {run(1, 10)}}, {.qual = 59000, .runs = {run(3, 8)}}, -1},
      {"bonus counts", {.runs = {run(1, 8, 1.5)}}, {.runs = {run(1, 10)}}, -1},
      {"penalty counts", {.penalty = -3, .runs = {run(1, 10)}}, {.runs = {run(1, 8)}}, 1},
      // 10.004 and 10.0 are equal points: the qualification time decides.
      {"closer than 0.01 is equal", {.qualPoints = 10.004}, {.qual = 60000, .qualPoints = 10}, 1},
      {"0.02 apart is not", {.qualPoints = 10.02}, {.qual = 60000, .qualPoints = 10}, -1},
      {"larger extra total first", {.extraPoints = 3}, {.qual = 59000, .extraPoints = 1}, -1},
      {"more scored runs first", {.runs = {run(1, 0), run(3, 0)}}, {.qual = 59000, .runs = {run(7, 0)}}, -1},
      {"a time before none", {.qual = 61000}, {.runs = {run(8, 0)}}, -1},
      {"runs before none", {.runs = {run(8, 0)}}, {}, -1},
      {"then the qualification order", {.qual = 60000}, {.qual = 59000}, 1},
      {"all equal", {.qual = 60000, .runs = {run(1, 5)}}, {.qual = 60000, .runs = {run(1, 5)}}, 0},
  };
  for (const OrderCase& c : cases) {
    const TEventCompetitor l = make(c.l);
    const TEventCompetitor r = make(c.r);
    EXPECT_EQ(c.expected, sign(compareResults(l, r))) << c.what;
    EXPECT_EQ(-c.expected, sign(compareResults(r, l))) << c.what << " (swapped)";
  }
}

TEST(EventOrdersTest, BestTime) {
  // qualification, extra, run best laps -> best time
  struct Case {
    int32_t qual, extra;
    std::vector<int32_t> runBests;
    int32_t expected;
  };
  const Case cases[] = {
      {60000, 59000, {}, 59000},
      {60000, 61000, {}, 60000},
      {0, 59000, {}, 0},            // an extra time alone does not count
      {0, 59000, {0, 61000}, 61000},
      {60000, 0, {58000, 0}, 58000},
      {0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    Figures f{.qual = c.qual, .extraQual = c.extra};
    for (const int32_t best : c.runBests) f.runs.push_back(run(8, 0, 1.0, best));
    EXPECT_EQ(c.expected, make(f).bestTime()) << c.qual << " " << c.extra;
  }
  const TEventCompetitor fast = make({.qual = 58000});
  const TEventCompetitor slow = make({.qual = 59000});
  const TEventCompetitor none = make({});
  EXPECT_EQ(-1, sign(compareBestTime(fast, slow)));
  EXPECT_EQ(1, sign(compareBestTime(none, slow)));
  EXPECT_EQ(0, sign(compareBestTime(none, none)));
}

TEST(EventOrdersTest, UnseatedCompetitorsRankAfterSeatedOnes) {
  EventHome h;
  h.addKarts(1);
  const auto ids = h.addCompetitors({"Анна", "Борис"});
  h.event.addSession(0, -1);
  h.event.seat(0, 0, ids[1]);
  h.event.setQualification(ids[0], 50000, false);  // faster, but without a seat
  h.event.setQualification(ids[1], 60000, false);
  h.event.recordRun(ids[0], 9, 50000, 1, 10, 1, 0, 1, {}, 1.0, 0);
  h.event.recordRun(ids[1], 9, 60000, 2, 1, 1, 0, 1, {}, 1.0, 0);
  ASSERT_EQ(2u, h.event.qualList.size());
  EXPECT_EQ(ids[1], h.event.qualList[0]->id);
  EXPECT_EQ(ids[1], h.event.resultsList[0]->id);
}

TEST(EventOrdersTest, FrozenPositionsHoldUntilTheNextQualificationChange) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис", "Вера"});
  h.event.setQualification(ids[0], 61000, false);
  h.event.setQualification(ids[1], 60000, false);
  h.event.freezeQualification();
  EXPECT_EQ(2, h.byId(ids[0]).qualPos);
  EXPECT_EQ(1, h.byId(ids[1]).qualPos);
  h.event.setQualification(ids[2], 59000, false);
  // A new time re-ranks the qualification, which clears every frozen
  // position first: the newcomer's better time puts it in front.
  for (const auto& c : h.event.competitors) EXPECT_EQ(0, c->qualPos) << c->name;
  EXPECT_EQ(ids[2], h.event.qualList[0]->id);
  EXPECT_EQ(ids[1], h.event.qualList[1]->id);
}

TEST(EventOrdersTest, DisplayModes) {
  EventHome h;
  const auto ids = h.addCompetitors({"Вера", "анна", "Борис"});
  h.event.setNumber(0, "3");
  h.event.setNumber(1, "x");
  h.event.setNumber(2, "10");
  h.event.setArrived(2, 1);
  auto names = [&]() {
    std::string text;
    for (const auto& c : h.event.competitors) text += c->name + ";";
    return text;
  };
  h.event.sortCompetitors(TZentorEvent::kOrderPresent);
  EXPECT_EQ("Борис;Вера;анна;", names());
  h.event.sortCompetitors(TZentorEvent::kOrderName);
  EXPECT_EQ("анна;Борис;Вера;", names());
  h.event.sortCompetitors(TZentorEvent::kOrderNumber);
  EXPECT_EQ("анна;Вера;Борис;", names());  // "x" counts 0
  h.event.addTeam("Янтарь", true);
  h.event.addTeam("Азот", true);
  h.event.setTeam(h.event.indexOfCompetitor(ids[2]), 0);  // Борис: teams[0]
  const std::string teamOfBoris = h.byId(ids[2]).team->name;
  h.event.setTeam(h.event.indexOfCompetitor(ids[0]), teamOfBoris == "Янтарь" ? 1 : 0);  // Вера: Азот
  h.event.sortCompetitors(TZentorEvent::kOrderTeam);
  EXPECT_EQ(teamOfBoris == "Янтарь" ? "Вера;Борис;анна;" : "Борис;Вера;анна;", names());
  h.event.sortCompetitors(TZentorEvent::kOrderNone);
  h.event.setName(0, "Ян");
  EXPECT_EQ("Ян", h.event.competitorAt(0)->name);  // mode 3 leaves the table as it is
}

TEST(EventOrdersTest, TeamResultsAndOrder) {
  EventHome h;
  const auto ids = h.addCompetitors({"Анна", "Борис", "Вера"});
  // Анна: qualification run 1 (3 laps), a race run 2, qualification run 3 (2 laps).
  h.event.recordRun(ids[0], 1, 60000, 1, 0, 0, 0, 3, {62000, 60000, 61000}, 1.0, 0);
  h.event.recordRun(ids[0], 2, 50000, 1, 10, 1, 0, 2, {50000, 51000}, 1.0, 0);
  h.event.recordRun(ids[0], 3, 59000, 1, 0, 2, 0, 2, {70000, 59000}, 1.0, 0);
  h.event.addTeam("Синие", true);
  h.event.setTeam(h.event.indexOfCompetitor(ids[0]), 0);
  const struct {
    int32_t n;
    int32_t expected;
  } sums[] = {{2, 121000}, {3, 183000}, {0, 129000}, {4, 0}};
  for (const auto& s : sums) {
    h.event.setTeamResultType(0, s.n);
    EXPECT_EQ(s.expected, h.event.teamResult(*h.event.teamAt(0))) << s.n;
  }
  // A weight correction of 250 ms per lap.
  h.byId(ids[0]).corrCoeff = 0.05f;
  h.byId(ids[0]).normalWeight = 850;
  h.byId(ids[0]).addWeight = 800;
  h.event.setTeamResultType(0, 2);
  EXPECT_EQ(121500, h.event.teamResult(*h.event.teamAt(0)));
  EXPECT_EQ("2:01.50", h.event.teamResultText(*h.event.teamAt(0)));

  // Points: 10 + 0.7 = 10.7 -> 10, then + 5.6 -> 15.
  h.byId(ids[0]).qualPoints = 0.7;
  h.byId(ids[1]).qualPoints = 5.6;
  auto teamIndex = [&](const std::string& name) {
    for (int32_t i = 0; i < h.event.teamCount(); ++i) {
      if (h.event.teamAt(i)->name == name) return i;
    }
    return -1;
  };
  h.event.setTeam(h.event.indexOfCompetitor(ids[1]), teamIndex("Синие"));
  h.event.addTeam("Красные", true);
  h.event.setTeam(h.event.indexOfCompetitor(ids[2]), teamIndex("Красные"));
  h.byId(ids[2]).penalty = 20;
  h.event.setTeamResultType(2, 0);
  ASSERT_EQ("Красные", h.event.teamAt(0)->name);  // -20 before -15
  EXPECT_EQ(-20, h.event.teamResult(*h.event.teamAt(0)));
  EXPECT_EQ(-15, h.event.teamResult(*h.event.teamAt(1)));
  EXPECT_EQ("15", h.event.teamResultText(*h.event.teamAt(1)));
  h.event.sortTeams(1);
  EXPECT_EQ("Красные", h.event.teamAt(0)->name);
  EXPECT_EQ("Синие", h.event.teamAt(1)->name);
  h.byId(ids[2]).penalty = 0;
  h.event.sortTeams(0);  // keeps ordering by name
  EXPECT_EQ("Красные", h.event.teamAt(0)->name);
  h.event.sortTeams(3);  // by result: -15 before 0
  EXPECT_EQ("Синие", h.event.teamAt(0)->name);
}

}  // namespace
}  // namespace zz::test
