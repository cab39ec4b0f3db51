#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "storage/TClientList.h"
#include "storage/TDatabaseProvider.h"

namespace zz::test {

// The embedded server starts once per process, so every test of this
// program shares one started provider in a temporary program folder; it is
// shut down after the last test. Main thread only.
class ClientsTestDatabase {
 public:
  static constexpr const char* kAdminPassword = "secret";

  static TDatabaseProvider& provider();
  // Empties the clients table (ids start again from 1).
  static void clearClients();
  // Inserts a client directly; its id. `birthDate` "YYYY-MM-DD" or "" for
  // none; `regDate` likewise ("" = today).
  static int32_t insertClient(const std::string& lastName, const std::string& firstName,
                              const std::string& card, const std::string& middleName = "",
                              const std::string& phone = "", const std::string& birthDate = "",
                              int32_t bestLapMs = 0, const std::string& regDate = "");
  // Runs a statement on the main connection; fails the test when it fails.
  static void exec(const std::string& sql);
  // The single value of a query ("<null>" for NULL, "" when there is no row).
  static std::string value(const std::string& sql);
  static void shutdown();
};

// Every test that touches the clients table starts with it empty.
class ClientsDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, ClientsTestDatabase::provider().status());
    ClientsTestDatabase::clearClients();
  }
  TDatabaseProvider& provider() { return ClientsTestDatabase::provider(); }
};

}  // namespace zz::test
