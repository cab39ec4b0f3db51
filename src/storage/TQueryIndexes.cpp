#include "storage/TQueryIndexes.h"

#include "common/DebugOutput.h"
#include "storage/TDbConnection.h"

namespace zz {

const std::vector<std::string>& TQueryIndexes::statements() {
  static const std::vector<std::string> list = {
      "CREATE INDEX IF NOT EXISTS laps_recent ON laps (null_session,hit_timestamp)",
      "CREATE INDEX IF NOT EXISTS laps_fastest ON laps "
      "(null_session,lap_time,hit_timestamp,kart_id,session_id,valid,pilot_name)",
      "CREATE INDEX IF NOT EXISTS laps_period ON laps (hit_timestamp,kart_id,lap_time,null_session)",
      // The client search while the operator types: a last name's beginning,
      // and a scan of the card numbers alone rather than of every row.
      "CREATE INDEX IF NOT EXISTS clients_name ON clients (last_name,first_name)",
      "CREATE INDEX IF NOT EXISTS clients_card ON clients (club_card_no)",
  };
  return list;
}

int TQueryIndexes::ensure(TDbConnection& connection) {
  int result = 0;
  for (const std::string& statement : statements()) {
    if (connection.execute(statement) != 0) {
      debugOutput("cannot add an index: " + connection.errorText());
      result = -1;
    }
  }
  return result;
}

}  // namespace zz
