#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zz {

class TDbConnection;

// Per-kart, per-day totals of the laps the kart statistics count, kept by
// the database itself: triggers on `laps` add each lap's part when it is
// inserted, take it away when it is deleted, and move it when an update
// changes its kart, lap time, null-session flag or passing time, whoever
// writes (the main connection, the writer thread, an outside tool). The
// statistics of a long period then read a few rows a day instead of every
// lap. TRUNCATE TABLE laps bypasses the triggers; the program never runs it.
//
// The table kart_days, one row per kart and day:
//   kart_id, day   the lap's kart and its local day in the program's zone:
//                  the time zone of the main connection when the table was
//                  built (the one the statistics compare in), written into
//                  the triggers. The day is computed from UTC, so a
//                  connection in another zone (an outside tool with
//                  SET time_zone='+00:00') files its laps on the same day as
//                  the program. A different zone at a later start (its name
//                  or offsets) rebuilds the rows.
//   lap_ms         sum of lap_time
//   in_sessions    laps with null_session=0
//   in_null        laps with null_session<>0
//   flagged        laps whose null_session is not NULL
//   laps           every lap
// Only laps with kart_id<>-1, lap_time<10000000 and a passing time the
// server can turn into a date count. A row whose laps were all deleted stays
// with laps=0. The table's comment holds the stamp the rows were built under
// (stamp()); a table whose comment differs is not trusted.
//
// Used on the main connection under dbLock, during the start.
class TKartDayTotals {
 public:
  static constexpr const char* kTable = "kart_days";

  // Creates the table where it is missing. Creates the triggers and fills
  // the rows from the stored laps (blocking writes to laps meanwhile) when
  // the triggers are missing, the stamp differs, or `refill` asks (an
  // upgrade rewrote the laps). 0 when the rows are complete and kept by the
  // triggers afterwards; -1 when not (no right to create triggers, a failed
  // statement): the statistics must then sum the laps themselves.
  static int ensure(TDbConnection& connection, bool refill);

  // Drops the triggers: the server refuses to move a table with triggers to
  // another database. The rows are no longer kept; the next ensure() on
  // that table rebuilds them. 0 / -1.
  static int dropTriggers(TDbConnection& connection);

  // What the rows depend on besides the laps: the triggers' version and the
  // connection's time zone (its name and the Unix times of a few local clock
  // times); nothing when the server cannot say.
  static std::optional<std::string> stamp(TDbConnection& connection);

  // The connection's time zone as the server names it ("SYSTEM", "+03:00",
  // a zone name); nothing when the server cannot say.
  static std::optional<std::string> zone(TDbConnection& connection);

  // The statements that create the triggers, and the one that fills the
  // table from the laps (the table empty before), filing laps by their day
  // in `zone` whichever connection runs them.
  static std::vector<std::string> triggerStatements(const std::string& zone);
  static std::string fillStatement(const std::string& zone);
};

}  // namespace zz
