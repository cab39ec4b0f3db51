/*
 * Exercises TSession on its own: how a hit on a transponder makes a participant from the kart
 * register and pilot texts, and which passings become laps. It also covers how the race feed, the
 * remote-control queue and the database hear of those laps, and how a session is rebuilt from
 * stored laps. The fixture builds each session against fakes and a clock the test moves, and hit()
 * turns an offset from the session's whole-second start into a decoder timestamp. The standings
 * are read in two orders through participantAt: 0 is the best-lap order and 1 the race order.
 * Parameterised cases cover stepping decoder clocks, resends and the pilot text format.
 */
#include "timing/TSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "timing/TParticipant.h"
#include "timing/TStandingsRow.h"
#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

// Minimum lap for every session makeSession builds: a passing closer than 2 000 ms to the kart's
// last one is rejected.
constexpr int32_t kMinLapMs = 2000;

// Transponders of the karts in the register.
constexpr int32_t kTrSodi3 = 1001;
constexpr int32_t kTrSodi7 = 1002;
constexpr int32_t kTrBirel12 = 1003;
// Registered on no kart.
constexpr int32_t kTrUnknown = 4242;

// A small track: three karts in the register, a race feed, the remote
// control and a clock the test moves.
class SessionTest : public ::testing::Test {
 protected:
  // Kart id, kart number, name and transponder: kart id 1 carries kTrSodi3, id 2 kTrSodi7 and id 3
  // kTrBirel12.
  SessionTest() {
    karts.add(1, 3, "Sodi", kTrSodi3);
    karts.add(2, 7, "Sodi", kTrSodi7);
    karts.add(3, 12, "Birel", kTrBirel12);
  }

  // withDatabase false passes null for both the database and the kart register; every session here
  // has session number 4 and no time limit.
  std::unique_ptr<TSession> makeSession(int32_t lapLimit = kNoLapLimit,
                                        std::vector<std::string> pilots = {},
                                        bool withDatabase = true, int32_t nullSession = 0) {
    auto session = std::make_unique<TSession>(
        withDatabase ? &db : nullptr, withDatabase ? &karts : nullptr, kMinLapMs, nullSession,
        &feed, 2, pilots, lapLimit, kNoTimeLimit, 4, &lock, &queue, clock.clock());
    // startTime is in whole seconds, so startMs is a multiple of 1 000 and hit offsets count from
    // that second.
    startMs = static_cast<uint64_t>(session->startTime()) * 1000;
    return session;
  }

  // A passing `ms` after the session start.
  int hit(TSession& s, int32_t transponder, uint64_t ms, int32_t loop = 0) {
    return s.processHit(transponder, startMs + ms, loop);
  }

  // which selects the order: 0 for best laps, 1 for the race.
  static std::vector<int32_t> order(const TSession& s, int32_t which) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < s.participantCount(); ++i) {
      out.push_back(s.participantAt(i, which)->transponderId());
    }
    return out;
  }

  // Walks the best-lap order, but since it visits every index it finds a participant in either
  // order.
  static TParticipant* find(const TSession& s, int32_t transponder) {
    for (int32_t i = 0; i < s.participantCount(); ++i) {
      if (s.participantAt(i, 0)->transponderId() == transponder) return s.participantAt(i, 0);
    }
    return nullptr;
  }

  FakeDatabase db;
  FakeKarts karts;
  FakeRaceFeed feed;
  FakeHitQueue queue;
  FakeClock clock;
  std::recursive_mutex lock;
  uint64_t startMs = 0;
};

// --- new participants -------------------------------------------------------

TEST_F(SessionTest, NewParticipantTakesItsKartAndTheLastMatchingPilot) {
  // Kart id 2 matches the first and third texts; the last one read wins, giving competitor 6,
  // client 19 and its name.
  auto s = makeSession(kNoLapLimit, {"5;2;17:Пётр Сидоров", "9;3;18:Other", "6;2;19:Иван Петров"});
  ASSERT_EQ(0, hit(*s, kTrSodi7, 4000));
  TParticipant* p = s->participantAt(0, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("Sodi №7", p->displayName());
  EXPECT_EQ("Sodi", p->kartName());
  EXPECT_EQ(2, p->kartId());
  EXPECT_EQ(7, p->kartNumber());
  EXPECT_EQ("Иван Петров", p->pilotName());
  EXPECT_EQ(6, p->competitorId());
  EXPECT_EQ(19, p->clientId());
  EXPECT_EQ(startMs, p->sessionStartMs());
  EXPECT_EQ(kNoLapLimit, p->passingsLeft());  // the limit + 1, less the passing taken
}

// The A line registers the transponder with its kart number and the pilot name split at the space
// into two fields, then the crossing time; each P line gives lap time, elapsed time and lap
// number, so the first crossing reports lap 0 of 0 ms.
TEST_F(SessionTest, FeedRegistersTheCompetitorThenReportsEveryPassing) {
  auto s = makeSession(kNoLapLimit, {"0;2;-1:Иван Петров"});
  ASSERT_EQ(0, hit(*s, kTrSodi7, 4000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 65000));
  // 500 ms after the last passing, below the 2 000 ms minimum.
  EXPECT_EQ(-1, hit(*s, kTrSodi7, 65500));  // rejected: not reported
  EXPECT_EQ((std::vector<std::string>{
                "A 1002|7|1002|Иван|Петров||4000",
                "P 1002|0|4000|0",
                "P 1002|61000|65000|1",
            }),
            feed.lines);
}

// The pilot text names kart -1, which no transponder here carries.
TEST_F(SessionTest, TwoUnknownTranspondersInOneHeatAreNamedByTheirNumbers) {
  constexpr int32_t kTrOtherUnknown = 77;
  auto s = makeSession(kNoLapLimit, {"1;-1;5:Nobody"});
  ASSERT_EQ(0, hit(*s, kTrUnknown, 4000));
  ASSERT_EQ(0, hit(*s, kTrOtherUnknown, 5000));
  ASSERT_EQ(0, hit(*s, kTrUnknown, 64000));
  ASSERT_EQ(0, hit(*s, kTrOtherUnknown, 66000));
  TParticipant* p = find(*s, kTrUnknown);
  TParticipant* other = find(*s, kTrOtherUnknown);
  // As the standings show them, the way the kart lists write a transponder.
  EXPECT_EQ("TR04242", TStandingsRow::cells(*p, 0, 0, 2, 0)[TStandingsRow::kNumber]);
  // The number cell writes TR and the transponder padded to five digits: 4242 becomes TR04242 and
  // 77 becomes TR00077.
  EXPECT_EQ("TR00077", TStandingsRow::cells(*other, 1, 0, 2, 0)[TStandingsRow::kNumber]);
  EXPECT_EQ(-1, p->kartId());
  EXPECT_EQ(0, p->kartNumber());
  EXPECT_EQ("", p->kartName());
  // A transponder in no kart has no kart to find a pilot by.
  EXPECT_EQ("", p->pilotName());
  EXPECT_EQ(-1, p->clientId());
  // No kart number (0) and no name fields, only the transponder and the first crossing at 4 000.
  EXPECT_EQ("A 4242|0|4242||||4000", feed.lines.at(0));
}

// Kart id 9 is not in the register, so the loaded participant is named by its stored transponder,
// 555.
TEST_F(SessionTest, AStoredLapOfADeletedKartIsNamedByItsTransponder) {
  constexpr int32_t kDeletedKart = 9;
  const uint64_t start = 1'600'000'000'000ull;
  // The fake database hands these back for session 56.
  db.storedSessionId = 56;
  db.storedStart = 1'600'000'000;
  db.storedSessionLaps = {{kDeletedKart, 555, 1, 61000, start + 65000, "Анна"}};
  TSession s(&db, &karts, kMinLapMs, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr,
             nullptr, clock.clock());
  ASSERT_EQ(0, s.loadFromDatabase(56));
  TParticipant* p = s.participantAt(0, 0);
  EXPECT_EQ("TR00555", p->displayName());
  EXPECT_EQ(kDeletedKart, p->kartId());  // a rename still finds the stored laps by it
}

TEST_F(SessionTest, WithoutADatabaseParticipantsAreNamedByTransponderAndNothingIsStored) {
  // Third argument false: no database and no kart register.
  auto s = makeSession(kNoLapLimit, {}, false);
  ASSERT_EQ(0, hit(*s, kTrSodi3, 4000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 64000));
  TParticipant* p = s->participantAt(0, 0);
  EXPECT_EQ("TR01001", p->displayName());
  EXPECT_EQ(-1, p->kartId());
  s->finish();
  EXPECT_EQ(0, s->isRunning());
  // With nothing stored the session never gets an id and keeps -1.
  EXPECT_EQ(-1, s->sessionId());
  EXPECT_TRUE(db.calls.empty());
  // Without a database only the first passing goes to the feed.
  EXPECT_EQ(2u, feed.lines.size());
}

// Neither the remote-control nor the start-signal transponder becomes a participant, even on a
// first crossing.
TEST_F(SessionTest, ReservedTranspondersMakeNoParticipant) {
  auto s = makeSession();
  EXPECT_EQ(-1, hit(*s, kRemoteControlTransponder, 4000));
  EXPECT_EQ(-1, hit(*s, kStartSignalTransponder, 4000));
  EXPECT_EQ(0, s->participantCount());
}

// --- limits -----------------------------------------------------------------

TEST_F(SessionTest, LapLimitTenEndsTheLeaderFirstAndEveryoneAfterTheEleventhPassing) {
  // Limit 10 means 11 passings per kart: one crossing plus ten laps.
  auto s = makeSession(10);
  EXPECT_EQ(10, s->lapsToGo(0));  // no participants yet
  // Kart 3 crosses every 60 000 ms from 1 000 on, eleven times; kart 7 follows 5 000 ms later but
  // only ten times, so it has nine laps.
  for (int passing = 0; passing < 11; ++passing) {
    const uint64_t at = 1000 + static_cast<uint64_t>(passing) * 60000;
    ASSERT_EQ(0, hit(*s, kTrSodi3, at));
    if (passing < 10) {
      ASSERT_EQ(0, hit(*s, kTrSodi7, at + 5000));
    }
  }
  EXPECT_EQ(0, s->lapsToGo(1));  // the leader has had its 11th passing
  EXPECT_EQ(1, s->lapsToGo(0));  // the other kart has one to go
  EXPECT_EQ(10, s->maxLaps());
  // Any passing beyond the eleventh is rejected.
  EXPECT_EQ(-1, hit(*s, kTrSodi3, 700000));  // a 12th passing
  // Kart 7's eleventh passing, 60 000 after its tenth at 546 000; now neither kart has laps to go.
  ASSERT_EQ(0, hit(*s, kTrSodi7, 606000));
  EXPECT_EQ(0, s->lapsToGo(0));
  EXPECT_EQ(-1, hit(*s, kTrSodi7, 700000));
  // Ten laps each make 20.
  EXPECT_EQ(20, s->totalLaps());
}

// --- standings --------------------------------------------------------------

TEST_F(SessionTest, RaceOrderWithEqualLapsPutsTheEarlierPassingFirst) {
  // Kart 7 crosses first, but kart 3's lap of 60 000 - 1 500 = 58 500 is completed at 60 000,
  // before kart 7's at 61 000, so on equal laps kart 3 leads the race.
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi7, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1500));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 60000));  // Sodi 3 completes lap 1 first
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrSodi7}), order(*s, 1));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 61000));
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrSodi7}), order(*s, 1));
  TParticipant* second = s->participantAt(1, 1);
  EXPECT_EQ(0, second->lapsBehind());
  // 61 000 - 60 000 of elapsed time; the text shows it with two decimals.
  EXPECT_EQ(1000, second->gapToLeaderMs());
  EXPECT_EQ("01.00", second->raceGapText());
  // Sodi 3's lap of 58 500 is the best.
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrSodi7}), order(*s, 0));
  // 60 000 - 58 500; the holder of the best lap shows no gap text.
  EXPECT_EQ(1500, s->participantAt(1, 0)->gapToBestMs());
  EXPECT_EQ("", s->participantAt(0, 0)->bestGapText(2));
}

// Both laps are 60 000, so the best-lap order breaks the tie by kart number, 3 before 7, while the
// race order puts kart 7 first for completing its lap at 61 000, before kart 3 at 62 000.
TEST_F(SessionTest, EqualBestLapsPutTheSmallerKartNumberFirst) {
  auto s = makeSession();
  // Kart 7 is first on the line but both lap in exactly 60 s.
  ASSERT_EQ(0, hit(*s, kTrSodi7, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 2000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 61000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 62000));
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrSodi7}), order(*s, 0));
  EXPECT_EQ((std::vector<int32_t>{kTrSodi7, kTrSodi3}), order(*s, 1));
}

TEST_F(SessionTest, GapsCountLapsBehindAndNoLapIsBehindTheBest) {
  // Kart 3 laps 60 000 twice (1 000, 61 000, 121 000); kart 7 laps once in 125 000 - 3 000 = 122
  // 000; kart 12 only crosses.
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 3000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 121000));
  ASSERT_EQ(0, hit(*s, kTrBirel12, 122000));  // first crossing only
  ASSERT_EQ(0, hit(*s, kTrSodi7, 125000));    // one lap of 122 s
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrSodi7, kTrBirel12}), order(*s, 1));
  TParticipant* sodi7 = find(*s, kTrSodi7);
  TParticipant* birel = find(*s, kTrBirel12);
  EXPECT_EQ(1, sodi7->lapsBehind());
  // 125 000 - 121 000, the elapsed times of kart 7 and of the leader.
  EXPECT_EQ(4000, sodi7->gapToLeaderMs());
  // Its time gap dates from before it was lapped: the laps alone.
  EXPECT_EQ("+1 кр", TStandingsRow::cells(*sodi7, 1, 1, 2, 0)[TStandingsRow::kGap]);
  // The race gap value is -1 once a kart is a lap or more down.
  EXPECT_EQ(-1, sodi7->raceGapValue());
  // No lap against the leader's two.
  EXPECT_EQ(2, birel->lapsBehind());
  EXPECT_EQ(62000, sodi7->gapToBestMs());
  // A kart with no lap counts its best as 0, hence 0 - 60 000; it shows no gap text and is last in
  // the best-lap order.
  EXPECT_EQ(-60000, birel->gapToBestMs());  // no lap yet
  EXPECT_EQ("", birel->bestGapText(3));
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrSodi7, kTrBirel12}), order(*s, 0));
  EXPECT_EQ(60000, s->bestLap());
  EXPECT_EQ(3, s->totalLaps());
  // The sum of every lap, 242 000.
  EXPECT_EQ(60000 + 60000 + 122000, s->totalLapTime());
}

TEST_F(SessionTest, NegativeGapKeepsThePreviousValue) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 2000));
  // 2 000 - 1 000 at the first crossings.
  EXPECT_EQ(1000, find(*s, kTrSodi7)->gapToLeaderMs());
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  // Sodi 7's elapsed 2 000 is below the leader's 61 000: the old gap stays.
  EXPECT_EQ(1000, find(*s, kTrSodi7)->gapToLeaderMs());
  EXPECT_EQ(1, find(*s, kTrSodi7)->lapsBehind());
  // 63 000 - 61 000 once kart 7 has completed its own lap.
  ASSERT_EQ(0, hit(*s, kTrSodi7, 63000));
  EXPECT_EQ(2000, find(*s, kTrSodi7)->gapToLeaderMs());
}

// --- decoder clocks that step, resends --------------------------------------

struct Passing {
  int64_t ms;  // after the session start; negative: before it
  int taken;   // processHit's result
};

// A story for the test name, whether the session is a null session, the passings in arrival order
// and the laps expected.
struct ClockCase {
  const char* story;
  int32_t nullSession;
  std::vector<Passing> passings;  // of one kart, in the order they arrive
  std::vector<int32_t> laps;      // its laps at the end
};

// gtest calls this to print a case, so a failure shows the story instead of raw bytes.
void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.story; }

class ClockSteps : public SessionTest, public ::testing::WithParamInterface<ClockCase> {};

// Feeds each case's passings of kTrSodi3 to a fresh session and checks every result, the laps and
// the best lap; hitCount must equal the taken passings, so a rejected one counts for nothing.
TEST_P(ClockSteps, OnlyPassingsOfThisHeatWithinTheResendWindowAreTimed) {
  const ClockCase& c = GetParam();
  auto s = makeSession(kNoLapLimit, {}, true, c.nullSession);
  size_t taken = 0;
  for (const Passing& passing : c.passings) {
    // The offset goes through int64_t so that a negative one lands before startMs without
    // wrapping.
    const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(startMs) + passing.ms);
    EXPECT_EQ(passing.taken, s->processHit(kTrSodi3, at, 0)) << passing.ms << " ms";
    if (passing.taken == 0) ++taken;
  }
  TParticipant* p = find(*s, kTrSodi3);
  ASSERT_NE(nullptr, p);
  std::vector<int32_t> laps;
  for (int32_t i = 0; i < p->lapCount(); ++i) laps.push_back(p->lapTime(i));
  EXPECT_EQ(c.laps, laps);
  // Each case ends with at least one lap, so min_element never dereferences an empty range.
  EXPECT_EQ(*std::min_element(c.laps.begin(), c.laps.end()), s->bestLap());
  EXPECT_EQ(static_cast<int32_t>(taken), p->hitCount());
  // The remote control hears of every timed passing of an operator session
  // and of no other.
  EXPECT_EQ(c.nullSession == 0 ? taken : 0u, queue.hits.size());
}

// A step-back turns a passing at 125 000 into one at 25 000.
constexpr int64_t kStepBackMs = 100000;
// The session's resend window as a signed value, so the offsets below can subtract it.
constexpr int64_t kWindowMs = static_cast<int64_t>(kResendWindowMs);

// In the first case the step puts 25 000 behind the newest passing at 95 000; in the second, 65
// 000 and 95 000 become -35 000 and -5 000, before the start; in the third, a resend one window
// back from 125 000 falls inside the 120 000 lap and splits it into two laps of 60 000, while one
// millisecond earlier it is rejected and the lap stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockSteps,
    ::testing::Values(
        ClockCase{"clock steps back 100 s mid-heat: its next passing is 70 s behind the newest",
                  0,
                  {{5000, 0}, {35000, 0}, {65000, 0}, {95000, 0}, {125000 - kStepBackMs, -1}},
                  {30000, 30000, 30000}},
        ClockCase{"clock steps back 100 s early in the heat: before the start",
                  0,
                  {{5000, 0}, {35000, 0}, {65000 - kStepBackMs, -1}, {95000 - kStepBackMs, -1}},
                  {30000}},
        ClockCase{"a resend as far back as the window is inserted in order",
                  0,
                  {{5000, 0}, {125000, 0}, {125000 - kWindowMs, 0}},
                  {60000, 60000}},
        ClockCase{"a resend further back than the window is not timed",
                  0,
                  {{5000, 0}, {125000, 0}, {125000 - kWindowMs - 1, -1}},
                  {120000}},
        ClockCase{"a crossing before the start is no lap of this heat",
                  0,
                  {{-1, -1}, {5000, 0}, {-20000, -1}, {35000, 0}},
                  {30000}},
        ClockCase{"a null session takes passings older than its start",
                  1,
                  {{-3000, 0}, {27000, 0}},
                  {30000}}));

// A passing exactly on the start is taken; one 1 ms before it makes no participant and sends
// nothing to the feed.
TEST_F(SessionTest, APassingBeforeTheStartMakesNoParticipant) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 0));  // on the start: taken
  EXPECT_EQ(-1, s->processHit(kTrSodi7, startMs - 1, 0));
  EXPECT_EQ(1, s->participantCount());
  // The first crossing is reported as lap 0 with lap time 0 and elapsed time 0.
  EXPECT_EQ((std::vector<std::string>{"A 1001|3|1001||||0", "P 1001|0|0|0"}), feed.lines);
}

// Each kart has one lap of 90 000 before the finish.
TEST_F(SessionTest, AfterTheFinishAPassingOfASteppedClockEndsTheRaceWithoutALap) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 5000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 95000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 6000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 96000));
  // limitFinalPassings before finish lets each kart take just one more passing.
  s->limitFinalPassings();
  s->finish();
  const size_t storedLaps = db.laps.size();
  // Both cross the line once more, on a clock set back 100 s.
  EXPECT_EQ(0, hit(*s, kTrSodi3, 125000 - kStepBackMs));
  // For kart 7 the step gives 3 000 ms before the start; this too is taken and finishes the kart.
  EXPECT_EQ(0, s->processHit(kTrSodi7, startMs + 97000 - kStepBackMs, 0));
  for (const int32_t transponder : {kTrSodi3, kTrSodi7}) {
    const TParticipant* p = find(*s, transponder);
    EXPECT_EQ(1, p->finished());
    EXPECT_EQ(1, p->lapCount());
  }
  // Neither final passing stored a lap.
  EXPECT_EQ(storedLaps, db.laps.size());
}

// Laps of passings weeks or decades apart (a decoder clock gone wild) in a
// null session, which has no start to hold them against: wrapped to 32 bits
// they turned negative, led the standings and overflowed the gaps.
TEST_F(SessionTest, LapsOfPassingsFarApartTrailAndTheirGapsStayInRange) {
  // INT32_MAX: laps and elapsed times too long for 32 bits are held at this value.
  constexpr int32_t kLongest = 2147483647;
  // A null session, so passings far from its start are still taken.
  auto s = makeSession(kNoLapLimit, {}, true, 1);
  ASSERT_EQ(0, s->processHit(kTrSodi3, 1000, 0));
  // A lap of 2^31 ms, one past INT32_MAX, which the session holds at kLongest.
  ASSERT_EQ(0, s->processHit(kTrSodi3, 1000 + (1ull << 31), 0));  // wrapped: INT32_MIN
  ASSERT_EQ(0, s->processHit(kTrBirel12, 1000, 0));               // 1970
  ASSERT_EQ(0, s->processHit(kTrBirel12, 4'102'444'800'000ull, 0));  // 2100
  ASSERT_EQ(0, hit(*s, kTrSodi7, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 61000));
  // Kart 7's lap of 60 000 leads the best-lap order; the karts held at kLongest trail.
  EXPECT_EQ(kTrSodi7, order(*s, 0).front());
  EXPECT_EQ(60000, s->bestLap());
  for (const int32_t transponder : {kTrSodi3, kTrBirel12}) {
    const TParticipant* wild = find(*s, transponder);
    EXPECT_EQ(kLongest, wild->bestLap());
    // INT32_MAX - 60 000 still fits in 32 bits, so the gap cannot overflow.
    EXPECT_EQ(kLongest - 60000, wild->gapToBestMs());
  }
  // The elapsed time from the session start is held at kLongest too.
  EXPECT_EQ(kLongest, find(*s, kTrBirel12)->elapsedMs());
}

// --- pilots -----------------------------------------------------------------

TEST_F(SessionTest, AssignPilotPositionOfAndSetPilotName) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 2000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 60000));
  // 99 matches no participant, so nothing is assigned and nullptr comes back.
  EXPECT_EQ(nullptr, s->assignPilot(99, 5, "Nobody"));
  // 1 picks kart 3's participant, which takes competitor 5 and the name.
  TParticipant* p = s->assignPilot(1, 5, "Анна");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(kTrSodi3, p->transponderId());
  EXPECT_EQ("Анна", p->pilotName());
  // Kart 3 has no lap, so it is second behind kart 7 in both orders; an unknown competitor gives
  // -1.
  EXPECT_EQ(2, s->positionOf(5, 0));  // no lap: behind Sodi 7
  EXPECT_EQ(2, s->positionOf(5, 1));
  EXPECT_EQ(-1, s->positionOf(6, 1));

  // With an id set, the rename below is stored even though kart 3 has no lap yet.
  s->setSessionId(77);
  s->setPilotName(1, "Анна Иванова");
  EXPECT_EQ("Анна Иванова", p->pilotName());
  ASSERT_EQ(1u, db.renames.size());
  EXPECT_EQ((FakeDatabase::PilotRename{77, 1, kTrSodi3, "Анна Иванова"}), db.renames[0]);
  // Indexes outside the two participants are ignored and store no rename; participantAt returns
  // nullptr for them too.
  s->setPilotName(2, "out of range");
  s->setPilotName(-1, "out of range");
  EXPECT_EQ(1u, db.renames.size());
  EXPECT_EQ(nullptr, s->participantAt(2, 0));
  EXPECT_EQ(nullptr, s->participantAt(-1, 1));
}

// One pilot text and, if it parses, the fields expected from it.
struct PilotTextCase {
  const char* text;
  bool parses;
  int32_t competitorId, kartId, clientId;
  const char* name;
};

class PilotText : public ::testing::TestWithParam<PilotTextCase> {};

// The format is competitor;kart;client:name, three 32-bit integers before the first colon; the
// name is whatever follows and may be empty or hold colons.
TEST_P(PilotText, ThreeIntegersBeforeTheFirstColon) {
  const PilotTextCase c = GetParam();
  TPilotName pilot;
  ASSERT_EQ(c.parses, TSession::parsePilotText(c.text, pilot));
  if (!c.parses) return;
  EXPECT_EQ(c.competitorId, pilot.competitorId);
  EXPECT_EQ(c.kartId, pilot.kartId);
  EXPECT_EQ(c.clientId, pilot.clientId);
  EXPECT_EQ(c.name, pilot.pilotName);
}

// Spaces before a number and a leading + are accepted, and both ends of the int32 range parse;
// texts with no colon, two or four fields, an empty field, trailing letters, a lone minus or a
// value past INT32_MAX are rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PilotText,
    ::testing::Values(PilotTextCase{"3;12;-1:Иван Петров", true, 3, 12, -1, "Иван Петров"},
                      PilotTextCase{"0;4;7:", true, 0, 4, 7, ""},
                      PilotTextCase{"0; 4; 7:a:b", true, 0, 4, 7, "a:b"},
                      PilotTextCase{"-2147483648;2147483647;+1:x", true, -2147483648, 2147483647, 1, "x"},
                      PilotTextCase{"", false, 0, 0, 0, ""},
                      PilotTextCase{":", false, 0, 0, 0, ""},
                      PilotTextCase{"1;2:name", false, 0, 0, 0, ""},
                      PilotTextCase{"1;2;3", false, 0, 0, 0, ""},
                      PilotTextCase{"a;b;c:name", false, 0, 0, 0, ""},
                      PilotTextCase{"1;2;3x:name", false, 0, 0, 0, ""},
                      PilotTextCase{"1;2;3;4:name", false, 0, 0, 0, ""},
                      PilotTextCase{"1;;3:name", false, 0, 0, 0, ""},
                      PilotTextCase{"2147483648;1;1:too big", false, 0, 0, 0, ""},
                      PilotTextCase{"99999999999999999999;1;1:x", false, 0, 0, 0, ""},
                      PilotTextCase{"-;1;1:x", false, 0, 0, 0, ""}));

// Two thousand random texts of up to 23 bytes, drawn from digits, separators, whitespace, a
// control byte and a few bytes outside ASCII, are mixed with one good text; the fixed seed makes
// every run see the same texts.
TEST_F(SessionTest, GarbagePilotTextsAreSkippedWithoutHarm) {
  std::mt19937 random(1234);
  std::vector<std::string> garbage = {"1;2;3:Good Pilot"};
  const std::string alphabet = "0123456789;:-+ \t\xd0\x98\xff\x01";
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const size_t length = random() % 24;
    for (size_t j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    garbage.push_back(text);
  }
  // The explicit length 8 keeps the NUL inside the string, so the text carries a NUL before its
  // colon.
  garbage.push_back(std::string("1;2;3\0:x", 8));
  auto s = makeSession(kNoLapLimit, garbage);
  // Every pilot the session kept must survive being written back out and parsed again.
  for (const TPilotName& pilot : s->pilots()) {
    TPilotName again;
    EXPECT_TRUE(TSession::parsePilotText(std::to_string(pilot.competitorId) + ";" +
                                             std::to_string(pilot.kartId) + ";" +
                                             std::to_string(pilot.clientId) + ":" +
                                             pilot.pilotName,
                                         again));
  }
  // A hit on kart id 2's transponder must still work with these pilots, and the good text keeps
  // the list non-empty.
  ASSERT_EQ(0, hit(*s, kTrSodi7, 1000));
  EXPECT_FALSE(s->pilots().empty());
}

// --- clock ------------------------------------------------------------------

TEST_F(SessionTest, ElapsedTimeLeavesOutPausesAndTheStartDelay) {
  auto s = makeSession();
  clock.now += 10;
  EXPECT_EQ(10, s->elapsedSeconds());
  s->pause();
  clock.now += 100;  // not read while paused
  s->resume();
  clock.now += 5;
  EXPECT_EQ(15, s->elapsedSeconds());
  s->applyStartDelay(6000);
  // The 6 s start delay is taken off the 15 s.
  EXPECT_EQ(9, s->elapsedSeconds());
  EXPECT_EQ(6, s->startDelaySeconds());
  clock.now += 20;
  // After the finish the paused time counts again: 10 + 100 + 5 + 20 = 135 s of clock, less the 6
  // s delay.
  s->finish();
  // After the finish: finish - start, the start moved by the delay.
  EXPECT_EQ(135 - 6, s->elapsedSeconds());
}

TEST_F(SessionTest, ClockSetBackTakesNoRunningTimeAway) {
  auto s = makeSession();
  clock.now += 30;
  EXPECT_EQ(30, s->elapsedSeconds());
  // Setting the clock back an hour takes nothing off: elapsed stays 30 and only forward moves add
  // to it.
  clock.now -= 3600;
  EXPECT_EQ(30, s->elapsedSeconds());
  clock.now += 2;
  EXPECT_EQ(32, s->elapsedSeconds());
}

TEST_F(SessionTest, OnlyTheFirstStartDelayCounts) {
  auto s = makeSession();
  const int64_t created = s->startTime();
  // Neither a negative delay nor one below a second counts, and neither uses up the one delay that
  // does.
  s->applyStartDelay(-4000);  // no delay
  s->applyStartDelay(500);    // below a second: no delay
  EXPECT_EQ(created, s->startTime());
  // 6 500 ms counts as 6 whole seconds.
  s->applyStartDelay(6500);
  EXPECT_EQ(created + 6, s->startTime());
  // Any later delay is ignored.
  s->applyStartDelay(3000);
  EXPECT_EQ(created + 6, s->startTime());
  EXPECT_EQ(6, s->startDelaySeconds());
}

TEST_F(SessionTest, StartSignalMovesTheStart) {
  auto s = makeSession();
  // 42 s and 999 ms after the start.
  const uint64_t lights = (static_cast<uint64_t>(s->startTime()) + 42) * 1000 + 999;
  EXPECT_EQ(-1, s->processHit(kStartSignalTransponder, lights, 0));
  // The start becomes the signal's time in whole seconds, dropping the 999 ms.
  EXPECT_EQ(s->startTime(), static_cast<int64_t>(lights / 1000));
  // A participant created now counts from the moved start.
  ASSERT_EQ(0, s->processHit(kTrSodi3, lights + 5000, 0));
  EXPECT_EQ(static_cast<uint64_t>(s->startTime()) * 1000, s->participantAt(0, 0)->sessionStartMs());
  // 5 000 + 999, because elapsed time counts from the truncated start.
  EXPECT_EQ(5999, s->participantAt(0, 0)->elapsedMs());
}

// --- finish -----------------------------------------------------------------

TEST_F(SessionTest, AfterTheFinishEachKartTakesExactlyOneMorePassingAndItIsStored) {
  // The texts give client 31 to kart id 1 and client 32 to kart id 2; both show up in the client
  // best laps below.
  auto s = makeSession(kNoLapLimit, {"8;1;31:Анна Иванова", "9;2;32:Пётр"});
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 2000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 63000));
  // With no lap limit, plenty of passings remain.
  EXPECT_GT(s->participantAt(0, 0)->passingsLeft(), 5);
  clock.now += 70;
  s->limitFinalPassings();
  db.calls.clear();
  s->finish();
  EXPECT_EQ(0, s->isRunning());
  // The finish completes the row: the final duration.
  ASSERT_EQ((std::vector<std::string>{"storeSessionRow"}), db.calls);
  EXPECT_EQ(2, db.rows.back().karts);
  EXPECT_EQ(2, db.rows.back().totalLaps);
  EXPECT_EQ(70, db.rows.back().durationSeconds);
  // 100 is the id the fake database reserved at the first lap.
  EXPECT_EQ(100, s->sessionId());

  feed.lines.clear();
  db.calls.clear();
  // Kart 3's final passing: 120 000 - 61 000 = 59 000 as lap 2.
  ASSERT_EQ(0, hit(*s, kTrSodi3, 120000));
  EXPECT_EQ(-1, hit(*s, kTrSodi3, 180000));   // passed over: finished
  EXPECT_EQ(-1, hit(*s, kTrUnknown, 120500)); // no such participant
  ASSERT_EQ(0, hit(*s, kTrSodi7, 63500));     // too close: finished without a lap
  EXPECT_EQ(1, find(*s, kTrSodi7)->finished());
  EXPECT_EQ(1, find(*s, kTrSodi7)->lapCount());

  ASSERT_EQ(3u, db.laps.size());
  const TLapRow& last = db.laps.back();
  EXPECT_EQ(100, last.sessionId);
  EXPECT_EQ(2, last.lapNumber);
  EXPECT_EQ(59000, last.lapTimeMs);
  EXPECT_EQ(1, last.kartId);
  EXPECT_EQ(kTrSodi3, last.transponderId);
  EXPECT_EQ("Анна Иванова", last.pilotName);
  EXPECT_EQ(startMs + 120000, last.hitTimestampMs);
  EXPECT_EQ(31, last.clientId);
  EXPECT_FALSE(last.replaces);
  // Each stored lap updates its client's best: 60 000 and 61 000 from before the finish, then 59
  // 000.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{31, 60000}, {32, 61000}, {31, 59000}}),
            db.clientBestLaps);
  // After the final lap the row is written again, now with 3 laps and 180 000 ms.
  EXPECT_EQ((std::vector<std::string>{"storeLap", "updateClientBestLap", "storeSessionRow"}),
            db.calls);
  EXPECT_EQ(3, db.rows.back().totalLaps);
  EXPECT_EQ(60000 + 61000 + 59000, db.rows.back().lapTimeSumMs);
  EXPECT_EQ((std::vector<std::string>{"P 1001|59000|120000|2"}), feed.lines);
  EXPECT_EQ(2, s->maxLaps());
}

TEST_F(SessionTest, EveryLapIsHandedToTheDatabaseAsItIsTimedUnderOneId) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  EXPECT_TRUE(db.calls.empty());  // a first crossing is no lap
  clock.now += 60;
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  // The first lap reserves the id, stores the lap and writes the row, in that order.
  EXPECT_EQ((std::vector<std::string>{"reserveSessionId", "storeLap", "storeSessionRow"}),
            db.calls);
  ASSERT_EQ(1u, db.rows.size());
  EXPECT_EQ(100, db.rows[0].sessionId);
  EXPECT_EQ(1, db.rows[0].totalLaps);
  // The clock moved 60 s before the lap.
  EXPECT_EQ(60, db.rows[0].durationSeconds);
  EXPECT_EQ(4, db.rows[0].sessionNumber);
  ASSERT_EQ(0, hit(*s, kTrSodi7, 2000));
  ASSERT_EQ(0, hit(*s, kTrSodi7, 62000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 121000));
  ASSERT_EQ(3u, db.laps.size());
  for (const TLapRow& lap : db.laps) EXPECT_EQ(100, lap.sessionId);
  EXPECT_EQ(3, db.rows.back().totalLaps);
  EXPECT_EQ(2, db.rows.back().karts);
  // The fake's next id moved only once, from 100 to 101.
  EXPECT_EQ(101, db.nextId);  // one id for the whole heat
}

TEST_F(SessionTest, ALatePassingStoresTheLapsItChangesAgain) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 121000));  // one long lap: a passing went missing
  ASSERT_EQ(1u, db.laps.size());
  EXPECT_EQ(120000, db.laps[0].lapTimeMs);
  // The missing passing arrives late, from another decoder: lap 1 becomes
  // two laps.
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  ASSERT_EQ(3u, db.laps.size());
  EXPECT_EQ(1, db.laps[1].lapNumber);
  EXPECT_EQ(60000, db.laps[1].lapTimeMs);
  EXPECT_TRUE(db.laps[1].replaces);
  EXPECT_EQ(2, db.laps[2].lapNumber);
  EXPECT_EQ(60000, db.laps[2].lapTimeMs);
  EXPECT_FALSE(db.laps[2].replaces);
  // The next lap is the only one handed over.
  ASSERT_EQ(0, hit(*s, kTrSodi3, 181000));
  ASSERT_EQ(4u, db.laps.size());
  EXPECT_EQ(3, db.laps[3].lapNumber);
}

TEST_F(SessionTest, ARenameReachesTheStoredLapsAndTheLapsToCome) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  s->lock();
  s->setPilotName(0, "Никто");  // no lap yet: nothing stored to rename
  s->unlock();
  EXPECT_TRUE(db.renames.empty());
  // This first lap reserves id 100, so the rename below reaches the stored lap.
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  s->lock();
  s->setPilotName(0, "Борис");
  s->unlock();
  ASSERT_EQ(1u, db.renames.size());
  EXPECT_EQ(100, db.renames[0].sessionId);
  EXPECT_EQ("Борис", db.renames[0].name);
  // The lap after the rename carries the new name.
  ASSERT_EQ(0, hit(*s, kTrSodi3, 121000));
  EXPECT_EQ("Борис", db.laps.back().pilotName);
}

TEST_F(SessionTest, FinishIsDoneOnce) {
  auto s = makeSession();
  ASSERT_EQ(0, hit(*s, kTrSodi3, 1000));
  ASSERT_EQ(0, hit(*s, kTrSodi3, 61000));
  clock.now += 60;
  s->finish();
  // A second finish 30 s later changes neither the finish time nor the rows.
  const int64_t firstFinish = s->finishTime();
  const size_t rows = db.rows.size();
  clock.now += 30;
  s->finish();
  EXPECT_EQ(firstFinish, s->finishTime());
  EXPECT_EQ(rows, db.rows.size());
}

// --- rebuilding a stored session ----------------------------------------------

TEST_F(SessionTest, LoadRebuildsLapsAndStandingsFromTheStore) {
  // The same moment as storedStart, in milliseconds.
  const uint64_t start = 1'600'000'000'000ull;
  db.storedSessionId = 55;
  db.storedStart = 1'600'000'000;
  db.storedEnd = 1'600'000'300;
  // Each stored lap: kart id, transponder, lap number, lap time, passing time and pilot name.
  db.storedSessionLaps = {
      // The transponder has since moved: the stored kart (2) is the one kept.
      {2, kTrSodi3, 1, 61000, start + 65000, "Анна"},
      {3, kTrBirel12, 1, 60000, start + 66000, "Пётр"},
      {2, kTrSodi3, 2, 59000, start + 124000, "Анна"},
      {3, kTrBirel12, 2, 1500, start + 67500, "Пётр"},  // closer than the minimum: dropped
      {3, kTrBirel12, 3, 62000, start + 128000, "Пётр"},
  };
  // Minimum lap 2 000, so the stored lap of 1 500 is dropped on load.
  TSession s(&db, &karts, kMinLapMs, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr,
             nullptr, clock.clock());
  ASSERT_EQ(0, s.loadFromDatabase(55));
  EXPECT_EQ(55, s.sessionId());
  EXPECT_EQ(1'600'000'000, s.startTime());
  EXPECT_EQ(1'600'000'300, s.finishTime());
  ASSERT_EQ(2, s.participantCount());
  TParticipant* anna = find(s, kTrSodi3);
  // Kart id 2 (kart number 7) is kept, though the register now puts kTrSodi3 on kart id 1.
  EXPECT_EQ(2, anna->kartId());
  EXPECT_EQ("Sodi №7", anna->displayName());
  EXPECT_EQ("Анна", anna->pilotName());
  EXPECT_EQ(2, anna->lapCount());
  EXPECT_EQ(61000, anna->lapTime(0));
  EXPECT_EQ(59000, anna->lapTime(1));
  // The stored passing time of lap 2 less the start.
  EXPECT_EQ(124000, anna->elapsedMs());
  TParticipant* petr = find(s, kTrBirel12);
  EXPECT_EQ(2, petr->lapCount());
  EXPECT_EQ(60000, petr->lapTime(0));
  // The 1 500 lap is gone, and lap 3 becomes the second lap.
  EXPECT_EQ(62000, petr->lapTime(1));
  // Best-lap order: 59 000 beats 60 000; race order: both have two laps, and kart 3's 124 000
  // elapsed beats 128 000.
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrBirel12}), order(s, 0));
  EXPECT_EQ((std::vector<int32_t>{kTrSodi3, kTrBirel12}), order(s, 1));
  EXPECT_EQ(2, s.maxLaps());
  // 128 000 - 124 000.
  EXPECT_EQ(4000, petr->gapToLeaderMs());
}

TEST_F(SessionTest, LoadWithoutTimestampsCountsLapsFromZero) {
  db.storedSessionId = 9;
  db.storedStart = 1'500'000'000;
  db.storedEnd = 1'500'000'200;
  db.storedSessionLaps = {
      {1, kTrSodi3, 1, 61000, 0, ""},
      {1, kTrSodi3, 2, 59000, 0, ""},
      {1, kTrSodi3, 3, 60000, 0, ""},
  };
  // Minimum lap 0, so no stored lap is dropped.
  TSession s(&db, &karts, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr, nullptr,
             clock.clock());
  ASSERT_EQ(0, s.loadFromDatabase(9));
  // With no passing times the start is 0 instead of the stored start, and elapsed time is the sum
  // of the laps: 61 000 + 59 000 + 60 000.
  EXPECT_EQ(0, s.startTime());
  TParticipant* p = s.participantAt(0, 0);
  ASSERT_EQ(3, p->lapCount());
  EXPECT_EQ(0u, p->hitTimestamp(0));
  EXPECT_EQ(61000, p->lapTime(0));
  EXPECT_EQ(59000, p->lapTime(1));
  EXPECT_EQ(60000, p->lapTime(2));
  EXPECT_EQ(180000, p->elapsedMs());
  EXPECT_EQ(59000, s.bestLap());
}

TEST_F(SessionTest, LoadOfAnUnknownSessionFails) {
  db.storedSessionId = 9;
  TSession s(&db, &karts, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr, nullptr,
             clock.clock());
  // An id the database does not have leaves the session empty, with id -1.
  EXPECT_EQ(-1, s.loadFromDatabase(10));
  EXPECT_EQ(-1, s.sessionId());
  EXPECT_EQ(0, s.participantCount());
  TSession noDatabase(nullptr, nullptr, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0,
                      nullptr, nullptr, clock.clock());
  // Without a database loading fails.
  EXPECT_EQ(-1, noDatabase.loadFromDatabase(9));
}

}  // namespace
}  // namespace zz::test
