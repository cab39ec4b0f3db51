#include "storage/TKartDayTotals.h"

#include <cstdlib>
#include <iterator>
#include <memory>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TDbResult.h"

namespace zz {
namespace {

// Raised whenever the triggers or the meaning of a column change, so an
// older table is rebuilt. Version 1 took the day in the zone of whichever
// connection wrote the lap: a writer in UTC filed the small hours under the
// day before.
constexpr char kVersion[] = "kart_days 2";

constexpr const char* kTriggerNames[] = {"kart_days_add", "kart_days_change", "kart_days_remove"};

// Whether the server can turn the lap's passing time into a date at all
// (the same in every zone).
std::string datable(const std::string& column) { return "FROM_UNIXTIME(" + column + "/1000) IS NOT NULL"; }

// The lap's day in `zone`, computed from UTC so that the zone of the
// connection running the statement plays no part.
std::string localDay(const std::string& column, const std::string& zone) {
  return "DATE(CONVERT_TZ('1970-01-01 00:00:00'+INTERVAL (" + column + " DIV 1000) SECOND,'+00:00'," +
         sqlQuote(zone) + "))";
}

// Adds (sign "") or takes away (sign "-") the part of the lap in `row`
// (NEW or OLD) when the statistics count it.
std::string lapPart(const std::string& row, const std::string& sign, const std::string& zone) {
  const std::string r = row + ".";
  return "IF " + r + "kart_id<>-1 AND " + r + "lap_time<10000000 AND " + datable(r + "hit_timestamp") +
         " THEN INSERT INTO kart_days (kart_id,day,lap_ms,in_sessions,in_null,flagged,laps) VALUES (" + r +
         "kart_id," + localDay(r + "hit_timestamp", zone) + "," + sign + r + "lap_time," + sign + "IFNULL(" + r +
         "null_session=0,0)," + sign + "IFNULL(" + r + "null_session<>0,0)," + sign + "(" + r +
         "null_session IS NOT NULL)," + sign +
         "1) ON DUPLICATE KEY UPDATE lap_ms=lap_ms+VALUES(lap_ms),in_sessions=in_sessions+VALUES(in_sessions),"
         "in_null=in_null+VALUES(in_null),flagged=flagged+VALUES(flagged),laps=laps+VALUES(laps); END IF;";
}

// The table's comment: the stamp its rows were built under.
std::optional<std::string> storedStamp(TDbConnection& connection) {
  std::unique_ptr<TDbResult> rows = connection.query(
      "SELECT TABLE_COMMENT FROM information_schema.tables WHERE table_schema=DATABASE() AND "
      "TABLE_NAME='kart_days'");
  if (!rows || !rows->next()) return std::nullopt;
  return rows->text(0);
}

int triggerCount(TDbConnection& connection) {
  std::string names;
  for (const char* name : kTriggerNames) names += std::string(names.empty() ? "" : ",") + sqlQuote(name);
  const std::optional<std::string> count = connection.queryValue(
      "SELECT COUNT(*) FROM information_schema.triggers WHERE TRIGGER_SCHEMA=DATABASE() AND "
      "EVENT_OBJECT_TABLE='laps' AND TRIGGER_NAME IN (" + names + ")");
  return count ? std::atoi(count->c_str()) : -1;
}

}  // namespace

std::vector<std::string> TKartDayTotals::triggerStatements(const std::string& zone) {
  return {
      "CREATE TRIGGER kart_days_add AFTER INSERT ON laps FOR EACH ROW BEGIN " + lapPart("NEW", "", zone) + " END",
      // Pilot names and validity change often; they leave the totals alone.
      "CREATE TRIGGER kart_days_change AFTER UPDATE ON laps FOR EACH ROW BEGIN "
      "IF NOT (OLD.kart_id<=>NEW.kart_id AND OLD.lap_time<=>NEW.lap_time AND "
      "OLD.null_session<=>NEW.null_session AND OLD.hit_timestamp<=>NEW.hit_timestamp) THEN " +
          lapPart("OLD", "-", zone) + " " + lapPart("NEW", "", zone) + " END IF; END",
      "CREATE TRIGGER kart_days_remove AFTER DELETE ON laps FOR EACH ROW BEGIN " + lapPart("OLD", "-", zone) +
          " END",
  };
}

std::string TKartDayTotals::fillStatement(const std::string& zone) {
  return "INSERT INTO kart_days (kart_id,day,lap_ms,in_sessions,in_null,flagged,laps) "
         "SELECT kart_id," + localDay("hit_timestamp", zone) + " AS d,SUM(lap_time),IFNULL(SUM(null_session=0),0),"
         "IFNULL(SUM(null_session<>0),0),COUNT(null_session),COUNT(*) FROM laps WHERE kart_id<>-1 AND "
         "lap_time<10000000 AND " + datable("hit_timestamp") + " GROUP BY kart_id,d";
}

std::optional<std::string> TKartDayTotals::zone(TDbConnection& connection) {
  return connection.queryValue("SELECT @@session.time_zone");
}

std::optional<std::string> TKartDayTotals::stamp(TDbConnection& connection) {
  // The zone's name ("SYSTEM" for the server's own) and the Unix times of a
  // few local clock times: they change when the zone or its rules do. (The
  // system zone's abbreviation would change with every clock change.)
  std::string sql = std::string("SELECT CONCAT_WS(';',") + sqlQuote(kVersion) + ",@@session.time_zone";
  for (const char* moment : {"1990-01-15 12:00", "1990-07-15 12:00", "2005-01-15 12:00", "2005-07-15 12:00",
                             "2020-01-15 12:00", "2020-07-15 12:00", "2030-01-15 12:00", "2030-07-15 12:00"}) {
    sql += std::string(",UNIX_TIMESTAMP(") + sqlQuote(moment) + ")";
  }
  return connection.queryValue(sql + ")");
}

int TKartDayTotals::dropTriggers(TDbConnection& connection) {
  int result = 0;
  for (const char* name : kTriggerNames) {
    if (connection.execute(std::string("DROP TRIGGER IF EXISTS ") + name) != 0) result = -1;
  }
  return result;
}

int TKartDayTotals::ensure(TDbConnection& connection, bool refill) {
  auto failed = [&connection](const char* what) {
    debugOutput(std::string("the kart statistics will sum the laps (") + what + "): " + connection.errorText());
    return -1;
  };
  if (connection.execute("CREATE TABLE IF NOT EXISTS kart_days ("
                         "kart_id INTEGER NOT NULL,"
                         "day DATE NOT NULL,"
                         "lap_ms BIGINT NOT NULL DEFAULT 0,"
                         "in_sessions INTEGER NOT NULL DEFAULT 0,"
                         "in_null INTEGER NOT NULL DEFAULT 0,"
                         "flagged INTEGER NOT NULL DEFAULT 0,"
                         "laps INTEGER NOT NULL DEFAULT 0,"
                         "PRIMARY KEY (day,kart_id)"
                         ") CHARACTER SET cp1251 ENGINE=InnoDB") != 0) {
    return failed("no table");
  }
  const std::optional<std::string> now = stamp(connection);
  const std::optional<std::string> days = zone(connection);
  if (!now || !days) return failed("no time zone");
  const int triggers = triggerCount(connection);
  if (triggers < 0) return failed("cannot list the triggers");
  if (!refill && triggers == static_cast<int>(std::size(kTriggerNames)) && storedStamp(connection) == now) {
    return 0;
  }

  // Untrusted until the last step: a failure on the way leaves a table the
  // next start rebuilds.
  if (connection.execute("ALTER TABLE kart_days COMMENT=''") != 0) return failed("cannot mark the table");
  if (dropTriggers(connection) != 0) return failed("cannot drop the old triggers");
  for (const std::string& statement : triggerStatements(*days)) {
    if (connection.execute(statement) != 0) {
      const int result = failed("cannot create a trigger");
      dropTriggers(connection);  // a partial set would only cost time
      return result;
    }
  }
  // The triggers count every lap written from here on; the fill counts the
  // laps as they are while nobody may write them, so no lap is counted
  // twice or missed.
  if (connection.execute("LOCK TABLES laps READ, kart_days WRITE") != 0) return failed("cannot lock the laps");
  const bool filled = connection.execute("DELETE FROM kart_days") == 0 &&
                      connection.execute(fillStatement(*days)) == 0 &&
                      connection.execute("ALTER TABLE kart_days COMMENT=" + sqlQuote(*now)) == 0;
  const int result = filled ? 0 : failed("cannot fill the table");
  if (connection.execute("UNLOCK TABLES") != 0) return failed("cannot unlock the laps");
  return result;
}

}  // namespace zz
