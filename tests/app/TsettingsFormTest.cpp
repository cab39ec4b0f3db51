// The settings window on a started main window and the real database: the
// administrator password, what a save stores and changes, the kart
// register, the idle display and the decoder port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <functional>
#include <sstream>

#include "AppTestSupport.h"
#include "app/TpasswordForm.h"
#include "app/TsettingsForm.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDecoderDiscovery.h"
#include "net/TControlServer.h"
#include "platform/TSocketAddress.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "scoreboard/TScoreboardPlugin.h"
#include "storage/TDatabaseProvider.h"
#include "support/FifoWatchdog.h"
#include "support/TempDir.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

constexpr const char* kAdminPassword = "Трасса-2026";

// Answers the modal windows that open next, one action each, in order:
// a timer looks for a modal window it has not answered yet.
class ModalAnswers : public QObject {
 public:
  ModalAnswers() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
  }
  void then(std::function<void(QWidget*)> action) { queue_.push_back(std::move(action)); }
  bool allAnswered() const { return queue_.empty(); }
  // The message boxes seen: caption, text.
  std::vector<std::pair<QString, QString>> boxes;

  // Actions for the common cases.
  std::function<void(QWidget*)> clickBox(QMessageBox::StandardButton button) {
    return [this, button](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr) << "expected a message box";
      boxes.emplace_back(box->windowTitle(), box->text());
      box->button(button)->click();
    };
  }
  static std::function<void(QWidget*)> typePassword(const QString& password,
                                                    const QString& confirmation = QString()) {
    return [=](QWidget* modal) {
      auto* prompt = qobject_cast<TpasswordForm*>(modal);
      ASSERT_NE(prompt, nullptr) << "expected the password window";
      EXPECT_EQ(prompt->passwordField()->echoMode(), QLineEdit::Password);
      prompt->passwordField()->setText(password);
      if (prompt->confirmationField() != nullptr) {
        prompt->confirmationField()->setText(confirmation);
      }
      prompt->accept();
    };
  }

 private:
  void tick() {
    if (queue_.empty()) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == last_) return;
    last_ = modal;
    auto action = std::move(queue_.front());
    queue_.pop_front();
    action(modal);
  }

  QTimer timer_;
  QPointer<QWidget> last_;
  std::deque<std::function<void(QWidget*)>> queue_;
};

class TsettingsFormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.start()); }

  TmainForm& form() { return h.form(); }
  TDatabaseProvider& db() { return *h.form().provider(); }
  TsettingsForm& settings() { return *h.form().settingsForm(); }
  template <typename T>
  T* control(const char* name) {
    T* widget = settings().findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void setAdminPassword() {
    if (db().adminPasswordMissing()) {
      ASSERT_EQ(db().setInitialAdminPassword(kAdminPassword), 0);
    }
    ASSERT_EQ(db().checkUser("admin", kAdminPassword), 0);
  }
  QAction* settingsAction() {
    for (QAction* menu : form().menuBar()->actions()) {
      if (menu->text() != QString::fromUtf8("Администрирование")) continue;
      for (QAction* item : menu->menu()->actions()) {
        if (item->text() == QString::fromUtf8("Настройки")) return item;
      }
    }
    ADD_FAILURE() << "no menu item \"Настройки\"";
    return nullptr;
  }

  FormHarness h;
};

// --- The administrator password ----------------------------------------------------

TEST_F(TsettingsFormTest, AWrongPasswordKeepsTheWindowClosedAndTheRightOneOpensIt) {
  setAdminPassword();
  QAction* open = settingsAction();
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isEnabled());
  ModalAnswers answers;
  answers.then(ModalAnswers::typePassword("трасса-2026"));
  answers.then(answers.clickBox(QMessageBox::Ok));
  open->trigger();
  EXPECT_TRUE(answers.allAnswered());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].first, QString::fromUtf8("Ошибка"));
  EXPECT_EQ(answers.boxes[0].second, QString::fromUtf8("Неверный пароль"));
  EXPECT_FALSE(settings().isVisible());

  answers.then(ModalAnswers::typePassword(QString::fromUtf8(kAdminPassword)));
  open->trigger();
  EXPECT_TRUE(answers.allAnswered());
  EXPECT_EQ(answers.boxes.size(), 1u);
  EXPECT_TRUE(settings().isVisible());
  EXPECT_EQ(settings().windowTitle(), QString::fromUtf8("Администрирование"));
}

TEST_F(TsettingsFormTest, ShiftCtrlAltOverTheTabsOpensTheWindowWithoutAPassword) {
  setAdminPassword();
  auto* tabs = form().findChild<QTabWidget*>("pcMain");
  ASSERT_NE(tabs, nullptr);
  const QPoint inside(5, 5);
  QMouseEvent move(QEvent::MouseMove, inside, tabs->tabBar()->mapToGlobal(inside), Qt::NoButton,
                   Qt::NoButton, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  QApplication::sendEvent(tabs->tabBar(), &move);
  settingsAction()->trigger();
  EXPECT_TRUE(settings().isVisible());
  settings().close();

  // Without all three held, the password is asked again.
  QMouseEvent plain(QEvent::MouseMove, inside, tabs->tabBar()->mapToGlobal(inside), Qt::NoButton,
                    Qt::NoButton, Qt::ShiftModifier | Qt::ControlModifier);
  QApplication::sendEvent(tabs->tabBar(), &plain);
  ModalAnswers answers;
  bool asked = false;
  answers.then([&](QWidget* modal) {
    asked = qobject_cast<TpasswordForm*>(modal) != nullptr;
    static_cast<QDialog*>(modal)->reject();
  });
  settingsAction()->trigger();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(settings().isVisible());
}

TEST_F(TsettingsFormTest, WithoutAnAdministratorPasswordTheFirstOpeningSetsOne) {
  ASSERT_EQ(AppTestHome::execute("UPDATE users SET password=NULL WHERE username='admin'"), 0);
  ASSERT_TRUE(db().adminPasswordMissing());
  ModalAnswers answers;
  // A confirmation that differs sets nothing.
  answers.then(ModalAnswers::typePassword("один", "одни"));
  answers.then(answers.clickBox(QMessageBox::Ok));
  EXPECT_FALSE(settings().askAdminPassword());
  EXPECT_TRUE(db().adminPasswordMissing());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].second, QString::fromUtf8("Пароли не совпадают"));

  answers.then(ModalAnswers::typePassword("один", "один"));
  answers.then(answers.clickBox(QMessageBox::Ok));
  EXPECT_TRUE(settings().askAdminPassword());
  EXPECT_FALSE(db().adminPasswordMissing());
  EXPECT_EQ(db().checkUser("admin", "один"), 0);
}

TEST_F(TsettingsFormTest, AMismatchingConfirmationChangesNoPasswordAndEmptiesTheFields) {
  setAdminPassword();
  settings().showSettings();
  auto* current = control<QLineEdit>("ePassCurrent");
  auto* fresh = control<QLineEdit>("ePassNew");
  auto* confirm = control<QLineEdit>("ePassConfirm");
  for (QLineEdit* field : {current, fresh, confirm}) {
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  }
  ModalAnswers answers;
  current->setText(QString::fromUtf8(kAdminPassword));
  fresh->setText("new-one");
  confirm->setText("new-on");
  answers.then(answers.clickBox(QMessageBox::Ok));
  control<QPushButton>("sbChangePassword")->click();
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].second, QString::fromUtf8("Пароли не совпадают"));
  EXPECT_EQ(db().checkUser("admin", kAdminPassword), 0);
  EXPECT_NE(db().checkUser("admin", "new-one"), 0);
  for (QLineEdit* field : {current, fresh, confirm}) EXPECT_TRUE(field->text().isEmpty());

  // A wrong current password changes nothing either; the right one does.
  current->setText("guess");
  fresh->setText("new-one");
  confirm->setText("new-one");
  answers.then(answers.clickBox(QMessageBox::Ok));
  control<QPushButton>("sbChangePassword")->click();
  EXPECT_EQ(answers.boxes.back().second, QString::fromUtf8("Неверный пароль"));
  EXPECT_EQ(db().checkUser("admin", kAdminPassword), 0);

  current->setText(QString::fromUtf8(kAdminPassword));
  fresh->setText("new-one");
  confirm->setText("new-one");
  answers.then(answers.clickBox(QMessageBox::Ok));
  control<QPushButton>("sbChangePassword")->click();
  EXPECT_EQ(answers.boxes.back().first, QString::fromUtf8("Успешно"));
  EXPECT_EQ(answers.boxes.back().second, QString::fromUtf8("Пароль изменен"));
  EXPECT_EQ(db().checkUser("admin", "new-one"), 0);
  EXPECT_NE(db().checkUser("admin", kAdminPassword), 0);
  for (QLineEdit* field : {current, fresh, confirm}) EXPECT_TRUE(field->text().isEmpty());
}

// --- Saving ----------------------------------------------------------------------------

TEST_F(TsettingsFormTest, ASaveStoresEachSettingAndTheRunningSystemTakesIt) {
  settings().showSettings();
  control<QLineEdit>("eMinLapTime")->setText("3");
  control<QComboBox>("cbDecimals")->setCurrentText("3");
  control<QCheckBox>("cbNoLastPass")->setChecked(true);
  control<QCheckBox>("cbAutoStart")->setChecked(true);
  control<QLineEdit>("eAutoStartTimeout")->setText("15");
  control<QLineEdit>("eRemoteNumber")->setText("4");
  control<QLineEdit>("eDecoderNumber")->setText("2");
  ASSERT_EQ(settings().saveSettings(), 0);

  EXPECT_EQ(db().getPreference("lap_time_gap"), "3000");
  EXPECT_EQ(db().getPreference("lap_format"), "3");
  EXPECT_EQ(db().getPreference("nolastpass"), "1");
  EXPECT_EQ(db().getPreference("autostart"), "1");
  EXPECT_EQ(db().getPreference("as_timeout"), "15");
  EXPECT_EQ(db().getPreference("rc_num"), "4");
  EXPECT_EQ(db().getPreference("dec_num"), "2");
  EXPECT_EQ(form().preferences().minLapMs, 3000);
  EXPECT_EQ(form().preferences().decimals, 3);
  EXPECT_EQ(form().preferences().autoStartTimeoutSeconds, 15);
  EXPECT_EQ(form().sessionManager()->decimals(), 3);
  EXPECT_EQ(form().sessionManager()->noLastPass(), 1);
  EXPECT_EQ(db().lapFormat(), 3);
}

// The RMonitor feed's charset sits with the other feed settings; a save
// stores it and the running feed takes it at once, and the window shows
// what is stored when it opens again.
TEST_F(TsettingsFormTest, TheFeedCharsetIsStoredAndTheRunningFeedTakesIt) {
  settings().showSettings();
  QComboBox* charset = control<QComboBox>("cbFeedCharset");
  ASSERT_NE(charset, nullptr);
  EXPECT_EQ(charset->currentText(), "cp1251") << "the default keeps existing clients working";
  EXPECT_EQ(form().boardLink()->feedCharset(), TScoreboardExchangeThread::TFeedCharset::kCp1251);
  charset->setCurrentText("utf8");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("rmonitor_charset"), "utf8");
  EXPECT_TRUE(form().preferences().feedUtf8);
  EXPECT_EQ(form().boardLink()->feedCharset(), TScoreboardExchangeThread::TFeedCharset::kUtf8);

  settings().showSettings();
  EXPECT_EQ(control<QComboBox>("cbFeedCharset")->currentText(), "utf8");
  control<QComboBox>("cbFeedCharset")->setCurrentText("cp1251");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("rmonitor_charset"), "cp1251");
  EXPECT_EQ(form().boardLink()->feedCharset(), TScoreboardExchangeThread::TFeedCharset::kCp1251);
}

// The live-timing page's port sits with the other servers: 8080 unless
// set, 0 switches the page off, a number that is no port is refused.
TEST_F(TsettingsFormTest, TheWebPortIsStoredAndANumberThatIsNoPortRefused) {
  settings().showSettings();
  QLineEdit* port = control<QLineEdit>("eWebPort");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->text(), "8080");
  port->setText("0");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("web_port"), "0");
  EXPECT_EQ(form().preferences().webPort, 0);

  settings().showSettings();
  EXPECT_EQ(control<QLineEdit>("eWebPort")->text(), "0");
  control<QLineEdit>("eWebPort")->setText("65536");
  ModalAnswers answers;
  answers.then(answers.clickBox(QMessageBox::Ok));
  EXPECT_EQ(settings().saveSettings(), -1);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_TRUE(answers.boxes[0].second.contains("65536"));
  EXPECT_EQ(db().getPreference("web_port"), "0");
  control<QLineEdit>("eWebPort")->setText("8090");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("web_port"), "8090");
}

TEST_F(TsettingsFormTest, AMinimumLapTimeThatIsNoIntegerStopsTheSaveAfterTheClubTexts) {
  settings().showSettings();
  control<QLineEdit>("eMinLapTime")->setText("3");
  ASSERT_EQ(settings().saveSettings(), 0);

  control<QLineEdit>("eClubName")->setText("Картодром «Север»");
  control<QLineEdit>("eMinLapTime")->setText("3,5");
  control<QLineEdit>("eRemoteNumber")->setText("9");
  ModalAnswers answers;
  answers.then(answers.clickBox(QMessageBox::Ok));
  EXPECT_EQ(settings().saveSettings(), -1);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].first, QString::fromUtf8("Ошибка"));
  EXPECT_TRUE(answers.boxes[0].second.contains("3,5"));
  EXPECT_EQ(db().getPreference("club_name"), "Картодром «Север»");
  EXPECT_EQ(form().preferences().clubName, "Картодром «Север»");
  EXPECT_EQ(db().getPreference("lap_time_gap"), "3000");
  EXPECT_EQ(db().getPreference("rc_num"), "0");
  EXPECT_EQ(form().preferences().minLapMs, 3000);
}

// --- Tab "Техника" -----------------------------------------------------------------------

TEST_F(TsettingsFormTest, KartEditsRefuseAnotherKartsTransponderAndANumberThatIsNone) {
  ASSERT_EQ(db().addKart("Sodi RT8", 101, 1), 0);
  ASSERT_EQ(db().addKart("Sodi SR5", 202, 2), 0);
  settings().showSettings();
  QAbstractItemModel* model = settings().kartView()->model();
  ASSERT_EQ(model->rowCount(), 2);
  auto cell = [&](int row, int column) { return model->index(row, column).data().toString(); };
  EXPECT_EQ(cell(0, 2), "00101");

  struct Edit {
    int column;
    const char* typed;
    const char* shownAfter;
  };
  const Edit edits[] = {
      {2, "202", "00101"},  // kart B carries 202
      {2, "101", "00101"},  // its own transponder again
      {2, "303", "00303"},
      {0, "12a", "1"},
      {0, "-3", "1"},
      {0, "12", "12"},
  };
  for (const Edit& edit : edits) {
    model->setData(model->index(0, edit.column), QString::fromUtf8(edit.typed), Qt::EditRole);
    EXPECT_EQ(cell(0, edit.column), QString::fromUtf8(edit.shownAfter)) << edit.typed;
  }
  EXPECT_EQ(cell(1, 2), "00202");
  // The next-session list follows the register.
  EXPECT_TRUE(form().preparationList().at(0) != nullptr);
}

TEST_F(TsettingsFormTest, AddingTwiceGivesTwoEmptyKartsAndDeletingAsksFirst) {
  settings().showSettings();
  control<QPushButton>("sbAddKart")->click();
  control<QPushButton>("sbAddKart")->click();
  QAbstractItemModel* model = settings().kartView()->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(settings().kartView()->currentIndex().row(), 1);
  model->setData(model->index(1, 1), "Birel", Qt::EditRole);

  ModalAnswers answers;
  answers.then(answers.clickBox(QMessageBox::No));
  settings().deleteSelectedKart();
  EXPECT_EQ(model->rowCount(), 2);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].first, QString::fromUtf8("Удаление"));
  EXPECT_EQ(answers.boxes[0].second,
            QString::fromUtf8("Удалить 'Birel'\n из списка?\nСтатистика будет удалена."));
  answers.then(answers.clickBox(QMessageBox::Yes));
  settings().deleteSelectedKart();
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(db().kartCount(), 1);
}

// --- The idle display --------------------------------------------------------------------

TEST_F(TsettingsFormTest, AnIdleTextOfTwoLinesComesBackAsTwoLines) {
  settings().showSettings();
  control<QCheckBox>("cbShowIdle")->setChecked(true);
  control<QRadioButton>("rbIdleText")->setChecked(true);
  control<QLineEdit>("eIdleTimeout")->setText("45");
  control<QPlainTextEdit>("mIdleText")->setPlainText("Добро пожаловать\nна картодром");
  settings().close();
  EXPECT_EQ(db().getPreference("showIdleText"), "Добро пожаловать\r\nна картодром");
  EXPECT_EQ(db().getPreference("showIdleType"), "1");

  // One process cannot start the database twice: a fresh window on the
  // same provider reads the stored settings as the next start would.
  TSettingsLinks links;
  links.provider = &db();
  TsettingsForm fresh(links);
  fresh.loadIdleSettings();
  auto* text = fresh.findChild<QPlainTextEdit*>("mIdleText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText(), QString::fromUtf8("Добро пожаловать\nна картодром"));
  EXPECT_EQ(text->document()->blockCount(), 2);
  EXPECT_TRUE(fresh.findChild<QRadioButton*>("rbIdleText")->isChecked());
  EXPECT_TRUE(fresh.findChild<QCheckBox*>("cbShowIdle")->isChecked());
  EXPECT_EQ(fresh.findChild<QLineEdit*>("eIdleTimeout")->text(), "45");
}

// A picture file that is missing (or no file at all) when the program
// starts is not the operator's choice of no picture: its path stays stored
// when the window stores what was changed.
TEST(TsettingsFormIdleTest, ThePicturePathStaysWhenItsFileCannotBeReadAtTheStart) {
  test::TempDir pictures;
  const std::string fifo = pictures.file("fifo.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {pictures.file("absent.bmp"), fifo}) {
    SCOPED_TRACE(path);
    FormHarness h;
    AppTestHome::createDatabase();
    for (const std::string& statement :
         {std::string("INSERT INTO preferences (vkey,value) VALUES ('showIdle','1'),('showIdleType','2')"),
          "INSERT INTO preferences (vkey,value) VALUES ('idleImagePath','" + path + "')"}) {
      ASSERT_EQ(AppTestHome::execute(statement), 0) << statement;
    }
    test::FifoWatchdog watchdog(fifo);
    ASSERT_TRUE(h.start());
    EXPECT_FALSE(watchdog.fired()) << "the start-up waited for a writer on the FIFO";
    TDatabaseProvider& db = *h.form().provider();

    // The operator changes the time-out only.
    TsettingsForm& settings = *h.form().settingsForm();
    settings.showSettings();
    settings.findChild<QLineEdit*>("eIdleTimeout")->setText("45");
    settings.close();
    EXPECT_EQ(db.getPreference("idleTimeout"), "45");
    EXPECT_EQ(db.getPreference("idleImagePath"), path);
    EXPECT_EQ(db.getPreference("showIdleType"), "2");
    // And the program ends.
    h.form().shutDown();
    EXPECT_EQ(AppTestHome::query("SELECT value FROM preferences WHERE vkey='idleImagePath'"),
              std::vector<std::vector<std::string>>({{path}}));
  }
}

// --- Ports, networks and the service buttons ----------------------------------------------

TEST_F(TsettingsFormTest, ASavedDecoderPortReopensTheLinkOnIt) {
  int master = -1;
  int slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  EXPECT_FALSE(form().decoderLink()->serialOpen());

  settings().showSettings();
  control<QComboBox>("cbAmbPort")->setCurrentText(QString::fromUtf8(name));
  control<QComboBox>("cbAmbBaud")->setCurrentText("38400");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("amb_port"), name);
  EXPECT_EQ(db().getPreference("amb_baudrate"), "38400");
  EXPECT_TRUE(test::waitFor([&] { return form().decoderLink()->serialOpen(); }));
  form().shutDown();
  close(slave);
  close(master);
}

TEST_F(TsettingsFormTest, ShiftClickOnATabShowsTheServiceButtonsThatBootTheBoard) {
  test::TempDir traceDir;
  const std::string trace = traceDir.file("plugin.txt");
  setenv("ZZ_FAKE_PLUGIN_TRACE", trace.c_str(), 1);
  TScoreboardPlugin plugin(nullptr);
  ASSERT_EQ(plugin.loadFrom(ZZ_FAKE_PLUGIN_PATH), 0);
  TSettingsLinks links;
  links.provider = &db();
  links.plugin = &plugin;
  TsettingsForm window(links);
  window.showSettings();
  auto* boot = window.findChild<QPushButton*>("sbBoardFirmware");
  ASSERT_NE(boot, nullptr);
  EXPECT_FALSE(boot->isVisible());
  QTabBar* bar = window.tabs()->tabBar();
  const QPoint onTab = bar->tabRect(1).center();
  QMouseEvent plainClick(QEvent::MouseButtonPress, onTab, bar->mapToGlobal(onTab),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &plainClick);
  EXPECT_FALSE(boot->isVisible());
  QMouseEvent shiftClick(QEvent::MouseButtonPress, onTab, bar->mapToGlobal(onTab),
                         Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(bar, &shiftClick);
  EXPECT_TRUE(boot->isVisible());
  boot->click();

  // The board's network: only after the question is answered Yes.
  window.findChild<QLineEdit*>("eBoardSsid")->setText("track");
  window.findChild<QLineEdit*>("eBoardKey")->setText("k3y");
  ModalAnswers answers;
  answers.then(answers.clickBox(QMessageBox::No));
  answers.then(answers.clickBox(QMessageBox::Yes));
  window.findChild<QPushButton*>("sbBoardSwitch")->click();
  window.findChild<QPushButton*>("sbBoardSwitch")->click();
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(answers.boxes[0].second, QString::fromUtf8("Точно переключить табло на другую сеть?"));
  window.close();
  plugin.unload();
  unsetenv("ZZ_FAKE_PLUGIN_TRACE");

  std::vector<std::string> calls;
  std::istringstream lines(test::readFile(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  auto count = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
  EXPECT_EQ(count("boot -1"), 1);
  EXPECT_EQ(count("setNetwork track k3y"), 1);
}

// --- The remote's allowed addresses and the decoder access point ----------------------------

// Connects to the remote-control port on the loopback network from
// `fromIp`; the socket is closed on return, the server has seen it.
bool connectFrom(uint32_t fromIp, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in local = TSocketAddress{fromIp, 0}.toSockaddr();
  const sockaddr_in server = TSocketAddress{0x7F000001, port}.toSockaddr();
  const bool connected =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
  ::close(fd);
  return connected;
}

TEST_F(TsettingsFormTest, ASavedAllowedListShutsOutOtherRemotesAtOnce) {
  settings().showSettings();
  QLineEdit* allowed = control<QLineEdit>("eRemoteAllowed");
  ASSERT_NE(allowed, nullptr);
  EXPECT_TRUE(allowed->text().isEmpty());
  allowed->setText("127.0.0.5");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("rc_allow"), "127.0.0.5");

  TControlServer* server = form().remoteControl();
  const auto port = static_cast<uint16_t>(server->listeningPort());
  ASSERT_EQ(server->refusedConnections(), 0u);
  ASSERT_TRUE(connectFrom(0x7F000001, port));  // 127.0.0.1
  EXPECT_TRUE(test::waitFor([&] { return server->refusedConnections() == 1u; }));

  // A list that cannot be read would lock every remote out: the save stops
  // there and the list stored before stays.
  allowed->setText("127.0.0.1/40");
  ModalAnswers answers;
  answers.then(answers.clickBox(QMessageBox::Ok));
  EXPECT_EQ(settings().saveSettings(), -1);
  EXPECT_TRUE(answers.allAnswered());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].first, QString::fromUtf8("Ошибка"));
  EXPECT_TRUE(answers.boxes[0].second.contains(
      QString::fromUtf8("«Пульт: разрешённые адреса (пусто — этот ПК и его локальные сети)»")));
  EXPECT_EQ(db().getPreference("rc_allow"), "127.0.0.5");
  ASSERT_TRUE(connectFrom(0x7F000001, port));
  EXPECT_TRUE(test::waitFor([&] { return server->refusedConnections() == 2u; }));
}

// A value longer than the preferences table holds is refused whole (a cut
// allowed list would be another list), the operator is told which field,
// and the save does not report success; what was stored before stays in
// force.
TEST_F(TsettingsFormTest, AValueTooLongForTheTableIsRefusedAndTheSaveDoesNotSucceed) {
  settings().showSettings();
  QLineEdit* allowed = control<QLineEdit>("eRemoteAllowed");
  ASSERT_NE(allowed, nullptr);
  allowed->setText("127.0.0.5");
  ASSERT_EQ(settings().saveSettings(), 0);
  TControlServer* server = form().remoteControl();
  const auto port = static_cast<uint16_t>(server->listeningPort());

  // A readable list of 127.0.0.1 and then enough other addresses to pass
  // 512 characters.
  QString longList = "127.0.0.1";
  for (int host = 1; longList.size() <= 512; ++host) longList += QString(", 10.0.%1.%2").arg(host / 250).arg(host % 250);
  std::string longName(600, 'x');
  struct Case {
    const char* field;      // the caption the message names
    QLineEdit* edit;
    QString value;
    const char* key;
    std::string keptValue;  // what stays stored
  };
  const std::vector<Case> cases = {
      {"Пульт: разрешённые адреса (пусто — этот ПК и его локальные сети)", allowed, longList, "rc_allow", "127.0.0.5"},
      {"Название клуба", control<QLineEdit>("eClubName"), QString::fromStdString(longName), "club_name",
       db().getPreference("club_name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    settings().showSettings();
    c.edit->setText(c.value);
    ModalAnswers answers;
    answers.then(answers.clickBox(QMessageBox::Ok));
    EXPECT_EQ(settings().saveSettings(), -1);
    EXPECT_TRUE(answers.allAnswered());
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].first, QString::fromUtf8("Ошибка"));
    EXPECT_TRUE(answers.boxes[0].second.contains(QString::fromUtf8("«") + QString::fromUtf8(c.field) +
                                                 QString::fromUtf8("»")))
        << answers.boxes[0].second.toStdString();
    EXPECT_TRUE(answers.boxes[0].second.contains("512")) << answers.boxes[0].second.toStdString();
    EXPECT_EQ(db().getPreference(c.key), c.keptValue);
  }
  // The list in force is still the stored one: 127.0.0.1 stays shut out.
  const uint64_t refused = server->refusedConnections();
  ASSERT_TRUE(connectFrom(0x7F000001, port));
  EXPECT_TRUE(test::waitFor([&] { return server->refusedConnections() == refused + 1; }));
}

TEST_F(TsettingsFormTest, TheAccessPointAddressReachesTheLinkAndATypingSlipIsRefused) {
  const TDecoderDiscovery& discovery = form().decoderLink()->discovery();
  settings().showSettings();
  QLineEdit* accessPoint = control<QLineEdit>("eAccessPoint");
  ASSERT_NE(accessPoint, nullptr);
  // Nothing stored: the window shows the address the link uses.
  EXPECT_EQ(accessPoint->text(), "192.168.4.1");
  EXPECT_EQ(discovery.accessPointIp(), TDecoderDiscovery::kDefaultAccessPointIp);

  accessPoint->setText(" 10.1.2.3 ");
  ASSERT_EQ(settings().saveSettings(), 0);
  EXPECT_EQ(db().getPreference("decoder_ap_addr"), "10.1.2.3");
  EXPECT_EQ(discovery.accessPointIp(), 0x0A010203u);

  for (const char* slip : {"192.168.4", "192.168.4.256", "точка", ""}) {
    SCOPED_TRACE(slip);
    accessPoint->setText(QString::fromUtf8(slip));
    ModalAnswers answers;
    answers.then(answers.clickBox(QMessageBox::Ok));
    EXPECT_EQ(settings().saveSettings(), -1);
    EXPECT_TRUE(answers.allAnswered());
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].second.contains(
        QString::fromUtf8("«Адрес точки доступа декодера»")));
    EXPECT_EQ(db().getPreference("decoder_ap_addr"), "10.1.2.3");
    EXPECT_EQ(discovery.accessPointIp(), 0x0A010203u);
  }

  // The next opening shows what is stored, not the slip.
  settings().close();
  settings().showSettings();
  EXPECT_EQ(accessPoint->text(), "10.1.2.3");
}

// Every tab as the operator sees it; with ZZ_SCREENSHOT_DIR set, each is
// also kept as a picture (tab1.png ...) for a person to look at.
TEST_F(TsettingsFormTest, TheThreeTabsCarryTheirCaptions) {
  ASSERT_EQ(db().addKart("Sodi RT8", 1234, 7), 0);
  settings().showSettings();
  QTabWidget* tabs = settings().tabs();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("Техника"));
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("Настройки программы"));
  EXPECT_EQ(tabs->tabText(2), QString::fromUtf8("Дополнительно"));
  const char* folder = std::getenv("ZZ_SCREENSHOT_DIR");
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    test::waitFor([] { return true; });
    if (folder == nullptr) continue;
    const QString file = QString("%1/tab%2.png").arg(folder).arg(tab + 1);
    EXPECT_TRUE(settings().grab().save(file));
    if (std::getenv("DISPLAY") != nullptr) {
      const std::string command = "import -window root " + file.toStdString() + ".screen.png";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace zz
