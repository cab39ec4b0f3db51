#pragma once

#include <cstdint>
#include <string>

#include "storage/TListSlot.h"

namespace zz {

class TDbConnection;

// One client as the edit dialog gives it. Texts are UTF-8.
struct TClientFields {
  std::string firstName;
  std::string lastName;
  std::string middleName;
  int32_t sex = -1;       // 0 "М", 1 "Ж", -1 not chosen
  std::string birthDate;  // as typed, "d.m.yyyy"; anything else means unknown
  std::string clubCardNo;
  std::string phone;
  std::string email;
};

// The clients table as the clients window uses it: the list with its
// remembered sort order, and the statements that add, change, count and
// delete clients.
//
// Not thread-safe: the provider calls it only under dbLock.
class TClientList {
 public:
  // Sort columns of load().
  static constexpr int kByLastName = 0;
  static constexpr int kByFullName = 1;
  static constexpr int kByClubCard = 2;
  static constexpr int kByPhone = 3;
  static constexpr int kByRegistration = 4;
  static constexpr int kByBestLap = 5;
  static constexpr int kSameOrder = -1;

  TClientList() = default;
  TClientList(const TClientList&) = delete;
  TClientList& operator=(const TClientList&) = delete;

  // Clients whose four names and card equal the given texts; 0 on failure.
  int64_t count(TDbConnection& db, const std::string& firstName, const std::string& lastName,
                const std::string& middleName, const std::string& clubCardNo);
  // Adds a client registered now (a duplicate of a unique key is skipped).
  // 0 / -1.
  int add(TDbConnection& db, const TClientFields& client);
  // Changes every field of client `id`. 0 / -1.
  int update(TDbConnection& db, int32_t id, const TClientFields& client);
  int remove(TDbConnection& db, int32_t id);

  // Loads every client in the order of `sortColumn`: the column chosen last
  // again reverses the direction, another column sorts ascending (best lap:
  // fastest first, clients without one last), kSameOrder (or a column that
  // does not exist) keeps the remembered order: by full name, ascending,
  // until a column is chosen. Row count, 0 on failure (the list is then
  // empty).
  int64_t load(TDbConnection& db, int sortColumn);
  int64_t rowCount() const { return rows_.rowCount(); }
  // Column `column` of row `row` in the table's column order, UTF-8 as
  // stored; "" for NULL or out of range.
  std::string field(int64_t row, int column) { return rows_.text(row, column); }
  void clear() { rows_.clear(); }


  // The birth date as a statement value: the quoted date of a text that
  // reads as day.month.year of a real calendar day, else null.
  static std::string birthDateValue(const std::string& typed);

 private:
  TListSlot rows_;
  // The column chosen last; kSameOrder until the first choice, which then
  // sorts ascending even when it is the full name the list starts with.
  int chosenColumn_ = kSameOrder;
  bool descending_ = false;  // direction of the remembered order
};

}  // namespace zz
