/*
 * Keeps an in-memory copy of the kart list, read through a left join of karts with their
 * transponder's rounded battery voltage. Every kart change goes straight to the database, and the
 * copy is then rebuilt with load(db, false), so after an edit the list shows what the server
 * holds, in id order. The duplicate checks in add and update look only at the cached list, so they
 * are as current as the last load. Passings pass through notePass, which drops stale timestamps in
 * memory, before passStatement writes them to the transponders table.
 */
#include "storage/TKartRegister.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"

namespace zz {
namespace {

// The left join keeps a kart whose transponder has no row in transponders; its voltage column is
// then NULL and becomes 0 in voltageOf. The column order matches the indexes that load reads.
constexpr char kSelectKarts[] =
    "SELECT karts.id,kart_name,transponder_id,bv,kart_num FROM karts left join (select "
    "id,round(transponders.battery_voltage,2) as bv from transponders ) t2 on "
    "karts.transponder_id=t2.id";
// Empty names are left out, so no blank kart type is offered.
constexpr char kSelectKartTypes[] = "select distinct kart_name from karts where length(kart_name)>0";

// A stored number as the server wrote it; NULL or anything unreadable is 0.
float voltageOf(const std::optional<std::string>& text) {
  if (!text) return 0.f;
  float volts = 0.f;
  // from_chars must use up the whole text, so "12.5V" gives 0 rather than 12.5.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), volts);
  if (error != std::errc() || end != text->data() + text->size()) return 0.f;
  return volts;
}

int32_t int32Of(const std::optional<int64_t>& value) {
  // A NULL column becomes 0, the value the kart fields use for "none".
  return static_cast<int32_t>(value.value_or(0));
}

// The voltage as the kart list keeps it: volts rounded to 2 decimals.
float roundedVolts(float voltage) {
  // Infinity and NaN are stored as 0. Otherwise, for example, 12.347 becomes 1234.7, rounds to
  // 1235 and gives 12.35.
  if (!std::isfinite(voltage)) return 0.f;
  return std::round(voltage * 100.f) / 100.f;
}

}  // namespace

int TKartRegister::load(TDbConnection& db, bool ordered) {
  // Cleared first, so a failed query leaves an empty list.
  karts_.clear();
  std::string sql = kSelectKarts;
  if (ordered) sql += " ORDER BY kart_num";
  std::unique_ptr<TDbResult> rows = db.query(sql);
  int result = 0;
  if (rows) {
    while (rows->next()) {
      TKart kart;
      kart.id = int32Of(rows->integer(0));
      kart.name = fromCp1251(rows->text(1));
      kart.transponderId = int32Of(rows->integer(2));
      kart.batteryVoltage = voltageOf(rows->value(3));
      kart.kartNum = int32Of(rows->integer(4));
      karts_.push_back(std::move(kart));
    }
    // After an edit the list stands in id order, whatever plan the join
    // used.
    if (!ordered) {
      // With `ordered`, the SQL ORDER BY kart_num decides the order instead.
      std::stable_sort(karts_.begin(), karts_.end(),
                       [](const TKart& a, const TKart& b) { return a.id < b.id; });
    }
  } else {
    debugOutput("cannot load the karts: " + db.errorText());
    result = -1;
  }
  // The kart types are reloaded even when the kart query failed.
  kartTypes_.load(db, kSelectKartTypes);
  return result;
}

void TKartRegister::clear() {
  karts_.clear();
  transponders_.clear();
  kartTypes_.clear();
}

TKart TKartRegister::at(int index) const {
  if (index < 0 || index >= count()) return TKart{};
  return karts_[static_cast<size_t>(index)];
}

int TKartRegister::indexOfId(int32_t id) const {
  // A linear scan in the current list order, so the index depends on whether the last load was
  // ordered or by id.
  for (size_t i = 0; i < karts_.size(); ++i) {
    if (karts_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

TKart TKartRegister::byId(int32_t id) const {
  const int index = indexOfId(id);
  return index < 0 ? placeholderKart() : karts_[static_cast<size_t>(index)];
}

int32_t TKartRegister::findByTransponder(int32_t transponderId) const {
  // 0 means "carries none", so it never matches the karts that have no transponder.
  if (transponderId == 0) return -1;
  for (const TKart& kart : karts_) {
    if (kart.transponderId == transponderId) return kart.id;
  }
  return -1;
}

int TKartRegister::add(TDbConnection& db, const std::string& name, int32_t transponderId,
                       int32_t number) {
  // Zero means "none" and is never a duplicate, so an empty kart can be
  // added and filled in afterwards.
  if (number != 0 && std::any_of(karts_.begin(), karts_.end(),
                                 [number](const TKart& k) { return k.kartNum == number; })) {
    return kNumberUsed;
  }
  if (transponderId != 0 && findByTransponder(transponderId) != -1) return kTransponderBound;
  const int stored = db.execute("INSERT INTO karts (kart_name,transponder_id,kart_num) VALUES (" +
                                sqlText(name, kNameChars) + "," + std::to_string(transponderId) + "," +
                                std::to_string(number) + ")");
  if (stored != 0) debugOutput("cannot add a kart: " + db.errorText());
  // Reloaded even after a failed insert, so the list matches the server and stands in id order
  // again, even if it was last loaded by number.
  load(db, false);
  return stored == 0 ? 0 : -1;
}

int TKartRegister::update(TDbConnection& db, int32_t id, const std::string& name,
                          int32_t transponderId, int32_t number) {
  if (transponderId != 0) {
    // The kart's own transponder is no conflict, so saving a kart with its transponder unchanged
    // passes.
    for (const TKart& kart : karts_) {
      if (kart.transponderId == transponderId && kart.id != id) return kTransponderBound;
    }
  }
  const int stored = db.execute("UPDATE karts SET kart_name=" + sqlText(name, kNameChars) +
                                ",transponder_id=" + std::to_string(transponderId) +
                                ",kart_num=" + std::to_string(number) + " WHERE id=" + std::to_string(id));
  if (stored != 0) debugOutput("cannot change a kart: " + db.errorText());
  load(db, false);
  // The index is looked up after the reload, so it is the kart's position in id order.
  return stored == 0 ? indexOfId(id) : -1;
}

int TKartRegister::remove(TDbConnection& db, int32_t id) {
  const int deleted = db.execute("DELETE FROM karts WHERE id=" + std::to_string(static_cast<uint32_t>(id)));
  load(db, false);
  return deleted == 0 ? 0 : -1;
}

int TKartRegister::kartTypeCount() const { return static_cast<int>(kartTypes_.rowCount()); }

std::string TKartRegister::kartType(int index) { return kartTypes_.text(index, 0); }

int TKartRegister::storePass(TDbConnection& db, int32_t transponderId, uint64_t timestampMs,
                             float voltage) {
  // An ignored passing never reaches the database and still counts as success.
  if (!notePass(transponderId, timestampMs, voltage)) return 0;
  return db.execute(passStatement(transponderId, timestampMs, voltage)) == 0 ? 0 : 1;
}

bool TKartRegister::notePass(int32_t transponderId, uint64_t timestampMs, float voltage) {
  auto seen = std::find_if(transponders_.begin(), transponders_.end(),
                           [transponderId](const TTransponder& t) { return t.id == transponderId; });
  if (seen != transponders_.end()) {
    // A repeated or late report of a passing is counted once.
    if (timestampMs <= seen->lastHitTs) return false;
    seen->lastHitTs = timestampMs;
  } else {
    // A first passing since start is appended, which keeps transponders() in order of first
    // passing.
    transponders_.push_back(TTransponder{transponderId, timestampMs});
  }
  // Only the first kart that carries the transponder takes the voltage, the same kart
  // findByTransponder returns.
  for (TKart& kart : karts_) {
    if (kart.transponderId == transponderId) {
      kart.batteryVoltage = roundedVolts(voltage);
      break;
    }
  }
  return true;
}

std::string TKartRegister::passStatement(int32_t transponderId, uint64_t timestampMs,
                                         float voltage) {
  // The same voltage and timestamp texts serve both the insert values and the update part.
  const std::string volts = sqlFixed(voltage, 2);
  const std::string stamp = std::to_string(timestampMs);
  // A new transponder id inserts a row; an existing one instead raises pass_count and overwrites
  // the voltage and the last timestamp.
  return "INSERT INTO transponders (id,battery_voltage,last_hit_ts) VALUES (" +
         std::to_string(static_cast<uint32_t>(transponderId)) + "," + volts + "," + stamp +
         ") ON DUPLICATE KEY \t\t\t\t\t\t UPDATE pass_count = pass_count+1,battery_voltage=" + volts +
         ",last_hit_ts=" + stamp;
}

}  // namespace zz
