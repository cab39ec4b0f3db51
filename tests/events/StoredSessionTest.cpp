#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "EventTestSupport.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TParticipant.h"

namespace zz::test {
namespace {

// A finished heat stored in the embedded database, scored into an event and
// then re-seated, so the run is rebuilt from what the database holds. The
// embedded server starts once per process: this is the one test of this
// program that uses it.
TEST(StoredSessionTest, ReseatingRebuildsTheRunFromTheDatabase) {
  TempDir home;
  std::filesystem::create_directories(home.path() + "/DB");
  TDatabaseProviderOptions options;
  options.basePath = home.path();
  options.adminPassword = "secret";
  TDatabaseProvider provider(nullptr, std::move(options));
  ASSERT_EQ(0, provider.status()) << provider.failureReason();
  ASSERT_EQ(0, provider.addKart("Sodi", 201, 1));
  ASSERT_EQ(0, provider.addKart("Sodi", 202, 2));
  const int32_t kartA = provider.findKartByTransponder(201);
  const int32_t kartB = provider.findKartByTransponder(202);
  ASSERT_NE(-1, kartA);
  ASSERT_NE(-1, kartB);

  TZentorEvent event(home.path(), &provider, &provider);
  ASSERT_EQ(0, event.create("Кубок"));
  event.addKart(kartA);
  event.addKart(kartB);
  const int32_t anna = event.addCompetitor("Анна")->id;
  const int32_t boris = event.addCompetitor("Борис")->id;
  const int32_t vera = event.addCompetitor("Вера")->id;
  event.addSession(0, -1);
  event.setSessionType(0, kRunRaceTime);
  event.setSessionPointsScheme(0, "10,8");
  event.seat(0, 0, anna);
  event.seat(0, 1, boris);

  {
    FakeClock clock;
    std::recursive_mutex lock;
    TSession live(&provider, &provider, 1000, 0, nullptr, 2,
                  {std::to_string(anna) + ";" + std::to_string(kartA) + ";-1:Анна",
                   std::to_string(boris) + ";" + std::to_string(kartB) + ";-1:Борис"},
                  kNoLapLimit, kNoTimeLimit, 1, &lock, nullptr, clock.clock());
    const uint64_t t0 = static_cast<uint64_t>(clock.now) * 1000 + 1000;
    // Борис: laps 61.000 and 60.000; Анна: laps 62.000 and 62.500.
    live.processHit(202, t0, 0);
    live.processHit(201, t0 + 10, 0);
    live.processHit(202, t0 + 61000, 0);
    live.processHit(201, t0 + 62010, 0);
    live.processHit(202, t0 + 121000, 0);
    live.processHit(201, t0 + 124510, 0);
    live.finish();
    live.setEventSession(event.sessionAt(0));
    live.setRunType(kRunRaceTime);
    ASSERT_NE(-1, live.sessionId());
    ASSERT_EQ(0, provider.flushWrites(std::chrono::seconds(60)));
    event.scoreFinishedSession(live, kRunRaceTime);
  }
  const int32_t key = event.sessionAt(0)->key;
  ASSERT_NE(-1, event.sessionAt(0)->dbSessionId);
  ASSERT_NE(nullptr, event.findCompetitor(boris)->findRun(key));
  EXPECT_EQ(1, event.findCompetitor(boris)->findRun(key)->position);
  EXPECT_EQ(10, event.findCompetitor(boris)->findRun(key)->points);

  // Вера was the one in kart A: the result moves from Анна to her.
  event.seat(0, 0, vera);
  EXPECT_EQ(nullptr, event.findCompetitor(anna)->findRun(key));
  const TRaceRunItem* run = event.findCompetitor(vera)->findRun(key);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(2, run->position);
  EXPECT_EQ(8, run->points);
  EXPECT_EQ(62000, run->bestLap);
  EXPECT_EQ(2, run->lapCount);
  EXPECT_EQ(124500, run->lapSum);
  ASSERT_EQ(0, provider.flushWrites(std::chrono::seconds(60)));

  // The stored laps of kart A now carry her name.
  TSession stored(&provider, &provider, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, nullptr,
                  nullptr);
  ASSERT_EQ(0, stored.loadFromDatabase(event.sessionAt(0)->dbSessionId));
  bool found = false;
  for (int32_t i = 0; i < stored.participantCount(); ++i) {
    const TParticipant* p = stored.participantAt(i, 0);
    if (p->kartId() == kartA) {
      EXPECT_EQ("Вера", p->pilotName());
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zz::test
