/*
 * Describes the database layout as fixed CREATE TABLE IF NOT EXISTS statements with a matching
 * table-name list, and reads and writes single entries of the preferences key-value table.
 * createTables runs every statement over one connection, so it can run against an existing
 * database without touching tables already there. Preferences are keyed by vkey, the table's
 * primary key, which lets a lookup expect at most one row and lets writePreference overwrite in
 * place.
 */
#include "storage/TSchema.h"

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"

namespace zz {

const std::vector<std::string>& TSchema::tableNames() {
  // The eight tables createStatements creates, listed in the same order.
  static const std::vector<std::string> names = {
      "sessions", "laps", "karts", "transponders", "users", "preferences", "syslog", "clients"};
  return names;
}

const std::vector<std::string>& TSchema::createStatements() {
  // Built on the first call as a function-local static and shared by every later caller; each
  // table is stored as cp1251, the bytes the readers convert to UTF-8.
  static const std::vector<std::string> statements = {
      // Durations and summed lap times in seconds, lap times in ms.
      "CREATE TABLE IF NOT EXISTS sessions ("
      "id INTEGER NOT NULL AUTO_INCREMENT,"
      "start DATETIME,"
      "null_session TINYINT DEFAULT 0,"
      "duration INTEGER,"
      "karts INTEGER,"
      "bestlap INTEGER,"
      "totallaps INTEGER,"
      "actual_sumtime INTEGER,"
      "session_num INTEGER DEFAULT 0,"
      "PRIMARY KEY (id),"
      "INDEX s_id (start,null_session)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      "CREATE TABLE IF NOT EXISTS laps ("
      "id INTEGER NOT NULL AUTO_INCREMENT,"
      "session_id INTEGER,"
      "lap_n INTEGER,"
      "lap_time INTEGER,"
      "transponder_id INTEGER,"
      "kart_id INTEGER,"
      "pilot_name varchar(64),"
      "valid TINYINT DEFAULT 1,"
      "hit_timestamp BIGINT NOT NULL DEFAULT 0,"
      "client_id INTEGER DEFAULT -1,"
      "null_session TINYINT DEFAULT 0,"
      "PRIMARY KEY (id,lap_n,transponder_id,session_id),"
      "INDEX laps_s (session_id,lap_time,hit_timestamp,client_id,valid)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      "CREATE TABLE IF NOT EXISTS karts ("
      "id INTEGER NOT NULL AUTO_INCREMENT,"
      "kart_name VARCHAR(32),"
      "transponder_id INTEGER NOT NULL,"
      "battery_voltage FLOAT,"
      "kart_num INT NOT NULL DEFAULT 0,"
      "PRIMARY KEY (id)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      "CREATE TABLE IF NOT EXISTS transponders ("
      "id INTEGER NOT NULL,"
      "pass_count INTEGER NOT NULL DEFAULT 1,"
      "battery_voltage FLOAT,"
      "last_hit_ts BIGINT NOT NULL DEFAULT 0,"
      "PRIMARY KEY (id)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      // password: lowercase hexadecimal MD5 made by the server's md5().
      "CREATE TABLE IF NOT EXISTS users ("
      "id INTEGER NOT NULL AUTO_INCREMENT,"
      "username VARCHAR(32),"
      "password VARCHAR(64),"
      "PRIMARY KEY (id)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      "CREATE TABLE IF NOT EXISTS preferences ("
      "vkey VARCHAR(16),"
      "value VARCHAR(512),"
      "PRIMARY KEY (vkey)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      "CREATE TABLE IF NOT EXISTS syslog ("
      "id INTEGER NOT NULL AUTO_INCREMENT,"
      "timestamp DATETIME,"
      "event VARCHAR(64),"
      "PRIMARY KEY (id)"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",

      // reg_date comes after the keys and is the last column.
      "CREATE TABLE IF NOT EXISTS clients ("
      "id INTEGER NOT NULL AUTO_INCREMENT,"
      "first_name VARCHAR(255),"
      "last_name VARCHAR(255),"
      "middle_name VARCHAR(255),"
      "sex TINYINT,"
      "birth_date DATE,"
      "club_card_no VARCHAR(32),"
      "phone_num VARCHAR(20),"
      "e_mail VARCHAR(255),"
      "best_lap INTEGER,"
      "best_lap_date DATETIME,"
      "club_level INTEGER,"
      "PRIMARY KEY (id),"
      "INDEX s (id,last_name,club_card_no,phone_num),"
      "reg_date DATE"
      ") CHARACTER SET cp1251 ENGINE=InnoDB",
  };
  return statements;
}

// Returns 0 when every statement succeeded and -1 if any failed; a failure is logged and the loop
// goes on, so one table that cannot be created does not keep the others from being created.
int TSchema::createTables(TDbConnection& connection) {
  int result = 0;
  for (const std::string& statement : createStatements()) {
    if (connection.execute(statement) != 0) {
      debugOutput("cannot create a table: " + connection.errorText());
      result = -1;
    }
  }
  return result;
}

}  // namespace zz

namespace zz {

std::string TSchema::readPreference(TDbConnection& connection, const std::string& key) {
  std::unique_ptr<TDbResult> rows =
      connection.query("SELECT value FROM preferences WHERE vkey=" + sqlQuote(key));
  // A failed query, or any row count other than exactly one, gives an empty string, so a missing
  // key and an empty value look the same to the caller.
  if (!rows || rows->rowCount() != 1 || !rows->next()) return std::string();
  return rows->text(0);
}

int TSchema::writePreference(TDbConnection& connection, const std::string& key,
                             const std::string& value) {
  // Quoted once and used in both the insert and the update branch; since vkey is the primary key,
  // an existing key has its value replaced rather than gaining a second row.
  const std::string quoted = sqlQuote(value);
  return connection.execute("INSERT INTO preferences (vkey,value) VALUES (" + sqlQuote(key) + "," +
                            quoted + ") ON DUPLICATE KEY UPDATE value=" + quoted);
}

}  // namespace zz
