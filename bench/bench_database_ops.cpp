// Times the database operations the program leans on:
//   - a 40-kart, 30-lap heat timed and stored as the program does it
//     (each lap queued for the storage writer as it is timed), until the
//     writer has stored all of it, and the heat rebuilt from the database;
//   - one transponder passing and one final lap (the hit path's cost);
//   - the statistics, best-times log and journal statements over a
//     database of many laps (2 000 000 by default), generated here with
//     bulk inserts: a year of sessions of 10 karts and 10 laps;
//   - for comparison only, an index-friendly form of the statements that
//     scan the laps table, on indexes this program adds to its own copy.
//
//   bench_database_ops [--laps N] [--runs N] [--home DIR]
//
// --home keeps the database in DIR, so a second run skips the generation.
// Runs the embedded server with the program's own settings (16 MB buffer
// pool). Network: opens no socket.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::bench::msSince;

struct Figures {
  double median = 0, min = 0, max = 0;
};

// Runs `work` `runs` times (after `setup`, which is not timed).
Figures timeRuns(int runs, const std::function<void()>& work, const std::function<void()>& setup = {}) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (setup) setup();
    const auto started = Clock::now();
    work();
    ms.push_back(msSince(started));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

void report(const char* what, const Figures& f, const std::string& note = std::string()) {
  std::printf("%-58s median %9.1f ms  (min %8.1f, max %8.1f)%s%s\n", what, f.median, f.min, f.max,
              note.empty() ? "" : "  ", note.c_str());
  std::fflush(stdout);
}

constexpr int64_t kHeatStart = 1781000000;  // the first heat's start, Unix seconds

// How long a heat's writes may take to be stored before the bench gives up.
constexpr std::chrono::seconds kStoreDeadline{120};

// One passing of a heat.
struct Passing {
  int32_t transponderId = 0;
  uint64_t atMs = 0;
};

// The passings of a heat of `karts` karts and `laps` laps each that starts
// at `startSeconds`: every kart's first crossing and one per lap, in the
// order a decoder reports them.
std::vector<Passing> heatPassings(int64_t startSeconds, int karts, int laps) {
  std::vector<Passing> passings;
  passings.reserve(static_cast<size_t>(karts) * static_cast<size_t>(laps + 1));
  for (int k = 0; k < karts; ++k) {
    uint64_t at = static_cast<uint64_t>(startSeconds) * 1000 + 1000 + 300 * static_cast<uint64_t>(k);
    passings.push_back({1000 + k, at});
    for (int lap = 0; lap < laps; ++lap) {
      at += static_cast<uint64_t>(41000 + 97 * k + 13 * lap);
      passings.push_back({1000 + k, at});
    }
  }
  std::sort(passings.begin(), passings.end(), [](const Passing& a, const Passing& b) { return a.atMs < b.atMs; });
  return passings;
}

// A heat as it was timed.
struct TimedHeat {
  int32_t sessionId = -1;
  int64_t start = 0;   // Unix s
  int64_t finish = 0;  // Unix s
};

// True when the stored session rebuilds with the heat's start and finish
// and `karts` participants of `laps` laps each.
bool rebuildsAs(zz::TDatabaseProvider& db, const TimedHeat& heat, int karts, int laps) {
  zz::TSession rebuilt(&db, &db, 0, 0, nullptr, 2, {}, zz::kNoLapLimit, zz::kNoTimeLimit, 0, nullptr, nullptr);
  if (rebuilt.loadFromDatabase(heat.sessionId) != 0 || rebuilt.startTime() != heat.start ||
      rebuilt.finishTime() != heat.finish || rebuilt.participantCount() != karts) {
    return false;
  }
  for (int32_t i = 0; i < karts; ++i) {
    if (rebuilt.participantAt(i, 1)->lapCount() != laps) return false;
  }
  return true;
}

// Fills the database with `laps` laps: sessions of 10 karts and 10 laps,
// every 15 minutes from 10:00 each day of 2025 (the year divides them
// evenly); every tenth session is a null session. 40 karts carry
// transponders 2001-2040.
int generate(zz::TDbConnection& db, long laps) {
  constexpr int kKarts = 40;
  constexpr int kSessionKarts = 10;
  constexpr int kSessionLaps = 10;
  constexpr long kDays = 365;
  constexpr int kRowsPerStatement = 1000;
  std::string karts = "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES ";
  std::string transponders = "INSERT INTO transponders (id,pass_count,battery_voltage,last_hit_ts) VALUES ";
  for (int k = 1; k <= kKarts; ++k) {
    karts += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + (k % 2 ? ",'Sodi'," : ",'Rotax',") +
             std::to_string(2000 + k) + "," + std::to_string(k) + ")";
    transponders += (k > 1 ? "," : "") + std::string("(") + std::to_string(2000 + k) + ",5000,2.95,0)";
  }
  if (db.execute(karts) != 0 || db.execute(transponders) != 0) return -1;

  std::tm firstDay{};
  firstDay.tm_year = 2025 - 1900;
  firstDay.tm_mon = 0;
  firstDay.tm_mday = 1;
  firstDay.tm_hour = 10;
  firstDay.tm_isdst = -1;
  const int64_t firstStart = static_cast<int64_t>(std::mktime(&firstDay));
  const long sessions = laps / (kSessionKarts * kSessionLaps);
  const long kSessionsPerDay = std::min(56L, std::max(1L, (sessions + kDays - 1) / kDays));

  std::string lapRows;
  std::string sessionRows;
  int lapCount = 0;
  int sessionCount = 0;
  auto flushLaps = [&]() {
    if (lapCount == 0) return 0;
    const int r = db.execute("INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,valid,"
                             "hit_timestamp,client_id,null_session) VALUES " + lapRows);
    lapRows.clear();
    lapCount = 0;
    return r;
  };
  auto flushSessions = [&]() {
    if (sessionCount == 0) return 0;
    const int r = db.execute("INSERT INTO sessions (id,start,null_session,duration,karts,bestlap,totallaps,"
                             "actual_sumtime,session_num) VALUES " + sessionRows);
    sessionRows.clear();
    sessionCount = 0;
    return r;
  };
  db.execute("START TRANSACTION");
  for (long s = 0; s < sessions; ++s) {
    const int64_t day = s / kSessionsPerDay;
    const int64_t start = firstStart + day * 86400 + (s % kSessionsPerDay) * 900;
    const int nullSession = s % 10 == 9 ? 1 : 0;
    int32_t best = 0;
    int64_t sum = 0;
    for (int k = 0; k < kSessionKarts; ++k) {
      const int kart = static_cast<int>((s * 7 + k * 3) % kKarts) + 1;
      uint64_t at = static_cast<uint64_t>(start) * 1000 + 2000 + 300 * static_cast<uint64_t>(k);
      for (int lap = 1; lap <= kSessionLaps; ++lap) {
        const int32_t ms = 40000 + static_cast<int32_t>((s * 131 + k * 977 + lap * 59) % 5000);
        at += static_cast<uint64_t>(ms);
        best = best == 0 ? ms : std::min(best, ms);
        sum += ms;
        lapRows += (lapCount ? "," : "") + std::string("(") + std::to_string(s + 1) + "," + std::to_string(lap) +
                   "," + std::to_string(ms) + "," + std::to_string(2000 + kart) + "," + std::to_string(kart) +
                   ",'Пилот',1," + std::to_string(at) + ",-1," + std::to_string(nullSession) + ")";
        if (++lapCount == kRowsPerStatement && flushLaps() != 0) return -1;
      }
    }
    sessionRows += (sessionCount ? "," : "") + std::string("(") + std::to_string(s + 1) + ",FROM_UNIXTIME(" +
                   std::to_string(start) + ")," + std::to_string(nullSession) + ",600," +
                   std::to_string(kSessionKarts) + "," + std::to_string(best) + "," +
                   std::to_string(kSessionKarts * kSessionLaps) + "," + std::to_string(sum / 1000) + "," +
                   std::to_string(nullSession ? 0 : s % kSessionsPerDay + 1) + ")";
    if (++sessionCount == kRowsPerStatement && flushSessions() != 0) return -1;
    if (s % 2000 == 1999) {
      db.execute("COMMIT");
      db.execute("START TRANSACTION");
    }
  }
  if (flushLaps() != 0 || flushSessions() != 0) return -1;
  return db.execute("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  long laps = 2000000;
  int runs = 5;
  std::string keptHome;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--laps") == 0) laps = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--home") == 0) keptHome = argv[i + 1];
  }
  std::string home = keptHome;
  if (home.empty()) {
    char pattern[] = "/tmp/zz-bench-dbops-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    home = pattern;
  }
  zz::TDatabaseProviderOptions options;
  options.basePath = home;
  options.adminPassword = "bench";
  auto provider = std::make_unique<zz::TDatabaseProvider>(nullptr, options);
  if (provider->status() != 0) {
    std::fprintf(stderr, "the database did not start: %s\n", provider->failureReason().c_str());
    return 1;
  }
  zz::TDatabaseProvider& db = *provider;
  std::recursive_mutex sessionLock;  // the session lock of the timed heats

  // --- The hit path and a heat ---------------------------------------------------
  {
    uint64_t at = static_cast<uint64_t>(kHeatStart) * 1000;
    const int passes = 5000;
    const Figures f = timeRuns(1, [&] {
      for (int i = 0; i < passes; ++i) db.storeTransponderPass(3000 + i % 40, at += 1000, 2.9f);
    });
    std::printf("%-58s %9.3f ms each\n", "storeTransponderPass (40 transponders, 5000 passings)", f.median / passes);
  }
  // The heats go through the session manager, as the program's passings
  // do; its clock follows the passings.
  constexpr int kHeatKarts = 40;
  constexpr int kHeatLaps = 30;
  int64_t heatNow = kHeatStart;
  auto manager = std::make_unique<zz::TSessionManager>(nullptr, &db, &db, 0, &sessionLock, nullptr);
  manager->setClock([&heatNow] { return heatNow; });
  std::vector<Passing> passings;
  std::vector<TimedHeat> storedHeats;
  std::vector<double> waitedMs;  // per heat: from its close until all of it was stored
  const uint64_t rejectedBefore = db.writerStatus().rejected;
  const auto startHeat = [&] {
    // The passings stored above, or the previous heat, are not this heat's
    // cost.
    if (db.flushWrites(kStoreDeadline) != 0) {
      std::fprintf(stderr, "earlier writes were not stored: %s\n", db.writerStatus().reason.c_str());
      std::exit(1);
    }
    const int64_t start = kHeatStart + 3600 * static_cast<int64_t>(storedHeats.size());
    passings = heatPassings(start, kHeatKarts, kHeatLaps);
    heatNow = start;
    manager->startSession(0, nullptr, {}, zz::kNoLapLimit, zz::kNoTimeLimit, db.nextSessionNumber());
  };
  const auto runAndStoreHeat = [&] {
    for (const Passing& p : passings) {
      heatNow = static_cast<int64_t>(p.atMs / 1000);
      manager->processHit(p.transponderId, p.atMs, 1);
    }
    heatNow = static_cast<int64_t>(passings.back().atMs / 1000) + 1;
    manager->closeSession();
    const auto closed = Clock::now();
    if (db.flushWrites(kStoreDeadline) != 0) {
      std::fprintf(stderr, "the heat's writes were not stored in %lld s: %s\n",
                   static_cast<long long>(kStoreDeadline.count()), db.writerStatus().reason.c_str());
      std::exit(1);
    }
    waitedMs.push_back(msSince(closed));
    const zz::TSession& stored = *manager->displayedSession();
    storedHeats.push_back({stored.sessionId(), stored.startTime(), stored.finishTime()});
  };
  const Figures heat = timeRuns(runs, runAndStoreHeat, startHeat);
  std::sort(waitedMs.begin(), waitedMs.end());
  char waited[96];
  std::snprintf(waited, sizeof waited, "of it %.1f ms (median) after the close", waitedMs[waitedMs.size() / 2]);
  report("heat timed and stored: 40 karts x 30 laps (1200 laps)", heat, waited);
  if (db.writerStatus().rejected != rejectedBefore) {
    std::fprintf(stderr, "the database refused writes of the heat: %s\n", db.writerStatus().lastRejected.c_str());
    return 1;
  }
  for (const TimedHeat& h : storedHeats) {
    if (h.sessionId == -1 || !rebuildsAs(db, h, kHeatKarts, kHeatLaps)) {
      std::fprintf(stderr, "the heat was not stored (session id %d)\n", h.sessionId);
      return 1;
    }
  }
  report("loadFromDatabase: the same session rebuilt", timeRuns(runs, [&] {
           if (!rebuildsAs(db, storedHeats.back(), kHeatKarts, kHeatLaps)) {
             std::fprintf(stderr, "rebuild failed\n");
             std::exit(1);
           }
         }));
  int lapNumber = 31;
  report("storeLap: one final lap and the session's totals", timeRuns(runs * 20, [&] {
           db.storeLap(storedHeats.back().sessionId, lapNumber++, -1, 1000, 41000, "Пилот", 1, -1, 1, 1201, 1800, 50000000);
         }));

  // --- A year of laps -----------------------------------------------------------------
  std::unique_ptr<zz::TDbConnection> sql;
  {
    std::string error;
    zz::TDbSettings settings = db.settings();
    sql = zz::TDbConnection::open(settings, &error);
    if (!sql || sql->execute("SET names 'cp1251'") != 0) {
      std::fprintf(stderr, "no second connection: %s\n", error.c_str());
      return 1;
    }
  }
  // A copy kept with --home may still hold the comparison indexes of an
  // interrupted run; the statements as they are run without them.
  sql->execute("DROP INDEX IF EXISTS bench_hit ON laps");
  sql->execute("DROP INDEX IF EXISTS bench_lap ON laps");
  sql->execute("DROP INDEX IF EXISTS bench_kart ON laps");
  const long stored = std::atol(sql->queryValue("SELECT count(*) FROM laps").value_or("0").c_str());
  if (stored < laps) {
    sql->execute("DELETE FROM laps");
    sql->execute("DELETE FROM sessions");
    sql->execute("DELETE FROM karts");
    sql->execute("DELETE FROM transponders");
    const auto started = Clock::now();
    if (generate(*sql, laps) != 0) {
      std::fprintf(stderr, "generation failed: %s\n", sql->errorText().c_str());
      return 1;
    }
    const double ms = msSince(started);
    std::printf("generated %ld laps in %.1f s (%.0f rows/s, 1000-row statements)\n", laps, ms / 1000,
                laps / (ms / 1000));
  }
  std::printf("laps table: %s rows, sessions: %s rows\n", sql->queryValue("SELECT count(*) FROM laps")->c_str(),
              sql->queryValue("SELECT count(*) FROM sessions")->c_str());
  db.loadKarts(true);

  struct Statement {
    const char* what;
    std::function<int64_t()> run;
  };
  const std::vector<Statement> statements = {
      {"loadKartStatistics, whole year", [&] { return db.loadKartStatistics("1.1.2025", "31.12.2025", "", ""); }},
      {"loadKartStatistics, open period", [&] { return db.loadKartStatistics("", "", "", ""); }},
      {"loadKartStatistics, one month", [&] { return db.loadKartStatistics("1.6.2025", "30.6.2025", "00:00", "23:59"); }},
      {"loadKartStatistics, one day", [&] { return db.loadKartStatistics("10.6.2025", "10.6.2025", "00:00", "23:59"); }},
      {"loadRunStatistics by period, whole year", [&] { return db.loadRunStatistics("1.1.2025", "31.12.2025", "", "", true); }},
      {"loadRunStatistics by period, one day", [&] { return db.loadRunStatistics("10.6.2025", "10.6.2025", "", "", true); }},
      {"loadRunLog with sessions, whole year", [&] { return db.loadRunLog("1.1.2025", "31.12.2025", "", "", true); }},
      {"loadRunLog with sessions, one day", [&] { return db.loadRunLog("10.6.2025", "10.6.2025", "", "", true); }},
      {"loadBestTimesLog newest first, since a year", [&] { return db.loadBestTimesLog("2025-01-01", 0); }},
      {"loadBestTimesLog fastest first, since a year", [&] { return db.loadBestTimesLog("2025-01-01", 1); }},
      {"loadBestTimesLog newest first, last day only", [&] { return db.loadBestTimesLog("2025-12-30", 0); }},
      {"loadSessionList (500 newest)", [&] { return db.loadSessionList(); }},
  };
  for (const Statement& s : statements) {
    int64_t rows = 0;
    const Figures f = timeRuns(runs, [&] { rows = s.run(); });
    report(s.what, f, std::to_string(rows) + " rows");
  }

  // --- The proposed forms, on indexes added to this copy only ---------------------
  // FROM_UNIXTIME(hit_timestamp/1000) >= 'from' is hit_timestamp >=
  // UNIX_TIMESTAMP('from')*1000; with the bound on the bare column an index
  // can serve the range.
  const auto kartStatisticsRange = [&](const std::string& from, const std::string& to) {
    return std::string(
               "select kart_num,kart_name,CONCAT(ROUND(sum(lap_time)/3600000.0,1),'") + "\xf7" +
           "') as duration,sum(null_session=0),sum(null_session<>0) ,count(kart_id),karts.transponder_id,pass_count,"
           "transponders.battery_voltage from laps t1 left join karts on karts.id=t1.kart_id left join transponders on "
           "transponders.id = karts.transponder_id where kart_id!=-1 AND hit_timestamp>=UNIX_TIMESTAMP('" + from +
           "')*1000 AND hit_timestamp<=UNIX_TIMESTAMP('" + to +
           "')*1000 and lap_time<10000000 group by kart_id  order by kart_num";
  };
  const auto bestTimesRange = [](const std::string& from, const char* order) {
    return "select hit_timestamp/1000,lap_time,CONCAT(karts.kart_name,\" \",karts.kart_num),pilot_name,valid,laps.id "
           "from laps left join karts on karts.id = laps.kart_id where hit_timestamp >= UNIX_TIMESTAMP('" + from +
           "')*1000 and null_session=0 order by " + order + " LIMIT 3000";
  };
  auto timeSql = [&](const char* what, const std::string& statement) {
    uint64_t rows = 0;
    const Figures f = timeRuns(runs, [&] {
      std::unique_ptr<zz::TDbResult> r = sql->query(statement);
      rows = r ? r->rowCount() : 0;
    });
    report(what, f, std::to_string(rows) + " rows");
  };
  const auto indexStarted = Clock::now();
  if (sql->execute("CREATE INDEX IF NOT EXISTS bench_hit ON laps (hit_timestamp,kart_id,lap_time,null_session)") != 0 ||
      sql->execute("CREATE INDEX IF NOT EXISTS bench_lap ON laps (null_session,lap_time)") != 0) {
    std::fprintf(stderr, "cannot add the comparison indexes: %s\n", sql->errorText().c_str());
    return 1;
  }
  std::printf("comparison indexes added in %.1f s\n", msSince(indexStarted) / 1000);
  timeSql("proposed kart statistics by range, whole year", kartStatisticsRange("2025-1-1", "2025-12-31 23:59"));
  timeSql("proposed kart statistics by range, one month", kartStatisticsRange("2025-6-1 00:00", "2025-6-30 23:59"));
  timeSql("proposed kart statistics by range, one day", kartStatisticsRange("2025-6-10 00:00", "2025-6-10 23:59"));
  timeSql("proposed best-times log by range, newest first", bestTimesRange("2025-01-01", "hit_timestamp desc"));
  timeSql("proposed best-times log by range, fastest first", bestTimesRange("2025-01-01", "lap_time asc"));
  timeSql("proposed best-times log by range, last day", bestTimesRange("2025-12-30", "hit_timestamp desc"));
  // The literal statements again, now that the indexes exist.
  for (const Statement& s : statements) {
    if (std::strncmp(s.what, "loadKartStatistics", 18) != 0 && std::strncmp(s.what, "loadBestTimesLog", 16) != 0) continue;
    int64_t rows = 0;
    const Figures f = timeRuns(runs, [&] { rows = s.run(); });
    report((std::string("with the indexes: ") + s.what).c_str(), f, std::to_string(rows) + " rows");
  }
  // Per kart in time order: a whole-period statistics reads the index
  // alone, already grouped by kart.
  sql->execute("DROP INDEX bench_hit ON laps");
  if (sql->execute("CREATE INDEX bench_kart ON laps (kart_id,hit_timestamp,lap_time,null_session)") != 0) {
    std::fprintf(stderr, "cannot add the kart index: %s\n", sql->errorText().c_str());
    return 1;
  }
  timeSql("proposed kart statistics, kart index, whole year", kartStatisticsRange("2025-1-1", "2025-12-31 23:59"));
  timeSql("proposed kart statistics, kart index, one month", kartStatisticsRange("2025-6-1 00:00", "2025-6-30 23:59"));
  timeSql("proposed kart statistics, kart index, one day", kartStatisticsRange("2025-6-10 00:00", "2025-6-10 23:59"));
  {
    int64_t rows = 0;
    const Figures f = timeRuns(runs, [&] { rows = db.loadKartStatistics("1.1.2025", "31.12.2025", "", ""); });
    report("kart index: loadKartStatistics as it is, whole year", f, std::to_string(rows) + " rows");
  }
  sql->execute("DROP INDEX bench_lap ON laps");
  sql->execute("DROP INDEX bench_kart ON laps");
  sql.reset();
  manager.reset();  // its sessions name the database
  provider.reset();
  if (keptHome.empty()) std::filesystem::remove_all(home);
  return 0;
}
