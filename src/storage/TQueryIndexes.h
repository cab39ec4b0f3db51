#pragma once

#include <string>
#include <vector>

namespace zz {

class TDbConnection;

// The indexes the history lists need on a large lap table, added to a
// database of any age at every start (each statement does nothing when its
// index exists):
//   laps_recent (null_session, hit_timestamp)          best-times log, newest first
//   laps_fastest (null_session, lap_time, hit_timestamp, kart_id, session_id,
//                 valid, pilot_name)                     best-times log, fastest first,
//                                                        read from the index alone
//   laps_period (hit_timestamp, kart_id, lap_time, null_session)  kart statistics
//                                                        of a period, read from the index alone
// Runs on the main connection under dbLock, after the layout migration.
class TQueryIndexes {
 public:
  static const std::vector<std::string>& statements();
  // 0 when every index exists afterwards, -1 when a statement failed (the
  // lists still work, only slower; the caller logs it and goes on).
  static int ensure(TDbConnection& connection);
};

}  // namespace zz
