// Whole heats through the decoder link: a decoder on the network and one on
// the cable send passings to a running link thread with a real record
// processor and session manager; the standings must come out as worked out
// here from the karts' lap times alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/ProgramFolder.h"
#include "decoder/AmbChecksum.h"
#include "decoder/LinkTestPeers.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::waitUntil;

constexpr int kKarts = 6;
constexpr int kLaps = 5;
constexpr int32_t kMinLapMs = 2000;
// Ten minutes before the tests started, to the second: the heat's passings
// are recent on the PC's clock, as the processor times no others.
const uint64_t kStartMs =
    (static_cast<uint64_t>(TDataProcessor::systemTime().unixSeconds) - 600) * 1000;
constexpr uint16_t kFirstTransponder = 2001;

struct Kart {
  uint16_t transponderId = 0;
  std::vector<uint64_t> passings;  // first crossing, then one per lap
  int32_t bestLapMs = 0;
};

// Deterministic lap times: a base per kart plus a wobble of up to ±0.6 s.
std::vector<Kart> heat() {
  uint32_t seed = 4242;
  std::vector<Kart> karts(kKarts);
  for (int k = 0; k < kKarts; ++k) {
    Kart& kart = karts[k];
    kart.transponderId = static_cast<uint16_t>(kFirstTransponder + k);
    uint64_t at = kStartMs + 900 + 350 * static_cast<uint64_t>(k);
    kart.passings.push_back(at);
    for (int lap = 0; lap < kLaps; ++lap) {
      seed = seed * 1103515245u + 12345u;
      const int32_t lapMs = 31000 + 170 * ((k * 5) % kKarts) + int32_t((seed >> 16) % 1201) - 600;
      kart.bestLapMs = kart.bestLapMs == 0 ? lapMs : std::min(kart.bestLapMs, lapMs);
      at += static_cast<uint64_t>(lapMs);
      kart.passings.push_back(at);
    }
  }
  return karts;
}

struct Passing {
  uint16_t id;
  uint64_t timestampMs;
};

// Every crossing of the heat in time order.
std::vector<Passing> crossings(const std::vector<Kart>& karts) {
  std::vector<Passing> all;
  for (const Kart& kart : karts)
    for (const uint64_t at : kart.passings) all.push_back({kart.transponderId, at});
  std::sort(all.begin(), all.end(),
            [](const Passing& a, const Passing& b) { return a.timestampMs < b.timestampMs; });
  return all;
}

class DataExchangeThreadSessionTest : public ::testing::Test {
 protected:
  DataExchangeThreadSessionTest()
      : manager_(&window_, nullptr, nullptr, kMinLapMs, &sessionLock_, nullptr) {
    setProgramFolder(home_.path());
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr);
    processor_->setSessionManager(&manager_);
    link_ = std::make_unique<TDataExchangeThread>(*processor_, &window_);
    TDataExchangeThread::Timing timing;
    timing.serialSettle = std::chrono::milliseconds(20);
    link_->setTiming(timing);
    // The heat started when its first karts crossed, not when the test runs:
    // passings older than a heat's start are none of its laps.
    manager_.setClock([] { return static_cast<int64_t>(kStartMs / 1000); });
    manager_.startSession(kMinLapMs, nullptr, {}, kLaps, kNoTimeLimit, 1);
  }
  ~DataExchangeThreadSessionTest() override { link_->stopAndJoin(); }

  void startLink() {
    link_->start();
    ASSERT_TRUE(waitUntil([&] { return link_->dataPort() != 0 && link_->cycles() > 0; }));
  }

  // Total passings taken by the displayed session.
  int passingsTaken() {
    TSession* session = manager_.displayedSession();
    std::lock_guard<TSession> held(*session);
    int taken = 0;
    for (int i = 0; i < session->participantCount(); ++i)
      taken += session->participantAt(i, 1)->hitCount();
    return taken;
  }

  // The displayed standings must be those of `karts`.
  void expectStandings(const std::vector<Kart>& karts) {
    std::vector<const Kart*> race, best;
    for (const Kart& kart : karts) race.push_back(&kart), best.push_back(&kart);
    std::sort(race.begin(), race.end(),
              [](const Kart* a, const Kart* b) { return a->passings.back() < b->passings.back(); });
    std::sort(best.begin(), best.end(), [](const Kart* a, const Kart* b) {
      return a->bestLapMs != b->bestLapMs ? a->bestLapMs < b->bestLapMs
                                          : a->transponderId < b->transponderId;
    });
    TSession* session = manager_.displayedSession();
    ASSERT_NE(session, nullptr);
    std::lock_guard<TSession> held(*session);
    ASSERT_EQ(session->participantCount(), kKarts);
    for (int i = 0; i < kKarts; ++i) {
      SCOPED_TRACE("place " + std::to_string(i + 1));
      const TParticipant* byRace = session->participantAt(i, 1);
      const TParticipant* byBest = session->participantAt(i, 0);
      EXPECT_EQ(byRace->transponderId(), race[i]->transponderId);
      EXPECT_EQ(byRace->lapCount(), kLaps);
      EXPECT_EQ(byRace->hitCount(), kLaps + 1) << "each crossing timed once";
      EXPECT_EQ(byRace->bestLap(), race[i]->bestLapMs);
      EXPECT_EQ(byRace->lastLap(),
                int32_t(race[i]->passings[kLaps] - race[i]->passings[kLaps - 1]));
      EXPECT_EQ(byBest->transponderId(), best[i]->transponderId);
    }
  }

  test::TempDir home_;
  TRecordingMessageTarget window_;
  std::recursive_mutex sessionLock_;  // the session lock shared by every session
  TSessionManager manager_;
  std::unique_ptr<TDataProcessor> processor_;
  std::unique_ptr<TDataExchangeThread> link_;
};

TEST_F(DataExchangeThreadSessionTest, NetworkHeatIsAcknowledgedAndTimed) {
  test::UdpDecoder decoder(1309);  // takes 1309: acknowledgements come here
  ASSERT_TRUE(decoder.bound());
  startLink();
  ASSERT_EQ(link_->dataPort(), 6309);

  const std::vector<Kart> karts = heat();
  const std::vector<Passing> all = crossings(karts);
  std::vector<std::vector<uint8_t>> expectedAcks;
  for (size_t i = 0; i < all.size(); ++i) {
    decoder.send(test::passing(all[i].id, all[i].timestampMs), link_->dataPort());
    expectedAcks.push_back(
        test::recordBytes(TDataProcessor::kTypePassingAck, all[i].id, all[i].timestampMs));
    // The same crossing heard again by a second antenna 2 ms later.
    if (all[i].id == kFirstTransponder + 2) {
      decoder.send(test::passing(all[i].id, all[i].timestampMs + 2), link_->dataPort());
      expectedAcks.push_back(
          test::recordBytes(TDataProcessor::kTypePassingAck, all[i].id, all[i].timestampMs + 2));
    }
  }
  const auto acks = decoder.receiveRecords(expectedAcks.size());
  EXPECT_EQ(acks, expectedAcks) << "every record acknowledged, in order, duplicates too";
  ASSERT_TRUE(waitUntil([&] { return passingsTaken() == int(all.size()); }));
  expectStandings(karts);
  EXPECT_FALSE(window_.messages(0x8001).empty());
}

TEST_F(DataExchangeThreadSessionTest, CableAndNetworkCopiesOfAHeatAreTimedOnce) {
  test::CableDecoder cable;
  test::UdpDecoder decoder(1309);
  ASSERT_TRUE(cable.ok() && decoder.bound());
  link_->setSerialPort(cable.path(), "115200");
  startLink();
  ASSERT_EQ(cable.receive(1), test::bytesOf("S"));

  const std::vector<Kart> karts = heat();
  const std::vector<Passing> all = crossings(karts);
  const std::string header = "\r\n+IPD,0,20:";
  for (const Passing& p : all) {
    cable.send(test::passing(p.id, p.timestampMs));
    // The decoder reports the same crossing on both paths; which copy
    // arrives first is a race, so both carry the same time.
    decoder.send(test::passing(p.id, p.timestampMs), link_->dataPort());
    // Each copy is acknowledged the way it came.
    ASSERT_EQ(cable.receive(header.size() + 20),
              [&] {
                auto r = test::bytesOf(header);
                auto ack = test::recordBytes(TDataProcessor::kTypePassingAck, p.id, p.timestampMs);
                r.insert(r.end(), ack.begin(), ack.end());
                return r;
              }());
    ASSERT_EQ(decoder.receive(1).size(), 1u);
  }
  ASSERT_TRUE(waitUntil([&] { return passingsTaken() == int(all.size()); }));
  EXPECT_EQ(link_->serialBinaryMode(), 1);
  expectStandings(karts);
}

// An AMB decoder's checked "@" line for one passing.
std::string ambCheckedLine(uint16_t id, uint64_t timestampMs, int sequence) {
  char data[96];
  std::snprintf(data, sizeof data, "@\t12\t%d\t%u\t%llu.%03llu\t1\t0", sequence, id,
                static_cast<unsigned long long>(timestampMs / 1000),
                static_cast<unsigned long long>(timestampMs % 1000));
  char line[128];
  std::snprintf(line, sizeof line, "\x01%sx%04X\r\n", data, ambChecksum(data));
  return line;
}

TEST_F(DataExchangeThreadSessionTest, AmbDecoderOnTheCableTimesTheHeat) {
  test::CableDecoder cable;
  ASSERT_TRUE(cable.ok());
  link_->setSerialPort(cable.path(), "9600");
  startLink();
  ASSERT_EQ(cable.receive(1), test::bytesOf("S"));

  const std::vector<Kart> karts = heat();
  const std::vector<Passing> all = crossings(karts);
  std::string stream;
  int sequence = 0;
  for (const Passing& p : all) stream += ambCheckedLine(p.id, p.timestampMs, ++sequence);
  // Cut the stream into irregular pieces, as a cable delivers it.
  for (size_t at = 0; at < stream.size();) {
    const size_t piece = std::min<size_t>(stream.size() - at, 1 + (at * 7) % 97);
    cable.send(stream.substr(at, piece));
    at += piece;
  }
  ASSERT_TRUE(waitUntil([&] { return passingsTaken() == int(all.size()); }));
  EXPECT_EQ(link_->serialBinaryMode(), 0);
  expectStandings(karts);
}

}  // namespace
}  // namespace zz
