// The live session tab, driven as an operator and a track drive it: keys
// and buttons on the window, passings as decoder records over loopback
// through the real decoder link, record processor, session model and
// database.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "support/TempDir.h"
#include "app/TQtMessageTarget.h"
#include "decoder/TDataProcessor.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

// Each transponder belongs to one kart seeded by seedKarts: 1001 is Sodi №7, 1002 is Birel №8 and
// 1003 is Tony №9.
constexpr uint16_t kSodi = 1001, kBirel = 1002, kTony = 1003;  // transponders

// Each test gets a fresh FormHarness. Tests that need karts call seedKarts, and those that change
// preferences call setPreference, both before h.start().
class TmainFormTest : public ::testing::Test {
 protected:
  // The fake decoder must hold its UDP socket before anything is sent. Without it every pass()
  // below would fail, so the whole test stops here.
  void SetUp() override { ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken"; }

  // Karts 7, 8 and 9 carry transponders 1001, 1002 and 1003.
  static void seedKarts() {
    // The database is created before the insert, so the karts exist when h.start() loads the
    // preparation list.
    AppTestHome::createDatabase();
    // A failed ASSERT here returns only from this helper. The calling test goes on with the fatal
    // failure recorded.
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 1001, 7), ('Birel', 1002, 8), "
                                   "('Tony', 1003, 9)"),
              0);
  }
  // REPLACE INTO keeps one row per key, so setting a key twice leaves the last value. Values are
  // text, as in "10" for limit_laps.
  static void setPreference(const std::string& key, const std::string& value) {
    ASSERT_EQ(AppTestHome::execute("REPLACE INTO preferences (vkey, value) VALUES ('" + key +
                                   "', '" + value + "')"),
              0);
  }

  TmainForm& form() { return h.form(); }
  // This is null until a session has been started, which the automatic-start test checks right
  // after h.start().
  TSession* shown() { return form().sessionManager()->displayedSession(); }
  bool running() {
    TSession* session = shown();
    // The null check lets running() be asked before any session exists.
    return session != nullptr && session->isRunning() != 0;
  }
  // The window is made active so the key reaches its shortcuts. processEvents lets queued work
  // finish before the caller asserts.
  void press(Qt::Key key) {
    QApplication::setActiveWindow(&form());
    QTest::keyClick(&form(), key);
    QApplication::processEvents();
  }
  // This gives the display text of a cell, or an empty string where the model has no value, as in
  // a lap Tony never drove.
  QString cell(QTableView* view, int row, int column) {
    return view->model()->data(view->model()->index(row, column)).toString();
  }
  QString header(QTableView* view, int column) {
    return view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  // Column 2 of the preparation table is the pilot column, titled "Пилот". The edit goes through
  // setData with EditRole, as a finished cell edit would.
  void namePilot(int row, const QString& name) {
    QAbstractItemModel* model = form().preparationView()->model();
    ASSERT_TRUE(model->setData(model->index(row, 2), name, Qt::EditRole));
  }
  int count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  std::string scalar(const std::string& sql) {
    const auto rows = AppTestHome::query(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

  FormHarness h;
};

// All three karts are named before F5, so the names appear in the standings and in the lap matrix
// headers.
TEST_F(TmainFormTest, F5WithThreeNamedKartsStartsANumberedSessionShownInBothOrders) {
  seedKarts();
  ASSERT_TRUE(h.start());
  QTableView* preparation = form().preparationView();
  ASSERT_EQ(preparation->model()->rowCount(), 3);
  EXPECT_EQ(cell(preparation, 0, 0), "7");
  EXPECT_EQ(cell(preparation, 0, 1), "Sodi");
  EXPECT_EQ(header(preparation, 2), "Пилот");
  namePilot(0, "Иванов");
  namePilot(1, "Петров");
  namePilot(2, "Сидоров");

  press(Qt::Key_F5);
  ASSERT_TRUE(running());
  EXPECT_EQ(form().sessionNumberText(), "1");
  EXPECT_EQ(shown()->pilots().size(), 3u);

  // Sodi: laps 29.00 and 32.00; Birel: 30.00 and 30.00; Tony: one lap, 28.50.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  // Each lap is the gap between a kart's passings: Sodi 1000→30000→62000 gives 29.00 and 32.00,
  // and Birel 1500→31500→61500 gives 30.00 twice.
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(1500)));
  // Tony has two passings, 2000 and 30500, so one lap of 28.50, the best lap of the session.
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(2000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(30000)));
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(30500)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(31500)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(62000)));
  // Birel's last passing, at 61500, is sent after Sodi's at 62000, so it arrives out of timestamp
  // order.
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(61500)));

  QTableView* standings = form().standingsView();
  const QStringList titles = {"Место", "Номер", "Пилот", "Круги", "Время", "Лучший круг",
                              "Отставание", "Последний круг", "Средний круг", "Сумма кругов"};
  // The ten columns follow the titles list above. The last one, "Сумма кругов", is the one whose
  // title a settings file can replace.
  ASSERT_EQ(standings->model()->columnCount(), 10);
  for (int column = 0; column < 10; ++column) EXPECT_EQ(header(standings, column), titles[column]);
  ASSERT_EQ(standings->model()->rowCount(), 3);

  // "Квалификация": by best lap.
  const QStringList tony = {"1", "Tony №9", "Сидоров", "1", "30.50", "28.50", "", "28.50",
                            "28.50", "28.50"};
  // As the leader, Tony has an empty gap column. His time 30.50 is his last passing, 30500 ms
  // after h.at(0), and the best, last, average and sum columns all show his single lap.
  for (int column = 0; column < 10; ++column) EXPECT_EQ(cell(standings, 0, column), tony[column]);
  EXPECT_EQ(cell(standings, 1, 1), "Sodi №7");
  // Sodi's best lap of 29.00 minus Tony's 28.50 gives the 00.50 gap.
  EXPECT_EQ(cell(standings, 1, 6), "00.50");  // 29.00 behind 28.50
  EXPECT_EQ(cell(standings, 2, 1), "Birel №8");

  // "Гонка": by laps, then time.
  QTest::mouseClick(form().findChild<QWidget*>("rbRace"), Qt::LeftButton);
  // resultsMode 1 is the race order, selected by the rbRace radio button clicked above.
  ASSERT_EQ(form().resultsMode(), 1);
  EXPECT_EQ(cell(standings, 0, 1), "Birel №8");
  // Birel and Sodi both have 2 laps. Birel's last passing at 61500 beats Sodi's at 62000, so Birel
  // leads with a time of 1:01.50.
  EXPECT_EQ(cell(standings, 0, 4), "1:01.50");
  EXPECT_EQ(cell(standings, 0, 8), "30.00");
  EXPECT_EQ(cell(standings, 1, 1), "Sodi №7");
  EXPECT_EQ(cell(standings, 1, 2), "Иванов");
  EXPECT_EQ(cell(standings, 1, 6), "00.50");  // half a second behind on the road
  EXPECT_EQ(cell(standings, 2, 1), "Tony №9");
  // Tony's one lap against two puts him a lap down, so his gap is given in laps ("кр") rather than
  // in seconds.
  EXPECT_NE(cell(standings, 2, 6).indexOf("кр"), -1);  // a lap down

  // The lap matrix follows the same order: a lap column, then one per kart.
  QTableView* laps = form().lapMatrixView();
  // There are two rows because the most laps any kart has is 2. There are four columns: the lap
  // column, then Birel, Sodi and Tony in race order.
  ASSERT_EQ(laps->model()->rowCount(), 2);
  ASSERT_EQ(laps->model()->columnCount(), 4);
  EXPECT_EQ(header(laps, 0), "Круг");
  // Each kart header shows the kart number and the pilot, so Birel's column reads "8 - Петров".
  EXPECT_EQ(header(laps, 1), "8 - Петров");
  EXPECT_EQ(cell(laps, 0, 2), "29.00");
  EXPECT_EQ(cell(laps, 1, 2), "32.00");
  EXPECT_EQ(cell(laps, 1, 3), "");  // Tony has one lap
  EXPECT_EQ(laps->columnWidth(1), 110);
}

// Sodi's three passings give two laps. These are the only laps stored, and every finish request
// after the first must add nothing.
TEST_F(TmainFormTest, F6TwiceFinishesOnceAndStoresTheSession) {
  seedKarts();
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(61000)));

  press(Qt::Key_F6);
  // finishHandled is set by the first F6. The second F6 and the button click below find it already
  // set.
  EXPECT_TRUE(form().finishHandled());
  EXPECT_FALSE(running());
  press(Qt::Key_F6);
  // The button after the keys: the finish was handled already.
  QTest::mouseClick(form().findChild<QWidget*>("sbFinishSession"), Qt::LeftButton);

  const std::vector<std::string> log = FormHarness::sysLog();
  // The F6 key writes the "автофиниш" line and never the button's "из программы" line. The buttons
  // test checks the reverse.
  EXPECT_EQ(count(log, "Завершение заезда: автофиниш"), 1);
  EXPECT_EQ(count(log, "Завершение заезда из программы."), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE null_session=0"), "1");
  EXPECT_EQ(scalar("SELECT totallaps FROM sessions WHERE null_session=0"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps l JOIN sessions s ON s.id=l.session_id "
                   "WHERE s.null_session=0"),
            "2");
}

// With a lap limit, a kart stops being timed after its tenth lap, and the session finishes only
// when every kart on the track has ten.
TEST_F(TmainFormTest, TenLapSessionFinishesAtTheRefreshAfterTheLastKartsEleventhPassing) {
  seedKarts();
  setPreference("auto_finish", "yes");
  setPreference("limit_type", "laps");
  setPreference("limit_laps", "10");
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(running());
  ASSERT_EQ(shown()->lapLimit(), 10);

  // Sodi laps in 30 s, Birel in 31 s: Sodi's eleventh passing comes first.
  for (int passing = 0; passing < 11; ++passing) {
    // Sodi makes 11 passings from 1000 to 301000, which is 10 laps. Birel makes only 10 passings
    // from 2000 to 281000, which is 9 laps.
    ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000 + passing * 30000)));
    if (passing < 10) {
      ASSERT_TRUE(h.decoder().pass(kBirel, h.at(2000 + passing * 31000)));
    }
  }
  EXPECT_TRUE(running()) << "Birel still has a lap to go";
  // Sodi has done its ten laps: a twelfth passing is not timed.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000 + 11 * 30000)));
  EXPECT_TRUE(running());

  // Birel's eleventh passing, at 312000, completes its tenth lap. Both karts now have 10, so the
  // automatic finish follows at once.
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(2000 + 10 * 31000)));
  EXPECT_FALSE(running());
  EXPECT_TRUE(form().finishHandled());
  {
    // Participants are read under the form's session lock. The lock is recursive, so calls under
    // it that take it again do not block.
    std::lock_guard<std::recursive_mutex> lock(form().sessionLock());
    ASSERT_EQ(shown()->participantCount(), 2);
    EXPECT_EQ(shown()->participantAt(0, 1)->lapCount(), 10);
    EXPECT_EQ(shown()->participantAt(1, 1)->lapCount(), 10);
  }
  EXPECT_EQ(count(FormHarness::sysLog(), "Завершение заезда: автофиниш"), 1);
  // The stored total is the sum of both karts' laps: 10 + 10 = 20.
  EXPECT_EQ(scalar("SELECT totallaps FROM sessions WHERE null_session=0"), "20");
}

// limit_time is given in minutes: "1" becomes a timeLimit of 60 s. Only sessionClockTick advances
// the displayed clock here.
TEST_F(TmainFormTest, TimeLimitedSessionFinishesAtTheFirstTickAtTheLimitPausesExcluded) {
  seedKarts();
  setPreference("auto_finish", "yes");
  setPreference("limit_type", "time");
  setPreference("limit_time", "1");
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  // 1 minute becomes 60 seconds.
  ASSERT_EQ(shown()->timeLimit(), 60);
  ASSERT_TRUE(form().sessionClockArmed());

  h.advance(30);
  form().sessionClockTick();
  EXPECT_EQ(form().clockText(), "00:00:30");
  press(Qt::Key_F7);  // pause
  // While the session is paused, 100 s of advanced time add nothing, so the clock stays at
  // 00:00:30.
  h.advance(100);
  form().sessionClockTick();
  EXPECT_EQ(form().clockText(), "00:00:30");
  EXPECT_TRUE(running());
  press(Qt::Key_F7);  // resume
  // 30 s before the pause plus 29 s after it makes 59 s, still one short of the limit.
  h.advance(29);
  form().sessionClockTick();
  EXPECT_EQ(form().clockText(), "00:00:59");
  EXPECT_TRUE(running());

  h.advance(1);
  // The tick that reaches 60 s finishes the session and disarms the session clock.
  form().sessionClockTick();
  EXPECT_EQ(form().clockText(), "00:01:00");
  EXPECT_FALSE(running());
  EXPECT_TRUE(form().finishHandled());
  EXPECT_FALSE(form().sessionClockArmed());
  EXPECT_EQ(count(FormHarness::sysLog(), "Завершение заезда: автофиниш"), 1);
}

// With autostart on, a crossing with no session running starts one. as_timeout, 30 here, blocks a
// new automatic start for that many seconds after a finish.
TEST_F(TmainFormTest, AutomaticStartWaitsForTheTimeoutAndTimesTheTriggeringPassing) {
  seedKarts();
  setPreference("autostart", "1");
  setPreference("as_timeout", "30");
  ASSERT_TRUE(h.start());
  ASSERT_EQ(shown(), nullptr);

  // No session before: the first crossing starts one.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(500)));
  ASSERT_TRUE(running());
  EXPECT_EQ(form().sessionNumberText(), "1");
  {
    std::lock_guard<std::recursive_mutex> lock(form().sessionLock());
    ASSERT_EQ(shown()->participantCount(), 1);
    EXPECT_EQ(shown()->participantAt(0, 0)->hitCount(), 1);
    EXPECT_EQ(shown()->participantAt(0, 0)->hitTimestamp(0), h.at(500));
  }
  // An automatic start writes the same log line as the start button.
  EXPECT_EQ(count(FormHarness::sysLog(), "Старт заезда из программы."), 1);
  // A lap, so the session is stored and the next one gets the next number.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(30500)));

  h.advance(10);
  press(Qt::Key_F6);
  ASSERT_FALSE(running());

  // 20 s after the finish: within as_timeout, no new session.
  h.advance(20);
  // Only 20 s have passed since the finish, fewer than as_timeout's 30, so Birel's crossing
  // neither starts nor joins a session.
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(30500)));
  EXPECT_FALSE(running());
  EXPECT_EQ(form().sessionNumberText(), "1");

  // 31 s after the finish: this crossing starts session 2 and is its first.
  h.advance(11);
  // 10 + 20 + 11 s of advanced time puts this crossing 31 s after the finish, past the 30 s
  // timeout, so it starts session 2 with Tony as its only participant.
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(41500)));
  ASSERT_TRUE(running());
  EXPECT_EQ(form().sessionNumberText(), "2");
  std::lock_guard<std::recursive_mutex> lock(form().sessionLock());
  ASSERT_EQ(shown()->participantCount(), 1);
  EXPECT_EQ(shown()->participantAt(0, 0)->transponderId(), kTony);
  EXPECT_EQ(shown()->participantAt(0, 0)->hitTimestamp(0), h.at(41500));
}

// The panel reads "Отключен" until the first heartbeat. After that, each timeoutTick without one
// counts a second, and the fourth tick marks the link lost.
TEST_F(TmainFormTest, FourSecondsWithoutHeartbeatShowDisconnectedAndAreLogged) {
  ASSERT_TRUE(h.start());
  EXPECT_EQ(form().decoderPanelText(), "Декодер: Отключен");
  ASSERT_TRUE(h.decoder().heartbeat());
  ASSERT_TRUE(test::waitFor([&] { return form().decoderPanelText() == "Декодер: Ok"; }));
  EXPECT_EQ(count(FormHarness::sysLog(), "Связь с декодером установлена."), 1);
  // The connection prompts at least one version request to the decoder.
  EXPECT_TRUE(test::waitFor([&] { return h.decoder().versionRequests() >= 1; }));

  // Ticks 1 to 3 keep the link up and log nothing.
  for (int second = 1; second < 4; ++second) {
    form().timeoutTick();
    EXPECT_EQ(form().decoderPanelText(), "Декодер: Ok") << second;
  }
  EXPECT_EQ(count(FormHarness::sysLog(), "Нет связи с декодером."), 0);
  // The fourth tick without a heartbeat switches the panel and logs the loss exactly once.
  form().timeoutTick();
  EXPECT_EQ(form().decoderPanelText(), "Декодер: Отключен");
  EXPECT_EQ(count(FormHarness::sysLog(), "Нет связи с декодером."), 1);
}

// The passing below blocks the decoder link's thread in a call to the main thread, which the test
// never serves. close() must still end the link without waiting on that call.
TEST_F(TmainFormTest, ClosingWhileTheLinkWaitsOnThePassingCallbackDoesNotHang) {
  seedKarts();
  // With no heat on the track a crossing may start one: the link asks the
  // main thread (a running heat's crossings do not).
  setPreference("autostart", "1");
  ASSERT_TRUE(h.start());
  // The link is now blocked in the passing callback: nobody serves it.
  h.decoder().sendRecord(TDataProcessor::kTypePassing, kSodi, h.at(1000), 0x0C80, 0);
  const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
  // The test polls every millisecond until the link's call is waiting in the message target, so
  // close() runs exactly in that state.
  while (form().messageTarget().waitingCalls() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the link never called";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::mutex mutex;
  std::condition_variable closed;
  bool done = false;
  // If close() hangs, no assertion could ever report it, so the watchdog aborts the whole process
  // after kDeadline.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a notify that comes before the wait starts. done is written under the
    // same mutex, so the wakeup cannot be lost.
    if (!closed.wait_for(lock, test::kDeadline, [&] { return done; })) {
      std::fprintf(stderr, "closing the window hung\n");
      std::abort();
    }
  });
  form().close();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  closed.notify_all();
  watchdog.join();
  // Closing releases the decoder link even though its call was never answered.
  EXPECT_EQ(form().decoderLink(), nullptr);
  const std::vector<std::string> log = FormHarness::sysLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Завершение программы.");
}

// Closing with a running session finishes it first, so the lap from 1000 to 31000 is stored as
// 30000 ms.
TEST_F(TmainFormTest, ClosingTheWindowFinishesAndStoresTheDisplayedSession) {
  seedKarts();
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(31000)));
  form().close();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE null_session=0"), "1");
  EXPECT_EQ(scalar("SELECT lap_time FROM laps"), "30000");
  const std::vector<std::string> log = FormHarness::sysLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Запуск программы.");
  // The finish line comes just before the program's closing line, so the session is finished
  // before shutdown completes.
  EXPECT_EQ(log[log.size() - 2], "Завершение заезда: автофиниш");
  EXPECT_EQ(log.back(), "Завершение программы.");
}

// Passings after a finish still count for karts that have not crossed since. The session closes
// once every kart has crossed after the finish.
TEST_F(TmainFormTest, FinalPassingAfterTheFinishIsTimedStoredAndClosesTheSession) {
  seedKarts();
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(2000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(32000)));
  press(Qt::Key_F6);
  // One lap each for Sodi and Birel makes 2 stored laps at the finish.
  ASSERT_EQ(scalar("SELECT totallaps FROM sessions WHERE null_session=0"), "2");

  // Sodi crosses once more: the lap counts, is stored, and the finish is
  // handled again; Birel's crossing finishes everyone and closes it.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(61000)));
  EXPECT_TRUE(form().finishHandled());
  // Sodi's lap is stored at once, making 3, but Birel has not crossed yet, so the session stays
  // current.
  EXPECT_EQ(scalar("SELECT totallaps FROM sessions WHERE null_session=0"), "3");
  EXPECT_NE(form().sessionManager()->currentSession(), nullptr);
  ASSERT_TRUE(h.decoder().pass(kBirel, h.at(62500)));
  EXPECT_EQ(scalar("SELECT totallaps FROM sessions WHERE null_session=0"), "4");
  // Birel's crossing brings the total to 4 and clears currentSession. The displayed session
  // remains, with both rows.
  EXPECT_EQ(form().sessionManager()->currentSession(), nullptr);
  // The closed session stays on screen.
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(form().standingsView()->model()->rowCount(), 2);
}

// Remote button 1 starts the session and button 2 finishes it, each logging the remote-control
// line rather than the program's.
TEST_F(TmainFormTest, RemoteControlStartsAndFinishesWithItsLogLines) {
  seedKarts();
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.decoder().remoteButton(1));
  ASSERT_TRUE(running());
  ASSERT_TRUE(h.decoder().remoteButton(2));
  EXPECT_FALSE(running());
  std::vector<std::string> log = FormHarness::sysLog();
  // Neither start nor finish came from the window's buttons.
  EXPECT_EQ(count(log, "Старт заезда из программы."), 0);
  const auto start = std::find(log.begin(), log.end(), "Старт заезда с пульта.");
  ASSERT_NE(start, log.end());
  // Each search starts where the previous line was found, so this checks the order: start,
  // automatic finish, then the remote finish line.
  const auto autoFinish = std::find(start, log.end(), "Завершение заезда: автофиниш");
  ASSERT_NE(autoFinish, log.end());
  EXPECT_NE(std::find(autoFinish, log.end(), "Завершение заезда с пульта."), log.end());
}

TEST_F(TmainFormTest, ButtonsWriteTheProgramsLogLines) {
  seedKarts();
  ASSERT_TRUE(h.start());
  QTest::mouseClick(form().findChild<QWidget*>("sbStartSession"), Qt::LeftButton);
  ASSERT_TRUE(running());
  QTest::mouseClick(form().findChild<QWidget*>("sbFinishSession"), Qt::LeftButton);
  EXPECT_FALSE(running());
  const std::vector<std::string> log = FormHarness::sysLog();
  EXPECT_EQ(count(log, "Старт заезда из программы."), 1);
  EXPECT_EQ(count(log, "Завершение заезда из программы."), 1);
  EXPECT_EQ(count(log, "Завершение заезда: автофиниш"), 0);
}

// A kart's row is painted green when it passes and cleared on the sixth session clock tick after
// that.
TEST_F(TmainFormTest, APassingRowIsGreenForSixClockTicks) {
  seedKarts();
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  QAbstractItemModel* model = form().standingsView()->model();
  auto background = [&] { return model->data(model->index(0, 0), Qt::BackgroundRole); };
  ASSERT_TRUE(background().isValid());
  EXPECT_EQ(background().value<QBrush>().color(), QColor(67, 209, 67));
  // Ticks 1 to 5 keep the colour.
  for (int tick = 1; tick < 6; ++tick) {
    form().sessionClockTick();
    EXPECT_TRUE(background().isValid()) << tick;
  }
  form().sessionClockTick();
  EXPECT_FALSE(background().isValid());
}

// The rename is made after the finish. The apostrophe in the name must come through unchanged to
// the lap matrix header and to every stored lap.
TEST_F(TmainFormTest, RenamingAPilotInTheStandingsRenamesTheStoredLaps) {
  seedKarts();
  ASSERT_TRUE(h.start());
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(31000)));
  ASSERT_TRUE(h.decoder().pass(kTony, h.at(61000)));
  press(Qt::Key_F6);
  QAbstractItemModel* model = form().standingsView()->model();
  ASSERT_TRUE(model->setData(model->index(0, 2), QString("О'Брайен"), Qt::EditRole));
  EXPECT_EQ(cell(form().standingsView(), 0, 2), "О'Брайен");
  EXPECT_EQ(header(form().lapMatrixView(), 1), "9 - О'Брайен");
  // DISTINCT with a single row means no lap kept Tony's old, empty name.
  const auto names = AppTestHome::query("SELECT DISTINCT pilot_name FROM laps");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0][0], "О'Брайен");
}

// The fake plug-in is copied under the scoreboard library's name into the program folder. It
// appends each call it receives to the file named by ZZ_FAKE_PLUGIN_TRACE.
TEST_F(TmainFormTest, TheScoreboardPlugInHearsTheStartTheRowsAndEveryFinish) {
  seedKarts();
  setPreference("board_port", "ttyUSB1");
  setPreference("board_baudrate", "57600");
  test::TempDir traceDir;
  const std::string trace = traceDir.file("plugin.txt");
  // The variable is set before h.start(), so the plug-in sees it from its first call, "create".
  setenv("ZZ_FAKE_PLUGIN_TRACE", trace.c_str(), 1);
  std::filesystem::copy_file(ZZ_FAKE_PLUGIN_PATH,
                             AppTestHome::home() + "/libscoreboardcontroller.so");
  ASSERT_TRUE(h.start());
  // The plug-in greets with the board's address.
  ASSERT_TRUE(test::waitFor([&] { return form().boardPanelText().endsWith("10.0.0.1"); }));
  press(Qt::Key_F5);
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(31000)));
  press(Qt::Key_F6);
  // The second F6 reaches the board as another sessionFinished, but the session logs only one
  // finish.
  press(Qt::Key_F6);  // the board hears the finish again; the session does not
  form().close();
  // The variable is removed so that later tests in this process do not write to this trace.
  unsetenv("ZZ_FAKE_PLUGIN_TRACE");

  std::vector<std::string> calls;
  std::istringstream lines(test::readFile(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  auto has = [&](const std::string& call) { return count(calls, call) > 0; };
  // The first two calls must be "create" and then "open" with the board_port and board_baudrate
  // preferences, before anything else.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "create");
  EXPECT_EQ(calls[1], "open 0 ttyUSB1 57600");
  EXPECT_EQ(count(calls, "sessionStarted"), 1);
  EXPECT_TRUE(has("setSessionNumber 1"));
  EXPECT_TRUE(has("clear 0"));
  // Kart 7, one lap of 30 s, one second after the start: in both orders.
  EXPECT_TRUE(has("setRow 0 1 7 30000 30000 1 31000 0 0 "));
  EXPECT_TRUE(has("setRow 1 1 7 30000 30000 1 31000 0 0 "));
  EXPECT_TRUE(has("commit 0 0"));
  // Two finishes, one for each F6, and "destroyed" as the last call, made by the close.
  EXPECT_EQ(count(calls, "sessionFinished"), 2);
  EXPECT_EQ(calls.back(), "destroyed");
  EXPECT_EQ(count(FormHarness::sysLog(), "Завершение заезда: автофиниш"), 1);
}

// The value bytes (6 to 13) of a 20-byte record.
std::vector<uint8_t> valueOf(const std::array<uint8_t, 20>& record) {
  // begin+14 is one past the end, so this returns the 8 bytes at positions 6 to 13.
  return {record.begin() + 6, record.begin() + 14};
}

// A 10-minute limit gives a 600 s session, whose time left the lights' timer display shows.
TEST_F(TmainFormTest, StartLightsGetTheStartSequenceAgainUntilTheyReport) {
  seedKarts();
  setPreference("auto_finish", "yes");
  setPreference("limit_type", "time");
  setPreference("limit_time", "10");
  ASSERT_TRUE(h.start());
  // The lights-off button stays hidden until the lights report over the decoder link.
  QWidget* lightsOff = form().findChild<QWidget*>("sbLightsOff");
  ASSERT_NE(lightsOff, nullptr);
  EXPECT_FALSE(lightsOff->isVisible());

  // The lights report: idle, with a timer display (mode 1).
  h.decoder().sendRecord(TDataProcessor::kTypePassing, 0xFFFE, 0, 1, 0);
  ASSERT_TRUE(h.decoder().settle());
  ASSERT_TRUE(test::waitFor([&] { return lightsOff->isVisible(); }));
  ASSERT_TRUE(test::waitFor([&] { return !h.decoder().recordsOfType(0xFB).empty(); }));
  EXPECT_EQ(valueOf(h.decoder().recordsOfType(0xFB).back()),
            (std::vector<uint8_t>{0xFB, 16, 0, 0, 0, 0, 0, 0}));  // brightness 15
  // No start has been sent yet, so there is nothing to resend.
  EXPECT_FALSE(form().lightsResendArmed());

  // F5 sends one start record, type 0xFE, and arms the resend.
  press(Qt::Key_F5);
  ASSERT_TRUE(test::waitFor([&] { return h.decoder().recordsOfType(0xFE).size() == 1; }));
  const std::vector<uint8_t> start = valueOf(h.decoder().recordsOfType(0xFE)[0]);
  EXPECT_EQ(std::vector<uint8_t>(start.begin(), start.begin() + 7),
            (std::vector<uint8_t>{0xFE, 0x80, 0x81, 0x83, 0x87, 0x8F, 0x9F}));
  EXPECT_TRUE(start[7] == 0x60 || start[7] == 0x80 || start[7] == 0xA0);
  EXPECT_TRUE(form().lightsResendArmed());
  // Each resend tick sends the same start record again, byte for byte, until the lights report.
  form().lightsResendTick();
  ASSERT_TRUE(test::waitFor([&] { return h.decoder().recordsOfType(0xFE).size() == 2; }));
  EXPECT_EQ(valueOf(h.decoder().recordsOfType(0xFE)[1]), start);

  // The timer display shows the time left.
  h.advance(1);
  // One second into the session, 600 − 1 = 599 s are left, sent as the characters "09:59" after
  // the leading bytes.
  form().sessionClockTick();
  ASSERT_TRUE(test::waitFor([&] { return h.decoder().recordsOfType(0xFE).size() == 3; }));
  EXPECT_EQ(valueOf(h.decoder().recordsOfType(0xFE)[2]),
            (std::vector<uint8_t>{0xF8, '0', ':', '0', '9', ':', '5', '9'}));

  // The lights went green: nothing more is resent, the start moves by 6 s.
  h.decoder().sendRecord(TDataProcessor::kTypePassing, 0xFFFE, h.at(1000), 0, 1);
  ASSERT_TRUE(h.decoder().settle());
  ASSERT_TRUE(test::waitFor([&] { return !form().lightsResendArmed(); }));
  EXPECT_EQ(shown()->startDelaySeconds(), 6);

  // The finish sends one record of type 0xFC whose remaining value bytes are zero.
  press(Qt::Key_F6);
  ASSERT_TRUE(test::waitFor([&] { return h.decoder().recordsOfType(0xFC).size() == 1; }));
  EXPECT_EQ(valueOf(h.decoder().recordsOfType(0xFC)[0]),
            (std::vector<uint8_t>{0xFC, 0, 0, 0, 0, 0, 0, 0}));
}

// An automatic start sends a single 0xFD record to the lights and no 0xFE start sequence.
TEST_F(TmainFormTest, AnAutomaticStartOnlySwitchesTheLightsOff) {
  seedKarts();
  setPreference("autostart", "1");
  ASSERT_TRUE(h.start());
  h.decoder().sendRecord(TDataProcessor::kTypePassing, 0xFFFE, 0, 0, 0);
  ASSERT_TRUE(h.decoder().settle());
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  ASSERT_TRUE(running());
  ASSERT_TRUE(test::waitFor([&] { return h.decoder().recordsOfType(0xFD).size() == 1; }));
  EXPECT_TRUE(h.decoder().recordsOfType(0xFE).empty());
}

// Delete on a row asks "Удалить?" first. A No leaves the pilot name, and a Yes clears it and
// empties the pilot texts.
TEST_F(TmainFormTest, DeleteOnAPreparationRowAsksFirst) {
  seedKarts();
  ASSERT_TRUE(h.start());
  namePilot(1, "Петров");
  QTableView* preparation = form().preparationView();
  preparation->setCurrentIndex(preparation->model()->index(1, 0));
  h.answerYes = false;
  // The current index selects row 1, so the question concerns "Петров".
  QTest::keyClick(preparation, Qt::Key_Delete);
  ASSERT_EQ(h.questions.size(), 1u);
  EXPECT_EQ(h.questions[0], "Удалить?");
  EXPECT_EQ(cell(preparation, 1, 2), "Петров");
  h.answerYes = true;
  QTest::keyClick(preparation, Qt::Key_Delete);
  EXPECT_EQ(cell(preparation, 1, 2), "");
  EXPECT_TRUE(form().preparationList().pilotTexts().empty());
}

// Escape drops what was typed in the pilot cell, and Return keeps it.
TEST_F(TmainFormTest, ThePilotEditorKeepsTextOnlyOnEnter) {
  seedKarts();
  ASSERT_TRUE(h.start());
  QTableView* preparation = form().preparationView();
  const QModelIndex pilot = preparation->model()->index(0, 2);
  auto typeInto = [&](const QString& text, Qt::Key end) {
    preparation->setCurrentIndex(pilot);
    preparation->edit(pilot);
    // An editor opened by edit() is not always an index widget, so the test falls back to the
    // widget that has focus.
    QWidget* editor = preparation->indexWidget(pilot);
    if (editor == nullptr) editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, end);
    QApplication::processEvents();
  };
  typeInto("Ivanov", Qt::Key_Escape);
  // After Escape, the cell and the pilot texts stay empty.
  EXPECT_EQ(cell(preparation, 0, 2), "");
  typeInto("Ivanov", Qt::Key_Return);
  EXPECT_EQ(cell(preparation, 0, 2), "Ivanov");
  // Only the committed "Ivanov" is kept, one pilot text in all.
  EXPECT_EQ(form().preparationList().pilotTexts().size(), 1u);
}

}  // namespace
}  // namespace zz
