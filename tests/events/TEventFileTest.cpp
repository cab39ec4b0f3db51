#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EventTestSupport.h"
#include "common/Cp1251.h"
#include "events/TEventFile.h"
#include "support/ScopedCommaLocale.h"

namespace zz::test {
namespace {

// Lines joined with CR LF after each, in cp1251.
std::string fileLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return toCp1251(text);
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TEventFileTest, WritesEveryRecordInOrderWithCrLfInCp1251) {
  EventHome h;
  h.event.setWriteThrough(false);
  h.event.reglament = 1;
  h.event.qualMode = 1;
  h.event.qualSumLapCount = 3;
  h.addKarts(1);
  TEventCompetitor* c = h.event.addCompetitor("Анна");
  c->addWeight = 805;
  c->corrCoeff = 0.05f;
  c->competitorClass = 2;
  c->qualPoints = 10;
  c->extraPoints = 2;
  c->penalty = -1.5;
  c->clientId = 7;
  c->groupNum = 0;
  c->isArrived = 1;
  h.event.setQualification(c->id, 60000, false);
  h.event.recordRun(c->id, 1, 60000, 1, 1, 3, 0, 1, {60000}, 1.0, 0);
  TSessionsListItem* s = h.event.addSession(0, -1);
  s->sessionType = 3;
  s->limit = 10;
  s->name = "Финал A";
  s->setPointsScheme("5,3");
  h.event.seat(0, 0, c->id);
  h.event.setTeamResultType(2, 0);
  h.event.addTeam("Красные", false);
  h.event.setTeam(0, 0);
  h.event.setNext(0);
  ASSERT_EQ(0, h.event.save());

  const std::string expected = fileLines({
      "REGLAMENT:1", "QUALMODE:1", "QUALSUMLAPN:3", "KARTID:11", "COMPETITOR:1", "NAME:Анна",
      "COMPETITORNUM:1", "ADDWEIGHT:805", "CORRCOEFF:0.050", "CLASS:2", "QUALRESULT:60000",
      "EXTRAQUALRESULT:0", "PENALTY:-1.50", "QUALPOINTS:10.00", "EXTRAPOINTS:2.00", "POITS:11.00",
      "CLIENTID:7", "GROUPNUM:0", "ISARRIVED:1", "QUALPOS:0", "RACERUN:1,60000,1,1,3,0,1,1.00,0",
      "RACELAP:1,3,0,60000", "SESSIONTYPE:3,10,1,-1,1", "SESSIONBONUSK:1.00",
      "SESSIONNAME:Финал A", "SESSIONPOINTSSCHEME:5,3", "SESSIONCOMPETITOR:1", "SESSIONKART:11",
      "STARTPOSITION:0", "TEAMRESULTTYPE:2,0", "TEAM:Красные", "TEAMCOMPETITOR:1",
      "NEXTSESSION:0"});
  EXPECT_EQ(expected, readFile(h.event.filePath()));
}

TEST(TEventFileTest, NumbersUseAPointWhateverTheLocale) {
  EventHome h;
  h.addCompetitors({"Анна"});
  ScopedCommaLocale comma;
  ASSERT_TRUE(comma.active()) << comma.why();
  h.event.addPenalty(1, -1.25);
  const std::string text = readFile(h.event.filePath());
  EXPECT_NE(std::string::npos, text.find("PENALTY:-1.25\r\n"));
  EXPECT_NE(std::string::npos, text.find("CORRCOEFF:0.000\r\n"));
  TZentorEvent back(h.home.path(), nullptr, nullptr);
  ASSERT_EQ(0, back.open(h.event.filePath(), nullptr));
  EXPECT_DOUBLE_EQ(-1.25, back.competitorAt(0)->penalty);
}

// Everything but qualPos survives writing and reading.
TEST(TEventFileTest, RoundTripKeepsTheWholeEvent) {
  EventHome h;
  h.addKarts(3);
  const auto ids = h.addCompetitors({"Анна", "Борис", "Вера", "Глеб"});
  h.event.setAddWeight(0, "80,5");
  h.event.setClass(1, 3);
  h.event.setArrived(2, 1);
  h.event.competitorAt(3)->clientId = 42;
  h.event.setQualification(ids[0], 60100, false);
  h.event.setQualification(ids[1], 60200, false);
  h.event.setExtraQualification(ids[1], 60050, false);
  h.event.addPenalty(ids[2], -2.5);
  h.event.setExtraPoints(ids[3], 1.5);
  h.event.setQualificationPoints("3,2.5");
  h.event.setGroup(ids[2], 1);
  for (int i = 0; i < 3; ++i) h.event.addSession(i - 1, -1);
  h.event.setSessionType(0, 0);
  h.event.setSessionType(1, 1);
  h.event.setSessionType(2, 7);
  h.event.setSessionName(2, "Повтор");
  h.event.setSessionBonus(1, 1.5);
  h.event.setSessionPointsScheme(1, "10,8,6");
  h.event.sessionAt(0)->dbSessionId = 77;
  h.event.seat(0, 0, ids[0]);
  h.event.seat(0, 2, ids[1]);
  h.event.seat(1, 1, ids[2]);
  h.event.sessionAt(1)->slots[1].startPosition = 2;
  h.event.recordRun(ids[2], h.event.sessionAt(1)->key, 61000, 2, 8, 1, 183000, 3,
                    {62000, 61000, 60000}, 1.5, 1);
  h.event.setTeamResultType(0, 2);
  h.event.addTeam("Красные", true);
  h.event.addTeam("Синие", true);
  h.event.setTeam(h.event.indexOfCompetitor(ids[0]), 1);
  h.event.setTeam(h.event.indexOfCompetitor(ids[2]), 1);
  h.event.setNext(1);
  h.event.freezeQualification();
  ASSERT_EQ(0, h.event.save());
  const std::string written = readFile(h.event.filePath());

  TZentorEvent back(h.home.path(), &h.store, &h.karts);
  TEventFileError error;
  ASSERT_EQ(0, back.open(h.event.filePath(), &error)) << error.line << " " << error.reason;
  EXPECT_EQ("Кубок", back.name());
  EXPECT_EQ(1, back.nextSession);
  EXPECT_EQ(1, back.currentSession);
  for (const auto& c : back.competitors) EXPECT_EQ(0, c->qualPos) << c->name;

  // Once the frozen positions are cleared on both sides, the files agree.
  h.event.rankQualification();
  back.setWriteThrough(false);
  EXPECT_EQ(TEventFile::serialize(h.event), TEventFile::serialize(back));
  EXPECT_NE(written, TEventFile::serialize(back));  // only by QUALPOS
  const TEventCompetitor* vera = back.findCompetitor(ids[2]);
  ASSERT_NE(nullptr, vera);
  ASSERT_EQ(1u, vera->runs.size());
  EXPECT_DOUBLE_EQ(1.5, vera->runs[0].bonusK);
  EXPECT_EQ(1, vera->runs[0].correctedPosition);
  EXPECT_EQ(3u, vera->laps.size());
  EXPECT_EQ(1, vera->slotCount);
  ASSERT_NE(nullptr, vera->team);
  EXPECT_EQ("Синие", vera->team->name);
  EXPECT_EQ(2, back.teamAt(0)->resultLapCount);
  EXPECT_EQ(4, back.lastCompetitorId);
  EXPECT_EQ(4, back.lastCompetitorNumber);
  EXPECT_EQ(3, back.lastSessionKey);
  // Вера has a run and a penalty; qualification and extra points alone do
  // not put Анна or Глеб into the results.
  ASSERT_EQ(1u, back.resultsList.size());
  EXPECT_EQ(ids[2], back.resultsList[0]->id);
}

TEST(TEventFileTest, ReadsEveryOlderRunAndSessionForm) {
  TempDir home;
  const std::string path = home.file("Старый.evt");
  writeBytes(path, fileLines({
      "KARTID:11", "KARTID:12", "COMPETITOR:5", "NAME:A", "COMPETITORNUM:07",
      "RACERUN:1,60000,2,8,1,0,3,1.50,2", "RACERUN:2,61000,1,10,3,0,4,2.00",
      "RACERUN:3,62000,1,10,1,180000,3", "RACERUN:4,63000,1,10,1,190000",
      "RACERUN:5,64000,1,10,1", "RACERUN:6,65000,1,10", "COMPETITOR:6", "NAME:B",
      "COMPETITORNUM:x", "RACERUN:7,66000,3", "RACERUN:8,5", "SESSIONTYPE:1,10,20,33,4",
      "SESSIONTYPE:3,15,21,34", "SESSIONTYPE:0,5,22", "SESSIONTYPE:2,7", "SESSIONTYPE:8",
      "SESSIONNAME:", "NEXTSESSION:1"}));
  TZentorEvent e(home.path(), nullptr, nullptr);
  TEventFileError error;
  ASSERT_EQ(0, e.open(path, &error)) << error.line << " " << error.reason;
  EXPECT_EQ("Старый", e.name());

  const TEventCompetitor* a = e.findCompetitor(5);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ("7", a->number);
  EXPECT_EQ(7, e.lastCompetitorNumber);
  EXPECT_EQ(6, e.lastCompetitorId);
  // key, best, position, points, type, lap sum, lap count, bonus, corrected
  struct Run {
    int32_t key, best, position, points, type, lapSum, lapCount;
    double bonus;
    int32_t corrected;
  };
  const Run runs[] = {{1, 60000, 2, 8, 1, 0, 3, 1.5, 2},      {2, 61000, 1, 10, 3, 0, 4, 2.0, 0},
                      {3, 62000, 1, 10, 1, 180000, 3, 1.0, 0}, {4, 63000, 1, 10, 1, 190000, 0, 1.0, 0},
                      {5, 64000, 1, 10, 1, 0, 0, 1.0, 0},      {6, 65000, 1, 10, -1, 0, 0, 1.0, 0}};
  ASSERT_EQ(6u, a->runs.size());
  for (const Run& r : runs) {
    const TRaceRunItem* run = a->findRun(r.key);
    ASSERT_NE(nullptr, run) << r.key;
    EXPECT_EQ(r.best, run->bestLap) << r.key;
    EXPECT_EQ(r.position, run->position) << r.key;
    EXPECT_EQ(r.points, run->points) << r.key;
    EXPECT_EQ(r.type, run->sessionType) << r.key;
    EXPECT_EQ(r.lapSum, run->lapSum) << r.key;
    EXPECT_EQ(r.lapCount, run->lapCount) << r.key;
    EXPECT_DOUBLE_EQ(r.bonus, run->bonusK) << r.key;
    EXPECT_EQ(r.corrected, run->correctedPosition) << r.key;
  }
  const TEventCompetitor* b = e.findCompetitor(6);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ("", b->number);
  ASSERT_EQ(2u, b->runs.size());
  EXPECT_EQ(66000, b->findRun(7)->bestLap);
  EXPECT_EQ(3, b->findRun(7)->position);
  EXPECT_EQ(-1, b->findRun(7)->sessionType);
  EXPECT_EQ(0, b->findRun(8)->bestLap);
  // The three-value and shorter forms keep the run out of the results.
  ASSERT_EQ(1u, e.resultsList.size());
  EXPECT_EQ(5, e.resultsList[0]->id);

  // type, limit, key, db id, number
  const int32_t sessions[][5] = {
      {1, 10, 20, 33, 4}, {3, 15, 21, 34, 2}, {0, 5, 22, -1, 3}, {2, 7, 23, -1, 4}, {8, 0, 24, -1, 5}};
  ASSERT_EQ(5, e.sessionCount());
  for (int i = 0; i < 5; ++i) {
    const TSessionsListItem* s = e.sessionAt(i);
    EXPECT_EQ(sessions[i][0], s->sessionType) << i;
    EXPECT_EQ(sessions[i][1], s->limit) << i;
    EXPECT_EQ(sessions[i][2], s->key) << i;
    EXPECT_EQ(sessions[i][3], s->dbSessionId) << i;
    EXPECT_EQ(sessions[i][4], s->number) << i;
    EXPECT_EQ(2u, s->slots.size()) << i;
    EXPECT_EQ("1,0", s->pointsSchemeText()) << i;
  }
  EXPECT_EQ("", e.sessionAt(4)->name);
  EXPECT_EQ(1, e.nextSession);
  EXPECT_EQ(1, e.currentSession);
}

TEST(TEventFileTest, LinesOutsideTheirBlockAreIgnored) {
  TempDir home;
  const std::string path = home.file("x.evt");
  writeBytes(path, fileLines({"NAME:nobody", "QUALRESULT:50000", "SESSIONCOMPETITOR:1",
                              "KARTID:11", "COMPETITOR:1", "NAME:A", "SESSIONTYPE:1,5,3",
                              "SESSIONKART:77", "SESSIONCOMPETITOR:1", "SESSIONKART:11",
                              "STARTPOSITION:2", "SESSIONCOMPETITOR:1", "KARTID:12",
                              "SESSIONCOMPETITOR:9", "SESSIONKART:12", "TEAMCOMPETITOR:1",
                              "TEAMRESULTTYPE:2", "TEAM:T", "TEAMCOMPETITOR:1", "TEAMCOMPETITOR:5"}));
  TZentorEvent e(home.path(), nullptr, nullptr);
  TEventFileError error;
  ASSERT_EQ(0, e.open(path, &error)) << error.line << " " << error.reason;
  ASSERT_EQ(1, e.competitorCount());
  EXPECT_EQ("A", e.competitorAt(0)->name);
  EXPECT_TRUE(e.qualList.empty());
  const TSessionsListItem* s = e.sessionAt(0);
  ASSERT_EQ(2u, s->slots.size());  // the kart read later added a slot
  EXPECT_EQ(1, s->slots[0].competitorId);
  EXPECT_EQ(11, s->slots[0].kartId);
  EXPECT_EQ(2, s->slots[0].startPosition);
  // The second slot line came before the slot existed, the third is past it.
  EXPECT_EQ(-1, s->slots[1].competitorId);
  EXPECT_EQ(12, s->slots[1].kartId);
  EXPECT_EQ(1, e.competitorAt(0)->slotCount);
  ASSERT_EQ(1, e.teamCount());
  EXPECT_EQ(2, e.teamAt(0)->resultType);
  ASSERT_EQ(1u, e.teamAt(0)->members.size());
  EXPECT_EQ(1, e.teamAt(0)->members[0]->id);
}

TEST(TEventFileTest, AnExtraTimeAloneDoesNotQualifyAfterReading) {
  TempDir home;
  const std::string path = home.file("x.evt");
  writeBytes(path, fileLines({"COMPETITOR:1", "NAME:A", "EXTRAQUALRESULT:59000", "COMPETITOR:2",
                              "NAME:B", "QUALRESULT:61000", "QUALRESULT:60000", "QUALPOS:4"}));
  TZentorEvent e(home.path(), nullptr, nullptr);
  ASSERT_EQ(0, e.open(path, nullptr));
  ASSERT_EQ(1u, e.qualList.size());
  EXPECT_EQ(2, e.qualList[0]->id);
  EXPECT_EQ(60000, e.qualList[0]->qualResult);
  EXPECT_EQ(0, e.qualList[0]->qualPos);  // loading re-ranks and clears it
  EXPECT_EQ(59000, e.findCompetitor(1)->extraQualResult);
}

TEST(TEventFileTest, OpeningDropsEveryEvtFromTheNameAndWritesToTheEventsFolder) {
  TempDir home;
  TempDir elsewhere;
  const std::string path = elsewhere.file("Гонка.evt.2024.evt");
  writeBytes(path, fileLines({"COMPETITOR:1", "NAME:A"}));
  TZentorEvent e(home.path(), nullptr, nullptr);
  ASSERT_EQ(0, e.open(path, nullptr));
  EXPECT_EQ("Гонка.2024", e.name());
  e.addCompetitor("B");
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/DB/Events/Гонка.2024.evt"));
  EXPECT_EQ(fileLines({"COMPETITOR:1", "NAME:A"}), readFile(path));
}

struct BadFile {
  const char* what;
  std::string bytes;
  int32_t line;
};

TEST(TEventFileTest, BadFilesAreRefusedWithTheLineAndChangeNothing) {
  const std::vector<std::string> good = {"REGLAMENT:0", "KARTID:11", "COMPETITOR:1", "NAME:A",
                                         "SESSIONTYPE:1,10,1,-1,1", "SESSIONCOMPETITOR:1",
                                         "SESSIONKART:11", "STARTPOSITION:0", "NEXTSESSION:0"};
  // The good file with one raw line inserted before line at + 1.
  auto with = [&](size_t at, const std::string& rawLine) {
    std::string bytes;
    for (size_t i = 0; i <= good.size(); ++i) {
      if (i == at) bytes += rawLine + "\r\n";
      if (i < good.size()) bytes += toCp1251(good[i]) + "\r\n";
    }
    return bytes;
  };
  std::string many;
  for (int i = 1; i <= 600; ++i) many += "COMPETITOR:" + std::to_string(i) + "\r\nNAME:x\r\n";
  const std::string whole = fileLines(good);
  std::vector<BadFile> cases = {
      {"duplicate competitor", with(4, "COMPETITOR:1"), 5},
      {"no record at all", "\r\ngarbage\r\nmore:garbage\r\n", 2},
      {"competitor id 0", with(4, "COMPETITOR:0"), 5},
      {"negative competitor id", with(4, "COMPETITOR:-2"), 5},
      {"competitor id beyond int", with(4, "COMPETITOR:4294967294"), 5},
      {"weight coefficient beyond float", with(4, "CORRCOEFF:1e39"), 5},
      {"weight coefficient inf", with(4, "CORRCOEFF:inf"), 5},
      {"duplicate session key", with(8, "SESSIONTYPE:1,10,1,-1,2"), 9},
      {"lap with three values", with(4, "RACELAP:1,1,0"), 5},
      {"value not a number", with(4, "QUALRESULT:abc"), 5},
      {"600 competitors", many, 1025},
      {"line over 64 KiB", with(3, "NAME:" + std::string(70000, 'a')), 4},
      {"byte 0x98", with(4, std::string("NAME:a\x98") + "b"), 5},
      {"NUL byte", with(4, std::string("NAME:a\0b", 8)), 5},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const std::string goodPath = home.path() + "/DB/Events/Кубок.evt";
    writeBytes(goodPath, whole);
    TZentorEvent e(home.path(), nullptr, nullptr);
    ASSERT_EQ(0, e.open(goodPath, nullptr));
    const std::string badPath = home.file("Плохой.evt");
    writeBytes(badPath, c.bytes);

    TEventFileError error;
    EXPECT_EQ(-1, e.open(badPath, &error));
    EXPECT_EQ(c.line, error.line) << error.reason;
    EXPECT_FALSE(error.reason.empty());
    EXPECT_EQ("Кубок", e.name());
    ASSERT_EQ(1, e.competitorCount());
    EXPECT_EQ("A", e.competitorAt(0)->name);
    EXPECT_EQ(1, e.sessionCount());
    EXPECT_EQ(c.bytes, readFile(badPath));
    EXPECT_EQ(whole, readFile(goodPath));
  }
}

// What the program does not understand is skipped, told by line, and kept
// in a copy of the file as it was read; the rest of the event opens.
TEST(TEventFileTest, LinesThatMatchNoRecordAreSkippedToldAndKeptInACopy) {
  const std::vector<std::string> good = {"REGLAMENT:0", "KARTID:11", "COMPETITOR:1", "NAME:A",
                                         "SESSIONTYPE:1,10,1,-1,1", "SESSIONCOMPETITOR:1",
                                         "SESSIONKART:11", "STARTPOSITION:0", "NEXTSESSION:0"};
  const std::string whole = fileLines(good);
  struct Lenient {
    const char* what;
    std::string bytes;
    std::vector<int32_t> skipped;
  };
  const std::vector<Lenient> cases = {
      {"no final line break", whole.substr(0, whole.size() - 2), {}},
      {"unknown key", fileLines({"REGLAMENT:0", "KARTID:11", "COLOR:red", "COMPETITOR:1", "NAME:A",
                                 "SESSIONTYPE:1,10,1,-1,1", "SESSIONCOMPETITOR:1", "SESSIONKART:11",
                                 "STARTPOSITION:0", "NEXTSESSION:0"}),
       {3}},
      {"not a record, twice", fileLines({"REGLAMENT:0", "hello", "KARTID:11", "COMPETITOR:1", "NAME:A",
                                         "SESSIONTYPE:1,10,1,-1,1", "SESSIONCOMPETITOR:1",
                                         "SESSIONKART:11", "STARTPOSITION:0", "NEXTSESSION:0", "bye"}),
       {2, 11}},
  };
  for (const Lenient& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const std::string path = home.path() + "/DB/Events/Кубок.evt";
    writeBytes(path, c.bytes);
    TZentorEvent e(home.path(), nullptr, nullptr);
    TEventFileError error;
    ASSERT_EQ(0, e.open(path, &error)) << error.line << " " << error.reason;
    EXPECT_EQ(c.skipped, error.skippedLines);
    ASSERT_EQ(1, e.competitorCount());
    EXPECT_EQ("A", e.competitorAt(0)->name);
    ASSERT_EQ(1, e.sessionCount());
    EXPECT_EQ(1, e.sessionAt(0)->slots.at(0).competitorId);
    EXPECT_EQ(c.skipped.empty(), !std::filesystem::exists(path + ".bak"));
    // A change rewrites the event file; the copy keeps what was read.
    e.addCompetitor("Борис");
    if (!c.skipped.empty()) {
      EXPECT_EQ(c.bytes, readFile(path + ".bak"));
    }
    TZentorEvent back(home.path(), nullptr, nullptr);
    TEventFileError again;
    ASSERT_EQ(0, back.open(path, &again)) << again.reason;
    EXPECT_TRUE(again.skippedLines.empty());
    EXPECT_EQ(2, back.competitorCount());
  }
}

TEST(TEventFileTest, UnsafeOrMissingFilesAreRefused) {
  TempDir home;
  TZentorEvent e(home.path(), nullptr, nullptr);
  TEventFileError error;
  writeBytes(home.file("...evt"), fileLines({"COMPETITOR:1"}));
  EXPECT_EQ(-1, e.open(home.file("...evt"), &error));  // the name would be ".."
  EXPECT_EQ(0, error.line);
  EXPECT_EQ(-1, e.open(home.file("absent.evt"), &error));
  EXPECT_EQ("", e.name());
}

TEST(TEventFileTest, AFailedWriteKeepsThePreviousFile) {
  EventHome h;
  h.addCompetitors({"Анна"});
  ASSERT_EQ(0, h.event.lastWriteResult());
  const std::string before = readFile(h.event.filePath());
  // The temporary file cannot be made: a folder stands in its place.
  std::filesystem::create_directory(h.event.filePath() + ".new");
  h.event.addCompetitor("Борис");
  EXPECT_EQ(-1, h.event.lastWriteResult());
  EXPECT_EQ(before, readFile(h.event.filePath()));
  EXPECT_EQ(2, h.event.competitorCount());
  std::filesystem::remove(h.event.filePath() + ".new");
  h.event.addPenalty(1, 1);
  EXPECT_EQ(0, h.event.lastWriteResult());
  EXPECT_NE(std::string::npos, readFile(h.event.filePath()).find("NAME:\xC1\xEE\xF0\xE8\xF1\r\n"));
}

TEST(TEventFileTest, TextValuesCannotBreakALine) {
  EventHome h;
  h.addCompetitors({"Анна\r\nKARTID:99"});
  TZentorEvent back(h.home.path(), nullptr, nullptr);
  ASSERT_EQ(0, back.open(h.event.filePath(), nullptr));
  EXPECT_EQ(0, back.kartCount());
  EXPECT_EQ("Анна  KARTID:99", back.competitorAt(0)->name);
}

}  // namespace
}  // namespace zz::test
