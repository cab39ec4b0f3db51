#pragma once

#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ProgramProcess.h"
#include "platform/TUdpSocket.h"
#include "support/TempDir.h"

namespace zz::test {

// The program as a separate process storing into the external MariaDB the
// test script starts (so a test reads the database while the program runs
// and after it ended), with a decoder on UDP 1309 of loopback that the
// program's link answers from 6309. Skips when no external server runs.
class ExternalDbProgramTest : public ::testing::Test {
 protected:
  using Rows = std::vector<std::vector<std::string>>;

  static constexpr uint16_t kRepliesPort = 1309;  // the decoder's port; the link takes the next
  static constexpr uint16_t kLinkPort = 6309;
  static constexpr uint16_t kRemotePort = 1311;

  explicit ExternalDbProgramTest(std::string database) : database_(std::move(database)) {}

  void SetUp() override;
  void TearDown() override;

  // Starts the program on the test's home with `extra` arguments (and the
  // limit on open files, when given); its standard error goes to `errors`.
  std::unique_ptr<ProgramProcess> start(const std::string& errors,
                                        const std::vector<std::string>& extra = {},
                                        const rlimit* fileLimit = nullptr);
  // The rows of a query on the program's database (cp1251 texts).
  Rows rows(const std::string& sql);
  // Runs a statement on the program's database; false when it failed.
  bool exec(const std::string& sql);
  // Sends a passing and waits for its acknowledgement, resending as a
  // decoder does.
  bool pass(uint16_t transponder, uint64_t timestampMs);
  // Stops the external server (true once it is down), or starts it again
  // on its data and reconnects the test (true once it answers). Skips the
  // test when the script did not say where the server's data is.
  bool stopServer();
  bool startServer();

  const std::string database_;
  TempDir runtime_, home_;
  TUdpSocket decoder_;
  MYSQL* root_ = nullptr;
  std::string port_;
  std::string socket_;
  bool serverStopped_ = false;  // by stopServer(), not started again yet
};

}  // namespace zz::test
