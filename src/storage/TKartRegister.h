#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/KartTypes.h"
#include "storage/TListSlot.h"

namespace zz {

class TDbConnection;

// The kart register's data: the cached kart list (tables karts and
// transponders), the transponders seen since start, and the kart types (the
// distinct kart names). Texts are UTF-8.
//
// Not thread-safe: the provider calls it only under dbLock, with its main
// connection.
class TKartRegister {
 public:
  // Results of add() and update() that refuse a change.
  static constexpr int kNumberUsed = 2;
  static constexpr int kTransponderBound = 3;
  // Width of karts.kart_name, in characters.
  static constexpr size_t kNameChars = 32;

  TKartRegister() = default;
  TKartRegister(const TKartRegister&) = delete;
  TKartRegister& operator=(const TKartRegister&) = delete;

  // Rebuilds the kart list from the database, by kart number when `ordered`,
  // else by id; then reloads the kart types. 0, or -1 when the kart
  // statement fails (the list is then empty).
  int load(TDbConnection& db, bool ordered);
  // Forgets the list, the transponders and the kart types.
  void clear();

  int count() const { return static_cast<int>(karts_.size()); }
  // A copy of the kart at `index`; every field 0 out of range.
  TKart at(int index) const;
  // The kart with that id, or placeholderKart().
  TKart byId(int32_t id) const;
  // Id of the first kart in list order that carries the transponder; -1
  // when none does (also for 0, which means "carries none").
  int32_t findByTransponder(int32_t transponderId) const;

  // Adds a kart and reloads the list by id. kNumberUsed when a non-zero
  // number is on a kart already, kTransponderBound when a non-zero
  // transponder is; 0 when stored; -1 when the statement fails.
  int add(TDbConnection& db, const std::string& name, int32_t transponderId, int32_t number);
  // Changes a kart and reloads the list by id. kTransponderBound when a
  // non-zero transponder is on another kart; otherwise the kart's index in
  // the reloaded list, or -1 when the statement fails or the kart is gone.
  int update(TDbConnection& db, int32_t id, const std::string& name, int32_t transponderId,
             int32_t number);
  // Deletes the kart row (its laps keep the id) and reloads the list by id.
  // 0 / -1.
  int remove(TDbConnection& db, int32_t id);

  int kartTypeCount() const;
  // The kart name of kart type `index`; "" out of range.
  std::string kartType(int index);

  // One passing of a transponder: a timestamp not newer than the last one
  // stored is ignored (0); otherwise the kart that carries it takes the
  // voltage and the transponders table counts the passing. 0 stored or
  // ignored, 1 when the statement fails.
  int storePass(TDbConnection& db, int32_t transponderId, uint64_t timestampMs, float voltage);
  // storePass's memory part: false for a passing to ignore, else the
  // transponder list and the kart's voltage take it.
  bool notePass(int32_t transponderId, uint64_t timestampMs, float voltage);
  // storePass's statement: counts the passing in the transponders table.
  static std::string passStatement(int32_t transponderId, uint64_t timestampMs, float voltage);

  // The transponders seen since start, in order of their first passing.
  const std::vector<TTransponder>& transponders() const { return transponders_; }

 private:
  int indexOfId(int32_t id) const;

  std::vector<TKart> karts_;               // by number or by id (see load)
  std::vector<TTransponder> transponders_;  // seen since start
  TListSlot kartTypes_;                     // distinct non-empty kart names
};

}  // namespace zz
