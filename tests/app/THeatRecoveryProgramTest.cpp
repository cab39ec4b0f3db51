// The program killed in the middle of a heat (kill -9, a power cut) and
// started again: the heat is rebuilt from the daily log with its pilots and
// stored once; a third start does not store it again. The program stores
// into the external MariaDB the test script starts, so the test can read
// the database while the program runs and after it died.
//
// The fault table: the decoder simulator, resending every passing until it
// is acknowledged as a decoder does, drives the program through a fault;
// afterwards every passing it had acknowledged is in the database exactly
// once, as a stored lap or as the first crossing of some heat.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "ExternalDbProgramTest.h"
#include "decoder/TDataProcessor.h"
#include "net/RemoteClient.h"
#include "platform/TUdpSocket.h"
#include "storage/TDbResult.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "tools/decoder-sim/TDecoderSimulator.h"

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
// --- The fault table -----------------------------------------------------------

using Passing = std::pair<uint16_t, uint64_t>;  // transponder, decoder ms

constexpr uint16_t kFirstTransponder = 5001;
constexpr int kKarts = 3;

// The decoder simulator on a thread of its own, resending every passing
// until it is acknowledged: the program may die and come back meanwhile.
class ResendingDecoder {
 public:
  explicit ResendingDecoder(double seconds) {
    TDecoderSimulator::Options options;
    options.karts = kKarts;
    options.lapMs = 2600;  // well above the minimum lap time (2 s)
    options.jitterMs = 150;
    options.firstTransponder = kFirstTransponder;
    options.seconds = seconds;
    options.resendMs = 200;
    options.seed = 31;
    simulator_ = std::make_unique<TDecoderSimulator>(options);
    simulator_->setSentHook([this](uint16_t transponder, uint64_t timestampMs, auto) {
      std::lock_guard<std::mutex> guard(mutex_);
      sent_.emplace_back(transponder, timestampMs);
    });
  }
  ~ResendingDecoder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Takes UDP 1309 before the program can, so the program's link binds
  // its next port, where the simulator sends.
  bool open() { return simulator_->open() == 0; }
  void start() {
    thread_ = std::thread([this] { simulator_->run(stop_, std::chrono::seconds(90)); });
  }
  // No new passing from now on; the ones not acknowledged are still resent.
  void stopPassings() { stop_ = true; }
  // Waits for the run and its resends to end; true when every passing sent
  // was acknowledged.
  bool finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return simulator_->stats().acksMissing() == 0;
  }
  size_t sentCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_.size();
  }
  std::vector<Passing> sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  TDecoderSimulator::Stats stats() const { return simulator_->stats(); }

 private:
  std::unique_ptr<TDecoderSimulator> simulator_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Passing> sent_;
};

enum class Fault {
  // The external server is down while a heat runs and closes; the program
  // is killed; it starts again with the server back.
  kServerDownHeatClosedThenKilled,
  // The program is killed mid-heat and stays down while passings are made;
  // it starts again and gets the decoder's resends.
  kKilledMidHeatWithResendsPending,
  // The karts cross before the program listens; the heat starts itself at
  // the first crossing the decoder resends.
  kCrossingsBeforeTheProgramListens,
};

struct FaultRow {
  const char* name;
  Fault fault;
};

class THeatRecoveryFaultTest : public test::ExternalDbProgramTest,
                               public ::testing::WithParamInterface<FaultRow> {
 protected:
  THeatRecoveryFaultTest() : ExternalDbProgramTest("zz_recovery_faults") {}

  void SetUp() override {
    ExternalDbProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The simulator is the decoder on UDP 1309.
    decoder_.close();
  }

  std::unique_ptr<test::ProgramProcess> startProgram(const std::string& name) {
    const std::string errors = runtime_.file(name + ".txt");
    auto program = start(errors, {"--headless"});
    EXPECT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
    return program;
  }
  std::string errors(const std::string& name) { return test::readFile(runtime_.file(name + ".txt")); }

  // The first start makes the tables; the karts get their transponders.
  void prepareTrack(bool autoStart) {
    auto program = startProgram("setup");
    program->signal(SIGTERM);
    ASSERT_EQ(0, program->waitExit()) << errors("setup");
    for (int kart = 0; kart < kKarts; ++kart) {
      ASSERT_TRUE(exec("INSERT INTO karts (kart_name,transponder_id,kart_num) VALUES ('Sodi'," +
                       std::to_string(kFirstTransponder + kart) + "," + std::to_string(kart + 1) + ")"));
    }
    if (autoStart) {
      ASSERT_TRUE(exec("REPLACE INTO preferences (vkey,value) VALUES ('autostart','1')"));
    }
  }

  static std::string command(test::RemoteClient& remote, std::string_view word) {
    if (!remote.send(word)) return "not sent";
    while (auto reply = remote.readFrame()) {
      if (!reply->wordIs("KARTZNTDAT")) return std::string(reply->word());
    }
    return "no answer";
  }

  std::string logFolder() const { return home_.path() + "/Logs/"; }
  bool closedRecordKept() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder(), ec)) {
      if (entry.path().filename().string().rfind("closed_heat_", 0) == 0) return true;
    }
    return false;
  }

  // Every passing as the database holds it, with how often: each
  // participant's first crossing (the start of its first lap) and the end
  // of each of its laps, in every heat.
  std::map<Passing, int> storedPassings() {
    std::map<Passing, int> stored;
    for (const auto& row : rows("SELECT transponder_id,lap_n,lap_time,hit_timestamp FROM laps")) {
      const auto transponder = static_cast<uint16_t>(std::stoi(row.at(0)));
      const uint64_t end = std::stoull(row.at(3));
      ++stored[{transponder, end}];
      if (row.at(1) == "1") ++stored[{transponder, end - std::stoull(row.at(2))}];
    }
    return stored;
  }

  // What is wrong with the database's passings against those acknowledged;
  // "" when each acknowledged passing is there exactly once.
  std::string differences(const std::vector<Passing>& acknowledged) {
    std::map<Passing, int> stored = storedPassings();
    std::string wrong;
    for (const Passing& passing : acknowledged) {
      const std::string name = std::to_string(passing.first) + "@" + std::to_string(passing.second);
      const auto found = stored.find(passing);
      if (found == stored.end()) {
        wrong += " missing " + name + ";";
        continue;
      }
      if (found->second != 1) wrong += " " + std::to_string(found->second) + " times " + name + ";";
      stored.erase(found);
    }
    for (const auto& [passing, count] : stored) {
      wrong += " never sent " + std::to_string(passing.first) + "@" + std::to_string(passing.second) + ";";
    }
    return wrong;
  }
};

TEST_P(THeatRecoveryFaultTest, EveryAcknowledgedPassingEndsInOneStoredLapOrFirstCrossing) {
  const Fault fault = GetParam().fault;
  ASSERT_NO_FATAL_FAILURE(prepareTrack(fault == Fault::kCrossingsBeforeTheProgramListens));
  // It runs until told; each row stops it once the program had enough.
  ResendingDecoder decoder(600);
  std::unique_ptr<test::ProgramProcess> program;
  test::RemoteClient remote;
  ASSERT_TRUE(decoder.open()) << "UDP 1309 is taken";

  if (fault == Fault::kCrossingsBeforeTheProgramListens) {
    decoder.start();
    // A few crossings wait in the decoder before anyone listens.
    ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= 4; }));
    program = startProgram("run");
    ASSERT_TRUE(test::waitForText(runtime_.file("run.txt"), "heat 1 started")) << errors("run");
    const size_t atTheStart = decoder.sentCount();
    ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= atTheStart + 6; }));
  } else {
    program = startProgram("run");
    ASSERT_TRUE(remote.connect(kRemotePort));
    ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
    ASSERT_TRUE(test::waitForText(runtime_.file("run.txt"), "heat 1 started")) << errors("run");
    decoder.start();
  }

  switch (fault) {
    case Fault::kServerDownHeatClosedThenKilled: {
      ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= 3; }));
      ASSERT_TRUE(stopServer());
      ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= 12; }));
      ASSERT_EQ(command(remote, "KARTSTPZNT"), "KARTACKZNT");
      // Every kart crosses once more, and the heat closes.
      ASSERT_TRUE(test::waitUntil([&] { return closedRecordKept(); })) << errors("run");
      decoder.stopPassings();
      ASSERT_TRUE(decoder.finish());
      EXPECT_FALSE(std::filesystem::exists(logFolder() + "running_heat.txt"));
      program->signal(SIGKILL);
      ASSERT_EQ(128 + SIGKILL, program->waitExit());
      ASSERT_TRUE(startServer());
      program = startProgram("restart");
      EXPECT_NE(std::string::npos, errors("restart").find("Восстановлен прерванный заезд №1"))
          << errors("restart");
      break;
    }
    case Fault::kKilledMidHeatWithResendsPending: {
      ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= 4; }));
      program->signal(SIGKILL);
      ASSERT_EQ(128 + SIGKILL, program->waitExit());
      const size_t atTheKill = decoder.sentCount();
      // Crossings made while nobody listens wait in the decoder.
      ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= atTheKill + 3; }));
      EXPECT_GT(decoder.stats().resends, 0u);
      program = startProgram("restart");
      EXPECT_NE(std::string::npos, errors("restart").find("Восстановлен прерванный заезд №1, он продолжается"))
          << errors("restart");
      const size_t atTheRestart = decoder.sentCount();
      ASSERT_TRUE(test::waitUntil([&] { return decoder.sentCount() >= atTheRestart + 6; }));
      break;
    }
    case Fault::kCrossingsBeforeTheProgramListens:
      break;
  }

  ASSERT_TRUE(decoder.finish()) << "acknowledged " << decoder.stats().acksReceived << " of "
                                << decoder.stats().passingsSent;
  program->signal(SIGTERM);
  ASSERT_EQ(0, program->waitExit()) << errors("restart");

  EXPECT_EQ("", differences(decoder.sent())) << errors("run") << errors("restart");
  EXPECT_EQ(rows("SELECT count(*) FROM sessions WHERE null_session=0"), (Rows{{"1"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM laps WHERE null_session<>0"), (Rows{{"0"}}));
  EXPECT_FALSE(std::filesystem::exists(logFolder() + "running_heat.txt"));
  EXPECT_FALSE(closedRecordKept());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, THeatRecoveryFaultTest,
    ::testing::Values(FaultRow{"ServerDownHeatClosedThenKilled", Fault::kServerDownHeatClosedThenKilled},
                      FaultRow{"KilledMidHeatWithResendsPending", Fault::kKilledMidHeatWithResendsPending},
                      FaultRow{"CrossingsBeforeTheProgramListens", Fault::kCrossingsBeforeTheProgramListens}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zz
