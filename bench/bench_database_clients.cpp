// Times the client search while the operator types, over a register of
// many clients (100 000 by default, generated here with bulk inserts):
//   - per keystroke, from the text handed to the search task to the
//     message with the count and the first screen of rows read (median,
//     p99), with the task polling every
//     millisecond so the figure is the search's own work; the program's
//     100 ms poll adds up to 100 ms of waiting on top, by design;
//   - how long handing a text over (setSearchText, the one call the
//     typing window makes) takes while searches run: the window never
//     waits for the database.
//
//   bench_database_clients [--clients N] [--rounds N]
//
// Runs the embedded server in a temporary folder. Network: opens no
// socket.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "storage/SqlQuote.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"

#include "clients/TSearchCompetitorTask.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::bench::msBetween;
using zz::bench::die;

// Records when each search's message arrives.
class Arrivals : public zz::TMessageTarget {
 public:
  void post(uint32_t message, uintptr_t wParam, intptr_t) override {
    if (message != zz::kMsgClientSearch) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
    lastCount_ = wParam;
    lastAt_ = Clock::now();
    changed_.notify_all();
  }
  void callAndWait(const std::function<void()>& fn) override { fn(); }
  // Waits for the message after `seen` messages; its time and count.
  std::pair<Clock::time_point, uintptr_t> waitPast(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return count_ > seen; });
    return {lastAt_, lastCount_};
  }
  uint64_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
  uintptr_t lastCount_ = 0;
  Clock::time_point lastAt_;
};

const char* const kLastNames[] = {"Иванов", "Смирнов", "Кузнецов", "Попов", "Васильев", "Петров", "Соколов",
                                  "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев",
                                  "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов", "Николаев", "Орлов",
                                  "Андреев", "Макаров", "Никитин", "Захаров", "Зайцев", "Соловьёв", "Борисов",
                                  "Яковлев", "Григорьев", "Романов", "Воробьёв", "Сергеев", "Кузьмин", "Фролов",
                                  "Александров", "Дмитриев", "Королёв", "Гусев", "Киселёв", "Ильин", "Максимов",
                                  "Поляков", "Сорокин", "Виноградов", "Ковалёв", "Белов", "Медведев", "Антонов",
                                  "Тарасов"};
const char* const kFirstNames[] = {"Александр", "Дмитрий", "Максим", "Сергей", "Андрей", "Алексей", "Артём",
                                   "Илья", "Кирилл", "Михаил", "Анна", "Мария", "Елена", "Ольга", "Наталья",
                                   "Ирина", "Татьяна", "Светлана", "Юлия", "Екатерина"};

void fill(zz::TDbConnection& db, int clients) {
  constexpr int kBatch = 2000;
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int done = 0; done < clients;) {
    std::string sql =
        "INSERT INTO clients (first_name,last_name,sex,club_card_no,phone_num,best_lap,reg_date) VALUES ";
    for (int i = 0; i < kBatch && done < clients; ++i, ++done) {
      const std::string last = kLastNames[next() % std::size(kLastNames)] + std::string(next() % 3 == 0 ? "а" : "");
      if (i > 0) sql += ",";
      sql += "(" + zz::sqlText(kFirstNames[next() % std::size(kFirstNames)]) + "," + zz::sqlText(last) + "," +
             std::to_string(next() % 2) + ",'" + std::to_string(100000 + done) + "','+7900" +
             std::to_string(1000000 + done) + "'," + std::to_string(40000 + next() % 20000) + ",CURDATE())";
    }
    if (db.execute(sql) != 0) {
      std::fprintf(stderr, "insert failed: %s\n", db.errorText().c_str());
      std::exit(1);
    }
  }
}

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  const size_t index = std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size() - 1) + 0.5));
  return ms[index];
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 100000;
  int rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--clients") == 0) clients = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  char folder[] = "/tmp/zz-bench-clients-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  {
    zz::TDatabaseProviderOptions options;
    options.basePath = folder;
    options.adminPassword = "bench";
    zz::TDatabaseProvider provider(nullptr, std::move(options));
    if (provider.status() != 0) {
      std::fprintf(stderr, "no database: %s\n", provider.failureReason().c_str());
      return 1;
    }
    const auto filling = Clock::now();
    {
      std::lock_guard<std::recursive_mutex> guard(provider.dbLock());
      fill(*provider.connection(), clients);
    }
    std::printf("%d clients generated in %.1f s\n", clients, msBetween(filling, Clock::now()) / 1000.0);

    // ZZ_BENCH_EXPLAIN=text: the plan of the statement that finds the ids of
    // that text's matches.
    if (const char* explain = std::getenv("ZZ_BENCH_EXPLAIN")) {
      std::lock_guard<std::recursive_mutex> guard(provider.dbLock());
      auto result = provider.connection()->query("EXPLAIN " + zz::TSearchCompetitorTask::matchIdsStatement(explain));
      while (result && result->next()) {
        std::string line;
        for (unsigned f = 0; f < result->fieldCount(); ++f) line += result->text(f) + " | ";
        std::printf("%s\n", line.c_str());
      }
    }
    Arrivals arrivals;
    zz::TSearchCompetitorTask task(provider.settings(), &arrivals, std::chrono::milliseconds(1));
    task.start();
    while (!task.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The operator types a last name, a blank and a first name, and a card.
    const std::vector<std::string> typings = {"Кузнецова Ольга", "Александров Илья", "1234", "Щукин"};
    std::vector<double> keystrokes;
    std::vector<double> handOver;
    uint64_t maxMatches = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& word : typings) {
        const std::u32string letters = [&word] {
          std::u32string out;
          for (size_t i = 0; i < word.size();) {
            const unsigned char c = static_cast<unsigned char>(word[i]);
            const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            out.push_back(static_cast<char32_t>(i));
            i += len;
          }
          out.push_back(static_cast<char32_t>(word.size()));
          return out;
        }();
        for (size_t k = 1; k < letters.size(); ++k) {
          const std::string text = word.substr(0, static_cast<size_t>(letters[k]));
          const uint64_t seen = arrivals.count();
          const auto typed = Clock::now();
          task.setSearchText(text);
          handOver.push_back(msBetween(typed, Clock::now()));
          const auto [arrived, count] = arrivals.waitPast(seen);
          // The window then reads its first screen of rows.
          task.lockResult();
          for (int64_t row = 0; row < std::min<int64_t>(30, task.matchCount()); ++row) {
            if (task.matchText(row).empty()) die("a match without its row");
          }
          task.unlockResult();
          const auto at = std::max(arrived, Clock::now());
          keystrokes.push_back(msBetween(typed, at));
          if (round == 0 && std::getenv("ZZ_BENCH_VERBOSE")) {
            std::printf("  %-20s %6llu matches %8.1f ms\n", text.c_str(), static_cast<unsigned long long>(count),
                        msBetween(typed, at));
          }
          maxMatches = std::max<uint64_t>(maxMatches, count);
        }
      }
    }
    // Handing texts over while the thread searches without pause.
    std::vector<double> busyHandOver;
    for (int i = 0; i < 2000; ++i) {
      const auto typed = Clock::now();
      task.setSearchText(i % 2 ? "К" : "С");
      busyHandOver.push_back(msBetween(typed, Clock::now()));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    task.stopAndJoin();
    std::printf("search per keystroke (%zu keystrokes, up to %llu matches): median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                keystrokes.size(), static_cast<unsigned long long>(maxMatches), percentile(keystrokes, 0.5),
                percentile(keystrokes, 0.99), percentile(keystrokes, 1.0));
    std::printf("setSearchText on the typing thread: median %.4f ms, max %.4f ms; while searching: max %.4f ms\n",
                percentile(handOver, 0.5), percentile(handOver, 1.0), percentile(busyHandOver, 1.0));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
