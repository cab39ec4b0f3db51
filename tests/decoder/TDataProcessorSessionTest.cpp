// A whole heat as the decoder sends it: raw 20-byte records through the
// record processor into a real session manager (no database), then the
// final standings and the daily log are checked against figures worked out
// here from the karts' lap times alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/AmbChecksum.h"
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

#include "UtcPcTime.h"
#include "WireRecord.h"

namespace zz {
namespace {

using Bytes = std::vector<uint8_t>;

using test::utcPcTime;
using test::wireRecord;

constexpr int kKarts = 10;
constexpr int kLaps = 15;
constexpr int32_t kMinLapMs = 2000;
constexpr int64_t kOperatorSeconds = 1781000000;          // the PC clock at the heat's start
constexpr uint64_t kLightsOnMs = kOperatorSeconds * 1000 + 4000;
constexpr uint64_t kStartMs = kLightsOnMs + 6000;          // lights out
constexpr uint16_t kPassingStatus = (1 << 12) | 2950;      // loop 1, battery 2.95 V
constexpr uint16_t kFirstTransponder = 4101;
constexpr uint16_t kDoubledTransponder = 4103;             // heard over cable and radio

struct Kart {
  int32_t transponderId = 0;
  std::vector<uint64_t> passings;  // first crossing, then one per lap
  int32_t bestLapMs = 0;
  int32_t elapsedMs = 0;
};

// One record on the wire at a given PC moment.
struct WireEvent {
  uint64_t atMs;
  Bytes record;
  bool logged;  // a passing-type record that is not the start lights
};

// Deterministic lap times: a base per kart and a wobble of up to ±0.8 s.
std::vector<Kart> raceKarts() {
  uint32_t seed = 20260314;
  auto wobble = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 16) % 1601) - 800;
  };
  std::vector<Kart> karts(kKarts);
  for (int k = 0; k < kKarts; ++k) {
    Kart& kart = karts[k];
    kart.transponderId = kFirstTransponder + k;
    uint64_t at = kStartMs + 1200 + 430 * static_cast<uint64_t>(k);  // grid order
    kart.passings.push_back(at);
    for (int lap = 0; lap < kLaps; ++lap) {
      const int32_t lapMs = 42100 + 180 * ((k * 7) % kKarts) + wobble();
      kart.bestLapMs = kart.bestLapMs == 0 ? lapMs : std::min(kart.bestLapMs, lapMs);
      at += static_cast<uint64_t>(lapMs);
      kart.passings.push_back(at);
    }
    kart.elapsedMs = static_cast<int32_t>(kart.passings.back() - kStartMs);
  }
  return karts;
}

std::vector<WireEvent> wireEvents(const std::vector<Kart>& karts) {
  std::vector<WireEvent> events;
  events.push_back({kLightsOnMs, wireRecord(1, 0xFFFE, kLightsOnMs, 0, 1), false});
  for (const Kart& kart : karts) {
    for (const uint64_t at : kart.passings) {
      const uint16_t id = static_cast<uint16_t>(kart.transponderId);
      events.push_back({at, wireRecord(1, id, at, kPassingStatus, 0), true});
      if (id == kDoubledTransponder) {
        events.push_back({at + 1, wireRecord(1, id, at + 1, kPassingStatus, 0), true});
      }
    }
  }
  // What else a decoder says during a heat: heartbeats, a battery report
  // (status 5555) and a record flagged as not a passing.
  const uint64_t end = karts.back().passings.back();
  for (uint64_t at = kStartMs; at < end; at += 5000) {
    events.push_back({at + 3, wireRecord(4, 1, at / 1000 | (0x0001A203ULL << 32), 0, 0x04), false});
  }
  events.push_back({kStartMs + 90001, wireRecord(1, 4105, kStartMs + 90001, 0x15B3, 0), true});
  events.push_back({kStartMs + 95002, wireRecord(1, 4106, kStartMs + 95002, kPassingStatus, 0x71),
                    true});
  std::stable_sort(events.begin(), events.end(),
                   [](const WireEvent& a, const WireEvent& b) { return a.atMs < b.atMs; });
  return events;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class DataProcessorSessionTest : public ::testing::Test {
 protected:
  DataProcessorSessionTest()
      : savedFolder_(programFolder()),
        manager_(&window_, nullptr, nullptr, kMinLapMs, &sessionLock_, nullptr) {
    setProgramFolder(home_.path());
    manager_.setClock([] { return kOperatorSeconds; });
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr,
                                                  [this] { return utcPcTime(pcMs_); });
    processor_->setSessionManager(&manager_);
    // The main window's automatic start: the first crossing starts the heat.
    processor_->setOnPassing([this](int32_t, uint64_t) {
      if (manager_.displayedSession() == nullptr) {
        manager_.startSession(kMinLapMs, nullptr, {}, kLaps, kNoTimeLimit, 1);
        ++autoStarts_;
      }
    });
  }
  ~DataProcessorSessionTest() override { setProgramFolder(savedFolder_); }

  // Feeds one record as the link thread would, and sends its replies.
  void feed(const WireEvent& event) {
    pcMs_ = event.atMs + 7;  // the PC sees the record a few ms after the crossing
    const size_t waiting = processor_->processRecord(event.record.data(), event.record.size());
    uint8_t replies[TDataProcessor::kRecordSize * 4];
    const size_t sent = processor_->takeReplies(replies, sizeof replies);
    EXPECT_EQ(sent, waiting);
    // The link makes the cycle's log lines durable before it sends replies.
    EXPECT_EQ(processor_->commitJournal(), 0) << processor_->journalError();
    sentReplies_ += sent;
  }

  test::TempDir home_;
  std::string savedFolder_;
  TRecordingMessageTarget window_;
  std::recursive_mutex sessionLock_;  // the session lock shared by every session
  TSessionManager manager_;
  std::unique_ptr<TDataProcessor> processor_;
  uint64_t pcMs_ = kOperatorSeconds * 1000;
  int autoStarts_ = 0;
  size_t sentReplies_ = 0;
};

TEST_F(DataProcessorSessionTest, TenKartsFifteenLapsGiveTheExpectedStandingsAndLog) {
  const std::vector<Kart> karts = raceKarts();
  const std::vector<WireEvent> events = wireEvents(karts);
  size_t passingRecords = 0;
  size_t loggedRecords = 0;
  for (const WireEvent& event : events) {
    feed(event);
    if (event.record[2] == 1) ++passingRecords;
    if (event.logged) ++loggedRecords;
  }

  EXPECT_EQ(autoStarts_, 1);
  EXPECT_EQ(processor_->newData() & 1, 1);
  EXPECT_EQ(sentReplies_, passingRecords * TDataProcessor::kRecordSize)
      << "every passing record, doubled ones too, is acknowledged; heartbeats in time are not";

  // The expected standings, from the lap times alone.
  std::vector<const Kart*> race;
  for (const Kart& kart : karts) race.push_back(&kart);
  std::vector<const Kart*> best = race;
  std::sort(race.begin(), race.end(),
            [](const Kart* a, const Kart* b) { return a->elapsedMs < b->elapsedMs; });
  std::sort(best.begin(), best.end(), [](const Kart* a, const Kart* b) {
    if (a->bestLapMs != b->bestLapMs) return a->bestLapMs < b->bestLapMs;
    return a->transponderId < b->transponderId;
  });
  for (int i = 1; i < kKarts; ++i) {
    ASSERT_NE(race[i]->elapsedMs, race[i - 1]->elapsedMs) << "the fixture needs a clear order";
  }

  TSession* session = manager_.displayedSession();
  ASSERT_NE(session, nullptr);
  std::lock_guard<TSession> held(*session);
  EXPECT_EQ(session->startTime(), static_cast<int64_t>(kStartMs / 1000))
      << "the start lights' signal is the start";
  ASSERT_EQ(session->participantCount(), kKarts);
  EXPECT_EQ(session->lapsToGo(0), 0) << "every kart has completed the lap limit";
  EXPECT_EQ(session->maxLaps(), kLaps);
  EXPECT_EQ(session->bestLap(), best[0]->bestLapMs);

  for (int i = 0; i < kKarts; ++i) {
    SCOPED_TRACE("place " + std::to_string(i + 1));
    const TParticipant* byRace = session->participantAt(i, 1);
    const TParticipant* byBest = session->participantAt(i, 0);
    ASSERT_NE(byRace, nullptr);
    ASSERT_NE(byBest, nullptr);

    EXPECT_EQ(byRace->transponderId(), race[i]->transponderId);
    EXPECT_EQ(byRace->lapCount(), kLaps);
    EXPECT_EQ(byRace->elapsedMs(), race[i]->elapsedMs);
    EXPECT_EQ(byRace->lapsBehind(), 0);
    EXPECT_EQ(byRace->gapToLeaderMs(), race[i]->elapsedMs - race[0]->elapsedMs);
    EXPECT_EQ(byRace->bestLap(), race[i]->bestLapMs);
    EXPECT_EQ(byRace->lastLap(), static_cast<int32_t>(race[i]->passings[kLaps] -
                                                      race[i]->passings[kLaps - 1]));
    EXPECT_EQ(byRace->loopNumber(), 1);
    EXPECT_EQ(byRace->displayName(),
              "TR0" + std::to_string(race[i]->transponderId));

    EXPECT_EQ(byBest->transponderId(), best[i]->transponderId);
    EXPECT_EQ(byBest->bestLap(), best[i]->bestLapMs);
    EXPECT_EQ(byBest->gapToBestMs(), best[i]->bestLapMs - best[0]->bestLapMs);
  }

  // The daily log: one line per passing record except the start lights, in
  // arrival order, with the PC's time of arrival.
  const TDataProcessor::PcTime day = utcPcTime(kStartMs);
  char logName[64];
  std::snprintf(logName, sizeof logName, "/Logs/log_%02d_%02d_%04d.txt", day.day, day.month,
                day.year);
  const std::vector<std::string> log = lines(test::readFile(home_.path() + logName));
  ASSERT_EQ(log.size(), loggedRecords);
  const Kart& pole = karts[0];
  const TDataProcessor::PcTime firstSeen = utcPcTime(pole.passings[0] + 7);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%02d.%02d.%04d %02d:%02d:%02d\t %d\t%lld\t%llu %d\t00",
                firstSeen.day, firstSeen.month, firstSeen.year, firstSeen.hour, firstSeen.minute,
                firstSeen.second, pole.transponderId,
                static_cast<long long>(firstSeen.unixSeconds),
                static_cast<unsigned long long>(pole.passings[0]), kPassingStatus);
  EXPECT_EQ(log[0], expected);
  for (const Kart& kart : karts) {
    const std::string tag = "\t " + std::to_string(kart.transponderId) + "\t";
    const auto count = std::count_if(log.begin(), log.end(), [&tag](const std::string& line) {
      return line.find(tag) != std::string::npos;
    });
    const size_t expectedLines = (kLaps + 1) * (kart.transponderId == kDoubledTransponder ? 2 : 1) +
                                 (kart.transponderId == 4105 || kart.transponderId == 4106 ? 1 : 0);
    EXPECT_EQ(static_cast<size_t>(count), expectedLines) << kart.transponderId;
  }
}

TEST_F(DataProcessorSessionTest, APassingBeyondTheLapLimitIsNotNewData) {
  const std::vector<Kart> karts = raceKarts();
  for (const WireEvent& event : wireEvents(karts)) feed(event);
  processor_->clearNewData();

  const uint64_t extra = karts[0].passings.back() + 43000;
  feed({extra, wireRecord(1, static_cast<uint16_t>(karts[0].transponderId), extra, kPassingStatus, 0),
        true});
  EXPECT_EQ(processor_->newData(), 0) << "the kart has used up its passings";

  // A kart from another heat's transponder list is new in this session.
  feed({extra + 10, wireRecord(1, 4999, extra + 10, kPassingStatus, 0), true});
  EXPECT_EQ(processor_->newData(), 1);
}

// --- An AMB decoder's heat ---------------------------------------------------

// One row of the race standings, as the operator reads it.
struct RaceRow {
  int32_t transponderId;
  int32_t laps;
  int32_t elapsedMs;
  int32_t gapToLeaderMs;
  int32_t bestLapMs;
  bool operator==(const RaceRow&) const = default;
};

void PrintTo(const RaceRow& row, std::ostream* os) {
  *os << "{TR" << row.transponderId << ", " << row.laps << " laps, " << row.elapsedMs << " ms, +"
      << row.gapToLeaderMs << " ms, best " << row.bestLapMs << "}";
}

// The same heat on an AMB decoder at the track: its "@" lines carry the
// decoder's own clock, whatever the day on the PC.
struct AmbDay {
  const char* name;
  int64_t pcStartSeconds;         // the PC clock when the heat starts
  uint64_t decoderClockAtStartMs;  // the decoder's clock at that moment
};

constexpr int64_t kAmbLatencyMs = 40;  // the line reaches the PC this much after the crossing

std::string ambCheckedLine(int32_t transponder, uint64_t decoderMs, int sequence) {
  char data[96];
  std::snprintf(data, sizeof data, "@\t12\t%d\t%d\t%llu.%03llu\t1\t0", sequence, transponder,
                static_cast<unsigned long long>(decoderMs / 1000),
                static_cast<unsigned long long>(decoderMs % 1000));
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%04X", ambChecksum(data));
  return std::string(data) + "x" + checksum;
}

// Runs the heat of raceKarts() (times counted from its start) through a
// processor and a session manager of its own on that day.
std::vector<RaceRow> ambHeatStandings(const AmbDay& day, const std::vector<Kart>& karts) {
  struct Crossing {
    int32_t transponderId;
    uint64_t sinceStartMs;
  };
  std::vector<Crossing> crossings;
  for (const Kart& kart : karts)
    for (const uint64_t at : kart.passings)
      crossings.push_back({kart.transponderId, at - kStartMs});
  std::stable_sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) {
    return a.sinceStartMs < b.sinceStartMs;
  });

  TRecordingMessageTarget window;
  std::recursive_mutex sessionLock;
  TSessionManager manager(&window, nullptr, nullptr, kMinLapMs, &sessionLock, nullptr);
  manager.setClock([&day] { return day.pcStartSeconds; });
  uint64_t pcMs = static_cast<uint64_t>(day.pcStartSeconds) * 1000;
  TDataProcessor processor(nullptr, &window, 0, nullptr, [&pcMs] { return utcPcTime(pcMs); });
  processor.setSessionManager(&manager);
  manager.startSession(kMinLapMs, nullptr, {}, kLaps, kNoTimeLimit, 1);

  int sequence = 0;
  for (const Crossing& crossing : crossings) {
    pcMs = static_cast<uint64_t>(day.pcStartSeconds) * 1000 + crossing.sinceStartMs + kAmbLatencyMs;
    processor.processAmbLine(ambCheckedLine(
        crossing.transponderId, day.decoderClockAtStartMs + crossing.sinceStartMs, ++sequence));
  }

  std::vector<RaceRow> rows;
  TSession* session = manager.displayedSession();
  std::lock_guard<TSession> held(*session);
  for (int i = 0; i < session->participantCount(); ++i) {
    const TParticipant* p = session->participantAt(i, 1);
    rows.push_back({p->transponderId(), p->lapCount(), p->elapsedMs(), p->gapToLeaderMs(),
                    p->bestLap()});
  }
  return rows;
}

class AmbHeatTest : public ::testing::TestWithParam<AmbDay> {
 protected:
  AmbHeatTest() : savedFolder_(programFolder()) { setProgramFolder(home_.path()); }
  ~AmbHeatTest() override { setProgramFolder(savedFolder_); }

  test::TempDir home_;
  std::string savedFolder_;
};

TEST_P(AmbHeatTest, ElapsedTimesAndGapsAreTheHeatsOwn) {
  const std::vector<Kart> karts = raceKarts();
  // Worked out from the lap times: the PC sees each crossing kAmbLatencyMs
  // late, and the first line puts the decoder's clock on the PC's.
  std::vector<RaceRow> expected;
  for (const Kart& kart : karts) {
    expected.push_back({kart.transponderId, kLaps, kart.elapsedMs + int32_t(kAmbLatencyMs), 0,
                        kart.bestLapMs});
  }
  std::sort(expected.begin(), expected.end(),
            [](const RaceRow& a, const RaceRow& b) { return a.elapsedMs < b.elapsedMs; });
  for (RaceRow& row : expected) row.gapToLeaderMs = row.elapsedMs - expected[0].elapsedMs;

  EXPECT_EQ(ambHeatStandings(GetParam(), karts), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Days, AmbHeatTest,
    ::testing::Values(
        // A decoder switched on a quarter of an hour before the heat, on
        // two dates: the same heat must give the same times and gaps.
        AmbDay{"decoderOnForMinutesIn2026", 1772877600, 812345},
        AmbDay{"decoderOnForMinutesIn2031", 1944993600, 812345},
        // Late in a day, on a clock that counts the time of day.
        AmbDay{"timeOfDayClock", 1792281600, 73800250},
        // A decoder whose calendar clock is set to another year.
        AmbDay{"calendarClockOfAnotherYear", 1781000000, 1600000000123}),
    [](const ::testing::TestParamInfo<AmbDay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zz
