// The program killed in the middle of a heat (kill -9, a power cut) and
// started again: the heat is rebuilt from the daily log with its pilots and
// stored once; a third start does not store it again. The program stores
// into the external MariaDB the test script starts, so the test can read
// the database while the program runs and after it died.
#include <gtest/gtest.h>
#include <mysql.h>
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
#include "ProgramProcess.h"
#include "decoder/TDataProcessor.h"
#include "net/RemoteClient.h"
#include "platform/TUdpSocket.h"
#include "storage/TDbResult.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zz {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr uint16_t kRepliesPort = 1309;  // the decoder's port; the link takes the next
constexpr uint16_t kLinkPort = 6309;
constexpr uint16_t kRemotePort = 1311;
constexpr const char* kDatabase = "zz_recovery";

class THeatRecoveryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* socket = std::getenv("ZZ_EXTERNAL_DB_SOCKET");
    const char* port = std::getenv("ZZ_EXTERNAL_DB_PORT");
    if (!socket || !*socket || !port || !*port) {
      GTEST_SKIP() << "no external MariaDB (ZZ_EXTERNAL_DB_SOCKET/ZZ_EXTERNAL_DB_PORT unset); "
                      "tools/test.sh starts one";
    }
    port_ = port;
    root_ = mysql_init(nullptr);
    mysql_options(root_, MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
    ASSERT_NE(nullptr, mysql_real_connect(root_, "localhost", "root", nullptr, nullptr, 0, socket, 0))
        << mysql_error(root_);
    for (const std::string& sql :
         {std::string("SET NAMES cp1251"), std::string("DROP DATABASE IF EXISTS ") + kDatabase,
          std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET cp1251",
          std::string("DROP USER IF EXISTS 'zz_crash'@'127.0.0.1'"),
          std::string("CREATE USER 'zz_crash'@'127.0.0.1' IDENTIFIED BY 'Kart-2024'"),
          std::string("GRANT ALL ON ") + kDatabase + ".* TO 'zz_crash'@'127.0.0.1'"}) {
      ASSERT_EQ(0, mysql_query(root_, sql.c_str())) << sql << ": " << mysql_error(root_);
    }
    std::ofstream(home_.file("db.ini")) << "HOST:127.0.0.1\nUSER:zz_crash\nPASSWORD:Kart-2024\n"
                                        << "DATABASE:" << kDatabase << "\n";
    const uint16_t ports[] = {kRepliesPort};
    ASSERT_EQ(kRepliesPort, decoder_.bindFirstFree(ports, test::kLoopback)) << "UDP 1309 is taken";
  }
  void TearDown() override {
    if (root_ != nullptr) {
      mysql_query(root_, (std::string("DROP DATABASE IF EXISTS ") + kDatabase).c_str());
      mysql_close(root_);
    }
  }

  std::unique_ptr<test::ProgramProcess> start(const std::string& errors) {
    return std::make_unique<test::ProgramProcess>(
        std::vector<std::string>{"--home", home_.path()}, runtime_.path(), errors,
        std::vector<std::string>{"MYSQL_TCP_PORT=" + port_, "ZEDU_ADMIN_PASSWORD=secret"});
  }

  Rows rows(const std::string& sql) {
    Rows result;
    const std::string statement = std::string("USE ") + kDatabase;
    if (mysql_query(root_, statement.c_str()) != 0 || mysql_query(root_, sql.c_str()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(root_);
      return result;
    }
    TDbResult rowsRead(mysql_store_result(root_));
    while (rowsRead.next()) {
      std::vector<std::string> row;
      for (unsigned i = 0; i < rowsRead.fieldCount(); ++i) row.push_back(rowsRead.value(i).value_or("<null>"));
      result.push_back(row);
    }
    return result;
  }

  // Sends a passing and waits for its acknowledgement.
  bool pass(uint16_t transponder, uint64_t timestampMs) {
    const auto record =
        TDataProcessor::buildRecord(TDataProcessor::kTypePassing, transponder, timestampMs, 0x0BB8, 0);
    const auto expected =
        TDataProcessor::buildRecord(TDataProcessor::kTypePassingAck, transponder, timestampMs, 0, 0);
    uint8_t reply[2048];
    auto lastSent = std::chrono::steady_clock::time_point();
    return test::waitUntil([&] {
      // A decoder resends what is not acknowledged.
      if (std::chrono::steady_clock::now() - lastSent > std::chrono::milliseconds(200)) {
        decoder_.sendTo(record.data(), record.size(), {test::kLoopback, kLinkPort});
        lastSent = std::chrono::steady_clock::now();
      }
      const int length = decoder_.receiveFrom(reply, sizeof reply, nullptr);
      for (int at = 0; at + 20 <= length; at += 20) {
        if (std::equal(expected.begin(), expected.end(), reply + at)) return true;
      }
      return false;
    });
  }

  test::TempDir runtime_, home_;
  TUdpSocket decoder_;
  MYSQL* root_ = nullptr;
  std::string port_;
};

TEST_F(THeatRecoveryProgramTest, AHeatKilledMidwayIsRecoveredWithItsNamesOnceNotTwice) {
  {
    // The first start makes the tables; kart 7 carries transponder 4101.
    const std::string errors = runtime_.file("setup.txt");
    auto program = start(errors);
    ASSERT_TRUE(test::waitForText(errors, "start-up done")) << test::readFile(errors);
    program->signal(SIGTERM);
    ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);
    ASSERT_EQ(0, mysql_query(root_, (std::string("INSERT INTO ") + kDatabase +
                                     ".karts (kart_name,transponder_id,kart_num) VALUES ('Sodi',4101,7)")
                                        .c_str()))
        << mysql_error(root_);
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
