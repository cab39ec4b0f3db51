/*
 * Tests how TParticipant accepts or rejects passings (minimum lap, loop, late insertion, passing
 * limit), what it queues for the remote control, how it clamps long laps, and how it builds names,
 * lap sums and gap texts. Helpers build a racer with id 42 starting at kStartMs, and list its
 * passings as offsets from the start and its laps in order. An addHit result of 0 means accepted
 * and -1 means rejected.
 */
#include "timing/TParticipant.h"

#include <gtest/gtest.h>

#include <vector>

#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

constexpr uint64_t kStartMs = 1'700'000'000'000ull;
constexpr int32_t kMinLapMs = 2000;
// Large enough that no test here runs out of passings.
constexpr int32_t kPlenty = 1000;  // passings left: no limit in play

// The helper's parameter order differs from the constructor's: the queue comes last in the
// constructor, after nullSession.
TParticipant makeRacer(int32_t passingsLeft = kPlenty, IHitQueue* queue = nullptr,
                       int32_t nullSession = 0) {
  return TParticipant(42, kStartMs, kMinLapMs, passingsLeft, nullSession, queue);
}

std::vector<uint64_t> passings(const TParticipant& p) {
  std::vector<uint64_t> out;
  for (int32_t i = 0; i < p.hitCount(); ++i) out.push_back(p.hitTimestamp(i) - kStartMs);
  return out;
}

std::vector<int32_t> laps(const TParticipant& p) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < p.lapCount(); ++i) out.push_back(p.lapTime(i));
  return out;
}

// --- minimum lap time -------------------------------------------------------

struct MinLapCase {
  uint64_t second;         // ms after the start, the first passing is at 10 000
  int expected;            // result of the second addHit
  int32_t expectedLaps;
};

class MinimumLapTime : public ::testing::TestWithParam<MinLapCase> {};

// With the first passing at 10 000, any second passing less than 2 000 ms away on either side is
// rejected: 11 500 is 1 500 after and 8 001 is 1 999 before. 12 000 and 8 000 are exactly 2 000
// away, so they are accepted and make one lap.
TEST_P(MinimumLapTime, PassingsCloserThanTheMinimumAreOneCrossing) {
  const MinLapCase c = GetParam();
  TParticipant p = makeRacer();
  ASSERT_EQ(0, p.addHit(kStartMs + 10000, 1));
  EXPECT_EQ(c.expected, p.addHit(kStartMs + c.second, 1));
  EXPECT_EQ(c.expectedLaps, p.lapCount());
}

INSTANTIATE_TEST_SUITE_P(Cases, MinimumLapTime,
                         ::testing::Values(MinLapCase{11500, -1, 0},   // too close
                                           MinLapCase{12000, 0, 1},    // exactly the minimum
                                           MinLapCase{8001, -1, 0},    // too close, earlier
                                           MinLapCase{8000, 0, 1},     // earlier, far enough
                                           MinLapCase{10000, -1, 0})); // the same crossing

// 12 000 − 10 000 = 2 000 equals kMinLapMs, so the lap counts, and as the only lap it is both the
// best and the last.
TEST(TParticipant, LapOfExactlyTheMinimumIsCounted) {
  TParticipant p = makeRacer();
  ASSERT_EQ(0, p.addHit(kStartMs + 10000, 1));
  ASSERT_EQ(0, p.addHit(kStartMs + 12000, 1));
  EXPECT_EQ((std::vector<int32_t>{2000}), laps(p));
  EXPECT_EQ(2000, p.bestLap());
  EXPECT_EQ(2000, p.lastLap());
}

// The first accepted passing fixes loop 1. A loop 2 passing is rejected even 60 s later, while the
// same time on loop 1 is accepted.
TEST(TParticipant, PassingFromAnotherLoopIsRejected) {
  TParticipant p = makeRacer();
  ASSERT_EQ(0, p.addHit(kStartMs + 10000, 1));
  EXPECT_EQ(1, p.loopNumber());
  EXPECT_EQ(-1, p.addHit(kStartMs + 70000, 2));
  EXPECT_EQ(0, p.addHit(kStartMs + 70000, 1));
  EXPECT_EQ(1, p.lapCount());
}

// 90 000 is 30 000 from both neighbours, so the 60 000 lap splits into 30 000 + 30 000. lastHitMs
// and lastLap then follow the inserted passing, not the newest one.
TEST(TParticipant, LatePassingIsInsertedInOrderAndSplitsALap) {
  TParticipant p = makeRacer();
  for (const uint64_t at : {0ull, 60000ull, 120000ull}) ASSERT_EQ(0, p.addHit(kStartMs + at, 0));
  // Arrives 30 s before the newest one, far enough from both neighbours.
  ASSERT_EQ(0, p.addHit(kStartMs + 90000, 0));
  EXPECT_EQ((std::vector<uint64_t>{0, 60000, 90000, 120000}), passings(p));
  EXPECT_EQ((std::vector<int32_t>{60000, 30000, 30000}), laps(p));
  EXPECT_EQ(kStartMs + 90000, p.lastHitMs());
  EXPECT_EQ(30000, p.lastLap());
  EXPECT_EQ(30000, p.bestLap());
  EXPECT_EQ(3, p.lapCount());
}

// 61 999 is 1 999 after 60 000 and 118 001 is 1 999 before 120 000. Both are short of 2 000, so
// nothing is inserted and lastHitMs stays.
TEST(TParticipant, LatePassingTooCloseToEitherNeighbourIsRejected) {
  TParticipant p = makeRacer();
  for (const uint64_t at : {0ull, 60000ull, 120000ull}) ASSERT_EQ(0, p.addHit(kStartMs + at, 0));
  EXPECT_EQ(-1, p.addHit(kStartMs + 61999, 0));   // its earlier neighbour
  EXPECT_EQ(-1, p.addHit(kStartMs + 118001, 0));  // its later neighbour
  EXPECT_EQ(3, p.hitCount());
  EXPECT_EQ(kStartMs + 120000, p.lastHitMs());
}

// Each accepted passing uses one of the 2 allowed. At 0, a passing a full lap later is still
// rejected and the lap count stays 1.
TEST(TParticipant, NoPassingsLeftRejectsEvenAGoodPassing) {
  TParticipant p = makeRacer(2);
  EXPECT_EQ(0, p.addHit(kStartMs + 0, 0));
  EXPECT_EQ(0, p.addHit(kStartMs + 60000, 0));
  EXPECT_EQ(0, p.passingsLeft());
  EXPECT_EQ(-1, p.addHit(kStartMs + 120000, 0));
  EXPECT_EQ(1, p.lapCount());
}

// One queue entry per accepted passing: 3 000 with lap count 0, then 64 000 with lap count 1 and
// kart number 12 from setKart. 64 500 is only 500 ms after, so it is rejected and never queued.
// sinceStartMs is measured from kStartMs.
TEST(TParticipant, AcceptedPassingIsHighlightedAndQueuedForTheRemoteControl) {
  FakeHitQueue queue;
  TParticipant p = makeRacer(kPlenty, &queue);
  p.setKart(5, 12, "Sodi");
  ASSERT_EQ(0, p.addHit(kStartMs + 3000, 0));
  ASSERT_EQ(0, p.addHit(kStartMs + 64000, 0));
  EXPECT_EQ(-1, p.addHit(kStartMs + 64500, 0));  // rejected: not queued
  ASSERT_EQ(2u, queue.hits.size());
  EXPECT_EQ(12, queue.hits[1].kartNumber);
  EXPECT_EQ(64000u, queue.hits[1].sinceStartMs);
  EXPECT_EQ(1, queue.hits[1].lapCount);
  EXPECT_EQ(0, queue.hits[0].lapCount);
  EXPECT_EQ(6, p.highlightTicks());
}

// A nonzero nullSession argument keeps even accepted passings out of the queue.
TEST(TParticipant, NullSessionPassingsAreNotQueued) {
  FakeHitQueue queue;
  TParticipant p = makeRacer(kPlenty, &queue, 1);
  ASSERT_EQ(0, p.addHit(kStartMs + 3000, 0));
  EXPECT_TRUE(queue.hits.empty());
}

// Passings far apart (a decoder clock that jumped): the lap is held at the
// largest int32 rather than wrapped to 32 bits, where it turned short or
// negative and led the standings.
struct FarApartCase {
  uint64_t second;  // ms after the first passing, which is at the start
  int32_t lap;
  int32_t elapsed;
};

class FarApartPassings : public ::testing::TestWithParam<FarApartCase> {};

TEST_P(FarApartPassings, MakeTheLongestLapNeverAShortOne) {
  const FarApartCase c = GetParam();
  TParticipant p = makeRacer();
  ASSERT_EQ(0, p.addHit(kStartMs, 0));
  ASSERT_EQ(0, p.addHit(kStartMs + c.second, 0));
  EXPECT_EQ(c.lap, p.lapTime(0));
  EXPECT_EQ(c.lap, p.bestLap());
  EXPECT_EQ(c.elapsed, p.elapsedMs());
}

constexpr int32_t kLongest = 2147483647;
// The first case fits in an int32. 2 147 483 647 is exactly the limit. Cut to 32 bits, 2^32 + 1
// 000 would become 1 000, and 3 000 000 000 would become −1 294 967 296. Every case past the limit
// must read 2 147 483 647, and elapsed equals the lap because the first passing is at the start.
INSTANTIATE_TEST_SUITE_P(
    Cases, FarApartPassings,
    ::testing::Values(FarApartCase{61000, 61000, 61000},
                      FarApartCase{2147483647ull, kLongest, kLongest},
                      FarApartCase{(1ull << 32) + 1000, kLongest, kLongest},  // wrapped: 1 000
                      FarApartCase{3000000000ull, kLongest, kLongest},        // wrapped: negative
                      FarApartCase{(1ull << 63), kLongest, kLongest}));

// A passing 5 000 ms before the start gives elapsed 0, not −5 000. After the passing at +55 000,
// elapsed is 55 000, counted from the start and not from the first passing, which would give 60
// 000.
TEST(TParticipant, ElapsedIsNeverNegative) {
  TParticipant p = makeRacer();
  ASSERT_EQ(0, p.addHit(kStartMs - 5000, 0));  // crossed before the start
  EXPECT_EQ(0, p.elapsedMs());
  ASSERT_EQ(0, p.addHit(kStartMs + 55000, 0));
  EXPECT_EQ(55000, p.elapsedMs());
}

// --- display names ----------------------------------------------------------

struct NameCase {
  int32_t number;
  const char* kartName;
  const char* expected;
};

class DisplayName : public ::testing::TestWithParam<NameCase> {};

// Number 0 drops the "№n" suffix, and an empty kart name falls back to "TR" plus the id padded to
// five digits. kartName() returns the name as set.
TEST_P(DisplayName, IsKartNameAndNumberOrTheTransponder) {
  const NameCase c = GetParam();
  TParticipant p = makeRacer();
  p.setKart(1, c.number, c.kartName);
  EXPECT_EQ(c.expected, p.displayName());
  EXPECT_EQ(c.kartName, p.kartName());
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayName,
                         ::testing::Values(NameCase{7, "Sodi", "Sodi №7"},
                                           NameCase{0, "Sodi", "Sodi"},
                                           NameCase{0, "Kart", "Kart"},
                                           NameCase{0, "", "TR00042"}));

// --- lap figures ------------------------------------------------------------

struct LapFigureCase {
  std::vector<int32_t> laps;
  int32_t n;
  int64_t lapSum;
  int32_t average;
};

class LapFigures : public ::testing::TestWithParam<LapFigureCase> {};

TEST_P(LapFigures, SumsAndAverage) {
  const LapFigureCase c = GetParam();
  // Start 0 and minimum lap 0, so every passing is accepted and the laps are exactly the listed
  // gaps.
  TParticipant p = TParticipant(7, 0, 0, kPlenty, 0, nullptr);
  uint64_t at = 1000;
  ASSERT_EQ(0, p.addHit(at, 0));
  for (const int32_t lap : c.laps) {
    at += static_cast<uint64_t>(lap);
    ASSERT_EQ(0, p.addHit(at, 0));
  }
  EXPECT_EQ(c.lapSum, p.lapSum(c.n));
  EXPECT_EQ(c.average, p.averageLap());
}

// lapSum(n) adds the n fastest laps: 59 000 + 58 000 = 117 000. n = 0 sums them all, and n larger
// than the lap count gives 0. The average drops the half: 121 001 / 2 gives 60 500. No laps gives
// 0 for both.
INSTANTIATE_TEST_SUITE_P(
    Cases, LapFigures,
    ::testing::Values(LapFigureCase{{60000, 61001}, 3, 0, 60500},   // fewer laps than asked
                      LapFigureCase{{60000, 61001}, 0, 121001, 60500},
                      LapFigureCase{{62000, 59000, 61000, 58000}, 2, 117000, 60000},
                      LapFigureCase{{62000, 59000, 61000, 58000}, 4, 240000, 60000},
                      LapFigureCase{{}, 0, 0, 0},
                      LapFigureCase{{}, 1, 0, 0}));

// --- gap texts --------------------------------------------------------------

struct RaceGapCase {
  int32_t gapMs;
  int32_t lapsBehind;
  const char* expected;
  int32_t value;
};

class RaceGapText : public ::testing::TestWithParam<RaceGapCase> {};

// The time gap is shown in seconds with two decimals, rounded half up: 1 234 → "01.23", 1 235 →
// "01.24", 4 → "00.00". Any laps behind replace it with "+N кр", value −N, whatever the time gap.
// Both zero give "" and 0.
TEST_P(RaceGapText, HundredthsRoundedHalfUpOrTheLapsAlone) {
  const RaceGapCase c = GetParam();
  TParticipant p = makeRacer();
  p.setGapToLeaderMs(c.gapMs);
  p.setLapsBehind(c.lapsBehind);
  EXPECT_EQ(c.expected, p.raceGapText());
  EXPECT_EQ(c.value, p.raceGapValue());
}

INSTANTIATE_TEST_SUITE_P(Cases, RaceGapText,
                         ::testing::Values(RaceGapCase{1234, 0, "01.23", 1234},
                                           RaceGapCase{1235, 0, "01.24", 1235},
                                           RaceGapCase{61005, 0, "61.01", 61005},
                                           RaceGapCase{0, 2, "+2 кр", -2},
                                           RaceGapCase{4, 0, "00.00", 4},
                                           // A lapped kart's time gap is stale.
                                           RaceGapCase{1999, 1, "+1 кр", -1},
                                           RaceGapCase{2500, 2, "+2 кр", -2},
                                           RaceGapCase{0, 0, "", 0}));

struct BestGapCase {
  int32_t gapMs;
  int32_t decimals;
  const char* expected;
};

class BestGapText : public ::testing::TestWithParam<BestGapCase> {};

// Three decimals show the milliseconds as they are, and two round half up (1 235 → "01.24"). A
// zero or negative gap gives empty text.
TEST_P(BestGapText, EmptyWhenNotBehind) {
  const BestGapCase c = GetParam();
  TParticipant p = makeRacer();
  p.setGapToBestMs(c.gapMs);
  EXPECT_EQ(c.expected, p.bestGapText(c.decimals));
}

INSTANTIATE_TEST_SUITE_P(Cases, BestGapText,
                         ::testing::Values(BestGapCase{1234, 3, "01.234"},
                                           BestGapCase{1234, 2, "01.23"},
                                           BestGapCase{1235, 2, "01.24"},
                                           BestGapCase{5, 3, "00.005"},
                                           BestGapCase{61005, 3, "61.005"},
                                           BestGapCase{0, 2, ""},
                                           BestGapCase{0, 3, ""},
                                           BestGapCase{-60000, 2, ""}));

}  // namespace
}  // namespace zz::test
