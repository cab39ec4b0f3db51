#include "ClientsTestDatabase.h"

#include <memory>

#include "common/Cp1251.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "support/TempDir.h"

namespace zz::test {
namespace {

struct Shared {
  std::unique_ptr<TempDir> home;
  std::unique_ptr<TDatabaseProvider> provider;
};

Shared& shared() {
  static Shared value;
  return value;
}

class DatabaseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { ClientsTestDatabase::shutdown(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DatabaseEnvironment);

std::string orNull(const std::string& text) { return text.empty() ? "NULL" : sqlQuote(text); }

}  // namespace

TDatabaseProvider& ClientsTestDatabase::provider() {
  Shared& s = shared();
  if (!s.provider) {
    s.home = std::make_unique<TempDir>();
    TDatabaseProviderOptions options;
    options.basePath = s.home->path();
    options.adminPassword = kAdminPassword;
    s.provider = std::make_unique<TDatabaseProvider>(nullptr, std::move(options));
  }
  return *s.provider;
}

void ClientsTestDatabase::clearClients() { exec("TRUNCATE TABLE clients"); }

int32_t ClientsTestDatabase::insertClient(const std::string& lastName, const std::string& firstName,
                                          const std::string& card, const std::string& middleName,
                                          const std::string& phone, const std::string& birthDate,
                                          int32_t bestLapMs, const std::string& regDate) {
  exec("INSERT INTO clients (first_name,last_name,middle_name,sex,birth_date,club_card_no,phone_num,"
       "e_mail,best_lap,reg_date) VALUES (" +
       sqlText(firstName) + "," + sqlText(lastName) + "," + sqlText(middleName) + ",0," +
       orNull(birthDate) + "," + sqlText(card) + "," + sqlText(phone) + ",''," +
       (bestLapMs > 0 ? std::to_string(bestLapMs) : std::string("NULL")) + "," +
       (regDate.empty() ? std::string("CURDATE()") : sqlQuote(regDate)) + ")");
  TDatabaseProvider& db = provider();
  std::lock_guard<std::recursive_mutex> guard(db.dbLock());
  return static_cast<int32_t>(db.connection()->insertId());
}

void ClientsTestDatabase::exec(const std::string& sql) {
  TDatabaseProvider& db = provider();
  std::lock_guard<std::recursive_mutex> guard(db.dbLock());
  ASSERT_NE(nullptr, db.connection());
  EXPECT_EQ(0, db.connection()->execute(sql)) << sql << ": " << db.connection()->errorText();
}

std::string ClientsTestDatabase::value(const std::string& sql) {
  TDatabaseProvider& db = provider();
  std::lock_guard<std::recursive_mutex> guard(db.dbLock());
  if (db.connection() == nullptr) return std::string();
  std::unique_ptr<TDbResult> result = db.connection()->query(sql);
  if (!result || !result->next()) return std::string();
  const std::optional<std::string> field = result->value(0);
  return field ? fromCp1251(*field) : std::string("<null>");
}

void ClientsTestDatabase::shutdown() {
  Shared& s = shared();
  s.provider.reset();
  s.home.reset();
}

}  // namespace zz::test
