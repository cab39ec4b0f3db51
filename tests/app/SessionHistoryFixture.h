#pragma once
// A provider on the window tests' shared home with stored sessions made to
// measure: the session window, the journal and the statistics read them.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "storage/TDatabaseProvider.h"

namespace zz::test {

class SessionHistoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTestHome::reset();
    TDatabaseProviderOptions options;
    options.basePath = AppTestHome::home();
    options.adminPassword = "secret";
    provider_ = std::make_unique<TDatabaseProvider>(nullptr, std::move(options));
    ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
  }
  void TearDown() override { provider_.reset(); }

  // Unix seconds of a local time "yyyy-mm-dd hh:mm".
  static int64_t localSeconds(const std::string& text) {
    std::tm t{};
    t.tm_isdst = -1;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min) != 5) {
      ADD_FAILURE() << "not a local time: " << text;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(std::mktime(&t));
  }

  // A stored session starting at `start` (local "yyyy-mm-dd hh:mm"): kart k
  // (transponder 1001 + k) drives lapsPerKart[k] laps of 60 s + k * 100 ms
  // + the lap number ms. Length `durationSeconds`.
  void storeSession(int id, const std::string& start, int dayNumber, const std::vector<int>& lapsPerKart,
                    int nullSession = 0, int durationSeconds = 900) {
    const int64_t startMs = localSeconds(start) * 1000;
    int totalLaps = 0;
    std::string laps;
    for (size_t k = 0; k < lapsPerKart.size(); ++k) {
      int64_t at = startMs;
      for (int lap = 1; lap <= lapsPerKart[k]; ++lap) {
        const int lapMs = 60000 + static_cast<int>(k) * 100 + lap;
        at += lapMs;
        laps += std::string(laps.empty() ? "" : ",") + "(" + std::to_string(id) + "," + std::to_string(lap) + "," +
                std::to_string(lapMs) + "," + std::to_string(1001 + k) + ",-1," + std::to_string(at) + "," +
                std::to_string(nullSession) + ")";
        ++totalLaps;
      }
    }
    ASSERT_EQ(0, AppTestHome::execute(
                     "INSERT INTO sessions (id,start,null_session,duration,karts,bestlap,totallaps,actual_sumtime,"
                     "session_num) VALUES (" +
                     std::to_string(id) + ",'" + start + "'," + std::to_string(nullSession) + "," +
                     std::to_string(durationSeconds) + "," + std::to_string(lapsPerKart.size()) + ",60001," +
                     std::to_string(totalLaps) + "," + std::to_string(totalLaps * 60) + "," +
                     std::to_string(dayNumber) + ")"));
    if (!laps.empty()) {
      ASSERT_EQ(0, AppTestHome::execute("INSERT INTO laps (session_id,lap_n,lap_time,transponder_id,kart_id,"
                                        "hit_timestamp,null_session) VALUES " +
                                        laps));
    }
  }

  std::unique_ptr<TDatabaseProvider> provider_;
};

}  // namespace zz::test
