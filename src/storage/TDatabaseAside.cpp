#include "storage/TDatabaseAside.h"

#include <memory>
#include <vector>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"

namespace zz {
namespace {

// Further tries when a name is taken (two failed starts in one second).
constexpr int kMaxNameTries = 9;

}  // namespace

std::optional<std::vector<std::string>> TDatabaseAside::tables(TDbConnection& connection) {
  std::unique_ptr<TDbResult> rows = connection.query(
      "SELECT TABLE_NAME FROM information_schema.tables WHERE table_schema=DATABASE() "
      "AND TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME");
  if (!rows) return std::nullopt;
  std::vector<std::string> names;
  while (rows->next()) names.push_back(rows->text(0));
  return names;
}

std::string TDatabaseAside::asideName(const std::string& database, std::time_t now) {
  std::tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const std::string tail = std::string(kInfix) + stamp;
  // Room for a "_9" when the name is taken.
  const size_t room = kMaxNameLength - tail.size() - 2;
  return database.substr(0, room) + tail;
}

std::optional<std::string> TDatabaseAside::move(TDbConnection& connection, const std::string& database,
                                                std::time_t now, std::string* error) {
  auto failed = [&](const std::string& reason) -> std::optional<std::string> {
    if (error) *error = reason + ": " + connection.errorText();
    return std::nullopt;
  };
  const std::optional<std::vector<std::string>> listed = tables(connection);
  if (!listed) return failed("cannot list the tables of " + database);
  const std::vector<std::string>& names = *listed;

  const std::string base = asideName(database, now);
  std::string aside;
  for (int attempt = 1; attempt <= kMaxNameTries && aside.empty(); ++attempt) {
    const std::string name = attempt == 1 ? base : base + "_" + std::to_string(attempt);
    // Without IF NOT EXISTS: a name taken by an earlier move is never reused.
    if (connection.execute("CREATE DATABASE " + sqlIdentifier(name) + " CHARACTER SET cp1251") == 0) {
      aside = name;
    }
  }
  if (aside.empty()) return failed("cannot create a database beside " + database);
  if (names.empty()) return aside;

  // One statement: the server moves all the tables or none.
  std::string rename = "RENAME TABLE ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) rename += ",";
    rename += sqlIdentifier(database) + "." + sqlIdentifier(names[i]) + " TO " + sqlIdentifier(aside) +
              "." + sqlIdentifier(names[i]);
  }
  if (connection.execute(rename) != 0) {
    std::optional<std::string> result = failed("cannot move the tables of " + database + " to " + aside);
    // Made a moment ago and still empty: it holds nothing of anyone's.
    connection.execute("DROP DATABASE " + sqlIdentifier(aside));
    return result;
  }
  debugOutput("database " + database + " moved aside to " + aside + " (" + std::to_string(names.size()) +
              " tables)");
  return aside;
}

}  // namespace zz
