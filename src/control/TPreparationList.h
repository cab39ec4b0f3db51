#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/KartTypes.h"

namespace zz {

// One row of the list "Подготовка следующего заезда".
struct TPreparationItem {
  int32_t kartNumber = 0;
  std::string kartName;     // UTF-8
  std::string pilotName;    // UTF-8; empty = nobody named
  int32_t competitorId = 0; // 0, or a race event's competitor
  int32_t kartId = -1;      // database id of the kart
  int32_t clientId = -1;    // client chosen from the clients search; -1 = none
};

// The pilots the operator names for the next session, one row per kart of
// the kart list. Main thread only.
class TPreparationList {
 public:
  static constexpr int32_t kCapacity = 256;

  int32_t count() const { return count_; }
  // Null outside [0, count()).
  const TPreparationItem* at(int32_t row) const;

  // One row per kart, in the given order, at most kCapacity; every pilot,
  // competitor and client is forgotten.
  void fill(const std::vector<TKart>& karts);
  // "Сбросить список": every row loses its pilot, competitor and client.
  void clearPilots();
  // Delete on a row: that row loses its pilot, competitor and client.
  void clearRow(int32_t row);
  // The operator typed `name` and pressed Enter: competitor 0, the client
  // stays as it was.
  void setTypedPilot(int32_t row, const std::string& name);
  // A race event's seat: the row takes the competitor's name, id and client
  // (an empty name clears the row).
  void seatCompetitor(int32_t row, const std::string& name, int32_t competitorId,
                      int32_t clientId);
  // A client chosen for `row` leaves every other row that held it.
  void chooseClient(int32_t row, int32_t clientId, const std::string& name);
  // A remote-control preset: the first row with that kart number takes the
  // name; competitor and client stay. Returns false when no row has it.
  bool applyPreset(int32_t kartNumber, const std::string& name);

  // The new session's pilot list: "competitorId;kartId;clientId:name" for
  // every row with a pilot.
  std::vector<std::string> pilotTexts() const;

 private:
  std::array<TPreparationItem, kCapacity> items_{};
  int32_t count_ = 0;  // rows in use
};

}  // namespace zz
