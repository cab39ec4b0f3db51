// Times the rebuild of the best-of-day table over a large lap history:
// from the request to the table's message, and how long the main window's
// count() waits meanwhile. The database is built first in a temporary home
// (multi-row inserts in transactions): today's laps plus older ones spread
// over the past two years, in sessions of 10 karts x 15 laps, a few invalid
// laps and null sessions among them.
//
//   bench_database_topday [--laps N] [--today N] [--runs N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "common/Messages.h"
#include "platform/TRecordingMessageTarget.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include "storage/TReloadTopTodayTask.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::bench::msSince;
using zz::bench::die;

constexpr int kKartsPerSession = 10;
constexpr int kLapsPerKart = 15;
constexpr int kKarts = 30;
constexpr size_t kRowsPerStatement = 1000;
constexpr size_t kRowsPerTransaction = 100000;

// Fills the laps (and karts) of the provider's database.
void buildHistory(zz::TDatabaseProvider& provider, long laps, long todayLaps) {
  std::lock_guard<std::recursive_mutex> guard(provider.dbLock());
  zz::TDbConnection& db = *provider.connection();
  auto run = [&db](const std::string& sql) {
    if (db.execute(sql) != 0) die(sql.substr(0, 100) + ": " + db.errorText());
  };
  std::string karts = "INSERT INTO karts (id,kart_name,transponder_id,kart_num) VALUES ";
  for (int k = 1; k <= kKarts; ++k) {
    karts += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + ",'" + (k % 3 ? "Sodi" : "Birel") +
             "'," + std::to_string(1000 + k) + "," + std::to_string(k) + ")";
  }
  run(karts);

  const std::optional<std::string> midnight = db.queryValue("SELECT UNIX_TIMESTAMP(CURDATE())");
  if (!midnight) die("no date: " + db.errorText());
  const int64_t todayMs = std::stoll(*midnight) * 1000;
  constexpr int64_t kDayMs = 86400000;
  const long lapsPerSession = kKartsPerSession * kLapsPerKart;
  const long sessions = (laps + lapsPerSession - 1) / lapsPerSession;
  const long todaySessions = (todayLaps + lapsPerSession - 1) / lapsPerSession;
  const char* pilots[] = {"\xC8\xE2\xE0\xED", "\xCF\xE5\xF2\xF0", "O\\'Brien", "Anna", ""};

  std::mt19937 random(12345);
  std::string sql;
  size_t rows = 0;
  size_t inTransaction = 0;
  long written = 0;
  run("START TRANSACTION");
  for (long s = 0; s < sessions && written < laps; ++s) {
    // Today's sessions last, from 09:00; older ones one per 20 minutes of a
    // 10-hour day, going back from yesterday.
    const bool today = s >= sessions - todaySessions;
    int64_t startMs;
    if (today) {
      startMs = todayMs + 9 * 3600000LL + (s - (sessions - todaySessions)) * 300000LL;
    } else {
      const long back = sessions - todaySessions - s;  // 1 = the latest older one
      startMs = todayMs - (1 + back / 30) * kDayMs + 9 * 3600000LL + (back % 30) * 1200000LL;
    }
    const int nullSession = s % 20 == 0 ? 1 : 0;
    for (int kart = 0; kart < kKartsPerSession && written < laps; ++kart) {
      const int kartId = 1 + static_cast<int>((s * 7 + kart) % kKarts);
      int64_t at = startMs;
      for (int lap = 1; lap <= kLapsPerKart && written < laps; ++lap) {
        const int lapMs = 35000 + static_cast<int>(random() % 25000);
        at += lapMs;
        const int valid = random() % 100 == 0 ? 0 : 1;
        sql += rows == 0 ? "INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,pilot_name,"
                           "hit_timestamp,valid,null_session) VALUES "
                         : ",";
        sql += "(" + std::to_string(s + 1) + "," + std::to_string(lap) + "," + std::to_string(lapMs) + "," +
               std::to_string(1000 + kartId) + "," + std::to_string(kartId) + ",'" +
               pilots[(s + kart) % 5] + "'," + std::to_string(at) + "," + std::to_string(valid) + "," +
               std::to_string(nullSession) + ")";
        ++written;
        if (++rows == kRowsPerStatement) {
          run(sql);
          sql.clear();
          inTransaction += rows;
          rows = 0;
          if (inTransaction >= kRowsPerTransaction) {
            run("COMMIT");
            run("START TRANSACTION");
            inTransaction = 0;
          }
        }
      }
    }
  }
  if (rows > 0) run(sql);
  run("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  long laps = 2000000;
  long todayLaps = 15000;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--laps") == 0) laps = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--today") == 0) todayLaps = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }

  std::string folder = (std::filesystem::temp_directory_path() / "zz-topday-XXXXXX").string();
  if (!mkdtemp(folder.data())) die("no temporary folder");
  zz::TDatabaseProviderOptions options;
  options.basePath = folder;
  options.adminPassword = "bench";
  // Without a main window the provider starts no task of its own.
  auto provider = std::make_unique<zz::TDatabaseProvider>(nullptr, options);
  if (provider->status() != 0) die("start failed: " + provider->failureReason());

  const auto built = Clock::now();
  buildHistory(*provider, laps, todayLaps);
  const double buildMs = msSince(built);
  std::printf("history: %ld laps (%ld today) written in %.1f s (%.0f rows/s)\n", laps, todayLaps,
              buildMs / 1000, laps / (buildMs / 1000));

  zz::TRecordingMessageTarget window;
  auto task = std::make_unique<zz::TReloadTopTodayTask>(provider->settings(), &window,
                                                        std::chrono::milliseconds(1));
  task->start();

  // The main window's side: count() over and over, its longest wait kept.
  std::atomic<bool> reading{true};
  std::atomic<int64_t> longestCountUs{0};
  std::atomic<long> busyCounts{0};
  std::thread reader([&] {
    while (reading) {
      const auto asked = Clock::now();
      if (task->count() < 0) ++busyCounts;
      const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
      if (us > longestCountUs) longestCountUs = us;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const size_t before = window.messages(zz::kMsgBestOfDayChanged).size();
    const auto asked = Clock::now();
    task->requestReload("2000-01-01", 2);
    const bool done = window.waitFor(
        [before](const auto& messages) {
          return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                   return m.message == zz::kMsgBestOfDayChanged;
                 })) > before;
        },
        std::chrono::minutes(10));
    if (!done) die("the rebuild did not finish");
    times.push_back(msSince(asked));
  }
  reading = false;
  reader.join();

  std::sort(times.begin(), times.end());
  std::printf("rebuild, request to message (1 ms polling), %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n",
              runs, times.front(), times[times.size() / 2], times.back());
  std::printf("table: %d rows of the day; record %s (%s)\n", task->count(),
              task->cell(zz::TReloadTopTodayTask::kRecordRow, zz::TReloadTopTodayTask::kColumnLapTime).c_str(),
              task->recordDate().c_str());
  std::printf("count() meanwhile: longest wait %.2f ms, %ld busy answers\n", longestCountUs / 1000.0,
              busyCounts.load());
  task.reset();
  provider.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
