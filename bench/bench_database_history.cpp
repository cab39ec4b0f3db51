// Times what the history windows ask of a large database: the session
// journal, a 40-kart session rebuilt for the session window, the statistics
// of a month and of a year (run statistics, session log, kart statistics),
// and the best-times log of "Рекорды" in both orders. The history is built
// first in a temporary home: sessions of 10 karts x 15 laps spread over the
// past year (30 a day, one in twenty a null session), one 40-kart session
// among them. The provider's start added the history indexes; --no-indexes
// drops them first, to time the same statements without them. The history
// is loaded as on an older database, without the per-day kart totals; they
// are then built as a start builds them (timed), and the kart statistics
// are timed through them and, for comparison, as the plain scan of the laps.
// Last, the cost the totals' triggers add to storing laps: single-lap and
// 1000-lap inserts of listed karts, with the triggers and without.
//
//   bench_database_history [--laps N] [--runs N] [--no-indexes]
//
// ZZ_EXPLAIN=1 prints the server's plans of the best-times log, fastest
// first, and of the year's kart statistics;
// ZZ_RAW=1 times two plain statements over the laps as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include "storage/TDbResult.h"
#include "storage/TKartDayTotals.h"
#include "storage/TQueryIndexes.h"
#include "storage/TStatisticsQueries.h"
#include "timing/TSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::bench::msSince;
using zz::bench::die;

constexpr int kKarts = 40;
constexpr int kKartsPerSession = 10;
constexpr int kLapsPerKart = 15;
constexpr size_t kRowsPerStatement = 2000;
constexpr int kSessionsPerDay = 30;

// "d.m.yyyy" of the local day `daysBack` days before today.
std::string dayText(int daysBack) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysBack) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y", &local);
  return text;
}

// Builds the history; returns the id of the 40-kart session.
int buildHistory(zz::TDatabaseProvider& provider, long laps) {
  std::lock_guard<std::recursive_mutex> guard(provider.dbLock());
  zz::TDbConnection& db = *provider.connection();
  auto run = [&db](const std::string& sql) {
    if (db.execute(sql) != 0) die(sql.substr(0, 100) + ": " + db.errorText());
  };
  std::string karts = "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES ";
  for (int k = 1; k <= kKarts; ++k) {
    karts += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + ",'Sodi'," + std::to_string(1000 + k) +
             "," + std::to_string(k) + ")";
  }
  run(karts);
  const std::optional<std::string> midnight = db.queryValue("SELECT UNIX_TIMESTAMP(CURDATE())");
  if (!midnight) die("no date: " + db.errorText());
  const int64_t todayMs = std::stoll(*midnight) * 1000;
  const long lapsPerSession = kKartsPerSession * kLapsPerKart;
  const long sessions = (laps + lapsPerSession - 1) / lapsPerSession;
  const long bigSession = sessions / 2;  // the 40-kart one, half a year back
  std::mt19937 random(12345);
  std::string lapSql, sessionSql;
  size_t lapRows = 0, sessionRows = 0;
  run("START TRANSACTION");
  for (long s = 0; s < sessions; ++s) {
    // Newest last; 30 a day from 10:00, 20 minutes apart, ending today.
    const long back = sessions - 1 - s;
    const int64_t startMs = todayMs - (back / kSessionsPerDay) * 86400000LL + 10 * 3600000LL +
                            (kSessionsPerDay - 1 - back % kSessionsPerDay) * 1200000LL;
    const int nullSession = s % 20 == 0 ? 1 : 0;
    const int kartsHere = s == bigSession ? kKarts : kKartsPerSession;
    int64_t end = startMs;
    int best = 0;
    long sum = 0;
    for (int kart = 0; kart < kartsHere; ++kart) {
      const int kartId = 1 + static_cast<int>((s * 7 + kart) % kKarts);
      int64_t at = startMs;
      for (int lap = 1; lap <= kLapsPerKart; ++lap) {
        const int lapMs = 35000 + static_cast<int>(random() % 25000);
        at += lapMs;
        best = best == 0 ? lapMs : std::min(best, lapMs);
        sum += lapMs;
        lapSql += lapRows == 0 ? "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,"
                                 "hit_timestamp,valid,null_session) VALUES "
                               : ",";
        lapSql += "(" + std::to_string(s + 1) + "," + std::to_string(lap) + "," + std::to_string(lapMs) + "," +
                  std::to_string(1000 + kartId) + "," + std::to_string(kartId) + ",'Pilot" +
                  std::to_string(kart) + "'," + std::to_string(at) + ",1," + std::to_string(nullSession) + ")";
        if (++lapRows == kRowsPerStatement) {
          run(lapSql);
          lapSql.clear();
          lapRows = 0;
        }
      }
      end = std::max(end, at);
    }
    sessionSql += sessionRows == 0 ? "INSERT INTO sessions (id,start,null_session,duration,karts,bestlap,totallaps,"
                                     "actual_sumtime,session_num) VALUES "
                                   : ",";
    sessionSql += "(" + std::to_string(s + 1) + ",FROM_UNIXTIME(" + std::to_string(startMs / 1000) + ")," +
                  std::to_string(nullSession) + "," + std::to_string((end - startMs) / 1000) + "," +
                  std::to_string(kartsHere) + "," + std::to_string(best) + "," +
                  std::to_string(kartsHere * kLapsPerKart) + "," + std::to_string(sum / 1000) + "," +
                  std::to_string(nullSession ? 0 : 1 + (kSessionsPerDay - 1 - back % kSessionsPerDay)) + ")";
    if (++sessionRows == 500) {
      run(sessionSql);
      sessionSql.clear();
      sessionRows = 0;
    }
    if (s % 2000 == 1999) {
      run("COMMIT");
      run("START TRANSACTION");
    }
  }
  if (lapRows > 0) run(lapSql);
  if (sessionRows > 0) run(sessionSql);
  run("COMMIT");
  return static_cast<int>(bigSession + 1);
}

struct Measure {
  const char* name;
  std::function<long()> body;  // returns the rows it got
};

}  // namespace

int main(int argc, char** argv) {
  long laps = 2000000;
  int runs = 7;
  bool indexes = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--laps") == 0 && i + 1 < argc) laps = std::atol(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--no-indexes") == 0) indexes = false;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "zz-history-XXXXXX").string();
  if (!mkdtemp(folder.data())) die("no temporary folder");
  zz::TDatabaseProviderOptions options;
  options.basePath = folder;
  options.adminPassword = "bench";
  auto provider = std::make_unique<zz::TDatabaseProvider>(nullptr, options);
  if (provider->status() != 0) die("start failed: " + provider->failureReason());
  {
    // Loading is faster without the secondary indexes; they are added after,
    // as the start adds them to an existing large database.
    std::lock_guard<std::recursive_mutex> guard(provider->dbLock());
    for (const char* index : {"laps_recent", "laps_fastest", "laps_period"}) {
      provider->connection()->execute(std::string("DROP INDEX IF EXISTS ") + index + " ON laps");
    }
    // An older database has no day totals either.
    if (zz::TKartDayTotals::dropTriggers(*provider->connection()) != 0) die("cannot drop the triggers");
  }
  const auto built = Clock::now();
  const int bigSession = buildHistory(*provider, laps);
  std::printf("history: %ld laps written in %.1f s\n", laps, msSince(built) / 1000);
  if (indexes) {
    const auto indexed = Clock::now();
    std::lock_guard<std::recursive_mutex> guard(provider->dbLock());
    if (zz::TQueryIndexes::ensure(*provider->connection()) != 0) die("cannot add the indexes");
    std::printf("indexes added (as the start does on an existing database) in %.1f s\n", msSince(indexed) / 1000);
  } else {
    std::printf("without the history indexes\n");
  }
  {
    const auto filled = Clock::now();
    std::lock_guard<std::recursive_mutex> guard(provider->dbLock());
    if (zz::TKartDayTotals::ensure(*provider->connection(), false) != 0) die("cannot build the day totals");
    std::printf("day totals built (as the start does on an older database) in %.1f s, %s rows\n",
                msSince(filled) / 1000,
                provider->connection()->queryValue("SELECT COUNT(*) FROM kart_days").value_or("?").c_str());
  }
  {
    std::lock_guard<std::recursive_mutex> guard(provider->dbLock());
    provider->connection()->execute("ANALYZE TABLE laps, sessions");
  }

  if (std::getenv("ZZ_EXPLAIN")) {
    std::lock_guard<std::recursive_mutex> guard(provider->dbLock());
    auto explain = [&](const std::string& sql) {
      auto rows = provider->connection()->query("ANALYZE " + sql);
      if (!rows) die("explain: " + provider->connection()->errorText());
      while (rows->next()) {
        std::string line;
        for (unsigned i = 0; i < rows->fieldCount(); ++i) line += rows->text(i) + " | ";
        std::printf("  %s\n", line.c_str());
      }
    };
    explain("select laps.hit_timestamp/1000,laps.lap_time,CONCAT(karts.kart_name,\" \",karts.kart_num),"
            "laps.pilot_name,laps.valid,laps.id,sessions.session_num from laps left join karts on karts.id = "
            "laps.kart_id left join sessions on sessions.id = laps.session_id where laps.hit_timestamp >= "
            "UNIX_TIMESTAMP('2015-01-01')*1000 and laps.null_session=0 order by laps.lap_time asc LIMIT 3000");
    explain(zz::TStatisticsQueries::kartStatistics(dayText(365), dayText(0), "00:00", "23:59"));
  }
  zz::TDatabaseProvider& p = *provider;
  // A statement run on the main connection; the rows it got.
  auto direct = [&p](std::string sql) {
    return [&p, sql] {
      std::lock_guard<std::recursive_mutex> guard(p.dbLock());
      auto rows = p.connection()->query(sql);
      if (!rows) die("statement failed: " + p.connection()->errorText());
      return static_cast<long>(rows->rowCount());
    };
  };
  const std::string today = dayText(0);
  const std::string monthAgo = dayText(30);
  const std::string yearAgo = dayText(365);
  const std::vector<Measure> measures = {
      {"journal (500 sessions)",
       [&] {
         const int64_t rows = p.loadSessionList();
         for (int64_t i = 0; i < rows; ++i) p.getSessionListItem(i);
         return static_cast<long>(rows);
       }},
      {"session window, 40 karts",
       [&] {
         zz::TSession session(&p, &p, 0, 0, nullptr, 2, {}, zz::kNoLapLimit, zz::kNoTimeLimit, 1, nullptr, nullptr);
         if (session.loadFromDatabase(bigSession) != 0) die("the 40-kart session did not load");
         return static_cast<long>(session.participantCount());
       }},
      {"run statistics, month", [&] { return static_cast<long>(p.loadRunStatistics(monthAgo, today, "00:00", "23:59", true)); }},
      {"run statistics, year", [&] { return static_cast<long>(p.loadRunStatistics(yearAgo, today, "00:00", "23:59", true)); }},
      {"session log, month", [&] { return static_cast<long>(p.loadRunLog(monthAgo, today, "00:00", "23:59", true)); }},
      {"session log, year", [&] { return static_cast<long>(p.loadRunLog(yearAgo, today, "00:00", "23:59", true)); }},
      {"kart statistics, month", [&] { return static_cast<long>(p.loadKartStatistics(monthAgo, today, "00:00", "23:59")); }},
      {"kart statistics, year", [&] { return static_cast<long>(p.loadKartStatistics(yearAgo, today, "00:00", "23:59")); }},
      {"kart statistics, month, laps scan",
       direct(zz::TStatisticsQueries::kartStatisticsScan(monthAgo, today, "00:00", "23:59"))},
      {"kart statistics, year, laps scan",
       direct(zz::TStatisticsQueries::kartStatisticsScan(yearAgo, today, "00:00", "23:59"))},
      {"best-times log, newest first", [&] { return static_cast<long>(p.loadBestTimesLog("2015-01-01", 0)); }},
      {"best-times log, fastest first", [&] { return static_cast<long>(p.loadBestTimesLog("2015-01-01", 1)); }},

  };
  // ZZ_RAW: where the year's kart statistics spend their time, for the
  // notes; not a list of the program.
  std::vector<Measure> all = measures;
  if (std::getenv("ZZ_RAW")) {
    auto raw = [&p](std::string sql) {
      return [&p, sql] {
        std::lock_guard<std::recursive_mutex> guard(p.dbLock());
        auto rows = p.connection()->query(sql);
        return static_cast<long>(rows ? rows->rowCount() : -1);
      };
    };
    all.push_back({"raw: year by timestamp range only",
                   raw("select kart_id,sum(lap_time),sum(null_session=0),sum(null_session<>0),count(kart_id) from laps "
                       "where kart_id!=-1 and hit_timestamp>=UNIX_TIMESTAMP(CURDATE()-INTERVAL 365 DAY)*1000 "
                       "and lap_time<10000000 group by kart_id")});
    all.push_back({"raw: count per kart, whole table", raw("select kart_id,count(*) from laps group by kart_id")});
  }
  for (const Measure& m : all) {
    std::vector<double> times;
    long rows = 0;
    for (int run = 0; run < runs; ++run) {
      const auto started = Clock::now();
      rows = m.body();
      times.push_back(msSince(started));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-32s %6ld rows  median %8.1f ms  (min %.1f, max %.1f, %d runs)\n", m.name, rows,
                times[times.size() / 2], times.front(), times.back(), runs);
  }
  // The triggers' part of storing laps: the same inserts with the triggers
  // and without (dropped last, as nothing is timed through them after).
  {
    std::lock_guard<std::recursive_mutex> guard(p.dbLock());
    zz::TDbConnection& db = *p.connection();
    const std::optional<std::string> nowMs = db.queryValue("SELECT UNIX_TIMESTAMP()*1000");
    if (!nowMs) die("no time: " + db.errorText());
    int64_t at = std::stoll(*nowMs);
    int session = 900000;
    auto lapRow = [&](int kart) {
      at += 37;
      return "(" + std::to_string(session) + "," + std::to_string(kart) + ",41000," + std::to_string(1000 + kart) + "," +
             std::to_string(kart) + ",'Pilot'," + std::to_string(at) + ",1,0,-1)";
    };
    const std::string head = "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,"
                             "hit_timestamp,valid,null_session,client_id) VALUES ";
    auto timeInserts = [&](const char* what) {
      constexpr int kSingles = 200;
      std::vector<double> single, batch;
      for (int run = 0; run < runs; ++run) {
        ++session;
        auto started = Clock::now();
        for (int i = 0; i < kSingles; ++i) {
          if (db.execute(head + lapRow(1 + i % kKarts)) != 0) die("insert: " + db.errorText());
        }
        single.push_back(msSince(started) / kSingles);
        ++session;
        std::string rows;
        for (int i = 0; i < 1000; ++i) rows += (i ? "," : "") + lapRow(1 + i % kKarts);
        started = Clock::now();
        if (db.execute(head + rows) != 0) die("insert: " + db.errorText());
        batch.push_back(msSince(started));
      }
      std::sort(single.begin(), single.end());
      std::sort(batch.begin(), batch.end());
      std::printf("lap insert, %-21s one lap a statement: median %.3f ms a lap; 1000 laps a statement: median "
                  "%.1f ms (%d runs)\n",
                  what, single[single.size() / 2], batch[batch.size() / 2], runs);
    };
    timeInserts("with the triggers:");
    if (zz::TKartDayTotals::dropTriggers(db) != 0) die("cannot drop the triggers");
    timeInserts("without them:");
  }
  provider.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
