/*
 * Builds the statements that count, add, change, delete and list rows of the clients table. Each
 * text field passes through sqlText with its column width, and the birth date through
 * birthDateValue. load keeps the chosen sort column and direction between calls, so calling it
 * again with the same column flips the order; it then hands the query to rows_.
 */
#include "storage/TClientList.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "storage/ScanIntegers.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"

namespace zz {
namespace {

// Column widths of the clients table, in characters.
constexpr size_t kNameChars = 255;
constexpr size_t kCardChars = 32;
constexpr size_t kPhoneChars = 20;
constexpr size_t kEmailChars = 255;

// The order expression of each sort column.
const char* orderExpression(int column) {
  switch (column) {
    case TClientList::kByLastName: return "last_name";
    case TClientList::kByClubCard: return "club_card_no";
    case TClientList::kByPhone: return "phone_num";
    case TClientList::kByRegistration: return "reg_date";
    case TClientList::kByBestLap: return "-best_lap";
    // kByFullName and any other value reach this case, so an unknown column sorts by the full
    // name.
    default: return "CONCAT_WS(' ',last_name,first_name,middle_name)";
  }
}

}  // namespace

// "5.3.2001" gives '2001-03-05' with its quotes, ready for the statement; text that does not give
// three numbers, such as "5.3", gives the keyword NULL.
std::string TClientList::birthDateValue(const std::string& typed) {
  const std::vector<int> n = scanIntegers(typed, "%d.%d.%d");
  if (n.size() != 3) return "NULL";
  // A date the server would refuse (31.02) would make the whole change
  // fail; it is stored as unknown instead.
  const std::chrono::year_month_day date{std::chrono::year(n[2]), std::chrono::month(static_cast<unsigned>(n[1])),
                                         std::chrono::day(static_cast<unsigned>(n[0]))};
  // Day, month and year must each be at least 1, and the year at most 9999, which keeps %04d to
  // four digits; "31.02.2024" passes those checks but fails ok().
  if (n[0] < 1 || n[1] < 1 || n[2] < 1 || n[2] > 9999 || !date.ok()) return "NULL";
  char text[32];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", n[2], n[1], n[0]);
  return text;
}

int64_t TClientList::count(TDbConnection& db, const std::string& firstName, const std::string& lastName,
                           const std::string& middleName, const std::string& clubCardNo) {
  // The texts are cut to the same widths as in add, so a long entry is compared in the same cut
  // form that add writes.
  const std::optional<std::string> found = db.queryValue(
      "SELECT count(*) FROM clients WHERE first_name=" + sqlText(firstName, kNameChars) +
      " AND last_name=" + sqlText(lastName, kNameChars) + " AND middle_name=" +
      sqlText(middleName, kNameChars) + " AND club_card_no=" + sqlText(clubCardNo, kCardChars));
  // No row, or a text that parseInteger does not read, counts as 0.
  return found ? parseInteger(*found).value_or(0) : 0;
}

int TClientList::add(TDbConnection& db, const TClientFields& c) {
  // INSERT IGNORE turns errors such as a duplicate key into warnings, so such a row is skipped
  // instead of failing the statement. reg_date gets the server's time here and is not set in
  // update.
  return db.execute(
      "INSERT IGNORE INTO clients (first_name,last_name,middle_name,sex,birth_date,club_card_no,phone_num,"
      "e_mail,reg_date) VALUES (" +
      sqlText(c.firstName, kNameChars) + "," + sqlText(c.lastName, kNameChars) + "," +
      sqlText(c.middleName, kNameChars) + "," + std::to_string(c.sex) + "," + birthDateValue(c.birthDate) +
      "," + sqlText(c.clubCardNo, kCardChars) + "," + sqlText(c.phone, kPhoneChars) + "," +
      sqlText(c.email, kEmailChars) + ",NOW())");
}

int TClientList::update(TDbConnection& db, int32_t id, const TClientFields& c) {
  // Every field except reg_date is rewritten; id is a number, so it goes in unquoted.
  return db.execute("UPDATE clients SET first_name=" + sqlText(c.firstName, kNameChars) +
                    ",last_name=" + sqlText(c.lastName, kNameChars) +
                    ",middle_name=" + sqlText(c.middleName, kNameChars) + ",sex=" + std::to_string(c.sex) +
                    ",birth_date=" + birthDateValue(c.birthDate) +
                    ",club_card_no=" + sqlText(c.clubCardNo, kCardChars) +
                    ",phone_num=" + sqlText(c.phone, kPhoneChars) + ",e_mail=" + sqlText(c.email, kEmailChars) +
                    " WHERE id=" + std::to_string(id));
}

int TClientList::remove(TDbConnection& db, int32_t id) {
  return db.execute("DELETE FROM clients WHERE id=" + std::to_string(id));
}

int64_t TClientList::load(TDbConnection& db, int sortColumn) {
  // A value outside kByLastName..kByBestLap keeps the current column and direction and only
  // reloads.
  if (sortColumn >= kByLastName && sortColumn <= kByBestLap) {
    if (sortColumn == chosenColumn_) {
      // Choosing the same column again flips the direction; a new column starts ascending, except
      // best lap.
      descending_ = !descending_;
    } else {
      chosenColumn_ = sortColumn;
      // Fastest best lap first: ascending laps are a descending negation.
      descending_ = sortColumn == kByBestLap;
    }
  }
  // When chosenColumn_ equals kSameOrder, the full name order is used.
  const int column = chosenColumn_ == kSameOrder ? kByFullName : chosenColumn_;
  // With kByBestLap, the first call sends ORDER BY -best_lap DESC, which lists the smallest best
  // lap first.
  const int64_t rows = rows_.load(db, std::string("SELECT * FROM clients ORDER BY ") +
                                          orderExpression(column) + (descending_ ? " DESC" : " ASC"));
  // A negative count from rows_.load is reported as 0 rows.
  return rows < 0 ? 0 : rows;
}

}  // namespace zz
