#pragma once

#include <cstdint>
#include <string>

namespace zz {

// One row of the best-of-day table: a session's best lap of one transponder,
// or (the table's last element) the track record. Texts are UTF-8.
struct TTopTodayItem {
  std::string pilotName;    // the driver's name as stored with the lap
  std::string kartNumber;   // "12"; "TR000123" for a lap without a kart
  std::string lapTimeText;  // lapTime as formatLapTime gives it
  std::string kartName;     // the kart's model; "" without a kart
  int32_t transponderId = 0;
  int32_t lapTime = 0;      // ms
  int32_t sessionId = -1;   // session of the lap; -1 when unknown
  // Rank of lapTime among the day rows (1 the fastest, equal laps share
  // one), whatever order the rows are grouped in; 0 for the record.
  int32_t place = 0;
  std::string recordDate;   // "dd.mm.yy" of the lap; kept for the record only
};

}  // namespace zz
