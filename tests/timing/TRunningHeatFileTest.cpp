// The running heat file: what a later start needs to rebuild a heat the
// program did not live to close.
#include "timing/TRunningHeatFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "TimingFakes.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::FakeClock;
using test::FakeDatabase;
using test::FakeKarts;

constexpr int32_t kMinLapMs = 2000;
// Passing timestamps are in milliseconds, while the fake clock below counts seconds, which is why
// startedAt compares with 1 700 000 000.
constexpr uint64_t kDay = 1'700'000'000'000ull;

class RunningHeatFileTest : public ::testing::Test {
 protected:
  // Registers the kart that the 1003 passings belong to, and wires the fake clock and the file
  // into the manager before any heat starts.
  RunningHeatFileTest() {
    karts.add(1, 3, "Sodi", 1003);
    manager.setClock(clock.clock());
    manager.setRunningHeatFile(&file);
  }
  bool exists() const { return std::filesystem::exists(file.path()); }

  test::TempDir home;
  // The file lives in the per-test temporary folder, so every test starts without one.
  TRunningHeatFile file{home.file(TRunningHeatFile::kFileName)};
  TRecordingMessageTarget window;
  FakeDatabase db;
  FakeKarts karts;
  FakeClock clock{1'700'000'000};
  std::recursive_mutex lock;
  // Declared last because members are built in declaration order and the manager takes pointers to
  // the ones above.
  TSessionManager manager{&window, &db, &karts, kMinLapMs, &lock, nullptr};
};

TEST_F(RunningHeatFileTest, AHeatIsRecordedFromItsStartToItsClose) {
  // No heat is running, so this passing creates no record.
  manager.processHit(1003, kDay + 1000, 0);  // a null session: never recorded
  EXPECT_FALSE(exists());

  TSession* heat = manager.startSession(kMinLapMs, nullptr, {"4;1;17:Анна «Ракета» Петрова"}, 12,
                                        600, 9);
  // The record is written at the start with its id already assigned; finishedAt stays 0 until the
  // finish.
  ASSERT_TRUE(exists());
  std::optional<TRunningHeat> recorded = file.read();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(heat->sessionId(), recorded->sessionId);
  EXPECT_NE(-1, recorded->sessionId) << "the heat has its id from the start";
  EXPECT_EQ(9, recorded->sessionNumber);
  EXPECT_EQ(1'700'000'000, recorded->startedAt);
  EXPECT_EQ(0, recorded->finishedAt);
  EXPECT_EQ(kMinLapMs, recorded->minLapMs);
  EXPECT_EQ(12, recorded->lapLimit);
  EXPECT_EQ(600, recorded->timeLimitSeconds);
  EXPECT_EQ((std::vector<std::string>{"4;1;17:Анна «Ракета» Петрова"}), recorded->pilots);
  // Text in files is cp1251.
  EXPECT_NE(std::string::npos, test::readFile(file.path()).find("\xC0\xED\xED\xE0"));

  // The finish 300 s later records 1 700 000 300, and closeSession() then removes the file.
  clock.now += 300;
  manager.finishSession();
  recorded = file.read();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(1'700'000'300, recorded->finishedAt);

  manager.closeSession();
  EXPECT_FALSE(exists());
}

TEST_F(RunningHeatFileTest, AClosedHeatKeepsItsRecordUntilTheDatabaseHasStoredItsLaps) {
  // Holding writes keeps the laps unstored, so the close moves the record to closed_heat_<id>.txt
  // instead of dropping it.
  db.holdWrites = true;
  TSession* first = manager.startSession(kMinLapMs, nullptr, {}, kNoLapLimit, 600, 1);
  const int32_t firstId = first->sessionId();
  manager.processHit(1003, kDay + 1000, 0);
  manager.processHit(1003, kDay + 31000, 0);
  manager.processHit(1004, kDay + 2000, 0);
  clock.now += 60;
  manager.finishSession();
  manager.processHit(1003, kDay + 61000, 0);  // its final passing
  manager.closeSession();
  EXPECT_FALSE(exists());
  ASSERT_EQ((std::vector<std::string>{home.file("closed_heat_" + std::to_string(firstId) + ".txt")}),
            file.closedRecords());
  const std::optional<TRunningHeat> closed = TRunningHeatFile::readFrom(file.closedRecords()[0]);
  ASSERT_TRUE(closed);
  EXPECT_EQ(firstId, closed->sessionId);
  EXPECT_EQ(1'700'000'060, closed->finishedAt);
  // lastPassingMs is the final passing taken after the finish, at kDay + 61 000.
  EXPECT_EQ(kDay + 61000, closed->lastPassingMs) << "what came later is the next heat's";

  // The next heat has its own record meanwhile; a heat without a lap
  // leaves nothing to keep.
  manager.startSession(kMinLapMs, nullptr, {}, kNoLapLimit, 600, 2);
  EXPECT_TRUE(exists());
  manager.closeSession();
  EXPECT_FALSE(exists());
  EXPECT_EQ(1u, file.closedRecords().size());

  // Once the held laps are stored, the closed record is removed.
  db.storeHeldWrites();
  EXPECT_TRUE(file.closedRecords().empty());
}

TEST_F(RunningHeatFileTest, TheFinishAppendsItsLineAndFinalPassingsWriteNothing) {
  manager.startSession(kMinLapMs, nullptr, {}, kNoLapLimit, 600, 2);
  ASSERT_EQ(0, manager.processHit(1003, kDay + 1000, 0));
  ASSERT_EQ(0, manager.processHit(1004, kDay + 1500, 0));
  ASSERT_EQ(0, manager.processHit(1003, kDay + 31000, 0));
  const std::string started = test::readFile(file.path());

  clock.now += 60;
  manager.finishSession();
  const std::string finished = test::readFile(file.path());
  // The finish appends exactly one line and rewrites nothing before it.
  EXPECT_EQ(started + "finished=1700000060\n", finished);

  // Each kart's crossing after the finish is timed without touching it.
  clock.now += 5;
  ASSERT_EQ(0, manager.processHit(1003, kDay + 61000, 0));
  ASSERT_EQ(0, manager.processHit(1004, kDay + 62000, 0));
  EXPECT_EQ(finished, test::readFile(file.path()));
  manager.finishSession();  // handled again: nothing new to record
  EXPECT_EQ(finished, test::readFile(file.path()));
  ASSERT_TRUE(file.read());
  EXPECT_EQ(1'700'000'060, file.read()->finishedAt);
}

TEST_F(RunningHeatFileTest, AnAppendCutShortLeavesTheHeatAsRecordedBefore) {
  TRunningHeat heat;
  heat.sessionId = 5;
  heat.startedAt = 1'700'000'000;
  heat.pilots = {"0;1;-1:Иван"};
  ASSERT_EQ(0, file.write(heat));
  const std::string whole = test::readFile(file.path());
  struct Case {
    std::string tail;
    int64_t finishedAt;
    int32_t sessionId;
  };
  // An unterminated last line is ignored, so a cut finish leaves finishedAt 0. A complete
  // session_id line replaces the id written first, 5 → 6. The pilots survive every case.
  const Case cases[] = {
      {"finished=1700000", 0, 5},                               // the finish's line cut
      {"finished=1700000300\n", 1'700'000'300, 5},             // the finish recorded
      {"session_id=6\nfinished=1700000300\n", 1'700'000'300, 6},  // with the id it stored under
      {"session_id=6\nfinished=17", 0, 6},                     // its second line cut
  };
  for (const Case& c : cases) {
    std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << whole << c.tail;
    const std::optional<TRunningHeat> read = file.read();
    ASSERT_TRUE(read) << c.tail;
    EXPECT_EQ(c.finishedAt, read->finishedAt) << c.tail;
    EXPECT_EQ(c.sessionId, read->sessionId) << c.tail;
    EXPECT_EQ(heat.pilots, read->pilots) << c.tail;
  }
}

TEST_F(RunningHeatFileTest, TheEndOfTheManagerClosesTheRecordOfItsHeat) {
  {
    // Destroying a manager while its heat still runs must remove the running record.
    TSessionManager shortLived(&window, &db, &karts, kMinLapMs, &lock, nullptr);
    shortLived.setRunningHeatFile(&file);
    shortLived.startSession(kMinLapMs, nullptr, {}, kNoLapLimit, 600, 1);
    EXPECT_TRUE(exists());
  }
  EXPECT_FALSE(exists());
}

TEST_F(RunningHeatFileTest, ACutOrDamagedRecordNamesNoHeat) {
  TRunningHeat heat;
  heat.sessionId = 5;
  heat.startedAt = 1'700'000'000;
  heat.pilots = {"0;1;-1:Иван"};
  ASSERT_EQ(0, file.write(heat));
  const std::string whole = test::readFile(file.path());
  ASSERT_TRUE(file.read());

  // Half a record, a bad start value, a record with no start, and an empty file must all read as
  // no heat, and so must a removed file.
  for (const std::string& text : {whole.substr(0, whole.size() / 2), std::string("started=x\nend=1\n"),
                                  std::string("session_id=5\nend=1\n"), std::string()}) {
    std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(file.read()) << text;
  }
  file.remove();
  EXPECT_FALSE(file.read());
}

}  // namespace
}  // namespace zz
