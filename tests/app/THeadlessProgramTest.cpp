// The program without a window (--headless) on a cabinet PC: heats started
// and finished by the remote control, timed from a decoder on the network,
// stored; SIGTERM in the middle of a heat finishes and stores it too. No Qt
// library is loaded.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "ExternalDbProgramTest.h"
#include "net/DataLineClient.h"
#include "net/RemoteClient.h"
#include "decoder/TPassingLogLine.h"
#include "platform/TFileHandleBudget.h"
#include "platform/TTcpListener.h"
#include "support/WaitUntil.h"
#include "timing/TRunningHeatFile.h"

namespace zz {
namespace {

class THeadlessProgramTest : public test::ExternalDbProgramTest {
 protected:
  THeadlessProgramTest() : ExternalDbProgramTest("zz_headless") {}

  // The remote's command and its answer (the passings the server sends
  // meanwhile are passed over).
  std::string command(test::RemoteClient& remote, const std::string& word) {
    if (!remote.send(word)) return "not sent";
    while (auto reply = remote.readFrame()) {
      if (!reply->wordIs("KARTZNTDAT")) return std::string(reply->word());
    }
    return "no answer";
  }

  // The start of a heat, `count` passings of each of `karts` (each
  // acknowledged), and the passings sent.
  std::vector<std::pair<uint16_t, uint64_t>> passEach(const std::vector<uint16_t>& karts, uint64_t from,
                                                      int count) {
    std::vector<std::pair<uint16_t, uint64_t>> sent;
    for (int n = 0; n < count; ++n) {
      for (size_t k = 0; k < karts.size(); ++k) {
        const uint64_t at = from + static_cast<uint64_t>(n) * 30000 + k * 1000;
        EXPECT_TRUE(pass(karts[k], at)) << "passing " << karts[k] << " at " << at << " not acknowledged";
        sent.emplace_back(karts[k], at);
      }
    }
    return sent;
  }

  // Every passing line of the daily logs: transponder and decoder time.
  std::set<std::pair<uint16_t, uint64_t>> journal() {
    std::set<std::pair<uint16_t, uint64_t>> lines;
    for (const auto& entry : std::filesystem::directory_iterator(home_.file("Logs"))) {
      if (!entry.path().filename().string().starts_with("log_")) continue;
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) {
        if (const auto parsed = TPassingLogLine::parse(line)) {
          lines.emplace(static_cast<uint16_t>(parsed->transponderId), parsed->timestampMs);
        }
      }
    }
    return lines;
  }

  int64_t lapCount() { return std::stoll(rows("SELECT count(*) FROM laps").at(0).at(0)); }
};

// What the operator reads on standard error says each thing once (the
// diagnostics of ZEDU_DEBUG may repeat).
void expectEachNoticeOnce(const std::string& text) {
  std::map<std::string, int> seen;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("zedu-ziduvi: ")) ++seen[line];
  }
  for (const auto& [line, times] : seen) EXPECT_EQ(times, 1) << line;
  EXPECT_EQ(seen["zedu-ziduvi: heat 1 finished"], 1) << text;
}

int openHandles(pid_t pid) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The program's own limit on open files (soft, hard) as the kernel has it.
std::pair<std::string, std::string> fileLimitOf(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream words(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// A viewer of the live-timing page following its event stream.
enum class Answer { kServed, kBusy, kNothing };

Answer awaitAnswer(test::DataLineClient& viewer) {
  Answer answer = Answer::kNothing;
  test::waitUntil([&] {
    const bool open = viewer.pump();
    const std::string& text = viewer.text();
    if (text.starts_with("HTTP/1.1 200 OK\r\n") && text.find("\ndata: ") != std::string::npos) {
      answer = Answer::kServed;
    } else if (text.starts_with("HTTP/1.1 503 Service Unavailable\r\n") && !open) {
      answer = Answer::kBusy;
    }
    return answer != Answer::kNothing || !open;
  });
  return answer;
}

struct Crowd {
  std::vector<std::unique_ptr<test::DataLineClient>> served;
  int busy = 0;
  int unanswered = 0;
};

// `count` more viewers come to the page; each is served or told 503.
void comeToThePage(Crowd& crowd, uint16_t port, int count) {
  std::vector<std::unique_ptr<test::DataLineClient>> coming;
  for (int i = 0; i < count; ++i) {
    auto viewer = std::make_unique<test::DataLineClient>();
    if (viewer->connect(port)) viewer->sendText("GET /events HTTP/1.1\r\nHost: track\r\n\r\n");
    coming.push_back(std::move(viewer));
  }
  for (auto& viewer : coming) {
    switch (awaitAnswer(*viewer)) {
      case Answer::kServed:
        crowd.served.push_back(std::move(viewer));
        break;
      case Answer::kBusy:
        ++crowd.busy;
        break;
      case Answer::kNothing:
        ++crowd.unanswered;
        break;
    }
  }
}

TEST_F(THeadlessProgramTest, RemoteHeatsAreTimedAndStoredAndSigtermStoresTheHeatOnTheTrack) {
  const std::string errors = runtime_.file("headless.txt");
  auto program = start(errors, {"--headless"});
  ASSERT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
  ASSERT_TRUE(test::waitForText(errors, "running without a window")) << test::readFile(errors);

  // Nothing of Qt is in the process.
  {
    std::ifstream maps("/proc/" + std::to_string(program->pid()) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().find("libQt"), std::string::npos);
  }

  const uint64_t t0 = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  test::RemoteClient remote;
  ASSERT_TRUE(remote.connect(kRemotePort));
  ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 1 started")) << test::readFile(errors);
  for (int passing = 0; passing < 3; ++passing) {
    ASSERT_TRUE(pass(4101, t0 + 1000 + passing * 30000));
    ASSERT_TRUE(pass(4102, t0 + 2000 + passing * 31000));
  }
  ASSERT_EQ(command(remote, "KARTSTPZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 1 finished")) << test::readFile(errors);
  // Each kart's crossing after the finish is its last lap.
  ASSERT_TRUE(pass(4101, t0 + 1000 + 3 * 30000));
  ASSERT_TRUE(pass(4102, t0 + 2000 + 3 * 31000));
  ASSERT_TRUE(test::waitUntil([&] {
    return rows("SELECT count(*) FROM laps").at(0).at(0) == "6";
  }));
  // The day's best lap reaches the data server's clients (the display, other
  // PCs) without a window.
  {
    test::DataLineClient display;
    ASSERT_TRUE(display.connect(1312));
    const size_t table = display.waitFor("BESTDAY_ITEM POS:1 ");
    ASSERT_NE(table, std::string::npos) << display.text();
    EXPECT_NE(display.waitFor("RESULT:30000\r\n", table), std::string::npos) << display.text();
  }

  // Heat 2 is on the track when the service is stopped.
  ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 2 started")) << test::readFile(errors);
  const uint64_t t1 = t0 + 200000;
  for (int passing = 0; passing < 3; ++passing) ASSERT_TRUE(pass(4101, t1 + passing * 29000));
  program->signal(SIGTERM);
  ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);

  EXPECT_EQ(rows("SELECT session_num,totallaps,karts FROM sessions WHERE null_session=0 "
                 "ORDER BY session_num"),
            (Rows{{"1", "6", "2"}, {"2", "2", "1"}}));
  expectEachNoticeOnce(test::readFile(errors));
  // "Старт заезда с пульта." (cp1251), once per heat.
  EXPECT_EQ(rows("SELECT count(*) FROM syslog WHERE event = '\xD1\xF2\xE0\xF0\xF2\x20\xE7\xE0\xE5\xE7\xE4\xE0\x20\xF1\x20\xEF\xF3\xEB\xFC\xF2\xE0.'"),
            (Rows{{"2"}}));
}

// A service manager or a closed terminal sends SIGHUP: the heat on the
// track is finished and stored as with SIGTERM, and every notice of the run
// is printed once.
TEST_F(THeadlessProgramTest, SighupStoresTheHeatOnTheTrack) {
  const std::string errors = runtime_.file("headless.txt");
  auto program = start(errors, {"--headless"});
  ASSERT_TRUE(test::waitForText(errors, "running without a window")) << test::readFile(errors);
  test::RemoteClient remote;
  ASSERT_TRUE(remote.connect(kRemotePort));
  ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitForText(errors, "heat 1 started")) << test::readFile(errors);
  const uint64_t t0 = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  passEach({4101, 4102}, t0, 3);
  program->signal(SIGHUP);
  ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);

  EXPECT_EQ(rows("SELECT session_num,totallaps,karts FROM sessions WHERE null_session=0"),
            (Rows{{"1", "4", "2"}}));
  EXPECT_EQ(lapCount(), 4);
  expectEachNoticeOnce(test::readFile(errors));
}

// A crowd on the live-timing page with the limit of open files a desktop
// or a service gets by default: every passing is still logged and
// acknowledged, the running-heat file written, a new data-server client
// greeted; a viewer beyond the page's share is told 503, never left without
// an answer, also while viewers come and go. With a higher hard limit the
// program raises its own and serves them all.
TEST_F(THeadlessProgramTest, ACrowdOfViewersTakesNoHandleTheTimingNeeds) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < 3000) GTEST_SKIP() << "the test's own limit of open files is " << own.rlim_cur;
  constexpr uint16_t kWebPort = 8080;  // the page's own port, on by default
  constexpr int kViewers = 1000;
  struct LimitCase {
    rlim_t soft, hard;
    bool someTurnedAway;
  };
  for (const LimitCase c : {LimitCase{1024, 1024, true}, LimitCase{1024, 8192, false}}) {
    SCOPED_TRACE("limit " + std::to_string(c.soft) + "/" + std::to_string(c.hard));
    const rlimit limit{c.soft, c.hard};
    const std::string errors = runtime_.file("crowd-" + std::to_string(c.hard) + ".txt");
    auto program = start(errors, {"--headless"}, &limit);
    ASSERT_TRUE(test::waitForText(errors, "running without a window")) << test::readFile(errors);
    EXPECT_EQ(fileLimitOf(program->pid()), std::make_pair(std::to_string(c.hard), std::to_string(c.hard)));
    const std::string started = test::readFile(errors);
    const size_t capAt = started.find("clients at most: web ");
    ASSERT_NE(capAt, std::string::npos) << started;
    const int webCap = std::stoi(started.substr(capAt + std::string("clients at most: web ").size()));
    const int64_t lapsBefore = lapCount();

    Crowd crowd;
    comeToThePage(crowd, kWebPort, kViewers);
    EXPECT_EQ(crowd.unanswered, 0);
    EXPECT_EQ(static_cast<int>(crowd.served.size()), std::min(kViewers, webCap));
    EXPECT_EQ(crowd.busy, kViewers - std::min(kViewers, webCap));
    EXPECT_EQ(crowd.busy > 0, c.someTurnedAway) << "web cap " << webCap;

    // A heat with the crowd watching.
    test::RemoteClient remote;
    ASSERT_TRUE(remote.connect(kRemotePort));
    ASSERT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
    // The first crossings come after the start.
    const uint64_t t0 = (static_cast<uint64_t>(std::time(nullptr)) + 1) * 1000;
    std::vector<std::pair<uint16_t, uint64_t>> sent = passEach({4101, 4102}, t0, 4);
    const std::string heatFile = home_.file(std::string("Logs/") + TRunningHeatFile::kFileName);
    EXPECT_TRUE(std::filesystem::exists(heatFile));
    {
      test::DataLineClient display;
      ASSERT_TRUE(display.connect(1312));
      EXPECT_NE(display.waitFor("HELLO\r\n"), std::string::npos) << display.text();
    }
    const int handlesAtCrowd = openHandles(program->pid());
    std::cout << "[ handles  ] limit " << c.soft << "/" << c.hard << ": " << crowd.served.size()
              << " viewers served, " << crowd.busy << " told 503, " << handlesAtCrowd
              << " handles open in the program\n";
    // What is left covers the journal, the heat file, the database and its
    // spill file.
    EXPECT_GE(static_cast<int>(c.hard) - handlesAtCrowd, TFileHandleBudget::kJournalReserve +
                                                             TFileHandleBudget::kRunningHeatReserve +
                                                             TFileHandleBudget::kSpillReserve);

    // Viewers come and go: a third leave, as many come back.
    const size_t leaving = crowd.served.size() / 3;
    crowd.served.erase(crowd.served.begin(), crowd.served.begin() + static_cast<std::ptrdiff_t>(leaving));
    comeToThePage(crowd, kWebPort, static_cast<int>(leaving));
    EXPECT_EQ(crowd.unanswered, 0);
    EXPECT_LE(static_cast<int>(crowd.served.size()), webCap);
    const std::vector<std::pair<uint16_t, uint64_t>> more = passEach({4101, 4102}, t0 + 4 * 30000, 2);
    sent.insert(sent.end(), more.begin(), more.end());
    // Every served viewer still follows the heat.
    EXPECT_NE(crowd.served.front()->waitFor("\"passings\":12"), std::string::npos);
    EXPECT_NE(crowd.served.back()->waitFor("\"passings\":12"), std::string::npos);

    program->signal(SIGTERM);
    ASSERT_EQ(0, program->waitExit()) << test::readFile(errors);
    const std::set<std::pair<uint16_t, uint64_t>> logged = journal();
    for (const auto& passing : sent) {
      EXPECT_TRUE(logged.count(passing)) << passing.first << " at " << passing.second << " is not in the daily log";
    }
    EXPECT_EQ(lapCount() - lapsBefore, 10);
    const std::string text = test::readFile(errors);
    EXPECT_EQ(text.find("cannot write"), std::string::npos) << text;
    EXPECT_EQ(text.find("Журнал проездов не записывается"), std::string::npos) << text;
  }
}

// Another program holding the data server's and the remote control's ports:
// the operator reads which server is not working, and timing goes on.
TEST_F(THeadlessProgramTest, TakenServerPortsAreReportedAndTimingGoesOn) {
  TTcpListener dataPort, remotePort;
  ASSERT_EQ(dataPort.listen(1312), 1312);
  ASSERT_EQ(remotePort.listen(kRemotePort), kRemotePort);
  const std::string errors = runtime_.file("headless.txt");
  auto program = start(errors, {"--headless"});
  ASSERT_TRUE(test::waitForText(errors, "decoder link started")) << test::readFile(errors);
  const std::string text = test::readFile(errors);
  EXPECT_NE(text.find("Сервер данных (табло, другие ПК) не работает: порт TCP 1312 занят"),
            std::string::npos) << text;
  EXPECT_NE(text.find("Пульт не работает: порт TCP 1311 занят"), std::string::npos) << text;
  EXPECT_EQ(text.find("RMonitor не работает"), std::string::npos) << text;
  // The decoder is still answered: a passing is acknowledged.
  const uint64_t t0 = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  EXPECT_TRUE(pass(4101, t0));
  program->signal(SIGTERM);
  EXPECT_EQ(0, program->waitExit()) << test::readFile(errors);
}

}  // namespace
}  // namespace zz
