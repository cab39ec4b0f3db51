// The history indexes: every start adds them, to a new database and to one
// that had none, and a start that finds them leaves them as they are.
#include "storage/TQueryIndexes.h"

#include <gtest/gtest.h>

#include <set>

#include "ProviderFixture.h"

namespace zz {
namespace {

class TQueryIndexesTest : public test::ProviderFixture {
 protected:
  std::set<std::string> lapIndexes() {
    std::set<std::string> names;
    for (const auto& row : test::queryRows(db_, "SHOW INDEX FROM laps")) names.insert(row.at(2));
    return names;
  }
  static bool hasHistoryIndexes(const std::set<std::string>& names) {
    return names.count("laps_recent") && names.count("laps_fastest") && names.count("laps_period");
  }
};

TEST_F(TQueryIndexesTest, EveryStartAddsTheMissingIndexesAndKeepsTheRows) {
  EXPECT_TRUE(hasHistoryIndexes(lapIndexes()));
  test::execOk(db_, "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,hit_timestamp) "
                    "VALUES (1,1,30000,11,1,1717000000000),(1,2,31000,11,1,1717000031000)");
  // A database of an earlier version has none of them.
  for (const char* index : {"laps_recent", "laps_fastest", "laps_period"}) {
    test::execOk(db_, std::string("DROP INDEX ") + index + " ON laps");
  }
  EXPECT_FALSE(hasHistoryIndexes(lapIndexes()));
  restartProvider();
  EXPECT_TRUE(hasHistoryIndexes(lapIndexes()));
  EXPECT_EQ("2", value("SELECT COUNT(*) FROM laps"));
  // Found in place, they are left alone.
  restartProvider();
  EXPECT_TRUE(hasHistoryIndexes(lapIndexes()));
  EXPECT_EQ(0, TQueryIndexes::ensure(db_));
}

}  // namespace
}  // namespace zz
