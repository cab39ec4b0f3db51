/*
 * Tests the race window against a real event saved in a temporary folder, with fake karts behind
 * it. The fixture replaces every operator interaction with scripted queues: each yes/no question,
 * text prompt and modal dialog takes the next scripted answer and records what was asked. Tests
 * can therefore check both the event's final state and the exact order of prompts. Every
 * raceMessage signal is collected as a pair in posts, and the clock is a field the tests advance
 * by hand. Tests drive the form through its commands, key presses, model drops and buttons, then
 * read back the sessions view, competitors view, race table and clipboard.
 */
#include "app/TraceForm.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/TCompetitorsModel.h"
#include "app/TEventSessionsModel.h"
#include "app/TarrangeSelectForm.h"
#include "app/TcorrectByWeightForm.h"
#include "app/TgroupsSettingsForm.h"
#include "app/TinputRaceForm.h"
#include "app/TrandomGridForm.h"
#include "app/TraceTableForm.h"
#include "app/TrunTypeForm.h"
#include "app/TseatArrangment.h"
#include "app/TselectGridForm.h"
#include "app/TselectTeamForm.h"
#include "app/TswsSettingsForm.h"
// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/TZentorEvent.h"
#include "support/TempDir.h"
#include "timing/TimingFakes.h"

namespace zz {
namespace {

using test::FakeKarts;
using test::TempDir;

// Builds a QString from UTF-8 source text; used wherever an expected or entered text holds
// Cyrillic letters.
QString u(const char* text) { return QString::fromUtf8(text); }

using Pairs = std::vector<std::pair<int, int>>;

// The race window over a real event in a temporary program folder, with
// the operator's answers scripted: yes/no answers, typed texts and what is
// done in each dialog, in the order the window asks.
class TraceFormTest : public ::testing::Test {
 protected:
  // The event file is created before the form sees it: open() later hands the event to the form,
  // and every test adds karts, competitors and sessions in between.
  TraceFormTest() {
    event.create("Кубок");
    TraceForm::Operator op;
    // Each question is recorded as "caption: text" and answered from the front of yes. An empty
    // queue answers no, so any unscripted question cancels whatever asked it.
    op.askYesNo = [this](const QString& text, const QString& caption) {
      questions.push_back(caption + ": " + text);
      if (yes.empty()) return false;
      const bool answer = yes.front();
      yes.pop_front();
      return answer;
    };
    // Errors are only collected, so a test can check both their count and their wording.
    op.showError = [this](const QString& text) { errors.push_back(text); };
    // Records the caption with the pre-filled value, for example "Коррекция позиции: 4". An empty
    // queue returns nullopt, which the form sees as a cancelled prompt.
    op.askText = [this](const QString& caption, const QString&, const QString& initial)
        -> std::optional<QString> {
      prompts.push_back(caption + ": " + initial);
      if (texts.empty()) return std::nullopt;
      const QString text = texts.front();
      texts.pop_front();
      return text;
    };
    // Records the dialog title and applies the next scripted fill, then presses OK. The result is
    // read back because a dialog may refuse the accept and stay open. With no fill left it returns
    // false without touching the dialog, which acts as a cancel.
    op.runDialog = [this](QDialog& dialog) {
      dialogs.push_back(dialog.windowTitle());
      if (fills.empty()) return false;
      auto fill = std::move(fills.front());
      fills.pop_front();
      fill(dialog);
      dialog.accept();
      return dialog.result() == QDialog::Accepted;
    };
    form.setOperator(op);
    // Type-ahead timing reads this clock, so tests control the gaps between key presses through
    // nowMs.
    form.setClock([this] { return nowMs; });
    // Each raceMessage is appended as its two arguments, in the order emitted.
    QObject::connect(&form, &TraceForm::raceMessage,
                     [this](int w, int l) { posts.emplace_back(w, l); });
  }

  // Kart ids continue from the event's current count, so the first kart is id 11 with number 1,
  // the next id 12 with number 2. The "Sodi" name alternates by i and restarts with each call.
  // That is why the headers read "1 - Sodi" and then just "2".
  void addKarts(int count) {
    for (int i = 0; i < count; ++i) {
      const int32_t id = 11 + event.kartCount();
      karts.add(id, id - 10, i % 2 == 0 ? "Sodi" : "", 100 + id);
      event.addKart(id);
    }
  }
  // Names run "Пилот 1", "Пилот 2" and so on. The ids come back in the order added.
  std::vector<int32_t> addCompetitors(int count) {
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(event.addCompetitor("Пилот " + std::to_string(i + 1))->id);
    }
    return ids;
  }
  // Every competitor gets a qualification time: the first listed is fastest.
  void qualify(const std::vector<int32_t>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      // For three ids the times are 60000, 60100 and 60200 ms, so list order equals qualification
      // order.
      event.setQualification(ids[i], 60000 + static_cast<int32_t>(i) * 100, true);
    }
  }
  // Posts sent while the form loads the event are dropped, so each test sees only what its own
  // actions post.
  void open() {
    form.setEvent(&event);
    posts.clear();
  }
  // Reads the displayed text of one cell of the sessions table.
  QString cell(int row, int column) const {
    return form.sessionsView()->model()->index(row, column).data().toString();
  }
  QVariant competitorBackground(int row) const {
    return form.competitorsView()->model()->index(row, 0).data(Qt::BackgroundRole);
  }
  // The dialog's static type is trusted. Fills must therefore be queued in the same order in which
  // the form opens its dialogs, or the cast lands on the wrong class.
  template <typename Dialog>
  void fill(std::function<void(Dialog&)> f) {
    fills.push_back([f](QDialog& d) { f(static_cast<Dialog&>(d)); });
  }
  // Both the current index and the selection are set, because commands may read either.
  void selectSessionCell(int row, int column) {
    const QModelIndex index = form.sessionsView()->model()->index(row, column);
    form.sessionsView()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }

  // Declaration order matters: the event is built from home's path and the karts, and the form
  // from the karts, so both must be constructed first.
  TempDir home;
  FakeKarts karts;
  TZentorEvent event{home.path(), nullptr, &karts};
  TraceForm form{&karts};
  Pairs posts;
  std::deque<bool> yes;
  std::deque<QString> texts;
  std::deque<std::function<void(QDialog&)>> fills;
  QStringList questions;
  QStringList errors;
  QStringList prompts;
  QStringList dialogs;
  // Starts well above zero, so a first key press is not measured against a zero timestamp.
  int64_t nowMs = 100000;
};

// Two fixed columns ("#" and the type) plus one per kart: five karts give seven columns.
TEST_F(TraceFormTest, OneColumnPerKartTitledWithNumberAndName) {
  addKarts(5);
  open();
  EXPECT_EQ(7, form.sessionsView()->model()->columnCount());
  const QAbstractItemModel* m = form.sessionsView()->model();
  EXPECT_EQ("#", m->headerData(0, Qt::Horizontal).toString());
  EXPECT_EQ(u("Тип"), m->headerData(1, Qt::Horizontal).toString());
  EXPECT_EQ("1 - Sodi", m->headerData(2, Qt::Horizontal).toString());
  EXPECT_EQ("2", m->headerData(3, Qt::Horizontal).toString());
  // Kart columns get a fixed width of 140.
  EXPECT_EQ(140, form.sessionsView()->columnWidth(6));

  // The model's columns come from the karts only when the form rebuilds, so a new kart shows only
  // after refreshAll.
  addKarts(1);
  EXPECT_EQ(7, m->columnCount());  // until the next rebuild
  form.refreshAll();
  EXPECT_EQ(8, m->columnCount());
  EXPECT_EQ(140, form.sessionsView()->columnWidth(7));
}

// Three states: ids[0] sits in both sessions, ids[1] is marked arrived but unseated, and ids[2] is
// neither.
TEST_F(TraceFormTest, RowColoursFollowTheSeatsAndPresence) {
  addKarts(2);
  const auto ids = addCompetitors(3);
  event.setArrived(event.indexOfCompetitor(ids[1]), 1);
  event.addSession(0, -1);
  event.addSession(0, -1);
  event.seat(0, 0, ids[0]);
  event.seat(1, 0, ids[0]);
  open();
  EXPECT_EQ(TCompetitorsModel::kSeatedTwice, competitorBackground(event.indexOfCompetitor(ids[0])));
  EXPECT_EQ(TCompetitorsModel::kUnseatedPresent, competitorBackground(event.indexOfCompetitor(ids[1])));
  EXPECT_EQ(TCompetitorsModel::kUnseatedAbsent, competitorBackground(event.indexOfCompetitor(ids[2])));

  // Dragging someone else onto one of the two seats leaves the first once.
  form.dropCompetitors({ids[2]}, 1, TEventSessionsModel::kFirstKartColumn);
  EXPECT_FALSE(competitorBackground(event.indexOfCompetitor(ids[0])).isValid());
  EXPECT_FALSE(competitorBackground(event.indexOfCompetitor(ids[2])).isValid());
  EXPECT_EQ(QColor(Qt::black),
            form.competitorsView()->model()->index(0, 1).data(Qt::ForegroundRole).value<QColor>());
  // A single post follows the drop.
  EXPECT_EQ((Pairs{{0, 1}}), posts);
}

// Row 1 (the second competitor) gets number "17"; the first keeps its default "1".
TEST_F(TraceFormTest, CtrlCCopiesCaptionsAndRowsAsTabSeparatedCrLfLines) {
  addCompetitors(2);
  event.setNumber(1, "17");
  open();
  form.competitorsView()->setFocus();
  // The copy is driven by the key press on the focused view, not by a command.
  QTest::keyClick(form.competitorsView(), Qt::Key_C, Qt::ControlModifier);
  const QString text = QApplication::clipboard()->text();
  EXPECT_EQ(u("#\tИмя\tНомер\tДовес\tКвал.\tОчки\tЛучш. круг\tКоманда\r\n"
              "1\tПилот 1\t1\t\t\t\t\t\r\n"
              "2\tПилот 2\t17\t\t\t\t\t\r\n"),
            text);
  // The header and each row end in CRLF, including the last line: two competitors give three line
  // ends.
  EXPECT_EQ(3, text.count("\r\n"));
}

// One name with a line end adds nobody. In the second paste the empty middle line is skipped, so
// three lines add two competitors.
TEST_F(TraceFormTest, PastingASingleLineAddsNothingTwoLinesAddTwo) {
  open();
  QApplication::clipboard()->setText(u("Иванов Иван\r\n"));
  form.pasteCompetitorsCommand();
  EXPECT_EQ(0, event.competitorCount());
  QApplication::clipboard()->setText(u("Иванов Иван\r\n\r\nПетров Пётр\r\n"));
  form.pasteCompetitorsCommand();
  ASSERT_EQ(2, event.competitorCount());
  EXPECT_EQ("Иванов Иван", event.competitorAt(0)->name);
  EXPECT_EQ("Петров Пётр", event.competitorAt(1)->name);
  EXPECT_EQ(2, form.competitorsView()->model()->rowCount());
  EXPECT_TRUE(errors.isEmpty());
  // A name the event file cannot hold is left out and told; the rest come.
  QApplication::clipboard()->setText(u("Łukasz Żurek\nСидоров Иван\n"));
  form.pasteCompetitorsCommand();
  ASSERT_EQ(3, event.competitorCount());
  EXPECT_EQ("Сидоров Иван", event.competitorAt(2)->name);
  ASSERT_EQ(1, errors.size());
  EXPECT_TRUE(errors[0].contains(u("нет букв Ł, Ż."))) << errors[0].toStdString();

  // Teams paste also works without a final line end. Both end up in the team selection dialog's
  // list.
  QApplication::clipboard()->setText(u("Команда А\nКоманда Б"));
  form.pasteTeamsCommand();
  EXPECT_EQ(2, event.teamCount());
  EXPECT_EQ(2, form.teamDialog()->list()->count());
}

// One typed character, as the keyboard delivers a Cyrillic letter.
void typeKey(QWidget* view, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
  QApplication::sendEvent(view, &press);
}

// A letter within less than 2000 ms of the last one extends the search text; a gap of 2000 ms or
// more starts a new one. The first match in list order is selected.
TEST_F(TraceFormTest, TypeAheadExtendsWithinTwoSecondsAndRestartsAfter) {
  for (const char* name : {"Алексей", "Борис", "Богдан", "Боря"}) event.addCompetitor(name);
  open();
  QTableView* view = form.competitorsView();
  auto selectedName = [&] {
    return view->model()->index(view->currentIndex().row(), TCompetitorsModel::kName).data().toString();
  };
  // Searching "б" finds Борис before Богдан and Боря because Борис was added first.
  typeKey(view, u("б"));
  EXPECT_EQ(u("Борис"), selectedName());
  nowMs += 1999;
  // At 1999 ms the text grows to "бо", which Борис still matches first.
  typeKey(view, u("о"));
  EXPECT_EQ(u("Борис"), selectedName());
  nowMs += 500;
  // "бог" matches only Богдан.
  typeKey(view, u("г"));
  EXPECT_EQ(u("Богдан"), selectedName());
  nowMs += 2000;  // a pause: the search starts again
  // Exactly 2000 ms is enough for a restart, so "а" alone selects Алексей.
  typeKey(view, u("а"));
  EXPECT_EQ(u("Алексей"), selectedName());
  nowMs += 100;
  // Escape clears the search text. Without it, "аб" typed 100 ms later would extend the old text
  // and match nobody.
  QTest::keyClick(view, Qt::Key_Escape);
  typeKey(view, u("б"));
  EXPECT_EQ(u("Борис"), selectedName());
}

// Each kind with time or laps maps to one code from 0 to 9. kindOf must turn each code back into
// the same pair.
TEST_F(TraceFormTest, RunTypeCodesFromKindAndFinish) {
  TrunTypeForm& d = *form.runTypeDialog();
  const struct {
    int kind;
    bool byTime;
    int32_t code;
  } cases[] = {{TrunTypeForm::kQualification, true, 0}, {TrunTypeForm::kQualification, false, 2},
               {TrunTypeForm::kRace, true, 3},          {TrunTypeForm::kRace, false, 1},
               {TrunTypeForm::kQualificationRerun, true, 4}, {TrunTypeForm::kQualificationRerun, false, 5},
               {TrunTypeForm::kRaceRerun, true, 7},     {TrunTypeForm::kRaceRerun, false, 6},
               {TrunTypeForm::kTraining, true, 8},      {TrunTypeForm::kTraining, false, 9}};
  for (const auto& c : cases) {
    d.kindButton(c.kind)->setChecked(true);
    (c.byTime ? d.byTimeButton() : d.byLapsButton())->setChecked(true);
    EXPECT_EQ(c.code, d.typeCode()) << c.kind << " " << c.byTime;
    // Both outputs start wrong, so the checks prove that kindOf writes both of them.
    int kind = -1;
    bool byTime = !c.byTime;
    TrunTypeForm::kindOf(c.code, kind, byTime);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.byTime, byTime);
  }
}

// The existing session is numbered 5, so the dialog pre-fills new numbers from 6.
TEST_F(TraceFormTest, AddingRaceReRunsByLapsThroughTheDialog) {
  addKarts(4);
  event.addSession(0, -1);
  event.setSessionNumber(0, 5);
  open();
  fill<TrunTypeForm>([](TrunTypeForm& d) {
    d.kindButton(TrunTypeForm::kRaceRerun)->setChecked(true);
    d.byLapsButton()->setChecked(true);
    d.lapsLimitEdit()->setText("12");
    d.countEdit()->setText("2");
    // A comma is read as the decimal point: "1,5" becomes 1.5.
    d.bonusEdit()->setText("1,5");
  });
  // The argument true is the path that also makes the first added session next, as the nextSession
  // check below shows.
  form.addSessionsCommand(true);
  EXPECT_EQ(QStringList{u("Тип заезда")}, dialogs);
  // The dialog's count of 2 adds two sessions after session 0.
  ASSERT_EQ(3, event.sessionCount());
  for (int i = 1; i <= 2; ++i) {
    const TSessionsListItem& s = *event.sessionAt(i);
    EXPECT_EQ(6, s.sessionType);
    EXPECT_EQ(12, s.limit);
    EXPECT_EQ(5 + i, s.number);  // pre-filled with the last number + 1
    EXPECT_DOUBLE_EQ(1.5, s.bonusK);
    // With four karts the points scheme is 4,3,2,1.
    EXPECT_EQ("4,3,2,1", s.pointsSchemeText());
  }
  EXPECT_EQ(1, event.nextSession);  // the button gives a next session when there was none
  // Two posts follow, one pair for each of the two sessions added.
  EXPECT_EQ((Pairs{{0, 1}, {0, 1}}), posts);
  // Type code 6 is shown as "Гонка+" in the type column.
  EXPECT_EQ(u("Гонка+"), cell(1, 1));

  // By time the same kind is 7, and the limit is the minutes.
  fill<TrunTypeForm>([](TrunTypeForm& d) {
    d.kindButton(TrunTypeForm::kRaceRerun)->setChecked(true);
    d.byTimeButton()->setChecked(true);
    d.timeLimitEdit()->setText("8");
    d.countEdit()->setText("1");
  });
  // The same kind by time gives code 7 instead of 6, with the minutes stored as the limit.
  form.addSessionsCommand(true);
  ASSERT_EQ(4, event.sessionCount());
  EXPECT_EQ(7, event.sessionAt(3)->sessionType);
  EXPECT_EQ(8, event.sessionAt(3)->limit);
}

// Weights are kept in tenths of a kilogram: "85,5" becomes 855.
TEST_F(TraceFormTest, WeightCorrectionReadsCommas) {
  const auto ids = addCompetitors(1);
  // An add weight of "80" gives the 80 kg that is compared with the 85.5 kg base.
  event.setAddWeight(0, "80");
  event.setQualification(ids[0], 60000, true);
  open();
  fill<TcorrectByWeightForm>([](TcorrectByWeightForm& d) {
    d.weightEdit()->setText("85,5");
    d.coefficientEdit()->setText("0,03");
  });
  form.weightCorrectionCommand();
  const TEventCompetitor& c = *event.findCompetitor(ids[0]);
  EXPECT_EQ(855, c.normalWeight);
  EXPECT_FLOAT_EQ(0.03f, c.corrCoeff);
  // 5.5 kg lighter than the base: 5.5 x 0.03 s = 165 ms added.
  EXPECT_EQ(60165, c.extraQualResult);
  // Only the qualification side changes, giving one {1,0} post.
  EXPECT_EQ((Pairs{{1, 0}}), posts);
}

// Each dialog keeps itself open, with the reason inside, for what cannot
// be right.
TEST_F(TraceFormTest, DialogsRefuseWhatCannotBeRight) {
  // A dialog under test: make builds it, enter types a bad value, and message is a fragment its
  // refusal text must contain.
  struct Case {
    const char* what;
    std::function<QDialog*()> make;
    std::function<void(QDialog&)> enter;
    const char* message;
  };
  std::vector<std::unique_ptr<QDialog>> keep;
  // The dialogs are owned by keep, so each one is deleted when the test ends.
  auto own = [&](QDialog* d) {
    keep.emplace_back(d);
    return d;
  };
  const std::vector<Case> cases = {
      {"weight 0", [&] { return own(new TcorrectByWeightForm); },
       [](QDialog& d) { static_cast<TcorrectByWeightForm&>(d).weightEdit()->setText("0"); }, "Базовый вес"},
      {"weight 500", [&] { return own(new TcorrectByWeightForm); },
       [](QDialog& d) { static_cast<TcorrectByWeightForm&>(d).weightEdit()->setText("500"); }, "Базовый вес"},
      {"coefficient text", [&] { return own(new TcorrectByWeightForm); },
       [](QDialog& d) { static_cast<TcorrectByWeightForm&>(d).coefficientEdit()->setText("abc"); },
       "Коэффициент"},
      {"empty event name", [&] { return own(new TinputRaceForm); },
       [](QDialog& d) { static_cast<TinputRaceForm&>(d).nameEdit()->setText("   "); }, "Введите название"},
      {"event name with a folder", [&] { return own(new TinputRaceForm); },
       [](QDialog& d) { static_cast<TinputRaceForm&>(d).nameEdit()->setText("../x"); }, "Название"},
      {"group larger than the field",
       [&] {
         auto* d = new TgroupsSettingsForm;
         // A field of 6 competitors with 8 karts: a group of 7 is larger than the field.
         d->setField(6, 8);
         return own(d);
       },
       [](QDialog& d) { static_cast<TgroupsSettingsForm&>(d).groupSizeEdit()->setText("7"); },
       "больше участников"},
      {"group larger than the karts",
       [&] {
         auto* d = new TgroupsSettingsForm;
         // 20 competitors but only 4 karts: a group of 5 does not fit, and the message names 5.
         d->setField(20, 4);
         return own(d);
       },
       [](QDialog& d) { static_cast<TgroupsSettingsForm&>(d).groupSizeEdit()->setText("5"); },
       "Должно быть не меньше 5 машин в сетке"},
      {"random count above the field",
       [&] {
         auto* d = new TrandomGridForm;
         // 8 registered competitors, so a random count of 9 is too many.
         d->setField(8, 4);
         return own(d);
       },
       [](QDialog& d) { static_cast<TrandomGridForm&>(d).countEdit()->setText("9"); },
       "Ошибка: количество участников больше зарегистрированного"},
      {"no grid type", [&] { return own(new TselectGridForm); }, [](QDialog&) {}, "Выберите тип сетки"},
      {"no team", [&] { return own(new TselectTeamForm); },
       [](QDialog& d) { static_cast<TselectTeamForm&>(d).setTeams({"A", "B"}); }, "Выберите команду"},
      {"no runs", [&] { return own(new TrunTypeForm); },
       [](QDialog& d) { static_cast<TrunTypeForm&>(d).countEdit()->setText("0"); }, "Количество заездов"},
      {"laps not a number", [&] { return own(new TarrangeSelectForm); },
       [](QDialog& d) {
         auto& a = static_cast<TarrangeSelectForm&>(d);
         a.selectLaps();
         a.lapsEdit()->setText("3.5");
       },
       "Количество кругов"},
      {"final group above the karts",
       [&] {
         auto* d = new TswsSettingsForm;
         // A final stage with 4 karts: a group of 6 is refused with a message naming 6.
         d->setStage(true, TGridBuilder::finalDefaults(4), 10, 4);
         return own(d);
       },
       [](QDialog& d) { static_cast<TswsSettingsForm&>(d).countEdit()->setText("6"); },
       "Должно быть не меньше 6 машин в сетке"},
  };
  // accept() is called directly. A refused dialog keeps a result other than Accepted and keeps its
  // reason in message(), which every dialog here exposes through TEventDialog.
  for (const Case& c : cases) {
    QDialog* d = c.make();
    c.enter(*d);
    d->accept();
    EXPECT_NE(QDialog::Accepted, d->result()) << c.what;
    const QString message = static_cast<TEventDialog*>(d)->message();
    EXPECT_TRUE(message.contains(u(c.message))) << c.what << ": " << message.toStdString();
  }
  // The defaults are accepted.
  TcorrectByWeightForm weight;
  weight.accept();
  EXPECT_EQ(QDialog::Accepted, weight.result());
  EXPECT_TRUE(weight.message().isEmpty());
  TinputRaceForm race;
  race.accept();
  EXPECT_EQ(QDialog::Accepted, race.result());
  EXPECT_EQ("Новая гонка", race.raceName());
}

// One session and two karts, so kart columns 2 and 3 are the only seats. ids[0] sits in the first
// of them.
TEST_F(TraceFormTest, ADropOntoNoSeatDoesNothing) {
  addKarts(2);
  const auto ids = addCompetitors(3);
  event.addSession(0, -1);
  event.seat(0, 0, ids[0]);
  open();
  auto seats = [&] {
    std::vector<int32_t> out;
    for (const auto& slot : event.sessionAt(0)->slots) out.push_back(slot.competitorId);
    return out;
  };
  const std::vector<int32_t> before = seats();
  // Each call targets a cell that is not a seat: the type column, a column past the karts, a row
  // past the last session, and a negative row.
  form.dropCompetitors({ids[1]}, 0, 1);        // the "Тип" column
  form.dropCompetitors({ids[1]}, 0, 4);        // past the last kart
  form.dropCompetitors({ids[1]}, 3, 2);        // below the last session
  form.dropCompetitors({ids[1]}, -1, 2);
  // dropSeat is given a source row and column, then a target row and column. Moving onto the
  // number column, moving an empty seat, and moving to row 5 all do nothing.
  form.dropSeat(0, 2, 0, 0);                   // a seat onto the number
  form.dropSeat(0, 3, 0, 2);                   // an empty seat
  form.dropSeat(0, 2, 5, 2);
  // Besides the seats staying the same, nothing is posted and no dialog opens.
  EXPECT_EQ(before, seats());
  EXPECT_TRUE(posts.empty());
  EXPECT_TRUE(dialogs.empty());

  // Through the list's own drop: a competitor row onto the type cell, then
  // onto a seat.
  QMimeData* data = form.competitorsView()->model()->mimeData(
      {form.competitorsView()->model()->index(event.indexOfCompetitor(ids[1]), 1)});
  QAbstractItemModel* sessions = form.sessionsView()->model();
  sessions->dropMimeData(data, Qt::CopyAction, -1, -1, sessions->index(0, 1));
  EXPECT_EQ(before, seats());
  // The same data dropped on column 3 (kart 2) seats ids[1] next to ids[0].
  sessions->dropMimeData(data, Qt::CopyAction, -1, -1, sessions->index(0, 3));
  EXPECT_EQ((std::vector<int32_t>{ids[0], ids[1]}), seats());
  // The caller owns the mime data the model created.
  delete data;

  // A seat dragged with Alt moves; without Alt the row moves.
  event.addSession(0, -1);
  form.refreshAll();
  // The press with Alt on the seat cell comes before mimeData is built, so the drag is made as a
  // single-seat move.
  QTest::mousePress(form.sessionsView()->viewport(), Qt::LeftButton, Qt::AltModifier,
                    form.sessionsView()->visualRect(sessions->index(0, 2)).center());
  QMimeData* seat = sessions->mimeData({sessions->index(0, 2)});
  sessions->dropMimeData(seat, Qt::CopyAction, -1, -1, sessions->index(1, 3));
  delete seat;
  // The seat moves out of session 0 and into session 1, kart 2.
  EXPECT_EQ(-1, event.sessionAt(0)->slots[0].competitorId);
  EXPECT_EQ(ids[0], event.sessionAt(1)->slots[1].competitorId);
}

// Three competitors dropped on the number cell of session 0 open the arrangement dialog.
TEST_F(TraceFormTest, SeveralCompetitorsDroppedAskForTheArrangement) {
  addKarts(2);
  const auto ids = addCompetitors(3);
  event.addSession(0, -1);
  event.addSession(0, -1);
  open();
  fill<TseatArrangment>([](TseatArrangment& d) { d.inOrderButton()->setChecked(true); });
  form.dropCompetitors(ids, 0, 0);
  EXPECT_EQ(QStringList{u("Вариант расстановки")}, dialogs);
  // "In order" fills session 0's two karts first, then carries the third into session 1.
  EXPECT_EQ(ids[0], event.sessionAt(0)->slots[0].competitorId);
  EXPECT_EQ(ids[1], event.sessionAt(0)->slots[1].competitorId);
  EXPECT_EQ(ids[2], event.sessionAt(1)->slots[0].competitorId);
  EXPECT_EQ((Pairs{{0, 1}}), posts);
}

// Ten competitors, four karts and one existing session that the new grid must replace.
TEST_F(TraceFormTest, QualificationGridFromTheButton) {
  addKarts(4);
  addCompetitors(10);
  event.addSession(0, -1);
  open();
  // Answers yes to the question about clearing the session list.
  yes = {true};
  fill<TarrangeSelectForm>([](TarrangeSelectForm& d) {
    d.byTimeButton()->setChecked(true);
    d.timeEdit()->setText("6");
  });
  std::vector<int> removing;
  // Records which rows the form announces before removing them.
  QObject::connect(&form, &TraceForm::aboutToRemoveSessions, [&](std::vector<int> rows) { removing = rows; });
  form.button(u("Создать\nквал. сетку"))->click();
  EXPECT_EQ(QStringList{u("Подтверждение: Очистить список заездов?")}, questions);
  EXPECT_EQ(std::vector<int>{0}, removing);  // the one session the grid replaces
  ASSERT_EQ(3, event.sessionCount());
  // Ten competitors on four karts split into runs of 4, 4 and 2.
  const int sizes[] = {4, 4, 2};
  for (int i = 0; i < 3; ++i) {
    const TSessionsListItem& s = *event.sessionAt(i);
    // Code 0, a qualification by time; the limit is the 6 minutes typed in the dialog.
    EXPECT_EQ(0, s.sessionType);
    EXPECT_EQ(6, s.limit);
    EXPECT_EQ(i + 1, s.number);
    int seated = 0;
    for (const auto& slot : s.slots) seated += slot.competitorId > 0 ? 1 : 0;
    EXPECT_EQ(sizes[i], seated);
  }
  EXPECT_EQ(3, form.sessionsView()->model()->rowCount());
  // The first new run is marked as the next session.
  EXPECT_EQ(TEventSessionsModel::kNextSession,
            form.sessionsView()->model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>());
  // Two posts follow, {1,0} and then {0,0}.
  EXPECT_EQ((Pairs{{1, 0}, {0, 0}}), posts);
  EXPECT_FALSE(form.raceTable()->gridVisible());  // no race sessions yet
}

// Thirteen qualified competitors on four karts, with grid row 0 chosen.
TEST_F(TraceFormTest, Grid13By4RankingAndCorrectionsShowInTheRaceTable) {
  addKarts(4);
  const auto ids = addCompetitors(13);
  qualify(ids);
  open();
  fill<TselectGridForm>([](TselectGridForm& d) { d.list()->setCurrentRow(0); });
  fill<TarrangeSelectForm>([](TarrangeSelectForm& d) {
    // The arrangement dialog opens with laps pre-selected for a race grid.
    EXPECT_TRUE(d.byLapsButton()->isChecked());
    d.lapsEdit()->setText("10");
  });
  form.button(u("Создать\nосн. сетку"))->click();
  // Building the grid asks for the grid type first, then the arrangement.
  EXPECT_EQ((QStringList{u("Выбор сетки"), u("Вариант расстановки")}), dialogs);
  // Grid row 0 gives thirteen runs for thirteen competitors.
  ASSERT_EQ(13, event.sessionCount());
  EXPECT_EQ((Pairs{{0, 2}, {1, 0}}), posts);
  // Run 11 seats qualification places 1 to 4 on karts 1 to 4.
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(ids[static_cast<size_t>(slot)], event.sessionAt(10)->slots[static_cast<size_t>(slot)].competitorId);
  }
  const TraceTableForm& table = *form.raceTable();
  ASSERT_TRUE(table.gridVisible());
  // One header row plus thirteen competitors.
  EXPECT_EQ(14, table.rowCount());
  EXPECT_EQ(16, table.columnCount());  // name, 13 runs, P, R
  EXPECT_EQ(u("Имя"), table.cell(0, 0).text);
  EXPECT_EQ("P", table.cell(0, 14).text);
  // In a narrow window every name still fits its column, in a smaller font.
  event.competitors[0]->name = "Константинопольский-Преображенский Александр";
  form.refreshAll();
  form.raceTable()->resize(700, 420);
  QFont cellFont;
  // The cell font is 80% of the row height, the same base the table is measured against.
  cellFont.setPixelSize(table.rowHeight() * 8 / 10);
  const QFont names = table.namesFont(cellFont);
  EXPECT_LT(names.pixelSize(), cellFont.pixelSize());
  for (int r = 1; r < table.rowCount(); ++r) {
    // Each name must fit within its column less 8 pixels.
    EXPECT_LE(QFontMetrics(names).horizontalAdvance(table.cell(r, 0).text), table.nameColumnWidth() - 8) << r;
  }

  // Run 1 (places 2 9 12 6 on karts 1-4) finishes in that order.
  const TSessionsListItem& run1 = *event.sessionAt(0);
  const int32_t seated[4] = {run1.slots[0].competitorId, run1.slots[1].competitorId, run1.slots[2].competitorId,
                             run1.slots[3].competitorId};
  // Places 1 to 4 in slot order, each with the points run 1 gives for that place.
  for (int32_t p = 0; p < 4; ++p) {
    event.recordRun(seated[p], run1.key, 60000, p + 1, run1.pointsForPlace(p + 1), run1.sessionType, 0, 10, {},
                    1.0, 0);
  }
  form.refreshAll();
  // The race table's row is the competitor's index in raceTableCompetitors plus one, for the
  // header row.
  auto rowOf = [&](int32_t id) {
    for (size_t r = 0; r < event.raceTableCompetitors.size(); ++r) {
      if (event.raceTableCompetitors[r]->id == id) return static_cast<int>(r) + 1;
    }
    return -1;
  };
  // The winner's cell reads 1,3 and the fourth's reads 4,0, following places 1 and 4.
  EXPECT_EQ("PTS:1,3", table.cell(rowOf(seated[0]), 1).text);
  EXPECT_EQ("PTS:4,0", table.cell(rowOf(seated[3]), 1).text);
  EXPECT_EQ("1", table.cell(rowOf(seated[0]), 15).text);  // R: leads the results
  // The P column holds the winner's 3 points.
  EXPECT_EQ("3", table.cell(rowOf(seated[0]), 14).text);  // P
  // Seated in run 2 but not run yet: the kart number in grey.
  const TSessionsListItem& run2 = *event.sessionAt(1);
  const int32_t waiting = run2.slots[2].competitorId;
  // The waiting competitor's cell shows the kart number 3, meaning slot 2.
  EXPECT_EQ("3", table.cell(rowOf(waiting), 2).text);
  EXPECT_EQ(QColor(128, 128, 128), table.cell(rowOf(waiting), 2).foreground);

  // The fourth moved to place 2 by hand.
  const int lastColumn = TEventSessionsModel::kFirstKartColumn + 3;
  selectSessionCell(0, lastColumn);
  // The prompt starts at the current place, 4, and the answer moves the driver to place 2.
  texts = {"2"};
  form.correctPositionCommand();
  EXPECT_EQ(QStringList{u("Коррекция позиции: 4")}, prompts);
  EXPECT_EQ("PTS:2,2", table.cell(rowOf(seated[3]), 1).text);
  // The old second place drops to 3 with 1 point, and the winner keeps 1,3.
  EXPECT_EQ("PTS:3,1", table.cell(rowOf(seated[1]), 1).text);
  EXPECT_EQ("PTS:1,3", table.cell(rowOf(seated[0]), 1).text);
  // The corrected seat's text starts with the new place and an asterisk.
  EXPECT_TRUE(cell(0, lastColumn).startsWith("2*."));

  // The winner annulled: everyone behind moves up a place in points.
  posts.clear();
  selectSessionCell(0, TEventSessionsModel::kFirstKartColumn);
  // The annul asks once and is confirmed.
  yes = {true};
  form.annulCommand();
  ASSERT_EQ(1, questions.size());
  EXPECT_TRUE(questions.back().startsWith(u("Потверждение: Точно аннулировать результат участника\n")));
  // The annulled winner keeps place 1 but with 0 points.
  EXPECT_EQ("PTS:1,0", table.cell(rowOf(seated[0]), 1).text);
  EXPECT_EQ((Pairs{{1, 0}}), posts);
}

// A refused close keeps the window open, keeps the event and posts nothing.
TEST_F(TraceFormTest, ClosingAsksAndPostsTheEnd) {
  addCompetitors(1);
  open();
  form.show();
  yes = {false};
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(QStringList{u("Подтверждение: Завершить гонку?\n")}, questions);
  EXPECT_EQ(&event, form.event());

  // A confirmed close hides the window, posts {3,0}, detaches the event and empties the
  // competitors list.
  yes = {true};
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ((Pairs{{3, 0}}), posts);
  EXPECT_EQ(nullptr, form.event());
  EXPECT_EQ(0, form.competitorsView()->model()->rowCount());
}

// Regulation 1 hides the main-grid button and shows the two group buttons instead. show() is
// needed, because isVisible is false for any widget of a hidden window.
TEST_F(TraceFormTest, ZevShowsTheGroupButtonsInsteadOfTheRaceGrid) {
  event.reglament = 1;
  open();
  form.show();
  EXPECT_FALSE(form.button(u("Создать\nосн. сетку"))->isVisible());
  EXPECT_TRUE(form.button(u("Группы предфинал"))->isVisible());
  EXPECT_TRUE(form.button(u("Группы финал"))->isVisible());
  form.hide();
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// A small event as the operator sees it: eight competitors, a qualification
// run, two race runs. Every button and dialog must show its whole caption.
// With ZZ_SHOTS_DIR set the window, the race table and each dialog are also
// saved there as pictures.
TEST_F(TraceFormTest, TheWindowAndDialogsShowTheirWholeCaptions) {
  // Builds enough of each list that every view and dialog has content.
  addKarts(4);
  const auto ids = addCompetitors(8);
  const char* names[] = {"Иванов Иван", "Петров Пётр", "Сидоров Семён", "Кузнецова Анна",
                         "Смирнов Алексей", "Попов Дмитрий", "Волкова Мария", "Лебедев Олег"};
  for (size_t i = 0; i < ids.size(); ++i) event.setName(static_cast<int32_t>(i), names[i]);
  // The comma weight is read as 82.5 kg.
  event.setAddWeight(0, "82,5");
  event.setArrived(1, 1);
  event.addTeam("Красные", true);
  event.addTeam("Синие", true);
  event.setTeam(0, 0);
  event.setTeam(1, 1);
  event.setTeam(2, 0);
  qualify(ids);
  for (int r = 0; r < 2; ++r) {
    // Each session is added after the current last one, so the index read back is the new last
    // row.
    TSessionsListItem* s = event.addSession(event.sessionCount() - 1, -1);
    const int32_t index = event.indexOfSession(s);
    event.setSessionType(index, kRunRaceLaps);
    event.setSessionLimit(index, 10);
    event.setSessionNumber(index, r + 1);
    for (int slot = 0; slot < 4; ++slot) event.seat(index, slot, ids[static_cast<size_t>(r * 4 + slot)]);
  }
  const TSessionsListItem& first = *event.sessionAt(0);
  // Only the first race gets results, with times 250 ms apart in place order.
  for (int p = 0; p < 4; ++p) {
    event.recordRun(first.slots[static_cast<size_t>(p)].competitorId, first.key, 61000 + p * 250, p + 1,
                    first.pointsForPlace(p + 1), kRunRaceLaps, 0, 10, {}, 1.0, 0);
  }
  event.setNext(1);
  open();
  form.show();
  form.raceTable()->show();
  // Lets layouts settle so widths and size hints are final before they are compared.
  QApplication::processEvents();

  // Every visible push button must be at least as large as it asks to be, so no caption is
  // clipped.
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    if (!b->isVisible()) continue;
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString();
  }
  // Pictures are saved only when ZZ_SHOTS_DIR is set. Otherwise the test only checks sizes.
  const QString dir = qEnvironmentVariable("ZZ_SHOTS_DIR");
  auto save = [&](QWidget& w, const QString& name) {
    if (!dir.isEmpty()) w.grab().save(dir + "/" + name + ".png");
  };
  save(form, "race-window");
  form.raceTable()->resize(760, 300);
  save(*form.raceTable(), "race-table");

  // Each dialog is paired with the file name its picture is saved under.
  std::vector<std::pair<QDialog*, QString>> shown = {
      {form.runTypeDialog(), "run-type"},     {form.gridDialog(), "select-grid"},
      {form.arrangeDialog(), "arrange"},      {form.groupsDialog(), "groups"},
      {form.stageDialog(), "zev-settings"},   {form.seatArrangementDialog(), "seat-arrangement"},
      {form.randomGridDialog(), "random-grid"}, {form.weightDialog(), "weight"},
      {form.teamDialog(), "select-team"}};
  TinputRaceForm newEvent;
  shown.emplace_back(&newEvent, "new-event");
  // The stage dialog is set to semi-finals and the random-grid count is filled, so both show
  // realistic content when pictured.
  form.stageDialog()->setStage(false, TGridBuilder::semiFinalDefaults(4), 8, 4);
  form.randomGridDialog()->countEdit()->setText("8");
  for (auto& [dialog, name] : shown) {
    dialog->show();
    QApplication::processEvents();
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      // Only buttons are compared with their size hints; other widgets are not checked.
      if (!w->isVisible() || qobject_cast<QAbstractButton*>(w) == nullptr) continue;
      EXPECT_GE(w->width(), w->sizeHint().width()) << name.toStdString();
    }
    save(*dialog, name);
    dialog->hide();
  }
  // A refusal shows inside the dialog.
  form.weightDialog()->show();
  // 500 kg is refused, so accept leaves the dialog open with the reason shown inside.
  form.weightDialog()->weightEdit()->setText("500");
  form.weightDialog()->accept();
  QApplication::processEvents();
  EXPECT_TRUE(form.weightDialog()->isVisible());
  save(*form.weightDialog(), "weight-refused");
  // A valid weight is restored before rejecting, so the shared dialog ends in a usable state.
  form.weightDialog()->weightEdit()->setText("85");
  form.weightDialog()->reject();
  form.raceTable()->hide();
  form.hide();
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// Three race-by-laps runs numbered 1 to 3. Run 1 is seated, has stored session id 77, and has one
// recorded result.
TEST_F(TraceFormTest, SessionMenuCommands) {
  addKarts(2);
  const auto ids = addCompetitors(2);
  for (int i = 0; i < 3; ++i) {
    event.addSession(event.sessionCount() - 1, -1);
    event.setSessionType(i, kRunRaceLaps);
    event.setSessionNumber(i, i + 1);
  }
  event.seat(0, 0, ids[0]);
  event.seat(0, 1, ids[1]);
  event.sessionAt(0)->dbSessionId = 77;
  event.recordRun(ids[0], event.sessionAt(0)->key, 60000, 1, 1, kRunRaceLaps, 0, 5, {}, 1.0, 0);
  open();

  // "Печать" with nothing selected asks for a range.
  std::vector<std::pair<int, std::vector<int>>> prints;
  QObject::connect(&form, &TraceForm::printRequested,
                   [&](int kind, std::vector<int> rows) { prints.emplace_back(kind, rows); });
  // Nothing is selected yet, so the print is refused with an error and no printRequested.
  form.printSessionsCommand();
  EXPECT_EQ(QStringList{u("Выделите диапазон для печати!")}, errors);
  EXPECT_TRUE(prints.empty());

  // "Свойства" on the run session: the new bonus reaches its run.
  selectSessionCell(0, 1);
  // The dialog opens pre-filled from the selected session: laps, bonus 1.00, and the count
  // disabled because one session is being edited.
  fill<TrunTypeForm>([](TrunTypeForm& d) {
    EXPECT_TRUE(d.byLapsButton()->isChecked());
    EXPECT_EQ("1.00", d.bonusEdit()->text());
    EXPECT_FALSE(d.countEdit()->isEnabled());
    d.kindButton(TrunTypeForm::kRace)->setChecked(true);
    d.byTimeButton()->setChecked(true);
    d.timeLimitEdit()->setText("15");
    d.bonusEdit()->setText("2");
  });
  form.sessionPropertiesCommand();
  // Race by time is code 3, and 15 becomes the limit.
  EXPECT_EQ(3, event.sessionAt(0)->sessionType);
  EXPECT_EQ(15, event.sessionAt(0)->limit);
  // The new bonus is also written into the run already recorded for that session.
  EXPECT_DOUBLE_EQ(2.0, event.findCompetitor(ids[0])->findRun(event.sessionAt(0)->key)->bonusK);
  EXPECT_EQ((Pairs{{0, 1}, {1, 0}}), posts);

  // Now the selected cell gives one row to print, as the session table.
  form.printSessionsCommand();
  ASSERT_EQ(1u, prints.size());
  EXPECT_EQ(TraceForm::kPrintSessionTable, prints[0].first);
  EXPECT_EQ(std::vector<int>{0}, prints[0].second);

  // Double-click on the run session opens its stored session, race style.
  std::vector<std::pair<int64_t, bool>> details;
  QObject::connect(&form, &TraceForm::openSessionDetails,
                   [&](int64_t id, bool race) { details.emplace_back(id, race); });
  // Only a run session with a stored id opens details: run 1 reports 77 as a race. Row 1, which
  // has no result, emits nothing.
  emit form.sessionsView()->doubleClicked(form.sessionsView()->model()->index(0, 2));
  emit form.sessionsView()->doubleClicked(form.sessionsView()->model()->index(1, 2));  // not run
  EXPECT_EQ((std::vector<std::pair<int64_t, bool>>{{77, true}}), details);

  posts.clear();
  selectSessionCell(2, 0);
  form.makeNextCommand();
  EXPECT_EQ(2, event.nextSession);
  EXPECT_EQ((Pairs{{0, 2}}), posts);
  EXPECT_EQ(TEventSessionsModel::kNextSession,
            form.sessionsView()->model()->index(2, 0).data(Qt::BackgroundRole).value<QColor>());

  // Deleting the first session keeps the same session next.
  posts.clear();
  selectSessionCell(0, 0);
  // The first delete is declined and changes nothing; the second is confirmed.
  yes = {false, true};
  form.deleteSessionsCommand();
  EXPECT_EQ(3, event.sessionCount());
  form.deleteSessionsCommand();
  EXPECT_EQ((QStringList{u("Подтверждение: Точно удалить?"), u("Подтверждение: Точно удалить?")}), questions);
  ASSERT_EQ(2, event.sessionCount());
  // Row 0 is removed, so the next session, which was row 2, is now row 1. It is still the session
  // numbered 3.
  EXPECT_EQ(1, event.nextSession);
  EXPECT_EQ(3, event.sessionAt(1)->number);
  // The deleted run's seats are released: ids[0] has no seats left.
  EXPECT_EQ(0, event.findCompetitor(ids[0])->slotCount);
  EXPECT_EQ((Pairs{{0, 1}, {1, 0}}), posts);

  // Clearing with nothing selected empties every session.
  event.seat(1, 0, ids[1]);
  form.sessionsView()->clearSelection();
  yes = {true};
  posts.clear();
  form.clearSeatsCommand();
  EXPECT_EQ(-1, event.sessionAt(1)->slots[0].competitorId);
  EXPECT_EQ((Pairs{{0, 1}}), posts);
}

// Three competitors and one team. The competitors view has focus so its keys are handled.
TEST_F(TraceFormTest, CompetitorKeysAndMenuCommands) {
  const auto ids = addCompetitors(3);
  event.addTeam("Красные", true);
  open();
  QTableView* view = form.competitorsView();
  view->setFocus();

  // Enter on "Квал." asks for the time; a comma is a decimal point.
  view->setCurrentIndex(view->model()->index(0, TCompetitorsModel::kQualification));
  // "61,55" seconds becomes 61550 ms.
  texts = {"61,55"};
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(QStringList{u("Время квалификации: ")}, prompts);
  EXPECT_EQ(61550, event.findCompetitor(ids[0])->qualResult);
  // A text that is not a number leaves the time as it was.
  texts = {"abc"};
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(61550, event.findCompetitor(ids[0])->qualResult);

  // Enter on "Очки": the penalty, an integer added.
  const int row = event.indexOfCompetitor(ids[1]);
  view->setCurrentIndex(view->model()->index(row, TCompetitorsModel::kPoints));
  // The two Enters each add their value to the penalty: -3 plus 1 gives -2.
  texts = {"-3", "1"};
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(-2, event.findCompetitor(ids[1])->penalty);

  // Extra points for every selected competitor.
  view->selectAll();
  texts = {"5"};
  form.extraPointsCommand();
  for (const int32_t id : ids) EXPECT_DOUBLE_EQ(5, event.findCompetitor(id)->extraPoints);

  // Presence toggles per competitor; the team dialog puts all into a team.
  event.setArrived(event.indexOfCompetitor(ids[0]), 1);
  // Presence flips per selected competitor: ids[0] goes from 1 to 0, ids[2] from 0 to 1.
  form.toggleArrivedCommand();
  EXPECT_EQ(0, event.findCompetitor(ids[0])->isArrived);
  EXPECT_EQ(1, event.findCompetitor(ids[2])->isArrived);
  fill<TselectTeamForm>([](TselectTeamForm& d) { d.list()->setCurrentRow(0); });
  // Every selected competitor, all three, joins the team chosen in row 0.
  form.assignTeamCommand();
  EXPECT_EQ(3u, event.teamAt(0)->members.size());

  // In-place edits: the name, and a weight only when it can be a driver's.
  QAbstractItemModel* m = view->model();
  const int first = event.indexOfCompetitor(ids[0]);
  EXPECT_TRUE(m->setData(m->index(first, TCompetitorsModel::kName), u("Гонщик"), Qt::EditRole));
  EXPECT_EQ("Гонщик", event.findCompetitor(ids[0])->name);
  // Letters the event file cannot hold are refused, and named.
  EXPECT_FALSE(m->setData(m->index(first, TCompetitorsModel::kName), u("Jürgen Müller"), Qt::EditRole));
  EXPECT_EQ("Гонщик", event.findCompetitor(ids[0])->name);
  // The error arrives only after events are processed, so it is delivered later rather than inside
  // setData.
  QCoreApplication::processEvents();
  ASSERT_EQ(1, errors.size());
  EXPECT_TRUE(errors[0].contains(u("нет букв ü."))) << errors[0].toStdString();
  errors.clear();
  // Weights of 500 and 0 are both refused, leaving the add weight at 0.
  EXPECT_FALSE(m->setData(m->index(first, TCompetitorsModel::kWeight), "500", Qt::EditRole));
  EXPECT_FALSE(m->setData(m->index(first, TCompetitorsModel::kWeight), "0", Qt::EditRole));
  EXPECT_EQ(0, event.findCompetitor(ids[0])->addWeight);
  EXPECT_TRUE(m->setData(m->index(first, TCompetitorsModel::kWeight), "72,5", Qt::EditRole));
  // "72,5" is stored in tenths: 725.
  EXPECT_EQ(725, event.findCompetitor(ids[0])->addWeight);

  // Ctrl+Enter adds "Новый участник" and selects it; Delete asks first.
  QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(4, event.competitorCount());
  EXPECT_EQ(u("Новый участник"),
            m->index(view->currentIndex().row(), TCompetitorsModel::kName).data(Qt::EditRole).toString());
  view->setFocus();
  QApplication::processEvents();
  // Only the new row is selected, so Delete removes that one competitor after the question.
  view->selectionModel()->select(view->currentIndex(),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  yes = {true};
  posts.clear();
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(3, event.competitorCount());
  // Deleting posts {0,1} and then {1,0}.
  EXPECT_EQ((Pairs{{0, 1}, {1, 0}}), posts);

  // Hiding names repaints the seats with numbers only.
  addKarts(1);
  event.addSession(0, -1);
  event.seat(0, 0, ids[2]);
  form.refreshAll();
  EXPECT_EQ(u("№ 3 - Пилот 3"), cell(0, 2));
  // With names hidden, the seat shows the number only.
  form.hideNamesBox()->setChecked(true);
  EXPECT_EQ(u("№ 3"), cell(0, 2));
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// Six qualified competitors on four karts, plus one session that the grid first clears.
TEST_F(TraceFormTest, RandomGridCancelledLeavesTheSessionsCleared) {
  addKarts(4);
  const auto ids = addCompetitors(6);
  qualify(ids);
  event.addSession(0, -1);
  open();
  yes = {true};
  // Grid row 8 leads to the random-grid dialog after the arrangement.
  fill<TselectGridForm>([](TselectGridForm& d) { d.list()->setCurrentRow(8); });
  fill<TarrangeSelectForm>([](TarrangeSelectForm&) {});
  // The random-grid dialog: its count is pre-filled with the qualified,
  // then the operator cancels (no fill left).
  form.raceGridCommand();
  EXPECT_EQ((QStringList{u("Выбор сетки"), u("Вариант расстановки"), u("Произвольная сетка")}), dialogs);
  // Its count was pre-filled with the 6 qualified competitors.
  EXPECT_EQ("6", form.randomGridDialog()->countEdit()->text().toStdString());
  // The clearing confirmed at the start stands: no sessions are left.
  EXPECT_EQ(0, event.sessionCount());
  // The two posts are still sent after the cancel.
  EXPECT_EQ((Pairs{{0, 2}, {1, 0}}), posts);
}

// Twelve competitors, of whom only the first ten qualify.
TEST_F(TraceFormTest, GroupsGridAsksTheRandomQuestionWhenTooFewQualified) {
  addKarts(5);
  const auto ids = addCompetitors(12);
  qualify({ids.begin(), ids.begin() + 10});
  open();
  fill<TselectGridForm>([](TselectGridForm& d) { d.list()->setCurrentRow(4); });
  fill<TarrangeSelectForm>([](TarrangeSelectForm&) {});
  fill<TgroupsSettingsForm>([](TgroupsSettingsForm& d) {
    d.groupSizeEdit()->setText("5");
    d.groupCountEdit()->setText("3");
    d.alternateBox()->setChecked(false);
  });
  // The random question is declined.
  yes = {false};
  form.raceGridCommand();
  EXPECT_EQ((QStringList{u("Подтверждение: ") + u(TGridBuilder::kRandomQuestion)}), questions);
  // Groups of 5, 5 and the 2 left of 12 places: only 10 are qualified, so
  // the third group resolves to nobody and gets no sessions.
  EXPECT_EQ(10, event.sessionCount());
  // Code 1 is a race by laps; the limit of 3 comes from the arrangement dialog left at its
  // defaults.
  EXPECT_EQ(1, event.sessionAt(0)->sessionType);
  EXPECT_EQ(3, event.sessionAt(0)->limit);
}

// Regulation 1 with ten qualified competitors and five karts.
TEST_F(TraceFormTest, ZevSemiFinalsAndFinalsThroughTheSettingsDialog) {
  event.reglament = 1;
  addKarts(5);
  const auto ids = addCompetitors(10);
  qualify(ids);
  open();
  // A group count above the field is refused in the dialog; the operator
  // then cancels and nothing is built.
  fill<TswsSettingsForm>([](TswsSettingsForm& d) {
    EXPECT_EQ(u("Количество групп"), d.groupsCaption()->text());
    EXPECT_EQ("5", d.countEdit()->text().toStdString());
    EXPECT_EQ("1.00", d.bonusEdit()->text().toStdString());
    d.countEdit()->setText("11");
  });
  form.semiFinalsCommand();
  EXPECT_EQ(0, event.sessionCount());
  // The refusal reason stays in the shared stage dialog after it closes.
  EXPECT_TRUE(form.stageDialog()->message().contains(u("Групп не может быть больше")));

  fill<TswsSettingsForm>([](TswsSettingsForm& d) {
    // The refused 11 is not kept: the dialog shows the last accepted count again.
    EXPECT_EQ("5", d.countEdit()->text().toStdString());  // the last accepted values
    d.countEdit()->setText("2");
  });
  form.semiFinalsCommand();
  ASSERT_EQ(2, event.sessionCount());
  EXPECT_EQ("Предфинал A", event.sessionAt(0)->name);
  // Each semi-final has five karts, so its points scheme has five values.
  EXPECT_EQ("100,98,96,94,92", event.sessionAt(0)->pointsSchemeText());
  EXPECT_EQ(u("Предфинал B"), cell(1, 1));
  EXPECT_EQ((Pairs{{0, 2}, {1, 0}}), posts);

  // The semi-finals are run: everyone gets a result.
  for (int32_t i = 0; i < 2; ++i) {
    const TSessionsListItem& s = *event.sessionAt(i);
    for (const auto& slot : s.slots) {
      if (slot.competitorId <= 0) continue;
      event.recordRun(slot.competitorId, s.key, 60000, slot.startPosition, s.pointsForPlace(slot.startPosition),
                      kRunRaceLaps, 0, 3, {}, 1.0, 0);
    }
  }
  posts.clear();
  fill<TswsSettingsForm>([](TswsSettingsForm& d) {
    // For finals the count means drivers per group, and the bonus pre-fills as 1.50.
    EXPECT_EQ(u("Количество в группе"), d.groupsCaption()->text());
    EXPECT_EQ("1.50", d.bonusEdit()->text().toStdString());
    d.countEdit()->setText("4");
    d.bonusEdit()->setText("1,5");
  });
  form.finalsCommand();
  // Ten drivers in groups of up to four make three finals, after the two semi-finals.
  ASSERT_EQ(5, event.sessionCount());  // three finals after the semi-finals
  EXPECT_EQ("Финал A", event.sessionAt(2)->name);
  EXPECT_DOUBLE_EQ(1.5, event.sessionAt(2)->bonusK);
  EXPECT_EQ((Pairs{{0, 2}, {1, 0}}), posts);
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// One qualification session by time and one team with one member.
TEST_F(TraceFormTest, QualificationAndTeamModes) {
  addKarts(2);
  addCompetitors(2);
  event.addSession(0, -1);
  event.setSessionType(0, kRunQualTime);
  event.addTeam("Красные", true);
  event.setTeam(0, 0);
  open();

  form.qualModeBox()->setCurrentIndex(1);
  // A lap count that is not a number is refused by the button, leaving the mode unchanged and
  // posting nothing.
  form.qualLapCountEdit()->setText("x");
  form.findChild<QPushButton*>("sbApplyQualMode")->click();
  EXPECT_EQ(QStringList{u("Неверный ввод!")}, errors);
  EXPECT_EQ(0, event.qualMode);
  EXPECT_TRUE(posts.empty());
  form.qualLapCountEdit()->setText("3");
  // A valid count applies both the mode and the lap count, with one {1,0} post.
  form.applyQualificationMode();
  EXPECT_EQ(1, event.qualMode);
  EXPECT_EQ(3, event.qualSumLapCount);
  EXPECT_EQ((Pairs{{1, 0}}), posts);

  form.teamResultBox()->setCurrentIndex(0);
  form.teamLapCountEdit()->setText("2");
  form.applyTeamResultType();
  EXPECT_EQ(0, event.teamResultType);
  EXPECT_EQ(2, event.teamResultLapCount);
  // Index 1 is stored as type 2, and the lap count goes back to 0.
  form.teamResultBox()->setCurrentIndex(1);
  form.applyTeamResultType();
  EXPECT_EQ(2, event.teamResultType);
  EXPECT_EQ(0, event.teamResultLapCount);

  form.teamsView()->setFocus();
  QTest::keyClick(form.teamsView(), Qt::Key_C, Qt::ControlModifier);
  // Teams copy in the same form as competitors: header and rows, tab separated, each ending in
  // CRLF.
  EXPECT_EQ(u("#\tНазвание\tКол-во\tРезультат\r\n1\tКрасные\t1\t0\r\n"), QApplication::clipboard()->text());
}

}  // namespace
}  // namespace zz
