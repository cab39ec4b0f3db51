/*
 * Builds the Veduzod_InnoDB database in the layout that each older program version left, filled
 * from one fixed history, and produces the rows the current tables must hold after migration.
 * buildOldDatabase walks oldHistory(), writing session headers and lap rows either into one
 * sessions table (below version 5) or into separate sessions and laps tables. expectedSessions and
 * expectedLaps give what kSessionsQuery and kLapsQuery must return afterwards, and databaseState
 * snapshots a whole database for before/after comparisons. Lap timestamps and pilot bytes are
 * computed the same way on both sides, so the built data and the expectations agree.
 */
#include "OldDatabases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "common/Cp1251.h"
#include "storage/SqlQuote.h"

namespace zz::test {
namespace {

// Versions 0 and 1 kept the decoder's 32-bit timestamps.
int64_t hitBase(int version) { return version >= 2 ? 1683700000000LL : 0; }

// Adds seconds to a "YYYY-MM-DD hh:mm:ss" text in UTC, so the result is free of time-zone and
// daylight-saving shifts: "2023-05-10 10:00:00" plus 61 gives "2023-05-10 10:01:01". timegm
// normalises overflow into the next minute, hour or day.
std::string plusSeconds(const std::string& start, int seconds) {
  std::tm tm{};
  std::sscanf(start.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
              &tm.tm_min, &tm.tm_sec);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const time_t t = timegm(&tm) + seconds;
  std::tm out{};
  gmtime_r(&t, &out);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", out.tm_year + 1900, out.tm_mon + 1,
                out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec);
  return text;
}

// Converts a UTF-8 name to cp1251 bytes and quotes it as an SQL literal, so apostrophes,
// backslashes and TABs in names survive the insert.
std::string q(const std::string& utf8) { return sqlQuote(toCp1251(utf8)); }

// Column list of the single sessions table: version 0 has the base columns, 1 adds the totals, 2
// widens hit_timestamp and adds session_num, 3 adds client_id.
std::string columnsFor(int version) {
  std::string columns =
      "id INTEGER NOT NULL AUTO_INCREMENT, session_id INTEGER, start DATETIME, lap_n INTEGER, "
      "lap_time INTEGER, transponder_id INTEGER, kart_id INTEGER, pilot_name VARCHAR(64), "
      "valid TINYINT DEFAULT 1, ";
  columns += version >= 2 ? "hit_timestamp BIGINT NOT NULL DEFAULT 0, " : "hit_timestamp INTEGER, ";
  columns += "null_session TINYINT DEFAULT 0";
  if (version >= 1) columns += ", duration INTEGER, karts INTEGER, bestlap INTEGER, totallaps INTEGER";
  if (version >= 2) columns += ", session_num INTEGER DEFAULT 0";
  if (version >= 3) columns += ", client_id INTEGER DEFAULT -1";
  return columns + ", PRIMARY KEY (id)";
}

// What step A and B computed in their time, for version 4 databases.
struct Totals {
  int duration, karts, bestlap, sessionNum;
};
// Sessions without an entry, here 13, get nullopt and are left out of version 4 and later
// databases. totallaps is not stored here because it is always written as 99.
std::optional<Totals> oldTotals(int id) {
  switch (id) {
    case 10: return Totals{91, 2, 29800, 1};
    case 11: return Totals{81, 1, 40000, 0};
    case 12: return Totals{57, 1, 28500, 2};
    case 20: return Totals{33, 1, 33000, 1};
    case 21: return Totals{64, 1, 32000, 2};
    default: return std::nullopt;
  }
}

}  // namespace

const char kSessionsQuery[] =
    "SELECT id,start,null_session,duration,karts,bestlap,totallaps,actual_sumtime,session_num "
    "FROM Veduzod_InnoDB.sessions ORDER BY id";
const char kLapsQuery[] =
    "SELECT session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,valid,hit_timestamp,client_id,"
    "null_session FROM Veduzod_InnoDB.laps ORDER BY session_id,transponder_id,lap_n";

// Built once on first call and shared by the builder and the expectations; within each session,
// karts are listed by rising transponder, which matches kLapsQuery's order.
const std::vector<OldSession>& oldHistory() {
  static const std::vector<OldSession> history = {
      {10, "2023-05-10 10:00:00", 0, false,
       {{101, 1, "Иван Петров", 5, {30500, 31200, 29800}},
        {102, 2, "O'Brien \\ Д'Арк", -1, {32000, 30900}, 2}}},
      {11, "2023-05-10 10:30:00", 1, true, {{103, 3, "", -1, {40000, 41000}}}},
      {12, "2023-05-10 11:00:00", 0, false, {{101, 1, "Мария", 6, {29000, 28500}}}},
      {13, "2023-05-10 11:30:00", 0, false, {}},
      {20, "2023-05-11 09:00:00", 0, true, {{104, 4, "Пётр", 7, {33000}}}},
      {21, "2023-05-11 09:30:00", 0, false, {{104, 4, "Пётр\tс табом", 7, {32500, 32000}}}},
  };
  return history;
}

void buildOldDatabase(int version, std::optional<std::string> dbVer) {
  TDbConnection& db = StorageTestServer::sql();
  // Versions 0 and 2 use latin1 tables, and the cp1251 bytes of names are stored in them
  // unconverted.
  const std::string charset = version == 0 || version == 2 ? "latin1" : "cp1251";
  execOk(db, "CREATE DATABASE Veduzod_InnoDB CHARACTER SET " + charset);
  execOk(db, "USE Veduzod_InnoDB");
  // Bytes go in unchanged when the connection speaks the table's set.
  execOk(db, "SET names '" + charset + "'");
  const std::string tail = " CHARACTER SET " + charset + " ENGINE=InnoDB";

  if (version >= 5) {
    // Laps have their own table; sessions lack the summed time.
    execOk(db, "CREATE TABLE sessions (id INTEGER NOT NULL AUTO_INCREMENT, start DATETIME, null_session TINYINT "
               "DEFAULT 0, duration INTEGER, karts INTEGER, bestlap INTEGER, totallaps INTEGER, session_num "
               "INTEGER DEFAULT 0, PRIMARY KEY (id))" + tail);
    execOk(db, "CREATE TABLE laps (id INTEGER NOT NULL AUTO_INCREMENT, session_id INTEGER, lap_n INTEGER, "
               "lap_time INTEGER, transponder_id INTEGER, kart_id INTEGER, pilot_name varchar(64), valid TINYINT "
               "DEFAULT 1, hit_timestamp BIGINT NOT NULL DEFAULT 0, client_id INTEGER DEFAULT -1, null_session "
               "TINYINT DEFAULT 0, PRIMARY KEY (id,lap_n,transponder_id,session_id))" + tail);
  } else {
    // Version 4 keeps the version 3 table and only differs in the rows written.
    execOk(db, "CREATE TABLE sessions (" + columnsFor(version >= 4 ? 3 : version) + ")" + tail);
  }
  if (version >= 1) {
    execOk(db, "CREATE TABLE preferences (vkey VARCHAR(16), value VARCHAR(512), PRIMARY KEY (vkey))" + tail);
    // Without dbVer the stored text is the version number, e.g. "3".
    execOk(db, "INSERT INTO preferences VALUES ('dbVer'," + sqlQuote(dbVer.value_or(std::to_string(version))) + ")");
    if (version >= 3) execOk(db, "INSERT INTO preferences VALUES ('charset','cp1251'),('db_engine','innoDBengine')");
  }
  if (version == 2) {
    execOk(db, "CREATE TABLE karts (id INTEGER NOT NULL AUTO_INCREMENT, kart_name VARCHAR(32), transponder_id "
               "INTEGER NOT NULL, battery_voltage FLOAT, kart_num INT NOT NULL DEFAULT 0, PRIMARY KEY (id))" + tail);
    execOk(db, "INSERT INTO karts VALUES (1," + q("Рысь") + ",101,4.5,7)");
  }

  // Ids for lap and status rows in the single table start at 1000, above every session id used for
  // header rows, and keep counting across sessions.
  int lapRowId = 1000;
  for (const OldSession& session : oldHistory()) {
    const std::optional<Totals> totals = oldTotals(session.id);
    if (version >= 4 && !totals) continue;  // step B of its time dropped it
    if (version >= 5) {
      execOk(db, "INSERT INTO sessions VALUES (" + std::to_string(session.id) + ",'" + session.start + "'," +
                     std::to_string(session.nullSession) + "," + std::to_string(totals->duration) + "," +
                     std::to_string(totals->karts) + "," + std::to_string(totals->bestlap) + ",99," +
                     std::to_string(totals->sessionNum) + ")");
    } else {
      std::string header = "INSERT INTO sessions (id,session_id,start,lap_n,lap_time,transponder_id,kart_id,"
                           "pilot_name,valid,hit_timestamp,null_session";
      if (version >= 4) header += ",duration,karts,bestlap,totallaps,session_num";
      // Each session's header row uses the session id as its row id, with lap_n, lap_time and
      // transponder 0, kart -1 and an empty pilot.
      header += ") VALUES (" + std::to_string(session.id) + ",";
      if (version >= 4) {
        header += std::to_string(session.id);
      } else {
        // Before version 4, header rows kept NULL or 0 in session_id, as the session's flag says;
        // from version 4 on they point at themselves.
        header += session.headerSessionIdNull ? "NULL" : "0";
      }
      // Version 0 left the header's hit_timestamp NULL; later versions store 0.
      header += ",'" + session.start + "',0,0,0,-1,''," + std::string("1,") + (version == 0 ? "NULL" : "0") + "," +
                std::to_string(session.nullSession);
      if (version >= 4) {
        header += "," + std::to_string(totals->duration) + "," + std::to_string(totals->karts) + "," +
                  std::to_string(totals->bestlap) + ",99," + std::to_string(totals->sessionNum);
      }
      execOk(db, header + ")");
    }

    const std::string lapTable = version >= 5 ? "laps" : "sessions";
    for (const OldKartLaps& kart : session.karts) {
      int cumulativeMs = 0;
      for (size_t lap = 1; lap <= kart.lapTimesMs.size(); ++lap) {
        cumulativeMs += kart.lapTimesMs[lap - 1];
        // Timestamp of a lap's end: session 10, kart 101, lap 2 gives 30500+31200=61700 ms, so
        // 1683710061700 from version 2 on and 10061700 for versions 0 and 1.
        const int64_t hit = hitBase(version) + session.id * 1000000LL + cumulativeMs;
        std::string columns = "session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,valid,hit_timestamp,"
                              "null_session";
        std::string values = std::to_string(session.id) + "," + std::to_string(lap) + "," +
                             std::to_string(kart.lapTimesMs[lap - 1]) + "," + std::to_string(kart.transponder) +
                             "," + std::to_string(kart.kartId) + "," + q(kart.pilot) + "," +
                             (static_cast<int>(lap) == kart.invalidLap ? "0" : "1") + "," + std::to_string(hit) +
                             "," + std::to_string(session.nullSession);
        if (version >= 3) {
          columns += ",client_id";
          values += "," + std::to_string(kart.clientId);
        }
        if (version < 5) {
          columns += ",id,start";
          // Row start is the session start plus whole seconds driven so far, e.g. 61700 ms adds 61
          // s.
          values += "," + std::to_string(lapRowId++) + ",'" + plusSeconds(session.start, cumulativeMs / 1000) + "'";
        }
        execOk(db, "INSERT INTO " + lapTable + " (" + columns + ") VALUES (" + values + ")");
      }
    }
    // Only single-table versions below 4 get this row, and it uses the next lap row id.
    if (session.id == 12 && version < 4) {
      // The status pseudo-transponder's passing, which is never a lap.
      std::string columns = "id,session_id,start,lap_n,lap_time,transponder_id,kart_id,pilot_name,valid,"
                            "hit_timestamp,null_session";
      execOk(db, "INSERT INTO sessions (" + columns + ") VALUES (" + std::to_string(lapRowId++) + ",12,'" +
                     plusSeconds(session.start, 5) + "',1,0,65534,-1,'',1,0,0)");
    }
  }
  // Leaves the shared connection speaking cp1251 for the queries that follow.
  execOk(db, "SET names 'cp1251'");
}

// Summed time is rounded half up: session 10 has 91500+62900=154400 ms, giving 154, and session 12
// has 57500 ms, giving 58. Session 11 lists 81, not 81000/1000=81.0 rounded otherwise.
Rows expectedSessions() {
  // id, start, null, duration (s), karts, best lap, laps, summed lap time
  // (s, rounded), day number. Session 13 had nobody driving.
  return {
      {"10", "2023-05-10 10:00:00", "0", "91", "2", "29800", "5", "154", "1"},
      {"11", "2023-05-10 10:30:00", "1", "81", "1", "40000", "2", "81", "0"},
      {"12", "2023-05-10 11:00:00", "0", "57", "1", "28500", "2", "58", "2"},
      {"20", "2023-05-11 09:00:00", "0", "33", "1", "33000", "1", "33", "1"},
      {"21", "2023-05-11 09:30:00", "0", "64", "1", "32000", "2", "65", "2"},
  };
}

// Rebuilds each lap the way buildOldDatabase inserted it, with pilot names as cp1251 bytes and the
// same timestamp formula, in the order kLapsQuery returns. Without client ids the default -1 is
// expected.
Rows expectedLaps(bool clientIdsKept, int version) {
  Rows rows;
  for (const OldSession& session : oldHistory()) {
    for (const OldKartLaps& kart : session.karts) {
      int cumulativeMs = 0;
      for (size_t lap = 1; lap <= kart.lapTimesMs.size(); ++lap) {
        cumulativeMs += kart.lapTimesMs[lap - 1];
        rows.push_back({std::to_string(session.id), std::to_string(lap), std::to_string(kart.lapTimesMs[lap - 1]),
                        std::to_string(kart.transponder), std::to_string(kart.kartId), toCp1251(kart.pilot),
                        static_cast<int>(lap) == kart.invalidLap ? "0" : "1",
                        std::to_string(hitBase(version) + session.id * 1000000LL + cumulativeMs),
                        clientIdsKept ? std::to_string(kart.clientId) : "-1", std::to_string(session.nullSession)});
      }
    }
  }
  return rows;
}

// For each table in name order, appends its SHOW CREATE TABLE row followed by its rows ordered by
// the first column, so two snapshots compare equal only if both layout and contents match.
Rows databaseState(const std::string& database) {
  TDbConnection& db = StorageTestServer::sql();
  Rows state;
  for (const auto& table : queryRows(db, "SELECT TABLE_NAME FROM information_schema.tables WHERE "
                                         "table_schema=" + sqlQuote(database) + " ORDER BY TABLE_NAME")) {
    // The database name goes through sqlIdentifier, while the table name, taken from
    // information_schema, is wrapped in backquotes directly.
    const std::string name = sqlIdentifier(database) + ".`" + table[0] + "`";
    for (auto& row : queryRows(db, "SHOW CREATE TABLE " + name)) state.push_back(row);
    for (auto& row : queryRows(db, "SELECT * FROM " + name + " ORDER BY 1")) state.push_back(row);
  }
  return state;
}

}  // namespace zz::test
