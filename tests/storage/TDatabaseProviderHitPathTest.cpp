// A whole heat from the decoder to the database: raw 20-byte records go
// through the record processor into the session manager, whose sessions
// store through the provider. The stored session, its laps and the
// transponders are then compared with what was timed, and the session is
// rebuilt from the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <mutex>

#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::Rows;

constexpr int kKarts = 10;
constexpr int kLaps = 12;  // the last one is the final lap after the finish
constexpr int32_t kMinLapMs = 2000;
constexpr uint64_t kStartMs = 1781000000000ULL + 500;
constexpr uint16_t kPassingStatus = (1 << 12) | 2950;  // loop 1, battery 2.95 V
constexpr int32_t kFirstTransponder = 4101;
constexpr int kKartsInRegister = 8;           // the last two transponders are in no kart
constexpr int32_t kDoubled = 4103;            // also heard 1 ms later (another decoder)
constexpr int32_t kRepeated = 4104;           // its first passing is sent twice

struct Kart {
  int32_t transponderId = 0;
  std::vector<uint64_t> passings;  // first crossing, then one per lap
};

// Deterministic lap times around 42 s, different per kart.
std::vector<Kart> heat() {
  uint32_t seed = 20260501;
  auto wobble = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 16) % 1601) - 800;
  };
  std::vector<Kart> karts(kKarts);
  for (int k = 0; k < kKarts; ++k) {
    karts[k].transponderId = kFirstTransponder + k;
    uint64_t at = kStartMs + 1500 + 350 * static_cast<uint64_t>(k);
    karts[k].passings.push_back(at);
    for (int lap = 0; lap < kLaps; ++lap) {
      at += static_cast<uint64_t>(42000 + 150 * k + wobble());
      karts[k].passings.push_back(at);
    }
  }
  return karts;
}

class HitPathStorageTest : public test::ProviderFixture {
 protected:
  void SetUp() override {
    test::ProviderFixture::SetUp();
    savedFolder_ = programFolder();
    setProgramFolder(logHome_.path());  // the processor's daily log goes there
    manager_ = std::make_unique<TSessionManager>(&window_, provider_.get(), provider_.get(), kMinLapMs,
                                                 &sessionLock_, nullptr);
    manager_->setClock([this] { return static_cast<int64_t>(pcMs_ / 1000); });
    processor_ = std::make_unique<TDataProcessor>(provider_.get(), &window_, 0, nullptr, [this] {
      return TDataProcessor::pcTimeAt(static_cast<int64_t>(pcMs_ / 1000), static_cast<int32_t>(pcMs_ % 1000));
    });
    processor_->setSessionManager(manager_.get());
  }
  void TearDown() override {
    processor_.reset();
    manager_.reset();
    setProgramFolder(savedFolder_);
    test::ProviderFixture::TearDown();
  }

  void feed(uint64_t atMs, uint16_t type, int32_t id, uint64_t value, uint16_t status, uint16_t flags) {
    pcMs_ = atMs + 5;
    const auto record = TDataProcessor::buildRecord(type, static_cast<uint16_t>(id), value, status, flags);
    processor_->processRecord(record.data(), record.size());
    uint8_t replies[TDataProcessor::kRecordSize * 8];
    processor_->takeReplies(replies, sizeof replies);
  }
  void pass(int32_t id, uint64_t atMs) { feed(atMs, TDataProcessor::kTypePassing, id, atMs, kPassingStatus, 0); }

  test::TempDir logHome_;
  std::string savedFolder_;
  TRecordingMessageTarget window_;
  std::recursive_mutex sessionLock_;  // the session lock shared by every session
  std::unique_ptr<TSessionManager> manager_;
  std::unique_ptr<TDataProcessor> processor_;
  uint64_t pcMs_ = kStartMs;
};

TEST_F(HitPathStorageTest, ATenKartHeatIsStoredAsTimedAndRebuiltFromTheDatabase) {
  const std::vector<Kart> karts = heat();
  std::map<int32_t, int32_t> kartIds;  // transponder -> kart id
  for (int k = 0; k < kKartsInRegister; ++k) {
    ASSERT_EQ(0, provider_->addKart(k % 2 ? "Rotax" : "Sodi", karts[k].transponderId, k + 1));
    kartIds[karts[k].transponderId] = provider_->findKartByTransponder(karts[k].transponderId);
  }
  ASSERT_EQ(0, provider_->addClient("Иван", "Петров", "", 0, "", "", "", ""));
  const std::string client = value("SELECT id FROM clients");
  const std::string pilot = "Иван 'Ваня' Петров";
  const std::vector<std::string> pilots = {"0;" + std::to_string(kartIds[kFirstTransponder]) + ";" + client + ":" + pilot,
                                           "0;" + std::to_string(kartIds[kFirstTransponder + 1]) + ";-1:Анна"};
  const int32_t number = provider_->nextSessionNumber();
  manager_->startSession(kMinLapMs, nullptr, pilots, kNoLapLimit, 3600, number);
  TSession* session = manager_->displayedSession();
  ASSERT_NE(nullptr, session);

  // Every passing but the final ones, in the order they happen, with a
  // decoder's clock request among them.
  struct Event {
    uint64_t at;
    int32_t id;
  };
  std::vector<Event> events;
  for (const Kart& kart : karts) {
    for (int i = 0; i < kLaps; ++i) events.push_back({kart.passings[i], kart.transponderId});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  bool clockAsked = false;
  for (const Event& e : events) {
    pass(e.id, e.at);
    if (e.id == kDoubled) pass(e.id, e.at + 1);
    if (e.id == kRepeated && e.at == karts[kRepeated - kFirstTransponder].passings[0]) pass(e.id, e.at);
    if (!clockAsked && e.at > kStartMs + 60000) {
      feed(e.at + 2, TDataProcessor::kTypeClockRequest, 1, (e.at + 2) / 1000, 0, 0);
      clockAsked = true;
    }
  }
  // The operator finishes; every kart then crosses once more.
  uint64_t lastBeforeFinish = events.back().at;
  pcMs_ = lastBeforeFinish + 100;
  const int64_t finishSeconds = static_cast<int64_t>(pcMs_ / 1000);
  manager_->finishSession();
  std::vector<Event> finals;
  for (const Kart& kart : karts) finals.push_back({kart.passings[kLaps], kart.transponderId});
  std::sort(finals.begin(), finals.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  for (const Event& e : finals) pass(e.id, e.at);
  EXPECT_EQ(1, manager_->checkClose(0)) << "every kart has finished";
  processor_->commitJournal();
  stored();

  // Names on the standings come from the kart register.
  std::unique_lock<TSession> held(*session);
  ASSERT_EQ(kKarts, session->participantCount());
  const int32_t sessionId = session->sessionId();
  ASSERT_NE(-1, sessionId);
  std::map<int32_t, const TParticipant*> byTransponder;
  for (int32_t i = 0; i < kKarts; ++i) {
    const TParticipant* p = session->participantAt(i, 0);
    byTransponder[p->transponderId()] = p;
  }
  for (int k = 0; k < kKarts; ++k) {
    const TParticipant* p = byTransponder.at(karts[k].transponderId);
    SCOPED_TRACE("transponder " + std::to_string(p->transponderId()));
    char unknown[16];
    std::snprintf(unknown, sizeof unknown, "TR%05d", p->transponderId());
    EXPECT_EQ(k < kKartsInRegister ? std::string(k % 2 ? "Rotax" : "Sodi") + " №" + std::to_string(k + 1)
                                   : std::string(unknown),
              p->displayName());
    EXPECT_EQ(kLaps, p->lapCount());
  }
  EXPECT_EQ(pilot, byTransponder.at(kFirstTransponder)->pilotName());

  // The transponders table counted every passing once.
  for (const Kart& kart : karts) {
    // The doubled kart was heard twice on every passing but the final one.
    const int expected = kLaps + 1 + (kart.transponderId == kDoubled ? kLaps : 0);
    EXPECT_EQ((std::vector<std::string>{std::to_string(expected), "2.95", std::to_string(kart.passings.back())}),
              test::queryRows(db_, "SELECT pass_count,round(battery_voltage,2),last_hit_ts FROM transponders WHERE id=" +
                                       std::to_string(kart.transponderId))
                  .at(0))
        << kart.transponderId;
  }
  EXPECT_FLOAT_EQ(2.95f, provider_->getKartById(kartIds[kFirstTransponder]).batteryVoltage);

  // One stored session, with its totals in seconds.
  int64_t sumMs = 0;
  int32_t best = 0;
  for (const Kart& kart : karts) {
    for (int lap = 1; lap <= kLaps; ++lap) {
      const int32_t ms = static_cast<int32_t>(kart.passings[lap] - kart.passings[lap - 1]);
      sumMs += ms;
      best = best == 0 ? ms : std::min(best, ms);
    }
  }
  const int64_t startSeconds = static_cast<int64_t>(kStartMs / 1000);
  EXPECT_EQ(Rows({{std::to_string(sessionId), std::to_string(startSeconds), "0", std::to_string(finishSeconds - startSeconds),
                   std::to_string(kKarts), std::to_string(best), std::to_string(kKarts * kLaps), std::to_string(number),
                   std::to_string(sumMs / 1000)}}),
            test::queryRows(db_, "SELECT id,UNIX_TIMESTAMP(start),null_session,duration,karts,bestlap,totallaps,"
                                 "session_num,actual_sumtime FROM sessions"));
  EXPECT_EQ(number + 1, provider_->nextSessionNumber());

  // Every lap: number, time, the passing that ended it, kart and driver.
  for (const Kart& kart : karts) {
    const int32_t id = kart.transponderId;
    const std::string kartId = kartIds.count(id) ? std::to_string(kartIds[id]) : "-1";
    const std::string name = id == kFirstTransponder ? toCp1251(pilot) : id == kFirstTransponder + 1 ? toCp1251("Анна") : "";
    const std::string clientId = id == kFirstTransponder ? client : "-1";
    Rows expected;
    for (int lap = 1; lap <= kLaps; ++lap) {
      expected.push_back({std::to_string(lap), std::to_string(kart.passings[lap] - kart.passings[lap - 1]),
                          std::to_string(kart.passings[lap]), kartId, name, clientId, "1"});
    }
    EXPECT_EQ(expected, test::queryRows(db_, "SELECT lap_n,lap_time,hit_timestamp,kart_id,pilot_name,client_id,valid "
                                             "FROM laps WHERE session_id=" + std::to_string(sessionId) +
                                                 " AND transponder_id=" + std::to_string(id) + " ORDER BY lap_n"))
        << id;
  }
  EXPECT_EQ(std::to_string(byTransponder.at(kFirstTransponder)->bestLap()), value("SELECT best_lap FROM clients"));
  EXPECT_EQ(Rows({{toCp1251("Запрос синхронизации от декодера.")}}), test::queryRows(db_, "SELECT event FROM syslog"));

  // The session as the history window rebuilds it.
  TSession rebuilt(provider_.get(), provider_.get(), 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr,
                   nullptr);
  ASSERT_EQ(0, rebuilt.loadFromDatabase(sessionId));
  EXPECT_EQ(startSeconds, rebuilt.startTime());
  EXPECT_EQ(finishSeconds, rebuilt.finishTime());
  ASSERT_EQ(kKarts, rebuilt.participantCount());
  for (int32_t order = 0; order < 2; ++order) {
    for (int32_t i = 0; i < kKarts; ++i) {
      const TParticipant* live = session->participantAt(i, order);
      const TParticipant* back = rebuilt.participantAt(i, order);
      SCOPED_TRACE("order " + std::to_string(order) + " place " + std::to_string(i + 1));
      EXPECT_EQ(live->transponderId(), back->transponderId());
      EXPECT_EQ(live->displayName(), back->displayName());
      EXPECT_EQ(live->pilotName(), back->pilotName());
      EXPECT_EQ(live->kartId(), back->kartId());
      EXPECT_EQ(live->lapCount(), back->lapCount());
      EXPECT_EQ(live->bestLap(), back->bestLap());
      EXPECT_EQ(live->lastHitMs(), back->lastHitMs());
      for (int32_t lap = 0; lap < kLaps; ++lap) EXPECT_EQ(live->lapTime(lap), back->lapTime(lap));
    }
  }
}

}  // namespace
}  // namespace zz
