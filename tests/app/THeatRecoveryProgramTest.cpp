// The program killed in the middle of a heat (kill -9, a power cut) and
// started again: the heat is rebuilt from the daily log with its pilots and
// stored once; a third start does not store it again. The program stores
// into the external MariaDB the test script starts, so the test can read
// the database while the program runs and after it died.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ExternalDbProgramTest.h"
#include "decoder/TDataProcessor.h"
#include "net/RemoteClient.h"
#include "platform/TUdpSocket.h"
#include "storage/TDbResult.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zz {
namespace {

class THeatRecoveryProgramTest : public test::ExternalDbProgramTest {
 protected:
  THeatRecoveryProgramTest() : ExternalDbProgramTest("zz_recovery") {}
};

TEST_F(THeatRecoveryProgramTest, AHeatKilledMidwayIsRecoveredWithItsNamesOnceNotTwice) {
  {
    // The first start makes the tables; kart 7 carries transponder 4101.
    const std::string errors = runtime_.file("setup.txt");
    auto program = start(errors);
    ASSERT_TRUE(test::waitForText(errors, "start-up done")) << test::readFile(errors);
    program->signal(SIGTERM);
    ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);
    ASSERT_TRUE(exec("INSERT INTO karts (kart_name,transponder_id,kart_num) VALUES ('Sodi',4101,7)"));
  }
  const uint64_t t0 = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  {
    const std::string errors = runtime_.file("first.txt");
    auto program = start(errors);
    ASSERT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
    // The heat for Иванов in kart 7, started from the remote control.
    test::RemoteClient remote;
    ASSERT_TRUE(remote.connect(kRemotePort));
    // 600 s, kart 7 driven by "Иванов" (cp1251).
    std::string presets = {static_cast<char>(600 & 0xFF), static_cast<char>(600 >> 8)};
    presets += std::string("7") + '\0' + "\xC8\xE2\xE0\xED\xEE\xE2" + '\0';
    ASSERT_TRUE(remote.send("KARTSETZNT", presets));
    auto reply = remote.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ("KARTACKZNT", reply->word());
    ASSERT_TRUE(remote.send("KARTSTTZNT"));
    ASSERT_TRUE(test::waitUntil([&] {
      return std::filesystem::exists(home_.path() + "/Logs/running_heat.txt");
    }));

    for (int passing = 0; passing < 4; ++passing) {
      ASSERT_TRUE(pass(4101, t0 + 1000 + passing * 30000));
      ASSERT_TRUE(pass(4102, t0 + 2000 + passing * 31000));
    }
    program->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, program->waitExit());
  }
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/Logs/running_heat.txt"));

  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    const std::string errors = runtime_.file("run" + std::to_string(run) + ".txt");
    auto program = start(errors);
    ASSERT_TRUE(test::waitForText(errors, "start-up done")) << test::readFile(errors);
    const bool told = test::readFile(errors).find("Восстановлен прерванный заезд №1") != std::string::npos;
    EXPECT_EQ(run == 2, told) << test::readFile(errors);
    program->signal(SIGTERM);
    ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);

    EXPECT_EQ(rows("SELECT session_num,totallaps,karts FROM sessions WHERE null_session=0"),
              (Rows{{"1", "6", "2"}}));
    EXPECT_EQ(rows("SELECT transponder_id,count(*),count(DISTINCT lap_n) FROM laps GROUP BY transponder_id "
                   "ORDER BY transponder_id"),
              (Rows{{"4101", "3", "3"}, {"4102", "3", "3"}}));
    EXPECT_EQ(rows("SELECT DISTINCT pilot_name FROM laps WHERE transponder_id=4101"),
              (Rows{{"\xC8\xE2\xE0\xED\xEE\xE2"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM syslog WHERE event LIKE '%" "\xC2\xEE\xF1\xF1\xF2\xE0\xED\xEE\xE2\xEB\xE5\xED" "%'"),
              (Rows{{"1"}}));
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/Logs/running_heat.txt"));
  }
}

}  // namespace
}  // namespace zz
