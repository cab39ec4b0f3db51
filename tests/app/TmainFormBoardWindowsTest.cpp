// The main menu "Табло" and the idle screen, with the fake scoreboard
// plug-in in the program folder: what the operator does in the board
// windows, and what the board shows after a finish, as the plug-in hears it.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/TscoreboardCustom.h"
#include "app/TscoreboardTextEditorForm.h"
#include "app/TscrollingForm.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

class TmainFormBoardWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.decoder().bound()) << "UDP 1309 is taken";
    AppTestHome::createDatabase();
    setenv("ZZ_FAKE_PLUGIN_TRACE", trace_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ZZ_FAKE_PLUGIN_TRACE"); }

  static void setPreference(const std::string& key, const std::string& value) {
    ASSERT_EQ(AppTestHome::execute("REPLACE INTO preferences (vkey, value) VALUES ('" + key +
                                   "', '" + value + "')"),
              0);
  }
  static void installPlugin() {
    std::filesystem::copy_file(ZZ_FAKE_PLUGIN_PATH,
                               AppTestHome::home() + "/libscoreboardcontroller.so");
  }
  QAction* boardMenuItem(const char* caption) {
    for (QAction* menu : h_.form().menuBar()->actions()) {
      if (menu->text() != QString::fromUtf8("Табло") || menu->menu() == nullptr) continue;
      for (QAction* item : menu->menu()->actions()) {
        if (item->text() == QString::fromUtf8(caption)) return item;
      }
    }
    return nullptr;
  }
  template <typename Window>
  Window* open(const char* caption) {
    QAction* item = boardMenuItem(caption);
    EXPECT_NE(item, nullptr) << caption;
    if (item == nullptr) return nullptr;
    EXPECT_TRUE(item->isEnabled()) << caption;
    item->trigger();
    QApplication::processEvents();
    Window* window = h_.form().findChild<Window*>();
    EXPECT_NE(window, nullptr) << caption;
    if (window != nullptr) {
      EXPECT_TRUE(window->isVisible()) << caption;
    }
    return window;
  }
  // What the plug-in heard, as one text (its texts carry line breaks).
  std::string heard() const { return test::readFile(trace_); }
  int timesHeard(const std::string& call) const {
    const std::string all = heard();
    int times = 0;
    for (size_t at = all.find(call); at != std::string::npos; at = all.find(call, at + 1)) {
      ++times;
    }
    return times;
  }
  void press(Qt::Key key) {
    QApplication::setActiveWindow(&h_.form());
    QTest::keyClick(&h_.form(), key);
    QApplication::processEvents();
  }
  // One second of the window's clock, and its one-second tick.
  void secondPasses() {
    h_.advance(1);
    h_.form().timeoutTick();
  }

  test::TempDir dir_;
  const std::string trace_ = dir_.file("plugin.txt");
  FormHarness h_;
};

TEST_F(TmainFormBoardWindowsTest, TheBoardMenuOpensTheTextRunningLineAndPictureWindows) {
  installPlugin();
  ASSERT_TRUE(h_.start());

  auto* text = open<TscoreboardTextEditorForm>("Текст");
  ASSERT_NE(text, nullptr);
  text->memo()->setPlainText("Heat 5\nat 12:30");
  text->showButton()->click();
  EXPECT_EQ(timesHeard("showText Heat 5\r\nat 12:30\r\n\n"), 1) << heard();
  // Opened again: the same window.
  EXPECT_EQ(open<TscoreboardTextEditorForm>("Текст"), text);

  auto* scrolling = open<TscrollingForm>("Бегущая строка");
  ASSERT_NE(scrolling, nullptr);
  scrolling->textEdit()->setText("Welcome");
  scrolling->showButton()->click();
  scrolling->showButton()->click();
  scrolling->hideButton()->click();
  EXPECT_EQ(timesHeard("\nscroll Welcome 70 10\n"), 2);
  EXPECT_EQ(timesHeard("\nstopScroll\n"), 2) << "before the second line and to remove it";

  auto* picture = open<TscoreboardCustom>("Изображение");
  ASSERT_NE(picture, nullptr);
  QImage image(100, 30, QImage::Format_RGB32);
  image.fill(qRgb(0, 0, 0));
  const QString path = QString::fromStdString(dir_.file("logo.bmp"));
  ASSERT_TRUE(image.save(path, "BMP"));
  ASSERT_EQ(picture->loadPicture(path), 0);
  picture->showButton()->click();
  EXPECT_EQ(timesHeard("\nclear 1\nshowPicture 104x32\n"), 1) << heard();
  h_.form().close();
}

TEST_F(TmainFormBoardWindowsTest, WithoutThePlugInTheWindowsOpenAndThePictureStaysOff) {
  ASSERT_TRUE(h_.start());
  auto* picture = open<TscoreboardCustom>("Изображение");
  ASSERT_NE(picture, nullptr);
  picture->showButton()->click();
  picture->clearButton()->click();
  EXPECT_NE(open<TscrollingForm>("Бегущая строка"), nullptr);
  EXPECT_NE(open<TscoreboardTextEditorForm>("Текст"), nullptr);
  h_.form().close();
  EXPECT_TRUE(heard().empty()) << "no plug-in was loaded";
}

TEST_F(TmainFormBoardWindowsTest, TheIdleTextComesOnceTheTimeoutAfterTheFinish) {
  installPlugin();
  setPreference("showIdle", "1");
  setPreference("idleTimeout", "20");
  setPreference("showIdleType", "1");
  setPreference("showIdleText", "Next heat\\r\\nsoon");
  ASSERT_TRUE(h_.start());
  press(Qt::Key_F5);
  press(Qt::Key_F6);
  const std::string idleText = "showText Next heat\r\nsoon\r\n\n";
  for (int s = 1; s < 20; ++s) secondPasses();
  EXPECT_EQ(timesHeard(idleText), 0) << "not before its time";
  secondPasses();
  EXPECT_EQ(timesHeard(idleText), 1) << heard();
  for (int s = 0; s < 60; ++s) secondPasses();
  EXPECT_EQ(timesHeard(idleText), 1) << "once per finished session";
  h_.form().close();
}

}  // namespace
}  // namespace zz
