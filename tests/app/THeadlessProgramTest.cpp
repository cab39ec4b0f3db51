// The program without a window (--headless) on a cabinet PC: heats started
// and finished by the remote control, timed from a decoder on the network,
// stored; SIGTERM in the middle of a heat finishes and stores it too. No Qt
// library is loaded.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "AppTestSupport.h"
#include "ExternalDbProgramTest.h"
#include "net/DataLineClient.h"
#include "net/RemoteClient.h"
#include "platform/TTcpListener.h"
#include "support/WaitUntil.h"

namespace zz {
namespace {

class THeadlessProgramTest : public test::ExternalDbProgramTest {
 protected:
  THeadlessProgramTest() : ExternalDbProgramTest("zz_headless") {}

  // The remote's command and its answer (the passings the server sends
  // meanwhile are passed over).
  std::string command(test::RemoteClient& remote, const std::string& word) {
    if (!remote.send(word)) return "not sent";
    while (auto reply = remote.readFrame()) {
      if (!reply->wordIs("KARTZNTDAT")) return std::string(reply->word());
    }
    return "no answer";
  }
};

TEST_F(THeadlessProgramTest, RemoteHeatsAreTimedAndStoredAndSigtermStoresTheHeatOnTheTrack) {
  const std::string errors = runtime_.file("headless.txt");
  auto program = start(errors, {"--headless"});
  ASSERT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
  ASSERT_TRUE(test::waitForText(errors, "running without a window")) << test::readFile(errors);

  // Nothing of Qt is in the process.
  {
    std::ifstream maps("/proc/" + std::to_string(program->pid()) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().find("libQt"), std::string::npos);
  }

  const uint64_t t0 = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  test::RemoteClient remote;
  ASSERT_TRUE(remote.connect(kRemotePort));
  ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 1 started")) << test::readFile(errors);
  for (int passing = 0; passing < 3; ++passing) {
    ASSERT_TRUE(pass(4101, t0 + 1000 + passing * 30000));
    ASSERT_TRUE(pass(4102, t0 + 2000 + passing * 31000));
  }
  ASSERT_EQ(command(remote, "KARTSTPZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 1 finished")) << test::readFile(errors);
  // Each kart's crossing after the finish is its last lap.
  ASSERT_TRUE(pass(4101, t0 + 1000 + 3 * 30000));
  ASSERT_TRUE(pass(4102, t0 + 2000 + 3 * 31000));
  ASSERT_TRUE(test::waitUntil([&] {
    return rows("SELECT count(*) FROM laps").at(0).at(0) == "6";
  }));
  // The day's best lap reaches the data server's clients (the display, other
  // PCs) without a window.
  {
    test::DataLineClient display;
    ASSERT_TRUE(display.connect(1312));
    const size_t table = display.waitFor("BESTDAY_ITEM POS:1 ");
    ASSERT_NE(table, std::string::npos) << display.text();
    EXPECT_NE(display.waitFor("RESULT:30000\r\n", table), std::string::npos) << display.text();
  }

  // Heat 2 is on the track when the service is stopped.
  ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 2 started")) << test::readFile(errors);
  const uint64_t t1 = t0 + 200000;
  for (int passing = 0; passing < 3; ++passing) ASSERT_TRUE(pass(4101, t1 + passing * 29000));
  program->signal(SIGTERM);
  ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);

  EXPECT_EQ(rows("SELECT session_num,totallaps,karts FROM sessions WHERE null_session=0 "
                 "ORDER BY session_num"),
            (Rows{{"1", "6", "2"}, {"2", "2", "1"}}));
  // "Старт заезда с пульта." (cp1251), once per heat.
  EXPECT_EQ(rows("SELECT count(*) FROM syslog WHERE event = '\xD1\xF2\xE0\xF0\xF2\x20\xE7\xE0\xE5\xE7\xE4\xE0\x20\xF1\x20\xEF\xF3\xEB\xFC\xF2\xE0.'"),
            (Rows{{"2"}}));
}

// Another program holding the data server's and the remote control's ports:
// the operator reads which server is not working, and timing goes on.
TEST_F(THeadlessProgramTest, TakenServerPortsAreReportedAndTimingGoesOn) {
  TTcpListener dataPort, remotePort;
  ASSERT_EQ(dataPort.listen(1312), 1312);
  ASSERT_EQ(remotePort.listen(kRemotePort), kRemotePort);
  const std::string errors = runtime_.file("headless.txt");
  auto program = start(errors, {"--headless"});
  ASSERT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
  const std::string text = test::readFile(errors);
  EXPECT_NE(text.find("Сервер данных (табло, другие ПК) не работает: порт TCP 1312 занят"),
            std::string::npos) << text;
  EXPECT_NE(text.find("Пульт не работает: порт TCP 1311 занят"), std::string::npos) << text;
  EXPECT_EQ(text.find("RMonitor не работает"), std::string::npos) << text;
  // The decoder is still answered: a passing is acknowledged.
  const uint64_t t0 = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  EXPECT_TRUE(pass(4101, t0));
  program->signal(SIGTERM);
  EXPECT_EQ(0, program->waitExit()) << test::readFile(errors);
}

}  // namespace
}  // namespace zz
