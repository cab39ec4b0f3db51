#pragma once

#include <optional>
#include <string>
#include <vector>

#include "StorageTestServer.h"

namespace zz::test {

// Databases as older versions of the program left them, built with SQL, and
// what the current layout must hold after they are migrated.

// One kart's laps in a session of the history below.
struct OldKartLaps {
  int transponder;
  int kartId;
  std::string pilot;  // UTF-8; stored as cp1251 bytes
  int clientId;
  std::vector<int> lapTimesMs;
  int invalidLap = 0;  // lap number the operator marked invalid, 0 none
};

struct OldSession {
  int id;
  std::string start;
  int nullSession;
  bool headerSessionIdNull;  // header rows had 0 or NULL in session_id
  std::vector<OldKartLaps> karts;
};

// Two days at the track: numbered sessions, a null session, a session with
// a status pseudo-transponder row, one with nobody driving; Cyrillic names,
// an apostrophe, a backslash and a TAB in names.
const std::vector<OldSession>& oldHistory();

// Creates "Veduzod_InnoDB" in the layout of `version` (0 to 6) holding
// oldHistory(). Versions 0 and 2 are latin1 tables holding cp1251 bytes, as
// old versions wrote them; `dbVer` overrides the stored version text
// (nothing: the version itself; version 0 has no preferences table).
void buildOldDatabase(int version, std::optional<std::string> dbVer = std::nullopt);

// The rows the current tables must hold after the history was migrated
// from a single-table version (below 4): sessions by id, laps by session,
// kart and lap number. `clientIdsKept`: the old table had client ids.
Rows expectedSessions();
Rows expectedLaps(bool clientIdsKept, int version);

// SELECT statements that produce rows in the form of the expectations.
extern const char kSessionsQuery[];
extern const char kLapsQuery[];

// Everything stored in `database`: each table's definition and rows.
Rows databaseState(const std::string& database = "Veduzod_InnoDB");

}  // namespace zz::test
