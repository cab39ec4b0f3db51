// One decoder's clock as its heartbeats and passings tell it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decoder/TDecoderClock.h"

namespace zz {
namespace {

constexpr uint32_t kDecoder = 0x0001A2;  // serial 1, number 162
constexpr int64_t kT0Ms = 1781000000000;  // PC ms of the first heartbeat
constexpr uint32_t kT0Seconds = 1781000000;

struct Beat {
  int64_t decoderMinusPcMs;  // where the decoder's clock really stands
  int64_t pcMs;              // after kT0Ms, when the heartbeat is read
  int64_t delayMs = 0;       // spent in the network
  uint32_t identity = kDecoder;
};

struct BeatCase {
  const char* name;
  std::vector<Beat> beats;
  std::vector<int> steppedAt;  // indexes of the beats that begin an era
  int64_t stepMs;              // the last step, roughly (whole seconds)
  int restartedAt;             // index of a beat from another decoder, -1 none
};

void PrintTo(const BeatCase& c, std::ostream* os) { *os << c.name; }

class DecoderClockBeats : public ::testing::TestWithParam<BeatCase> {};

TEST_P(DecoderClockBeats, StepsAreSeenOnlyWhereTheClockMoved) {
  const BeatCase& c = GetParam();
  TDecoderClock clock;
  std::vector<int> stepped;
  int restarted = -1;
  int64_t lastStep = 0;
  for (size_t i = 0; i < c.beats.size(); ++i) {
    const Beat& beat = c.beats[i];
    // The decoder reads its clock when it sends; the PC reads its own on
    // arrival.
    const int64_t sentPcMs = kT0Ms + beat.pcMs - beat.delayMs;
    const int64_t decoderMs = sentPcMs + beat.decoderMinusPcMs;
    const auto reading = clock.heartbeat(beat.identity, static_cast<uint32_t>(decoderMs / 1000),
                                         kT0Ms + beat.pcMs);
    if (reading.stepped) {
      stepped.push_back(static_cast<int>(i));
      lastStep = reading.stepMs;
    }
    if (reading.restarted) restarted = static_cast<int>(i);
  }
  EXPECT_EQ(stepped, c.steppedAt);
  EXPECT_EQ(restarted, c.restartedAt);
  if (!c.steppedAt.empty()) {
    EXPECT_NEAR(double(lastStep), double(c.stepMs), 1000.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderClockBeats,
    ::testing::Values(
        BeatCase{"steadyWithSubSecondPhaseAndJitter",
                 {{0, 0}, {0, 999}, {0, 2001, 300}, {0, 2998}, {0, 4000, 900}, {0, 5003}},
                 {}, 0, -1},
        BeatCase{"aHeartbeatHeldUpInTheNetworkIsNoStep",
                 {{0, 0}, {0, 1000}, {0, 5000, 3500}, {0, 5010, 2500}, {0, 6000}},
                 {},
                 0,
                 -1},
        BeatCase{"stepBackCountsWhenAHeartbeatALittleLaterSaysTheSame",
                 {{0, 0}, {0, 1000}, {-30000, 2000}, {-30000, 3000}, {-30000, 4000}},
                 {3},
                 -30000,
                 -1},
        BeatCase{"stepForwardCountsAtOnce",
                 {{0, 0}, {0, 1000}, {30000, 2000}, {30000, 3000}},
                 {2},
                 30000,
                 -1},
        BeatCase{"aStepOfTwoSecondsIsWithinTheTolerance",
                 {{0, 0}, {0, 1000}, {1500, 2000}, {1500, 3000}},
                 {},
                 0,
                 -1},
        BeatCase{"twoStepsMakeThreeEras",
                 {{0, 0}, {40000, 1000}, {40000, 2000}, {-5000, 3000}, {-5000, 4000}},
                 {1, 4},
                 -45000,
                 -1},
        BeatCase{"anotherDecoderAtTheAddressStartsOver",
                 {{0, 0}, {0, 1000}, {-600000, 2000, 0, 0x0002B1}, {-600000, 3000, 0, 0x0002B1}},
                 {},
                 0,
                 2}),
    [](const ::testing::TestParamInfo<BeatCase>& info) { return std::string(info.param.name); });

// After a step back of 30 s: where each passing goes.
TEST(DecoderClock, PassingsAreMappedOntoTheClockTheyWereStampedBy) {
  TDecoderClock clock;
  const int64_t stepMs = -30000;
  clock.heartbeat(kDecoder, kT0Seconds, kT0Ms);
  // Live passings on the first clock make its offset exact.
  ASSERT_TRUE(clock.onCurrentClock(kT0Ms + 500, kT0Ms + 507));
  EXPECT_EQ(clock.toFirstClock(kT0Ms + 500, kT0Ms + 507), uint64_t(kT0Ms + 500));
  clock.heartbeat(kDecoder, kT0Seconds + 1, kT0Ms + 1000);
  // The clock steps at +1.5 s; the heartbeats at +2 s and +3 s tell it.
  const uint64_t afterStep = static_cast<uint64_t>(kT0Ms + 1700 + stepMs);
  EXPECT_FALSE(clock.onCurrentClock(afterStep, kT0Ms + 1707)) << "the caller holds it";
  clock.heartbeat(kDecoder, static_cast<uint32_t>((kT0Ms + 2000 + stepMs) / 1000), kT0Ms + 2000);
  EXPECT_TRUE(clock.deciding());
  clock.heartbeat(kDecoder, static_cast<uint32_t>((kT0Ms + 3000 + stepMs) / 1000), kT0Ms + 3000);
  EXPECT_FALSE(clock.deciding());
  EXPECT_EQ(clock.eraCount(), 2u);

  struct Passing {
    const char* what;
    int64_t stampedMs;  // by the decoder
    int64_t arrivedMs;  // at the PC
    int64_t expectedMs; // on the first clock
  };
  const Passing passings[] = {
      {"held while the step was unknown", kT0Ms + 1700 + stepMs, kT0Ms + 1707, kT0Ms + 1700},
      {"live on the new clock", kT0Ms + 3200 + stepMs, kT0Ms + 3207, kT0Ms + 3200},
      {"resent after a drop, stamped before the step", kT0Ms + 1200, kT0Ms + 3300, kT0Ms + 1200},
      {"resent, stamped after the step", kT0Ms + 2500 + stepMs, kT0Ms + 3400, kT0Ms + 2500},
  };
  for (const Passing& p : passings) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(clock.toFirstClock(static_cast<uint64_t>(p.stampedMs), p.arrivedMs),
              static_cast<uint64_t>(p.expectedMs));
  }
  EXPECT_EQ(clock.shiftMs(), stepMs) << "live passings made the step exact";
}

// An era's shift is fixed by its first passing and told once: a later live
// passing with less network delay refines the offset, not the laps already
// timed on it.
TEST(DecoderClock, AnErasShiftIsFixedByItsFirstPassingAndToldOnce) {
  TDecoderClock clock;
  const int64_t stepMs = 20000;
  clock.heartbeat(kDecoder, kT0Seconds, kT0Ms);
  std::optional<TDecoderClock::FixedShift> fixed;
  EXPECT_EQ(clock.toFirstClock(kT0Ms + 300, kT0Ms + 305, &fixed), uint64_t(kT0Ms + 300));
  EXPECT_FALSE(fixed) << "the first clock is not moved";
  clock.heartbeat(kDecoder, static_cast<uint32_t>((kT0Ms + 1000 + stepMs) / 1000), kT0Ms + 1000);
  ASSERT_EQ(clock.eraCount(), 2u);

  // 40 ms in the network, then 5 ms: the first fixes the shift.
  EXPECT_EQ(clock.toFirstClock(kT0Ms + 1200 + stepMs, kT0Ms + 1240, &fixed), uint64_t(kT0Ms + 1235));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->beforeMs, 0);
  EXPECT_EQ(fixed->shiftMs, stepMs - 35);
  EXPECT_EQ(fixed->offsetMs, stepMs - 40);
  fixed.reset();
  EXPECT_EQ(clock.toFirstClock(kT0Ms + 1500 + stepMs, kT0Ms + 1505, &fixed), uint64_t(kT0Ms + 1535));
  EXPECT_FALSE(fixed);
  EXPECT_EQ(clock.shiftMs(), stepMs - 35);
}

}  // namespace
}  // namespace zz
