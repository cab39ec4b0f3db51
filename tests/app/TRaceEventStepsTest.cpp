// A race event run by the heat's control: the real controller, sessions
// timed through the real hit path, the embedded database, the event file in
// a temporary program folder. A fake clock drives the timers.
#include "app/TRaceEventSteps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "common/Cp1251.h"
#include "common/Messages.h"
#include "control/TLoopScheduler.h"
#include "control/TPreparationList.h"
#include "control/TRaceController.h"
#include "events/EventTexts.h"
#include "events/TEventFile.h"
#include "events/TGridBuilder.h"
#include "net/DataLineClient.h"
#include "net/TDataServer.h"
#include "platform/TLoopMessageTarget.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TBoardRoutes.h"
#include "scoreboard/TScoreboardController.h"
#include "storage/TDatabaseProvider.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "timing/UnixClock.h"

// The window headers bring Qt's keyword macros; this file declares no Qt
// slots, and the planned sessions' seats are named `slots`.
#undef slots

namespace zz {
namespace {

const int64_t kDayStart = systemUnixSeconds();
constexpr int32_t kKarts = 4;
constexpr int32_t kFirstTransponder = 4101;

class TRaceEventStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AppTestHome::reset();
    TDatabaseProviderOptions options;
    options.basePath = test::AppTestHome::home();
    provider_ = std::make_unique<TDatabaseProvider>(&target_, std::move(options));
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
    for (int32_t k = 0; k < kKarts; ++k) {
      ASSERT_EQ(0, provider_->addKart("Sodi", kFirstTransponder + k, k + 1));
    }
    std::vector<TKart> karts;
    for (int32_t i = 0; i < provider_->kartCount(); ++i) karts.push_back(provider_->getKart(i));
    preparation_.fill(karts);
    sessions_ = std::make_unique<TSessionManager>(&target_, provider_.get(), provider_.get(), 2000,
                                                  &lock_, nullptr);
    sessions_->setClock(clock_);
    TRaceControlLinks links;
    links.provider = provider_.get();
    links.sessions = sessions_.get();
    links.sessionLock = &lock_;
    links.preparation = &preparation_;
    links.scheduler = &scheduler_;
    links.clock = clock_;
    links.randomSeed = 7;
    controller_ = std::make_unique<TRaceController>(std::move(links));
    THeatSettings settings;
    settings.autoFinish = true;
    controller_->setHeatSettings(settings);

    TRaceEventLinks eventLinks;
    eventLinks.programFolder = folder_.path();
    eventLinks.database = provider_.get();
    eventLinks.karts = provider_.get();
    eventLinks.controller = controller_.get();
    eventLinks.preparation = &preparation_;
    eventLinks.boards = &boards_;
    eventLinks.sessionLock = &lock_;
    TRaceEventHooks hooks;
    hooks.preparationChanged = [this] { ++preparationRepaints_; };
    hooks.raceTablesChanged = [this] { ++raceTableRepaints_; };
    hooks.resultsTimer = [this](bool run) { resultsTimerRuns_ = run; };
    hooks.heatNotScored = [this](const std::string& text) { notScored_.push_back(text); };
    hooks.unsavedNotice = [this](const std::string& text) { unsavedNotices_.push_back(text); };
    hooks.dropUnsaved = [this](const std::string& text) {
      dropQuestions_.push_back(text);
      return dropAnswer_;
    };
    steps_ = std::make_unique<TRaceEventSteps>(std::move(eventLinks), std::move(hooks));
  }

  void TearDown() override {
    steps_.reset();
    controller_.reset();
    sessions_.reset();
    provider_.reset();
  }

  // The event's karts are the register's, in its order.
  TZentorEvent& newEvent(int32_t competitors) {
    EXPECT_EQ(0, steps_->createEvent("Кубок осени", 0));
    TZentorEvent& e = *steps_->event();
    for (int32_t i = 0; i < provider_->kartCount(); ++i) e.addKart(provider_->getKart(i).id);
    for (int32_t i = 0; i < competitors; ++i) {
      ids_.push_back(e.addCompetitor("Пилот " + std::to_string(i + 1))->id);
    }
    return e;
  }

  void post(const TGridResult& result) {
    ASSERT_EQ(TGridOutcome::kBuilt, result.outcome) << result.message;
    for (const auto& [w, l] : result.posts) steps_->handleRaceMessage(w, l);
  }

  void serve() {
    target_.runFor(0);
    scheduler_.runDue([this](TControlTimer t) { controller_->tick(t); });
  }

  void advance(int64_t ms) {
    for (int64_t done = 0; done < ms; done += 50) {
      nowMs_ += 50;
      serve();
    }
  }

  // A passing of kart `kart` (0-based) `atMs` after the day start, handled
  // as the link's cycle does.
  void pass(int32_t kart, int64_t atMs) {
    ASSERT_EQ(0, sessions_->processHit(kFirstTransponder + kart,
                                       static_cast<uint64_t>(kDayStart * 1000 + atMs), 0));
    target_.post(kMsgStandingsChanged, 1, 0);
    serve();
  }

  // The pilots of the preparation list, by kart row.
  std::vector<std::string> pilots() const {
    std::vector<std::string> out;
    for (int32_t r = 0; r < preparation_.count(); ++r) out.push_back(preparation_.at(r)->pilotName);
    return out;
  }

  // The names seated in planned session `s`, slot by slot ("" empty).
  std::vector<std::string> seats(int32_t s) const {
    std::vector<std::string> out;
    const TZentorEvent& e = *steps_->event();
    for (const auto& slot : e.sessionAt(s)->slots) {
      const TEventCompetitor* c = slot.competitorId > 0 ? e.findCompetitor(slot.competitorId) : nullptr;
      out.push_back(c != nullptr ? c->name : "");
    }
    return out;
  }

  TSession* shown() { return controller_->displayedSession(); }

  int64_t nowMs_ = 0;
  TUnixClock clock_ = [this] { return kDayStart + nowMs_ / 1000; };
  TLoopScheduler scheduler_{[this] { return nowMs_; }};
  std::recursive_mutex lock_;
  TLoopMessageTarget target_{[this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (controller_) controller_->handleMessage(message, wParam, lParam);
  }};
  test::TempDir folder_;
  std::unique_ptr<TDatabaseProvider> provider_;
  std::unique_ptr<TSessionManager> sessions_;
  TPreparationList preparation_;
  // A board on the decoder network: what reaches it.
  std::vector<std::string> toBoard_;
  TScoreboardController board_{TBoardRoutes{[this](std::string_view bytes) { toBoard_.emplace_back(bytes); }, {}}};
  TBoardCommands boards_{board_, nullptr, [this] { return nowMs_; }};
  std::unique_ptr<TRaceController> controller_;
  std::unique_ptr<TRaceEventSteps> steps_;
  std::vector<int32_t> ids_;
  int preparationRepaints_ = 0;
  int raceTableRepaints_ = 0;
  bool resultsTimerRuns_ = false;
  std::vector<std::string> notScored_;
  std::vector<std::string> unsavedNotices_;
  std::vector<std::string> dropQuestions_;
  bool dropAnswer_ = false;
};

TEST_F(TRaceEventStepsTest, AQualificationRunThroughTheHitPathIsRankedAndTheNextSessionIsPrepared) {
  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  ASSERT_EQ(2, e.sessionCount());

  // The list shows the first planned session's seats; its limit and kind
  // come with it.
  EXPECT_EQ(seats(0), pilots());
  EXPECT_EQ(kRunQualTime, controller_->pendingRunType());
  EXPECT_EQ(5, controller_->heatSettings().limitMinutes);
  EXPECT_FALSE(controller_->heatSettings().limitByLaps);

  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(e.sessionAt(0), shown()->eventSession());
  EXPECT_EQ(kRunQualTime, shown()->runType());
  EXPECT_EQ(300, shown()->timeLimit());
  EXPECT_EQ(0, controller_->resultsMode());
  EXPECT_EQ(0, e.currentSession);
  EXPECT_EQ(1, e.nextSession);

  // A start while the event's heat runs leaves it running.
  TSession* running = shown();
  controller_->startSession(TRaceController::Sender::kButton);
  EXPECT_EQ(running, shown());
  EXPECT_NE(0, shown()->isRunning());

  // Best laps: kart 2 (row 2) 40.5 s, kart 0 41 s, kart 3 42 s, kart 1 43 s.
  const int64_t laps[kKarts] = {41000, 43000, 40500, 42000};
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t lap = 1; lap <= 2; ++lap) {
    for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100 + lap * laps[k]);
  }
  controller_->finishSession(TRaceController::Sender::kButton);

  const std::vector<std::string> first = seats(0);
  ASSERT_EQ(4u, e.qualList.size());
  EXPECT_EQ(first[2], e.qualList[0]->name);
  EXPECT_EQ(first[0], e.qualList[1]->name);
  EXPECT_EQ(first[3], e.qualList[2]->name);
  EXPECT_EQ(first[1], e.qualList[3]->name);
  EXPECT_EQ(40500, e.qualList[0]->qualResult);
  EXPECT_EQ(shown()->sessionId(), e.sessionAt(0)->dbSessionId);
  EXPECT_GT(raceTableRepaints_, 0);
  EXPECT_TRUE(resultsTimerRuns_);
  // The next planned session fills the list.
  EXPECT_EQ(seats(1), pilots());
  EXPECT_NE(seats(0), seats(1));

  // The event file holds the result: opened anew, it ranks the same.
  TZentorEvent back(folder_.path(), provider_.get(), provider_.get());
  TEventFileError error;
  ASSERT_EQ(0, back.open(e.filePath(), &error)) << error.line << " " << error.reason;
  ASSERT_EQ(4u, back.qualList.size());
  EXPECT_EQ(first[2], back.qualList[0]->name);

  // The board's page in qualification order: the leader's time, the gaps.
  const std::vector<std::string> page = steps_->nextResultsPage();
  ASSERT_EQ(4u, page.size());
  EXPECT_EQ(" 1 " + first[2] + "     " + "  40.50", page[0]);
  EXPECT_EQ(" 2 " + first[0] + "     " + " +" + eventTimeText(500), page[1]);
}

// A text board shows the event's results between heats, page by page; a
// picture board does not get them, and during a heat the standings keep it.
TEST_F(TRaceEventStepsTest, ATextBoardGetsTheResultsPagesBetweenHeats) {
  TZentorEvent& e = newEvent(10);
  for (size_t i = 0; i < ids_.size(); ++i) {
    e.setQualification(ids_[i], 60000 + static_cast<int32_t>(i) * 100, false);
  }
  e.rankQualification();
  ASSERT_EQ(10u, e.qualList.size());
  const auto textPackets = [this] {
    std::vector<std::string> packets;
    for (const std::string& bytes : toBoard_) {
      if (bytes.rfind("SCOREBOARD:TEXTOUT,", 0) == 0) packets.push_back(fromCp1251(bytes));
    }
    return packets;
  };

  boards_.boardReported(0, 0);
  steps_->resultsTick();
  EXPECT_TRUE(textPackets().empty()) << "a picture board";

  boards_.boardReported(100, 0);
  toBoard_.clear();
  steps_->resultsTick();
  std::vector<std::string> sent = textPackets();
  ASSERT_FALSE(sent.empty());
  // The first page: places 1 to 8, the leader with its time.
  EXPECT_NE(sent.back().find(" 1 " + e.qualList[0]->name), std::string::npos) << sent.back();
  EXPECT_NE(sent.back().find(" 8 " + e.qualList[7]->name), std::string::npos) << sent.back();
  EXPECT_EQ(sent.back().find(" 9 "), std::string::npos) << sent.back();
  toBoard_.clear();
  steps_->resultsTick();
  sent = textPackets();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find("10 " + e.qualList[9]->name), std::string::npos) << "the second page";

  // A heat runs: the page waits in the board's lines for the standings.
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  ASSERT_NE(0, shown()->isRunning());
  toBoard_.clear();
  steps_->resultsTick();
  EXPECT_TRUE(textPackets().empty());
}

TEST_F(TRaceEventStepsTest, ARaceOfTheThirteenByFourGridScoresPointsAndMovesOn) {
  TZentorEvent& e = newEvent(13);
  for (size_t i = 0; i < ids_.size(); ++i) {
    e.setQualification(ids_[i], 60000 + static_cast<int32_t>(i) * 100, false);
  }
  TGridBuilder builder(e, 7);
  TRaceGridChoice choice;
  choice.type = TGridType::k13x4;
  choice.finish = {false, 10};
  post(builder.buildRaceGrid({}, choice));
  ASSERT_EQ(13, e.sessionCount());
  EXPECT_EQ(kRunRaceLaps, controller_->pendingRunType());
  EXPECT_TRUE(controller_->heatSettings().limitByLaps);
  EXPECT_EQ(10, controller_->heatSettings().limitLaps);
  EXPECT_EQ(seats(0), pilots());

  // The first race by two laps: its leader's third crossing ends it.
  e.setSessionLimit(0, 2);
  steps_->handleRaceMessage(0, 0);
  EXPECT_EQ(2, controller_->heatSettings().limitLaps);
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(1, controller_->resultsMode());
  EXPECT_EQ(2, shown()->lapLimit());
  EXPECT_EQ(e.sessionAt(0)->number, shown()->sessionNumber());

  // Finishing order: kart 3, kart 1, kart 0, kart 2.
  const int32_t order[kKarts] = {3, 1, 0, 2};
  for (int32_t lap = 0; lap <= 1; ++lap) {
    for (int32_t p = 0; p < kKarts; ++p) pass(order[p], 1000 + lap * 40000 + p * 500);
  }
  EXPECT_NE(0, shown()->isRunning());
  pass(order[0], 81000);
  EXPECT_TRUE(controller_->finishHandled()) << "the leader's last lap ends the race";
  for (int32_t p = 1; p < kKarts; ++p) pass(order[p], 81000 + p * 500);

  // Points "3,2,1,0" by place.
  const std::vector<std::string> seated = seats(0);
  std::map<std::string, double> points;
  for (const auto& c : e.competitors) points[c->name] = c->totalPoints();
  EXPECT_EQ(3, points[seated[3]]);
  EXPECT_EQ(2, points[seated[1]]);
  EXPECT_EQ(1, points[seated[0]]);
  EXPECT_EQ(0, points[seated[2]]);
  ASSERT_FALSE(e.resultsList.empty());
  EXPECT_EQ(seated[3], e.resultsList[0]->name);

  // The list moved on to the second race; starting runs it as number 2.
  EXPECT_EQ(seats(1), pilots());
  controller_->startSession(TRaceController::Sender::kButton);
  EXPECT_EQ(e.sessionAt(1), shown()->eventSession());
  EXPECT_EQ(e.sessionAt(1)->number, shown()->sessionNumber());

  // The board's race page: place, name cut to 14 and padded to 15, points.
  const std::vector<std::string> page = steps_->nextResultsPage();
  ASSERT_FALSE(page.empty());
  const size_t letters = seated[3].size() - 5;  // "Пилот" is 5 letters in 10 bytes
  EXPECT_EQ(" 1 " + seated[3] + std::string(15 - letters, ' ') + " 3", page[0]);
}

// The operator started a heat with the wrong list: "Сделать текущим" puts
// the chosen planned session's seats on the heat being timed, and the one
// after it is prepared next.
TEST_F(TRaceEventStepsTest, MakeCurrentRewritesTheLiveHeatsPilotsFromThePlannedSeats) {
  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  ASSERT_EQ(2, e.sessionCount());
  // Nothing on the track: nothing changes.
  steps_->makeCurrent(1);
  EXPECT_NE(1, e.currentSession);

  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 41000 + k * 100);
  ASSERT_EQ(e.sessionAt(0), shown()->eventSession());

  steps_->makeCurrent(1);
  const std::vector<std::string> second = seats(1);
  EXPECT_EQ(e.sessionAt(1), shown()->eventSession());
  EXPECT_EQ(1, e.currentSession);
  EXPECT_EQ(-1, e.nextSession);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (int32_t k = 0; k < kKarts; ++k) {
      TParticipant* p = nullptr;
      for (int32_t i = 0; i < shown()->participantCount(); ++i) {
        TParticipant* q = shown()->participantAt(i, 0);
        if (q->kartId() == provider_->getKart(k).id) p = q;
      }
      ASSERT_NE(p, nullptr) << k;
      EXPECT_EQ(second[static_cast<size_t>(k)], p->pilotName()) << k;
      const TEventCompetitor* seated = e.findCompetitor(e.sessionAt(1)->slots[static_cast<size_t>(k)].competitorId);
      EXPECT_EQ(seated != nullptr ? seated->id : 0, p->competitorId()) << k;
    }
  }
  // Scored at the finish as the session it now is.
  controller_->finishSession(TRaceController::Sender::kButton);
  EXPECT_EQ(shown()->sessionId(), e.sessionAt(1)->dbSessionId);
  EXPECT_EQ(-1, e.sessionAt(0)->dbSessionId);
}

// The director edits the event while its heat runs: the heat stays the
// planned session it started as unless that very session goes.
TEST_F(TRaceEventStepsTest, DeletingAnotherPlannedSessionKeepsTheLiveHeatLinked) {
  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  ASSERT_EQ(2, e.sessionCount());
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  const std::vector<std::string> first = seats(0);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 41000 + k * 100 + k * 500);

  steps_->sessionsAboutToGo({1});
  e.deleteSession(1);
  EXPECT_EQ(e.sessionAt(0), shown()->eventSession());
  controller_->finishSession(TRaceController::Sender::kButton);

  // Laps 40.0, 40.5, 41.0, 41.5 s for karts 0 to 3.
  ASSERT_EQ(4u, e.qualList.size());
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(first[k], e.qualList[k]->name) << k;
    EXPECT_EQ(static_cast<int32_t>(40000 + 500 * k), e.qualList[k]->qualResult) << k;
    const TRaceRunItem* run = e.qualList[k]->findRun(e.sessionAt(0)->key);
    ASSERT_NE(nullptr, run) << k;
    EXPECT_EQ(kRunQualTime, run->sessionType);
  }
  EXPECT_EQ(shown()->sessionId(), e.sessionAt(0)->dbSessionId);
}

TEST_F(TRaceEventStepsTest, DeletingTheLinkedPlannedSessionUnlinksTheLiveHeat) {
  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  ASSERT_EQ(e.sessionAt(0), shown()->eventSession());
  steps_->sessionsAboutToGo({0, 1});  // a new grid replaces them all
  EXPECT_EQ(nullptr, shown()->eventSession());
}

// A training heat made current as the qualification it really was scores
// as a qualification.
TEST_F(TRaceEventStepsTest, MakeCurrentGivesTheLiveHeatThePlannedSessionsRunType) {
  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  ASSERT_EQ(2, e.sessionCount());
  e.sessionAt(0)->sessionType = kRunTrainingTime;
  steps_->loadPreparation(0);
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  ASSERT_EQ(kRunTrainingTime, shown()->runType());
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 41000 + k * 100 + k * 500);

  steps_->makeCurrent(1);
  EXPECT_EQ(kRunQualTime, shown()->runType());
  controller_->finishSession(TRaceController::Sender::kButton);

  const std::vector<std::string> second = seats(1);
  ASSERT_EQ(4u, e.qualList.size());
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(second[k], e.qualList[k]->name) << k;
    EXPECT_EQ(static_cast<int32_t>(40000 + 500 * k), e.qualList[k]->qualResult) << k;
    const TRaceRunItem* run = e.qualList[k]->findRun(e.sessionAt(1)->key);
    ASSERT_NE(nullptr, run) << k;
    EXPECT_EQ(kRunQualTime, run->sessionType);
  }
  EXPECT_EQ(shown()->sessionId(), e.sessionAt(1)->dbSessionId);
}

// Competitor ids start at 1 in every event: a heat of the event open at its
// start must not hand its times to the first competitors of the next one.
TEST_F(TRaceEventStepsTest, AHeatOfThePreviousEventScoresNothingIntoAnEventOpenedDuringIt) {
  TZentorEvent& first = newEvent(8);
  TGridBuilder builder(first, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 41000 + k * 100);

  ASSERT_EQ(0, steps_->createEvent("Второй этап", 0));
  TZentorEvent& second = *steps_->event();
  for (int32_t i = 0; i < provider_->kartCount(); ++i) second.addKart(provider_->getKart(i).id);
  for (int32_t i = 0; i < 8; ++i) second.addCompetitor("Гонщик " + std::to_string(i + 1));
  TGridBuilder secondGrid(second, 7);
  post(secondGrid.buildQualificationGrid({}, false, TFinish{true, 5}));
  controller_->finishSession(TRaceController::Sender::kButton);

  EXPECT_TRUE(second.qualList.empty());
  for (const auto& c : second.competitors) EXPECT_TRUE(c->runs.empty()) << c->name;
  for (int32_t i = 0; i < second.sessionCount(); ++i) EXPECT_EQ(-1, second.sessionAt(i)->dbSessionId) << i;
}

// "Машины": a kart that leaves takes its seats along, the others keep
// theirs whatever the new order.
TEST_F(TRaceEventStepsTest, RemovingOrReorderingKartsKeepsEverySeatWithItsKart) {
  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  const std::vector<int32_t> karts = e.kartIds;
  ASSERT_EQ(4u, karts.size());
  std::map<int32_t, std::vector<int32_t>> seated;  // kart id → competitor per session
  for (int32_t s = 0; s < e.sessionCount(); ++s) {
    for (const auto& slot : e.sessionAt(s)->slots) seated[slot.kartId].push_back(slot.competitorId);
  }
  const std::vector<int32_t> reordered = {karts[3], karts[0], karts[2]};  // kart 1 leaves
  steps_->setEventKarts(reordered);

  EXPECT_EQ(reordered, e.kartIds);
  for (int32_t s = 0; s < e.sessionCount(); ++s) {
    const auto& slots = e.sessionAt(s)->slots;
    ASSERT_EQ(3u, slots.size()) << s;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reordered[i], slots[i].kartId) << s << " " << i;
      EXPECT_EQ(seated[reordered[i]][static_cast<size_t>(s)], slots[i].competitorId) << s << " " << i;
    }
  }
  // A kart that joins gets empty seats.
  steps_->setEventKarts({karts[3], karts[1]});
  for (int32_t s = 0; s < e.sessionCount(); ++s) {
    EXPECT_EQ(seated[karts[3]][static_cast<size_t>(s)], e.sessionAt(s)->slots[0].competitorId);
    EXPECT_EQ(-1, e.sessionAt(s)->slots[1].competitorId);
  }
}

// A lap race stopped by hand before its leader drove the limit: the
// director is told once, the same planned session stays next, and scoring
// it as it stands is a choice.
TEST_F(TRaceEventStepsTest, ALapRaceFinishedEarlyIsToldAndCanBeScoredAsItStands) {
  TZentorEvent& e = newEvent(4);
  TSessionsListItem* race = e.addSession(-1, -1);
  race->sessionType = kRunRaceLaps;
  race->limit = 3;
  for (int32_t k = 0; k < kKarts; ++k) race->slots[static_cast<size_t>(k)].competitorId = ids_[static_cast<size_t>(k)];
  e.addSession(0, -1)->sessionType = kRunRaceLaps;
  e.setNext(0);
  steps_->loadPreparation(0);
  controller_->startSession(TRaceController::Sender::kButton);
  ASSERT_NE(shown(), nullptr);
  ASSERT_EQ(3, shown()->lapLimit());
  // One lap each, kart 3 fastest, then kart 2, 1, 0.
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 45000 - k * 1000);
  controller_->finishSession(TRaceController::Sender::kButton);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 90000 - k * 1000);  // the final crossings

  ASSERT_EQ(1u, notScored_.size());  // told at the finish, not again at each final crossing
  EXPECT_EQ("Гонка на круги завершена до финиша лидера (1 из 3 кругов): заезд не засчитан.", notScored_[0]);
  EXPECT_EQ(-1, e.sessionAt(0)->dbSessionId);
  for (const int32_t id : ids_) EXPECT_TRUE(e.findCompetitor(id)->runs.empty());
  EXPECT_EQ(0, e.nextSession) << "run again next";
  EXPECT_EQ(seats(0), pilots());

  ASSERT_EQ(0, steps_->scoreUnfinishedHeat());
  EXPECT_EQ(shown()->sessionId(), e.sessionAt(0)->dbSessionId);
  for (int32_t k = 0; k < kKarts; ++k) {
    const TRaceRunItem* run = e.findCompetitor(ids_[static_cast<size_t>(k)])->findRun(race->key);
    ASSERT_NE(nullptr, run) << k;
    EXPECT_EQ(kKarts - k, run->position) << k;
    EXPECT_EQ(race->pointsForPlace(kKarts - k), run->points) << k;
  }
  EXPECT_EQ(1, e.nextSession);
  EXPECT_EQ(-1, steps_->scoreUnfinishedHeat()) << "scored once";
}

// The display and other PCs follow the event through the data server: its
// results and next sessions when it opens and after each heat, nothing of
// it once it closes.
TEST_F(TRaceEventStepsTest, TheDataServerFollowsTheEventFromOpeningToClosing) {
  TDataServer server(&lock_, provider_.get(), 0);
  server.start();
  ASSERT_TRUE(test::waitUntil([&] { return server.boundPort() != 0; }));
  // Steps linked to the server, as the program builds them.
  steps_.reset();
  TRaceEventLinks eventLinks;
  eventLinks.programFolder = folder_.path();
  eventLinks.database = provider_.get();
  eventLinks.karts = provider_.get();
  eventLinks.controller = controller_.get();
  eventLinks.preparation = &preparation_;
  eventLinks.dataServer = &server;
  eventLinks.sessionLock = &lock_;
  steps_ = std::make_unique<TRaceEventSteps>(std::move(eventLinks), TRaceEventHooks{});
  test::DataLineClient display;
  ASSERT_TRUE(display.connect(server.boundPort()));
  size_t from = display.waitFor("BESTDAY_END\r\n");
  ASSERT_NE(from, std::string::npos);

  TZentorEvent& e = newEvent(8);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  const size_t opened = from;
  from = display.waitFor("SCOREBOARD_DISPLAY_MODE:1\r\n", opened);
  ASSERT_NE(from, std::string::npos) << display.text();
  // The first planned session's seats, by kart number (sent in the same
  // turn of the server as the display mode, before it).
  const size_t prep = display.waitFor("PREPARATION_RUN_NUM:1\r\n", opened);
  ASSERT_NE(prep, std::string::npos) << display.text().substr(from);
  const std::vector<std::string> first = seats(0);
  // Names go out in cp1251.
  EXPECT_NE(display.waitFor("PREPARATION_ITEM NUM:1 NAME:\"" + toCp1251(first[0]) + "\"", prep),
            std::string::npos);

  controller_->startSession(TRaceController::Sender::kButton);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 1000 + k * 100);
  for (int32_t k = 0; k < kKarts; ++k) pass(k, 41000 + k * 100 + (k == 2 ? -500 : 0));
  const size_t before = display.text().size();
  controller_->finishSession(TRaceController::Sender::kButton);
  // The qualification's leader heads the results the display shows.
  const size_t results = display.waitFor("EVENT_RESULTS_START\r\n", before);
  ASSERT_NE(results, std::string::npos);
  EXPECT_NE(display.waitFor("POS:1 NAME:\"" + toCp1251(first[2]) + "\"", results), std::string::npos);

  steps_->handleRaceMessage(3, 0);
  EXPECT_NE(display.waitFor("SCOREBOARD_DISPLAY_MODE:0\r\n", results), std::string::npos);
  steps_.reset();
}

TEST_F(TRaceEventStepsTest, TheRaceWindowClosingForgetsTheEvent) {
  TZentorEvent& e = newEvent(4);
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{false, 3}));
  EXPECT_EQ(kRunQualLaps, controller_->pendingRunType());
  EXPECT_EQ(seats(0), pilots());

  steps_->handleRaceMessage(3, 0);
  EXPECT_EQ(nullptr, steps_->event());
  EXPECT_EQ(-1, controller_->pendingRunType());
  EXPECT_EQ(std::vector<std::string>(kKarts), pilots());
  // Without the event a start cuts a running heat, as any day.
  controller_->startSession(TRaceController::Sender::kButton);
  const int32_t first = shown()->sessionNumber();
  pass(0, 1000);
  pass(0, 41000);  // a lap: the heat is stored and the day's number moves on
  controller_->startSession(TRaceController::Sender::kButton);
  EXPECT_NE(first, shown()->sessionNumber());
  EXPECT_NE(0, shown()->isRunning());
  EXPECT_EQ(nullptr, shown()->eventSession());
}

TEST_F(TRaceEventStepsTest, AnEventFileThatCannotBeReadLeavesTheOpenEventAndTellsTheLine) {
  TZentorEvent& e = newEvent(2);
  const std::string path = folder_.file("bad.evt");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("NOT AN EVENT\r\n", f);
    std::fclose(f);
  }
  TEventFileError error;
  EXPECT_EQ(-1, steps_->openEvent(path, &error));
  EXPECT_EQ(&e, steps_->event());
  EXPECT_FALSE(error.reason.empty());

  // A good file replaces the open event, the list from its next session.
  TGridBuilder builder(e, 7);
  post(builder.buildQualificationGrid({}, false, TFinish{true, 5}));
  const std::vector<std::string> expected = seats(0);
  const std::string saved = e.filePath();
  steps_->handleRaceMessage(3, 0);
  ASSERT_EQ(0, steps_->openEvent(saved, &error)) << error.line << " " << error.reason;
  EXPECT_EQ("Кубок осени", steps_->event()->name());
  EXPECT_EQ(expected, pilots());
}

// The event goes while its file cannot be written (a folder stands in its
// place): what the file lacks is written beside it, in the file's own form,
// and the operator is told where; nobody is asked.
TEST_F(TRaceEventStepsTest, AnEventThatGoesWithChangesItsFileLacksLeavesThemBesideIt) {
  struct Case {
    const char* what;
    bool programEnds;  // else the race window closes
  };
  // The program's end comes last: the steps are gone after it.
  for (const Case& c : {Case{"the race window closes", false}, Case{"the program ends", true}}) {
    SCOPED_TRACE(c.what);
    unsavedNotices_.clear();
    TZentorEvent& e = newEvent(3);
    const std::string path = e.filePath();
    ASSERT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    ASSERT_TRUE(std::filesystem::create_directories(path + "/in the way"));
    e.addCompetitor("Опоздавший");
    e.addPenalty(ids_[0], -1);
    EXPECT_NE(std::string::npos, steps_->eventFileError().find(path)) << steps_->eventFileError();
    // The timer tries again, at most every few seconds.
    EXPECT_TRUE(steps_->retryEventFile(100));
    EXPECT_FALSE(steps_->retryEventFile(100 + TRaceEventSteps::kRetrySeconds - 1));
    EXPECT_TRUE(steps_->retryEventFile(100 + TRaceEventSteps::kRetrySeconds));
    EXPECT_FALSE(steps_->eventFileError().empty());
    const std::string content = TEventFile::serialize(e);
    const std::string aside = e.unsavedPath();

    if (c.programEnds) {
      steps_.reset();
    } else {
      steps_->handleRaceMessage(3, 0);
      EXPECT_EQ(nullptr, steps_->event());
      EXPECT_EQ("", steps_->eventFileError());
    }
    EXPECT_TRUE(dropQuestions_.empty());
    EXPECT_EQ(content, test::readFile(aside));
    ASSERT_EQ(1u, unsavedNotices_.size());
    EXPECT_NE(std::string::npos, unsavedNotices_[0].find(aside)) << unsavedNotices_[0];
    TZentorEvent reread(folder_.path(), nullptr, nullptr);
    ASSERT_EQ(0, reread.open(aside, nullptr));
    EXPECT_EQ(4, reread.competitorCount());
    EXPECT_EQ("Опоздавший", reread.competitorAt(3)->name);
    std::filesystem::remove_all(folder_.path() + "/DB");
    ids_.clear();
  }
}

// Neither the file nor a file beside it can be written (the events folder is
// a plain file): the operator keeps the event open until the folder is
// fixed, and its file then takes every change.
TEST_F(TRaceEventStepsTest, AnEventWhoseChangesCanBeWrittenNowhereStaysOpenWhileTheOperatorSaysSo) {
  TZentorEvent& e = newEvent(2);
  const std::string path = e.filePath();
  const std::string events = folder_.path() + "/DB/Events";
  std::filesystem::remove_all(events);
  { std::ofstream(events) << "not a folder"; }
  e.addCompetitor("Опоздавший");
  ASSERT_FALSE(steps_->eventFileError().empty());

  dropAnswer_ = false;
  steps_->handleRaceMessage(3, 0);
  EXPECT_EQ(&e, steps_->event()) << "kept open";
  ASSERT_EQ(1u, dropQuestions_.size());
  EXPECT_NE(std::string::npos, dropQuestions_[0].find(e.unsavedPath())) << dropQuestions_[0];
  EXPECT_EQ(TRaceEventSteps::kEventKept, steps_->createEvent("Другое", 0));
  EXPECT_EQ(&e, steps_->event());
  EXPECT_EQ(2u, dropQuestions_.size());

  // The folder fixed: the event goes, its own file holding everything.
  std::filesystem::remove(events);
  const std::string content = TEventFile::serialize(e);
  steps_->handleRaceMessage(3, 0);
  EXPECT_EQ(nullptr, steps_->event());
  EXPECT_EQ(2u, dropQuestions_.size());
  EXPECT_TRUE(unsavedNotices_.empty());
  EXPECT_EQ(content, test::readFile(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".unsaved"));

  // Let go by the operator: the event goes although nothing could be kept.
  TZentorEvent& next = newEvent(1);
  std::filesystem::remove_all(events);
  { std::ofstream(events) << "not a folder"; }
  next.addCompetitor("Ещё один");
  dropAnswer_ = true;
  steps_->handleRaceMessage(3, 0);
  EXPECT_EQ(nullptr, steps_->event());
  EXPECT_EQ(3u, dropQuestions_.size());
}

}  // namespace
}  // namespace zz
