// The program killed in the middle of a heat (kill -9, a power cut) and
// started again: the heat is rebuilt from the daily log with its pilots and
// stored once; a third start does not store it again. The program stores
// into the external MariaDB the test script starts, so the test can read
// the database while the program runs and after it died.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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

// The decoder's clock steps by 20 s in the middle of the heat (a reboot, a
// resync); its heartbeats tell the program. The program is killed after the
// heat and started again: the heat rebuilt from the daily log must be the
// heat it timed live, every lap with its time and its crossing.
class THeatRecoveryClockStepProgramTest : public THeatRecoveryProgramTest,
                                          public ::testing::WithParamInterface<int64_t> {};

TEST_P(THeatRecoveryClockStepProgramTest, TheRebuiltHeatIsTheHeatTimedLive) {
  const int64_t stepMs = GetParam();
  {
    const std::string errors = runtime_.file("setup.txt");
    auto program = start(errors);
    ASSERT_TRUE(test::waitForText(errors, "start-up done")) << test::readFile(errors);
    program->signal(SIGTERM);
    ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);
  }
  const std::string laps =
      "SELECT transponder_id,lap_n,lap_time,hit_timestamp FROM laps ORDER BY transponder_id,lap_n";
  Rows live;
  std::vector<int64_t> driven[2];
  {
    const std::string errors = runtime_.file("live.txt");
    auto program = start(errors);
    ASSERT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
    test::RemoteClient remote;
    ASSERT_TRUE(remote.connect(kRemotePort));
    ASSERT_TRUE(remote.send("KARTSTTZNT"));
    ASSERT_TRUE(test::waitUntil([&] {
      return std::filesystem::exists(home_.path() + "/Logs/running_heat.txt");
    }));

    // A decoder in real time: heartbeats every half second, two karts
    // crossing, the clock stepping at 6 s.
    using Clock = std::chrono::system_clock;
    const Clock::time_point begin = Clock::now();
    auto realMs = [](Clock::time_point at) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    };
    struct Event {
      int64_t atMs;          // after begin
      uint16_t transponder;  // 0 for a heartbeat
    };
    std::vector<Event> events;
    for (int64_t at = 0; at <= 12000; at += 500) events.push_back({at, 0});
    const int64_t crossings[2][4] = {{2000, 4600, 7300, 9900}, {2300, 5100, 7700, 10400}};
    for (int kart = 0; kart < 2; ++kart) {
      for (int i = 0; i < 4; ++i) {
        events.push_back({crossings[kart][i], static_cast<uint16_t>(4101 + kart)});
        if (i > 0) driven[kart].push_back(crossings[kart][i] - crossings[kart][i - 1]);
      }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.atMs < b.atMs; });
    constexpr int64_t kStepAtMs = 6000;
    constexpr uint64_t kDecoderInfo = 0x0001A203;  // serial 1, number 162, filter 3
    for (const Event& event : events) {
      // Paced as the karts drive; the program is not waited for here.
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(event.atMs));
      const int64_t decoderMs = realMs(Clock::now()) + (event.atMs >= kStepAtMs ? stepMs : 0);
      if (event.transponder == 0) {
        const uint64_t value = static_cast<uint64_t>(decoderMs / 1000) | kDecoderInfo << 32;
        const auto beat =
            TDataProcessor::buildRecord(TDataProcessor::kTypeClockRequest, 1, value, 0, 0x04);
        decoder_.sendTo(beat.data(), beat.size(), {test::kLoopback, kLinkPort});
      } else {
        ASSERT_TRUE(pass(event.transponder, static_cast<uint64_t>(decoderMs)));
      }
    }
    ASSERT_TRUE(test::waitUntil([&] { return rows(laps).size() == 6; })) << test::readFile(errors);
    live = rows(laps);
    program->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, program->waitExit());
  }
  // Live, each lap as driven: the step moved no lap (the pacing and the
  // link cost a few ms).
  for (const auto& row : live) {
    const int kart = std::stoi(row[0]) - 4101;
    const int lap = std::stoi(row[1]) - 1;
    ASSERT_TRUE(kart >= 0 && kart < 2 && lap >= 0 && lap < 3) << row[0] << " " << row[1];
    EXPECT_NEAR(std::stod(row[2]), static_cast<double>(driven[kart][lap]), 150.0)
        << "transponder " << row[0] << " lap " << row[1];
  }

  const std::string errors = runtime_.file("rebuild.txt");
  auto program = start(errors);
  ASSERT_TRUE(test::waitForText(errors, "start-up done")) << test::readFile(errors);
  EXPECT_NE(test::readFile(errors).find("Восстановлен прерванный заезд №1"), std::string::npos)
      << test::readFile(errors);
  program->signal(SIGTERM);
  ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);
  EXPECT_EQ(rows(laps), live);
}

INSTANTIATE_TEST_SUITE_P(Steps, THeatRecoveryClockStepProgramTest,
                         ::testing::Values(int64_t{20000}, int64_t{-20000}),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return std::string(info.param > 0 ? "decoderClockForward20s"
                                                             : "decoderClockBack20s");
                         });

}  // namespace
}  // namespace zz
