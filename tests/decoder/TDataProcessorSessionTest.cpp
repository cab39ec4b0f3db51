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
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

#include "WireRecord.h"

namespace zz {
namespace {

using Bytes = std::vector<uint8_t>;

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

// The PC clock of the test: UTC stands in for local time.
TDataProcessor::PcTime pcTimeAt(uint64_t ms) {
  TDataProcessor::PcTime time;
  time.unixSeconds = static_cast<int64_t>(ms / 1000);
  time.milliseconds = static_cast<int32_t>(ms % 1000);
  const std::time_t seconds = static_cast<std::time_t>(time.unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  time.year = utc.tm_year + 1900;
  time.month = utc.tm_mon + 1;
  time.day = utc.tm_mday;
  time.hour = utc.tm_hour;
  time.minute = utc.tm_min;
  time.second = utc.tm_sec;
  return time;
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
                                                  [this] { return pcTimeAt(pcMs_); });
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
  const TDataProcessor::PcTime day = pcTimeAt(kStartMs);
  char logName[64];
  std::snprintf(logName, sizeof logName, "/Logs/log_%02d_%02d_%04d.txt", day.day, day.month,
                day.year);
  const std::vector<std::string> log = lines(test::readFile(home_.path() + logName));
  ASSERT_EQ(log.size(), loggedRecords);
  const Kart& pole = karts[0];
  const TDataProcessor::PcTime firstSeen = pcTimeAt(pole.passings[0] + 7);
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

}  // namespace
}  // namespace zz
