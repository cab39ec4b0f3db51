// The kart register through the provider: the cached kart list, its
// refusals, the transponder passings and the voltages they bring.
#include "storage/TKartRegister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>

#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "support/ScopedCommaLocale.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::Rows;

class KartRegisterTest : public test::ProviderFixture {
 protected:
  // The kart list as (number, name, transponder) in list order.
  std::vector<std::tuple<int, std::string, int>> list() {
    std::vector<std::tuple<int, std::string, int>> karts;
    for (int i = 0; i < provider_->kartCount(); ++i) {
      const TKart kart = provider_->getKart(i);
      karts.emplace_back(kart.kartNum, kart.name, kart.transponderId);
    }
    return karts;
  }
};

TEST_F(KartRegisterTest, ANumberOrTransponderInUseIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(0, provider_->addKart("Rotax", 4101, 7));
  EXPECT_EQ(TDatabaseProvider::kKartNumberUsed, provider_->addKart("Other", 4102, 7));
  EXPECT_EQ(TDatabaseProvider::kTransponderBound, provider_->addKart("Other", 4101, 8));
  // The number is tested first.
  EXPECT_EQ(TDatabaseProvider::kKartNumberUsed, provider_->addKart("Other", 4101, 7));
  EXPECT_EQ("1", value("SELECT count(*) FROM karts"));
  EXPECT_EQ(1, provider_->kartCount());
}

TEST_F(KartRegisterTest, EmptyKartsAreNeverDuplicates) {
  EXPECT_EQ(0, provider_->addKart("", 0, 0));
  EXPECT_EQ(0, provider_->addKart("", 0, 0));
  EXPECT_EQ(2, provider_->kartCount());
  EXPECT_EQ(-1, provider_->findKartByTransponder(0)) << "transponder 0 means none";
}

TEST_F(KartRegisterTest, AKartMayKeepItsOwnTransponderButNotTakeAnothers) {
  ASSERT_EQ(0, provider_->addKart("A", 101, 1));
  ASSERT_EQ(0, provider_->addKart("B", 102, 2));
  const int32_t a = provider_->findKartByTransponder(101);
  const int32_t b = provider_->findKartByTransponder(102);
  ASSERT_NE(-1, a);
  EXPECT_EQ(TDatabaseProvider::kTransponderBound, provider_->updateKart(a, "A", 102, 1));
  EXPECT_EQ(Rows({{"101"}}), test::queryRows(db_, "SELECT transponder_id FROM karts WHERE id=" + std::to_string(a)));
  // Its own transponder, a new name and a number already on B: accepted
  // (only adding checks numbers).
  const int index = provider_->updateKart(a, "A2", 101, 2);
  ASSERT_GE(index, 0);
  EXPECT_EQ(a, provider_->getKart(index).id);
  EXPECT_EQ("A2", provider_->getKartById(a).name);
  EXPECT_EQ(b, provider_->findKartByTransponder(102));
}

TEST_F(KartRegisterTest, ListIsByNumberAtStartAndByIdAfterAnEdit) {
  test::execOk(db_, "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES "
              "(1,'Sodi',11,12),(2,'Rotax',12,3),(3,'Sodi',13,7),(4,'',14,0)");
  restartProvider();
  EXPECT_EQ(list(), (std::vector<std::tuple<int, std::string, int>>{
                        {0, "", 14}, {3, "Rotax", 12}, {7, "Sodi", 13}, {12, "Sodi", 11}}));
  // Kart types: the distinct names that are not empty.
  ASSERT_EQ(2, provider_->kartTypeCount());
  std::vector<std::string> types = {provider_->getKartType(0), provider_->getKartType(1)};
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"Rotax", "Sodi"}));
  EXPECT_EQ("", provider_->getKartType(2));

  ASSERT_EQ(0, provider_->addKart("Новый", 15, 5));
  EXPECT_EQ(list(), (std::vector<std::tuple<int, std::string, int>>{
                        {12, "Sodi", 11}, {3, "Rotax", 12}, {7, "Sodi", 13}, {0, "", 14}, {5, "Новый", 15}}));
  EXPECT_EQ(3, provider_->kartTypeCount());
  EXPECT_EQ(toCp1251("Новый"), value("SELECT kart_name FROM karts WHERE kart_num=5"));
}

TEST_F(KartRegisterTest, UnknownIdsAndIndexesGiveThePlaceholderOrZeros) {
  const TKart placeholder = provider_->getKartById(99);
  EXPECT_EQ(-1, placeholder.id);
  EXPECT_EQ(0, placeholder.kartNum);
  EXPECT_EQ("Kart", placeholder.name);
  EXPECT_EQ(0, placeholder.transponderId);
  const TKart outside = provider_->getKart(3);
  EXPECT_EQ(0, outside.id);
  EXPECT_EQ("", outside.name);
  EXPECT_EQ(0, provider_->getKart(-1).kartNum);
}

TEST_F(KartRegisterTest, DeletingAKartKeepsItsLaps) {
  ASSERT_EQ(0, provider_->addKart("Rotax", 4101, 7));
  const int32_t id = provider_->findKartByTransponder(4101);
  test::execOk(db_, "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id) VALUES (1,1,30000,4101," +
                  std::to_string(id) + ")");
  EXPECT_EQ(0, provider_->deleteKart(id));
  EXPECT_EQ(0, provider_->kartCount());
  EXPECT_EQ("Kart", provider_->getKartById(id).name);
  EXPECT_EQ(std::to_string(id), value("SELECT kart_id FROM laps"));
}

TEST_F(KartRegisterTest, ALongNameIsCutToTheColumnInsteadOfFailing) {
  const std::string longName(40, 'x');
  ASSERT_EQ(0, provider_->addKart(longName, 0, 0));
  EXPECT_EQ(std::string(32, 'x'), provider_->getKart(0).name);
}

TEST_F(KartRegisterTest, APassingIsCountedOncePerTimestamp) {
  EXPECT_EQ(0, provider_->storeTransponderPass(4101, 1000, 2.95f));
  EXPECT_EQ(0, provider_->storeTransponderPass(4101, 1000, 2.95f));  // repeated report
  stored();
  EXPECT_EQ(Rows({{"1", "2.95", "1000"}}),
            test::queryRows(db_, "SELECT pass_count,round(battery_voltage,2),last_hit_ts FROM transponders"));
  EXPECT_EQ(0, provider_->storeTransponderPass(4101, 900, 3.1f));  // late report
  EXPECT_EQ(0, provider_->storeTransponderPass(4101, 5000, 2.8f));
  stored();
  EXPECT_EQ(Rows({{"2", "2.80", "5000"}}),
            test::queryRows(db_, "SELECT pass_count,round(battery_voltage,2),last_hit_ts FROM transponders"));
  ASSERT_EQ(1u, provider_->transponders().size());
  EXPECT_EQ(5000u, provider_->transponders()[0].lastHitTs);
}

TEST_F(KartRegisterTest, TheKartCarryingTheTransponderShowsItsVoltage) {
  ASSERT_EQ(0, provider_->addKart("Rotax", 4101, 7));
  ASSERT_EQ(0, provider_->storeTransponderPass(4101, 1000, 11.9f));
  stored();
  EXPECT_FLOAT_EQ(11.9f, provider_->getKart(0).batteryVoltage);
  // Read back from the transponders table, rounded to two decimals.
  restartProvider();
  EXPECT_FLOAT_EQ(11.9f, provider_->getKart(0).batteryVoltage);
  EXPECT_EQ(0, provider_->storeTransponderPass(4101, 2000, 2.956f));
  stored();
  EXPECT_FLOAT_EQ(2.96f, provider_->getKart(0).batteryVoltage);
}

// A window toolkit sets the locale from the environment: with a Russian one
// "%.2f" writes "2,95", which would split the value into two columns.
TEST_F(KartRegisterTest, VoltageIsStoredWithAPointWhateverTheLocale) {
  int stored = -1;
  {
    test::ScopedCommaLocale russian;
    if (!russian.active()) GTEST_SKIP() << russian.why();
    stored = provider_->storeTransponderPass(4101, 1000, 2.95f);
  }
  EXPECT_EQ(0, stored);
  this->stored();
  EXPECT_EQ(Rows({{"4101", "2.95"}}), test::queryRows(db_, "SELECT id,round(battery_voltage,2) FROM transponders"));
}

}  // namespace
}  // namespace zz
