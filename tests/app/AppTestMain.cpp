// The main() of test_app: the window tests need a QApplication before any
// test runs, on the offscreen platform when no platform was chosen.
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/TInterfaceList.h"

namespace {

// The window tests start the decoder link, which searches for decoders by
// broadcast: they may only run where nothing but loopback exists.
bool onlyLoopback() {
  const auto interfaces = zz::TInterfaceList::read();
  if (!interfaces) return false;
  for (const auto& item : *interfaces) {
    if (item.up && item.ip >> 24 != 127) return false;
  }
  return true;
}

// The offscreen platform warns on every window it cannot size as asked;
// everything else Qt says is printed.
void quietOffscreen(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (text.contains("propagateSizeHints")) return;
  std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!onlyLoopback()) {
    std::fprintf(stderr,
                 "test_app starts the decoder link: run it inside a loopback-only namespace\n"
                 "  unshare -n sh -c 'ip link set lo up; build-app/tests/test_app'\n");
    return 1;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(quietOffscreen);
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // as the program does
  return RUN_ALL_TESTS();
}
