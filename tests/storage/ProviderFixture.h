#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "StorageTestServer.h"
#include "storage/TDatabaseProvider.h"

namespace zz::test {

// A started provider on a fresh database of the shared embedded server. The
// test's own connection (db_) has the provider's database selected, so the
// tests read and prepare tables by their plain names.
class ProviderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageTestServer::reset();
    provider_ = startProvider(&events_);
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
    execOk(db_, "USE Veduzod_InnoDB");
  }
  void TearDown() override { provider_.reset(); }

  // The provider's start again, as at the next program start.
  void restartProvider() {
    provider_.reset();
    provider_ = startProvider(&events_);
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
  }

  // The single value of a query, "<null>" for NULL; fails the test when the
  // query fails or does not return exactly one row.
  std::string value(const std::string& sql) {
    const Rows rows = queryRows(db_, sql);
    if (rows.size() != 1 || rows[0].empty()) {
      ADD_FAILURE() << sql << " returned " << rows.size() << " rows";
      return std::string();
    }
    return rows[0][0];
  }

  // Waits until the provider's queued writes are in the database.
  void stored() {
    ASSERT_EQ(0, provider_->flushWrites(std::chrono::seconds(60)))
        << provider_->writerStatus().reason;
  }

  // INSERT statements the server has run since it started, on every
  // connection.
  long insertStatements() {
    return std::stol(queryRows(db_, "SHOW GLOBAL STATUS LIKE 'Com_insert'").at(0).at(1));
  }

  TDbConnection& db_ = StorageTestServer::sql();
  ProviderEvents events_;
  std::unique_ptr<TDatabaseProvider> provider_;
};

}  // namespace zz::test
