// The clients register through the provider: adding with birth dates,
// counting duplicates, changing, the remembered sort order and deleting.
#include "storage/TClientList.h"

#include <gtest/gtest.h>

#include "ProviderFixture.h"
#include "common/Cp1251.h"
#include "storage/SqlQuote.h"

namespace zz {
namespace {

using test::Rows;

// Columns of getClientField.
constexpr int kId = 0;
constexpr int kFirstName = 1;
constexpr int kLastName = 2;
constexpr int kBirthDate = 5;
constexpr int kCard = 6;
constexpr int kPhone = 7;
constexpr int kBestLap = 9;
constexpr int kRegDate = 12;

class ClientListTest : public test::ProviderFixture {
 protected:
  // Last names in list order.
  std::vector<std::string> lastNames() {
    std::vector<std::string> names;
    for (int64_t row = 0; row < provider_->clientCount(); ++row) names.push_back(provider_->getClientField(row, kLastName));
    return names;
  }
};

struct BirthCase {
  std::string typed;
  std::string stored;
};

class ClientBirthDates : public ClientListTest, public ::testing::WithParamInterface<BirthCase> {};

TEST_P(ClientBirthDates, AreStoredAsDatesOrAsUnknown) {
  ASSERT_EQ(0, provider_->addClient("Иван", "Петров", "", 0, GetParam().typed, "", "", ""));
  EXPECT_EQ(GetParam().stored, value("SELECT birth_date FROM clients"));
  // A change writes the date the same way.
  ASSERT_EQ(0, provider_->updateClient(std::stoi(value("SELECT id FROM clients")), "Иван", "Петров", "", 0,
                                       GetParam().typed, "", "", ""));
  EXPECT_EQ(GetParam().stored, value("SELECT birth_date FROM clients"));
}

INSTANTIATE_TEST_SUITE_P(Typed, ClientBirthDates,
                         ::testing::Values(BirthCase{"5.3.2001", "2001-03-05"}, BirthCase{"05.03.2001", "2001-03-05"},
                                           BirthCase{"", "<null>"}, BirthCase{"__.__.____", "<null>"},
                                           BirthCase{"5.3", "<null>"},
                                           // Days the server would refuse: the change is kept, the date unknown.
                                           BirthCase{"31.02.2001", "<null>"}, BirthCase{"1.13.2001", "<null>"}));

TEST_F(ClientListTest, ClientsAreAddedChangedCountedAndDeleted) {
  const std::string last = "O'Brien \\ Д'Арк";
  ASSERT_EQ(0, provider_->addClient("Анна", last, "Сергеевна", 1, "1.1.1990", "K-007", "+7 900 000-00-00", "a@b.c"));
  EXPECT_EQ(1, provider_->countClients("Анна", last, "Сергеевна", "K-007"));
  EXPECT_EQ(0, provider_->countClients("Анна", last, "Сергеевна", "K-008"));
  EXPECT_EQ("1", value("SELECT reg_date=CURDATE() FROM clients"));
  // A second client with the same data is possible (the window asks first).
  ASSERT_EQ(0, provider_->addClient("Анна", last, "Сергеевна", 1, "1.1.1990", "K-007", "", ""));
  EXPECT_EQ(2, provider_->countClients("Анна", last, "Сергеевна", "K-007"));

  ASSERT_EQ(2, provider_->loadClients(TClientList::kSameOrder));
  EXPECT_EQ(last, provider_->getClientField(0, kLastName));
  EXPECT_EQ("1990-01-01", provider_->getClientField(0, kBirthDate));
  EXPECT_EQ("", provider_->getClientField(0, kBestLap)) << "no best lap yet";
  EXPECT_EQ("", provider_->getClientField(5, kLastName));
  EXPECT_EQ("", provider_->getClientField(0, 13));

  const int32_t first = std::stoi(provider_->getClientField(0, kId));
  ASSERT_EQ(0, provider_->updateClient(first, "Анна", "Иванова", "", 1, "", "K-1", "123456789012345678901234", ""));
  ASSERT_EQ(0, provider_->deleteClient(std::stoi(provider_->getClientField(1, kId))));
  ASSERT_EQ(1, provider_->loadClients(TClientList::kSameOrder));
  EXPECT_EQ("Иванова", provider_->getClientField(0, kLastName));
  EXPECT_EQ("K-1", provider_->getClientField(0, kCard));
  EXPECT_EQ("12345678901234567890", provider_->getClientField(0, kPhone)) << "cut to the column";
  EXPECT_EQ("", provider_->getClientField(0, kBirthDate));
  EXPECT_FALSE(provider_->getClientField(0, kRegDate).empty());

  // The list's cells: row number, names, card, phone and the registration
  // day as dd.mm.yyyy.
  test::execOk(db_, "UPDATE clients SET reg_date='2024-03-05'");
  ASSERT_EQ(1, provider_->loadClients(TClientList::kSameOrder));
  std::vector<std::string> cells;
  for (int c = 0; c < 8; ++c) cells.push_back(provider_->getClientCell(0, c));
  EXPECT_EQ(cells, (std::vector<std::string>{"1", "Иванова", "Анна", "", "K-1", "12345678901234567890", "05.03.2024",
                                             ""}));
  EXPECT_EQ("", provider_->getClientCell(1, 0));
  test::execOk(db_, "UPDATE clients SET reg_date=NULL");
  provider_->loadClients(TClientList::kSameOrder);
  EXPECT_EQ("", provider_->getClientCell(0, 6));
}

TEST_F(ClientListTest, TheSortOrderIsRememberedAndFlipped) {
  provider_->addClient("Борис", "Яковлев", "", 0, "", "3", "", "");
  provider_->addClient("Анна", "Абрамова", "", 1, "", "1", "", "");
  provider_->addClient("Вера", "Михайлова", "", 1, "", "2", "", "");
  provider_->addClient("Глеб", "Абрамов", "", 0, "", "4", "", "");
  test::execOk(db_, "UPDATE clients SET best_lap=41000 WHERE first_name=" + sqlQuote(toCp1251("Борис")));
  test::execOk(db_, "UPDATE clients SET best_lap=39000 WHERE first_name=" + sqlQuote(toCp1251("Вера")));

  // Before any choice the list is by full name, ascending.
  ASSERT_EQ(4, provider_->loadClients(TClientList::kSameOrder));
  EXPECT_EQ(lastNames(), (std::vector<std::string>{"Абрамов", "Абрамова", "Михайлова", "Яковлев"}));
  // Full name chosen: ascending first, the same column again descending.
  ASSERT_EQ(4, provider_->loadClients(TClientList::kByFullName));
  EXPECT_EQ(lastNames(), (std::vector<std::string>{"Абрамов", "Абрамова", "Михайлова", "Яковлев"}));
  provider_->loadClients(TClientList::kByFullName);
  EXPECT_EQ(lastNames(), (std::vector<std::string>{"Яковлев", "Михайлова", "Абрамова", "Абрамов"}));
  // Another column sorts ascending; -1 keeps it.
  provider_->loadClients(TClientList::kByClubCard);
  EXPECT_EQ(lastNames(), (std::vector<std::string>{"Абрамова", "Михайлова", "Яковлев", "Абрамов"}));
  provider_->loadClients(TClientList::kSameOrder);
  EXPECT_EQ(lastNames(), (std::vector<std::string>{"Абрамова", "Михайлова", "Яковлев", "Абрамов"}));
  // Best lap starts with the fastest; clients without one come last.
  provider_->loadClients(TClientList::kByBestLap);
  EXPECT_EQ(lastNames()[0], "Михайлова");
  EXPECT_EQ(lastNames()[1], "Яковлев");
  provider_->loadClients(TClientList::kByBestLap);
  EXPECT_EQ(lastNames()[3], "Михайлова");
}

}  // namespace
}  // namespace zz
