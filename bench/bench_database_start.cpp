// Times the database provider's start: cold (empty home), warm (the same
// home again) and the migration of a version-3 database (sessions and laps
// in one table) with many lap rows. The embedded server starts once per
// process, so every measurement runs in a child process of its own (this
// program started again with a role); the parent prints the figures.
//
//   bench_database_start [--runs N] [--laps N]
//
// With ZZ_BENCH_TRACE set, the migration's progress texts are printed with
// their time on stderr, to show where it is silent.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/SqlQuote.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include "storage/TEmbeddedServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Child: one provider start on `home`; prints the start's time in ms.
int timeStart(const std::string& home) {
  zz::TDatabaseProviderOptions options;
  options.basePath = home;
  options.adminPassword = "bench";
  const auto started = Clock::now();
  auto provider = std::make_unique<zz::TDatabaseProvider>(nullptr, options);
  const double ms = millisecondsSince(started);
  if (provider->status() != 0) {
    std::fprintf(stderr, "start failed: %s\n", provider->failureReason().c_str());
    return 1;
  }
  provider.reset();
  std::printf("%.1f\n", ms);
  return 0;
}

// Child: the migration, with the progress texts' timing. Prints total ms,
// number of progress texts and the longest silence between two of them.
int timeMigration(const std::string& home) {
  zz::TDatabaseProviderOptions options;
  options.basePath = home;
  options.adminPassword = "bench";
  const auto started = Clock::now();
  auto last = started;
  double longestSilenceMs = 0;
  int texts = 0;
  options.progress = [&](const std::string& text) {
    const auto now = Clock::now();
    longestSilenceMs = std::max(longestSilenceMs, std::chrono::duration<double, std::milli>(now - last).count());
    if (std::getenv("ZZ_BENCH_TRACE")) std::fprintf(stderr, "%8.1f ms  %s\n", std::chrono::duration<double, std::milli>(now - started).count(), text.c_str());
    last = now;
    ++texts;
  };
  auto provider = std::make_unique<zz::TDatabaseProvider>(nullptr, options);
  const double ms = millisecondsSince(started);
  if (provider->status() != 0) {
    std::fprintf(stderr, "migration failed: %s\n", provider->failureReason().c_str());
    return 1;
  }
  provider.reset();
  std::printf("%.1f %d %.1f\n", ms, texts, longestSilenceMs);
  return 0;
}

// Child: a version-3 database in `home` with `laps` lap rows: sessions of
// 10 karts x 10 laps, 20 sessions a day.
int buildVersion3(const std::string& home, long laps) {
  const std::string dataDir = home + "/DB";
  std::filesystem::create_directories(dataDir);
  std::string error;
  auto server = zz::TEmbeddedServer::acquire(dataDir, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  {
    auto db = zz::TDbConnection::openEmbedded(&error);
    auto run = [&](const std::string& sql) {
      if (db->execute(sql) != 0) {
        std::fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(), db->errorText().c_str());
        std::exit(1);
      }
    };
    run("CREATE DATABASE Veduzod_InnoDB CHARACTER SET cp1251");
    run("USE Veduzod_InnoDB");
    run("SET names 'cp1251'");
    run("CREATE TABLE sessions (id INTEGER NOT NULL AUTO_INCREMENT, session_id INTEGER, start DATETIME, "
        "lap_n INTEGER, lap_time INTEGER, transponder_id INTEGER, kart_id INTEGER, pilot_name VARCHAR(64), "
        "valid TINYINT DEFAULT 1, hit_timestamp BIGINT NOT NULL DEFAULT 0, null_session TINYINT DEFAULT 0, "
        "duration INTEGER, karts INTEGER, bestlap INTEGER, totallaps INTEGER, session_num INTEGER DEFAULT 0, "
        "client_id INTEGER DEFAULT -1, PRIMARY KEY (id)) CHARACTER SET cp1251 ENGINE=InnoDB");
    run("CREATE TABLE preferences (vkey VARCHAR(16), value VARCHAR(512), PRIMARY KEY (vkey)) CHARACTER SET cp1251");
    run("INSERT INTO preferences VALUES ('dbVer','3'),('charset','cp1251'),('db_engine','innoDBengine')");
    run("START TRANSACTION");
    const long sessions = (laps + 99) / 100;
    long lapRow = sessions + 1;
    long lapsLeft = laps;
    const std::string pilot = "\xC8\xE2\xE0\xED O'Brien";  // cp1251 "Иван"
    for (long s = 1; s <= sessions; ++s) {
      const long day = (s - 1) / 20;
      char start[96];
      std::snprintf(start, sizeof start, "DATE_ADD('2020-01-01 10:00:00', INTERVAL %ld MINUTE)",
                    day * 1440 + ((s - 1) % 20) * 20);
      run("INSERT INTO sessions (id,session_id,start,lap_n,lap_time,transponder_id) VALUES (" +
          std::to_string(s) + ",0," + start + ",0,0,0)");
      std::string insert = "INSERT INTO sessions (id,session_id,start,lap_n,lap_time,transponder_id,kart_id,"
                           "pilot_name,hit_timestamp,client_id) VALUES ";
      bool first = true;
      for (int kart = 1; kart <= 10 && lapsLeft > 0; ++kart) {
        for (int lap = 1; lap <= 10 && lapsLeft > 0; ++lap, --lapsLeft) {
          if (!first) insert += ",";
          first = false;
          insert += "(" + std::to_string(lapRow++) + "," + std::to_string(s) + "," + start + "," +
                    std::to_string(lap) + "," + std::to_string(30000 + kart * 100 + lap) + "," +
                    std::to_string(100 + kart) + "," + std::to_string(kart) + "," + zz::sqlQuote(pilot) + "," +
                    std::to_string(1577872800000LL + s * 100000 + lap) + ",-1)";
        }
      }
      run(insert);
    }
    run("COMMIT");
  }
  std::printf("ok\n");
  return 0;
}

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs this program with `arguments` and returns its first output line.
std::string runChild(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    std::string self = selfPath();
    argv.push_back(self.data());
    std::vector<std::string> copy = arguments;
    for (std::string& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return output.substr(0, output.find('\n'));
}

std::string freshHome() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/zz-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

void printSeries(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-28s failed\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("%-28s median %8.1f ms   min %8.1f ms   max %8.1f ms   (%zu runs)\n", name,
              values[values.size() / 2], values.front(), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "start") return timeStart(args[1]);
  if (args.size() == 2 && args[0] == "migrate") return timeMigration(args[1]);
  if (args.size() == 3 && args[0] == "build-v3") return buildVersion3(args[1], std::atol(args[2].c_str()));

  int runs = 5;
  long laps = 200000;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::atoi(args[i + 1].c_str());
    if (args[i] == "--laps") laps = std::atol(args[i + 1].c_str());
  }

  std::vector<double> cold;
  std::vector<double> warm;
  std::vector<std::string> homes;
  for (int i = 0; i < runs; ++i) {
    homes.push_back(freshHome());
    const std::string ms = runChild({"start", homes.back()});
    if (!ms.empty()) cold.push_back(std::atof(ms.c_str()));
  }
  for (int i = 0; i < runs; ++i) {
    const std::string ms = runChild({"start", homes.front()});
    if (!ms.empty()) warm.push_back(std::atof(ms.c_str()));
  }
  printSeries("cold start (empty home)", cold);
  printSeries("warm start", warm);

  const std::string migrationHome = freshHome();
  homes.push_back(migrationHome);
  const auto built = Clock::now();
  if (runChild({"build-v3", migrationHome, std::to_string(laps)}) != "ok") {
    std::printf("could not build the version-3 database\n");
  } else {
    std::printf("version-3 database with %ld lap rows built in %.1f s\n", laps, millisecondsSince(built) / 1000);
    const std::string result = runChild({"migrate", migrationHome});
    double ms = 0, silence = 0;
    int texts = 0;
    if (!result.empty() && std::sscanf(result.c_str(), "%lf %d %lf", &ms, &texts, &silence) == 3) {
      std::printf("migration of %ld lap rows     %8.1f ms   %d progress texts, longest silence %.1f ms\n", laps, ms,
                  texts, silence);
      const std::string again = runChild({"start", migrationHome});
      std::printf("warm start after migration   %8s ms\n", again.empty() ? "failed" : again.c_str());
    } else {
      std::printf("migration failed\n");
    }
  }
  for (const std::string& home : homes) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return 0;
}
