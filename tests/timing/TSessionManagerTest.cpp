/*
 * Drives TSessionManager through a fixture of fakes: a recording message target stands in for the
 * window, alongside a fake database, kart register, race feed, remote-control hit queue and clock,
 * plus the recursive mutex the manager shares with readers. Hits that arrive with no session open
 * go to a null session, which keeps its passings but sends nothing to the window, feed or queue.
 * startSession stores that null session and makes the new heat both current and displayed. The
 * finish tests trace how a timed heat keeps taking one final passing per kart until checkClose or
 * closeSession ends it, and the last test runs hits and session changes on two threads.
 */
#include "timing/TSessionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/Messages.h"
#include "platform/TRecordingMessageTarget.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

// Minimum lap in milliseconds for the manager and for startTimed; the passings below are 60 000 ms
// or more apart, so each one after a kart's first makes a lap.
constexpr int32_t kMinLapMs = 2000;
// The transponders the fixture puts on karts 3 and 7; any other transponder, such as 4242, is on
// no kart.
constexpr int32_t kTrSodi3 = 1001;
constexpr int32_t kTrSodi7 = 1002;
// Hits are given as kDay plus an offset in milliseconds; the fake clock starts at kDay / 1000
// seconds, so a session the manager starts begins on the same second as these hits.
constexpr uint64_t kDay = 1'700'000'000'000ull;  // ms; the clock's "now"

using Message = TRecordingMessageTarget::Message;

class SessionManagerTest : public ::testing::Test {
 protected:
  // setClock comes before any session exists, so every session the manager creates reads the fake
  // clock that the tests move.
  SessionManagerTest() {
    karts.add(1, 3, "Sodi", kTrSodi3);
    karts.add(2, 7, "Sodi", kTrSodi7);
    manager.setClock(clock.clock());
  }

  // An operator session limited by time.
  TSession* startTimed(int32_t timeLimit = 600) {
    // Arguments in order: minimum lap, race feed, no pilot texts, no lap limit, the time limit as
    // given, and session number 3.
    return manager.startSession(kMinLapMs, &feed, {}, kNoLapLimit, timeLimit, 3);
  }

  TRecordingMessageTarget window;
  FakeDatabase db;
  FakeKarts karts;
  FakeRaceFeed feed;
  FakeHitQueue queue;
  FakeClock clock{1'700'000'000};
  // The two-thread test takes this lock while it reads the displayed session, the same lock handed
  // to the manager.
  std::recursive_mutex lock;
  // Declared after every collaborator, so those are built before the manager and destroyed after
  // it; the manager's destructor still writes its current session to db.
  TSessionManager manager{&window, &db, &karts, kMinLapMs, &lock, &queue};
};

// The first crossing only registers kart 3; the second, 60 000 ms later, is its first lap and goes
// to the same null session.
TEST_F(SessionManagerTest, HitWithoutASessionCollectsItInANullSession) {
  EXPECT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  TSession* collecting = manager.currentSession();
  ASSERT_NE(nullptr, collecting);
  EXPECT_EQ(1, collecting->isNullSession());
  EXPECT_EQ(kNoLapLimit, collecting->lapLimit());
  EXPECT_EQ(kNoTimeLimit, collecting->timeLimit());
  EXPECT_EQ(0, collecting->sessionNumber());
  EXPECT_EQ(nullptr, collecting->raceFeed());
  // No heat has been shown yet, so nothing is displayed and the null session posts no message.
  EXPECT_EQ(nullptr, manager.displayedSession());
  EXPECT_TRUE(window.messages().empty());
  EXPECT_TRUE(queue.hits.empty());  // null sessions feed no remote control
  EXPECT_TRUE(feed.lines.empty());
  EXPECT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  EXPECT_EQ(collecting, manager.currentSession());
  EXPECT_EQ(1, collecting->participantAt(0, 0)->lapCount());
}

TEST_F(SessionManagerTest, StartSignalWithoutASessionOnlyMovesTheNullSessionsStart) {
  // The start signal makes no participant, hence -1; the null session's start becomes the hit's
  // time in whole seconds, so 7 500 ms after kDay moves it by 7 s.
  EXPECT_EQ(-1, manager.processHit(kStartSignalTransponder, kDay + 7500, 0));
  TSession* collecting = manager.currentSession();
  ASSERT_NE(nullptr, collecting);
  EXPECT_EQ(static_cast<int64_t>((kDay + 7500) / 1000), collecting->startTime());
  EXPECT_EQ(0, collecting->participantCount());
}

TEST_F(SessionManagerTest, NullSessionKeepsThePreviousSessionDisplayed) {
  TSession* heat = startTimed();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  // closeSession drops the current session but keeps the heat displayed.
  manager.closeSession();
  EXPECT_EQ(nullptr, manager.currentSession());
  EXPECT_EQ(heat, manager.displayedSession());
  // Clearing the recorded messages leaves only what the hit after the close might post.
  window.clear();
  ASSERT_EQ(0, manager.processHit(kTrSodi7, kDay + 90000, 0));
  ASSERT_NE(nullptr, manager.currentSession());
  EXPECT_NE(heat, manager.currentSession());
  EXPECT_EQ(1, manager.currentSession()->isNullSession());
  EXPECT_EQ(heat, manager.displayedSession());
  // The heat still holds only kart 3, so kart 7's hit went to the new null session, not to the
  // closed heat.
  EXPECT_EQ(1, heat->participantCount());
  EXPECT_TRUE(window.messages().empty());
}

TEST_F(SessionManagerTest, StartSessionStoresTheCollectedPassingsAndAnnouncesTheNewOne) {
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  // A stale remote-control hit that startSession must clear.
  queue.hits.push_back(THitDataItem{9, 1, 1});
  // Set before the heat exists, so the check below shows the new session inheriting the manager's
  // decimals.
  manager.setDecimals(3);
  // Minimum lap 1 500, a pilot text for kart id 1 (kart 3), lap limit 10, no time limit, session
  // number 7.
  TSession* heat = manager.startSession(1500, &feed, {"4;1;-1:Анна"}, 10, 0, 7);
  ASSERT_NE(nullptr, heat);
  EXPECT_EQ(heat, manager.currentSession());
  EXPECT_EQ(heat, manager.displayedSession());
  EXPECT_EQ(0, heat->isNullSession());
  EXPECT_EQ(1500, heat->minLapMs());
  EXPECT_EQ(3, heat->decimals());
  EXPECT_EQ(10, heat->lapLimit());
  EXPECT_EQ(7, heat->sessionNumber());
  // The null session's lap was stored as it was timed, and its row is
  // complete: it was finished before it went.
  ASSERT_EQ(1u, db.laps.size());
  EXPECT_EQ(1, db.laps[0].nullSession);
  ASSERT_FALSE(db.rows.empty());
  EXPECT_EQ(1, db.rows.back().nullSession);
  EXPECT_EQ(1, db.rows.back().totalLaps);
  EXPECT_NE(db.rows.back().sessionId, heat->sessionId());  // the heat has an id of its own
  // The queue was cleared exactly once, and the stale hit went with it.
  EXPECT_EQ(1, queue.clears);
  EXPECT_TRUE(queue.hits.empty());
  // One standings message; its first argument is 1 here and 0 for the final passing of a timed
  // heat below.
  EXPECT_EQ((std::vector<Message>{{kMsgStandingsChanged, 1, 0}}), window.messages());

  // Kart 3's first crossing in the heat takes the pilot from the text and, in an operator session,
  // sends one hit to the queue.
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 120000, 0));
  EXPECT_EQ("Анна", heat->participantAt(0, 0)->pilotName());
  EXPECT_EQ(1u, queue.hits.size());
}

TEST_F(SessionManagerTest, FinalPassingOfATimedSessionIsAnnounced) {
  startTimed();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi7, kDay + 2000, 0));
  window.clear();
  // With a time limit the heat stays current after finishSession, so each kart can cross once
  // more.
  manager.finishSession();
  ASSERT_NE(nullptr, manager.currentSession());  // takes final passings
  // 121 000 - 61 000 makes lap 2 of kart 3, its final passing, and it is announced.
  EXPECT_EQ(0, manager.processHit(kTrSodi3, kDay + 121000, 0));
  EXPECT_EQ((std::vector<Message>{{kMsgStandingsChanged, 0, 0}}), window.messages());
  // Not accepted: still 0, nothing announced.
  EXPECT_EQ(0, manager.processHit(kTrSodi3, kDay + 181000, 0));
  // An unknown transponder also gets 0 from a timed heat in its final phase.
  EXPECT_EQ(0, manager.processHit(4242, kDay + 181000, 0));
  EXPECT_EQ(1u, window.messages().size());
  // The lap before the finish and the final one.
  ASSERT_EQ(2u, db.laps.size());
  // Lap 1 of 60 000 and then the final lap 2; kart 7 crossed only once and stored nothing.
  EXPECT_EQ(2, db.laps[1].lapNumber);
}

TEST_F(SessionManagerTest, WithoutATimeLimitTheSessionsOwnResultIsReturned) {
  // Lap limit 5 and time limit 0: after finishSession the manager passes on the session's own
  // result, so the unknown transponder gets -1 and the final passing posts no message.
  manager.startSession(kMinLapMs, &feed, {}, 5, 0, 1);
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  window.clear();
  manager.finishSession();
  EXPECT_EQ(-1, manager.processHit(4242, kDay + 90000, 0));
  EXPECT_EQ(0, manager.processHit(kTrSodi3, kDay + 121000, 0));
  EXPECT_TRUE(window.messages().empty());
}

TEST_F(SessionManagerTest, NoLastPassEndsTheSessionAtTheFinish) {
  // Set before the heat starts, this makes finishSession close the heat at once instead of waiting
  // for final passings.
  manager.setNoLastPass(1);
  TSession* heat = startTimed();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  manager.finishSession();
  EXPECT_EQ(nullptr, manager.currentSession());
  EXPECT_EQ(heat, manager.displayedSession());
  // With no current session this hit opens a null session, so the heat's lap count stays at 1.
  EXPECT_EQ(0, manager.processHit(kTrSodi3, kDay + 121000, 0));
  EXPECT_EQ(1, heat->participantAt(0, 0)->lapCount());  // went to a null session
  EXPECT_EQ(1, manager.currentSession()->isNullSession());
  ASSERT_EQ(1u, db.laps.size());  // only the heat's lap before the finish
  EXPECT_EQ(heat->sessionId(), db.laps[0].sessionId);
}

// One crossing and no lap: the finish writes neither a row nor a lap and puts the heat's id on
// db's delete list.
TEST_F(SessionManagerTest, FinishWithoutALapStoresNoRowAndDropsItsId) {
  TSession* heat = startTimed();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  manager.finishSession();
  EXPECT_TRUE(db.rows.empty());
  EXPECT_TRUE(db.laps.empty());
  EXPECT_EQ((std::vector<int32_t>{heat->sessionId()}), db.deleted);
}

TEST_F(SessionManagerTest, CheckCloseWaitsForEveryKartOrTheTimeout) {
  TSession* heat = startTimed();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi7, kDay + 2000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  // checkClose returns 0 while the heat is still running, whatever the timeout.
  EXPECT_EQ(0, manager.checkClose(0));  // running
  manager.finishSession();
  EXPECT_EQ(0, manager.checkClose(0));
  // Kart 3 takes its final passing; kart 7 never crosses again, so only the timeout can close the
  // heat.
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 121000, 0));
  EXPECT_EQ(0, manager.checkClose(0));  // Sodi 7 is still out
  clock.now += 30;
  // The clock has not moved since finishSession, so 30 s have now passed, and a 30 s timeout must
  // be exceeded, not just reached.
  EXPECT_EQ(0, manager.checkClose(30));  // not more than 30 s yet
  // A timeout of 0 does not close the heat either, even after 30 s.
  EXPECT_EQ(0, manager.checkClose(0));
  clock.now += 1;
  // At 31 s the heat is closed and 1 is returned; it stays displayed.
  EXPECT_EQ(1, manager.checkClose(30));
  EXPECT_EQ(nullptr, manager.currentSession());
  EXPECT_EQ(heat, manager.displayedSession());
  // Nothing is left to close, so 0 again.
  EXPECT_EQ(0, manager.checkClose(30));
}

TEST_F(SessionManagerTest, CheckCloseClosesWhenEveryKartHasFinished) {
  startTimed();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi7, kDay + 2000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 61000, 0));
  manager.finishSession();
  ASSERT_EQ(0, manager.processHit(kTrSodi3, kDay + 121000, 0));
  ASSERT_EQ(0, manager.processHit(kTrSodi7, kDay + 122000, 0));
  // Both karts have taken their final passings, so even a 0 timeout closes the heat.
  EXPECT_EQ(1, manager.checkClose(0));
  EXPECT_EQ(nullptr, manager.currentSession());
  // Two laps of kart 3 (60 000 each) and kart 7's one lap of 120 000.
  EXPECT_EQ(3u, db.laps.size());
}

TEST_F(SessionManagerTest, StartDelayAndDecimalsReachTheCurrentSession) {
  TSession* heat = startTimed();
  const int64_t created = heat->startTime();
  manager.applyStartDelay(6000);
  // The second delay is ignored; only the first counts, so 6 000 ms moves the start by 6 s once.
  manager.applyStartDelay(6000);
  EXPECT_EQ(created + 6, heat->startTime());
  manager.setDecimals(3);
  EXPECT_EQ(3, heat->decimals());
  EXPECT_EQ(3, manager.decimals());
}

TEST_F(SessionManagerTest, EndOfTheManagerStoresTheCurrentSession) {
  {
    // A manager of its own, destroyed at the end of this block before the checks below.
    TSessionManager shortLived(&window, &db, &karts, kMinLapMs, &lock, &queue);
    ASSERT_EQ(0, shortLived.processHit(kTrSodi3, kDay + 1000, 0));
    ASSERT_EQ(0, shortLived.processHit(kTrSodi3, kDay + 61000, 0));
  }
  ASSERT_EQ(1u, db.laps.size());
  ASSERT_FALSE(db.rows.empty());
  EXPECT_EQ(1, db.rows.back().totalLaps);
}

// The decoder link thread routes hits while the main window starts and
// closes sessions and reads the standings: nothing may reach a discarded
// session (run under the sanitizers to see a fault, not only a crash).
TEST_F(SessionManagerTest, HitsAndSessionChangesOnTwoThreads) {
  // stop ends the decoder loop; hitsRouted lets the main thread see that the loop keeps running.
  std::atomic<bool> stop{false};
  std::atomic<int> hitsRouted{0};
  std::thread decoder([&] {
    uint64_t at = kDay;
    while (!stop.load()) {
      at += 700;
      // The decoder thread takes no lock of its own, so each call races with the session changes
      // on the main thread; hit times rise by 700 ms per call.
      manager.processHit(kTrSodi3 + static_cast<int32_t>(at % 5), at, 0);
      hitsRouted.fetch_add(1);
    }
  });
  for (int round = 0; round < 300; ++round) {
    // Each round opens a heat, reads it twenty times, then finishes, checks for close and closes
    // it, so sessions are created and discarded while hits arrive.
    startTimed();
    for (int read = 0; read < 20; ++read) {
      // The reads hold the shared lock; shown is non-null because startTimed has just made the
      // heat displayed.
      std::lock_guard<std::recursive_mutex> held(lock);
      TSession* shown = manager.displayedSession();
      for (int32_t i = 0; i < shown->participantCount(); ++i) {
        EXPECT_GE(shown->participantAt(i, 1)->lapCount(), 0);
      }
    }
    manager.finishSession();
    manager.checkClose(0);
    manager.closeSession();
  }
  // Let the decoder thread route a few more hits before stopping.
  const int seen = hitsRouted.load();
  while (hitsRouted.load() < seen + 100) std::this_thread::yield();
  stop.store(true);
  decoder.join();
  EXPECT_GT(hitsRouted.load(), 100);
}

}  // namespace
}  // namespace zz::test
