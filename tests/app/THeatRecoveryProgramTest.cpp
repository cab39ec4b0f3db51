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
