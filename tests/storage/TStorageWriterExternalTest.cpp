// The storage writer and the provider on the external MariaDB that
// tools/test-in-namespace.sh starts, while that server stops answering
// (SIGSTOP) or is shut down and started again in the middle of a heat.
#include "storage/TStorageWriter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ExternalServerRoot.h"
#include "StorageTestServer.h"
#include "storage/SqlQuote.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace zz {
namespace {

using namespace std::chrono_literals;
using test::ExternalServerRoot;
using test::queryRows;
using test::StorageTestServer;
using test::waitUntil;
using State = TStorageWriter::State;

constexpr const char* kDatabase = "zz_writer_ext";
constexpr const char* kUser = "zz_writer";
constexpr const char* kPassword = "Pit-Lane-7";
// A stopped server is noticed after the read timeout, a restarted one after
// a connect (at most the connect timeout) and a pause: both well inside.
constexpr auto kNoticeDeadline = 90s;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TStorageWriter::Write passWrite(int n) {
  TStorageWriter::Write write;
  write.statements = {"INSERT INTO passes (n) VALUES (" + std::to_string(n) + ")"};
  write.what = "lap " + std::to_string(n);
  return write;
}

// "" when `stored` is 1..last, once each and in order; else what is wrong.
std::string differences(const std::vector<int>& stored, int last) {
  std::vector<int> times(static_cast<size_t>(last) + 1, 0);
  std::string wrong;
  for (size_t i = 0; i < stored.size(); ++i) {
    const int n = stored[i];
    if (n < 1 || n > last) {
      wrong += " never queued: " + std::to_string(n) + ";";
      continue;
    }
    if (++times[static_cast<size_t>(n)] == 2) wrong += " twice: " + std::to_string(n) + ";";
    if (i > 0 && n < stored[i - 1]) wrong += " out of order: " + std::to_string(n) + ";";
  }
  for (int n = 1; n <= last; ++n) {
    if (times[static_cast<size_t>(n)] == 0) wrong += " missing: " + std::to_string(n) + ";";
  }
  return wrong;
}

// Runs `call`, functions of tools/external-db.sh, in bash; its exit status.
int runDbTool(const std::string& call, const std::string& port) {
  const std::string script = "EXTERNAL_DB_PORT=" + port + "; source '" ZZ_EXTERNAL_DB_SCRIPT "' && " + call;
  const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A server started here must keep neither this program's connections
    // nor its files open.
    close_range(3, ~0U, 0);
    execve("/bin/bash", const_cast<char* const*>(argv), environ);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the tests do to the shared external server; its destructor leaves it
// running and answering whatever happened, so the later tests have it.
class ServerControl {
 public:
  ServerControl(std::string folder, std::string port) : folder_(std::move(folder)), port_(std::move(port)) {}
  ~ServerControl() {
    resume();
    if (runDbTool("external_db_run '" + folder_ + "'", port_) != 0) {
      std::fprintf(stderr, "the external server in %s did not answer again\n", folder_.c_str());
    }
  }
  ServerControl(const ServerControl&) = delete;
  ServerControl& operator=(const ServerControl&) = delete;

  // SIGSTOP: the server takes connections and statements and answers
  // nothing. False when its process is not found.
  bool pause() {
    const std::string pidText = test::readFile(folder_ + "/mysqld.pid");
    const long pid = std::atol(pidText.c_str());
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return false;
    paused_ = static_cast<pid_t>(pid);
    return true;
  }
  void resume() {
    if (paused_) ::kill(*paused_, SIGCONT);
    paused_.reset();
  }
  // A clean shutdown, then the server again on the same data.
  int shutDown() { return runDbTool("external_db_stop '" + folder_ + "'", port_); }
  int startAgain() { return runDbTool("external_db_run '" + folder_ + "'", port_); }

 private:
  const std::string folder_, port_;
  std::optional<pid_t> paused_;
};

// Passings of a running heat: one write every 2 ms from a thread of its
// own, as the decoder link queues them.
class Feeder {
 public:
  explicit Feeder(TStorageWriter& writer) : thread_([this, &writer] { run(writer); }) {}
  ~Feeder() { stop(); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // Ends the heat; the number of writes queued (1..n).
  int stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return queued_;
  }
  int queued() const { return queued_; }
  std::chrono::microseconds longestEnqueue() const { return std::chrono::microseconds(longestUs_.load()); }

 private:
  void run(TStorageWriter& writer) {
    while (!done_) {
      const auto before = std::chrono::steady_clock::now();
      writer.enqueue(passWrite(queued_ + 1));
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - before);
      longestUs_ = std::max<int64_t>(longestUs_, took.count());
      ++queued_;
      std::this_thread::sleep_for(2ms);  // the pace of the passings, not a wait
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<int> queued_{0};
  std::atomic<int64_t> longestUs_{0};
  std::thread thread_;
};

// A relay from 127.0.0.2 to the server on 127.0.0.1, on the server's port
// (the client library reaches the server by that port only), that can
// swallow the server's answer to one COMMIT: the server has committed and
// the writer never hears so, as when a link breaks at the worst moment.
class CommitAnswerThief {
 public:
  explicit CommitAnswerThief(int port) : port_(port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = loopback("127.0.0.2");
    if (::pipe2(wake_, O_CLOEXEC) != 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      return;
    }
    listening_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~CommitAnswerThief() {
    if (thread_.joinable()) {
      const char stop = 's';
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  CommitAnswerThief(const CommitAnswerThief&) = delete;
  CommitAnswerThief& operator=(const CommitAnswerThief&) = delete;

  bool listening() const { return listening_; }
  // The answer to the next COMMIT sent through the relay never arrives.
  void stealNextCommitAnswer() { armed_ = true; }
  int answersStolen() const { return stolen_; }

 private:
  struct Link {
    int client, server;
    bool deaf = false;  // the server's bytes are dropped
  };

  sockaddr_in loopback(const char* host) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    return address;
  }

  static bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Moves what `from` has to `to`; false when the link has ended.
  bool pass(Link& link, bool fromClient) {
    char buffer[65536];
    const ssize_t n = ::recv(fromClient ? link.client : link.server, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    if (!fromClient) return link.deaf || sendAll(link.client, buffer, bytes.size());
    // A COM_QUERY packet of 7 bytes, sequence 0: "COMMIT".
    static constexpr std::string_view kCommit("\x07\x00\x00\x00\x03" "COMMIT", 11);
    if (armed_ && bytes.find(kCommit) != std::string_view::npos) {
      armed_ = false;
      link.deaf = true;
      ++stolen_;
    }
    return sendAll(link.server, buffer, bytes.size());
  }

  void run() {
    std::vector<Link> links;
    while (true) {
      std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Link& link : links) {
        watched.push_back({link.client, POLLIN, 0});
        watched.push_back({link.server, POLLIN, 0});
      }
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[0].revents != 0) break;
      std::vector<bool> ended(links.size(), false);
      for (size_t i = 0; i < links.size(); ++i) {
        if (watched[2 + 2 * i].revents != 0 && !pass(links[i], true)) ended[i] = true;
        if (!ended[i] && watched[3 + 2 * i].revents != 0 && !pass(links[i], false)) ended[i] = true;
      }
      for (size_t i = links.size(); i-- > 0;) {
        if (!ended[i]) continue;
        ::close(links[i].client);
        ::close(links[i].server);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (watched[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback("127.0.0.1");
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::close(server);
          ::close(client);
          continue;
        }
        links.push_back({client, server});
      }
    }
    for (const Link& link : links) {
      ::close(link.client);
      ::close(link.server);
    }
  }

  const int port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  bool listening_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<int> stolen_{0};
  std::thread thread_;
};

class TStorageWriterExternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = env("ZZ_EXTERNAL_DB_SOCKET");
    port_ = env("ZZ_EXTERNAL_DB_PORT");
    const std::string folder = env("ZZ_EXTERNAL_DB_DIR");
    if (socket_.empty() || port_.empty() || folder.empty()) {
      GTEST_SKIP() << "no external MariaDB (ZZ_EXTERNAL_DB_SOCKET/PORT/DIR unset); "
                      "tools/test.sh starts one";
    }
    StorageTestServer::reset();  // no db.ini, no writes spilled by earlier tests
    server_ = std::make_unique<ServerControl>(folder, port_);
    root().createDatabase(kDatabase, kUser, kPassword);
    // seq follows the order in which the rows went in.
    rootSql(std::string("CREATE TABLE ") + kDatabase +
            ".passes (seq INT AUTO_INCREMENT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB");
    rootSql(std::string("CREATE TABLE ") + kDatabase +
            ".marks (id INT PRIMARY KEY, mark VARCHAR(64)) ENGINE=InnoDB");
    settings_.host = "127.0.0.1";
    settings_.user = kUser;
    settings_.password = kPassword;
    settings_.database = kDatabase;
  }

  void TearDown() override {
    // The server answers again first, so nothing below waits for it.
    server_.reset();
    writer_.reset();
    provider_.reset();
    if (!socket_.empty()) rootSql(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
    std::error_code ec;
    std::filesystem::remove(StorageTestServer::home() + "/db.ini", ec);
  }

  ExternalServerRoot root() const { return ExternalServerRoot(socket_); }
  void rootSql(const std::string& sql) const { root().sql(sql); }

  // The writer as the provider makes it for an external server, on the
  // test's database, reaching the server at `host`; short pauses between
  // tries, so a test waits for the server, not the backoff.
  void startWriter(const std::string& host = "127.0.0.1") {
    StorageTestServer::home();  // the embedded library reads the port when it starts
    TStorageWriter::Options options;
    options.firstRetry = 50ms;
    options.longestRetry = 1000ms;
    options.markStatement = [](const std::string& mark) {
      return "REPLACE INTO marks (id, mark) VALUES (1, " + sqlQuote(mark) + ")";
    };
    options.markQuery = "SELECT mark FROM marks WHERE id=1";
    TDbSettings settings = settings_;
    settings.host = host;
    auto connect = [settings](std::string* error) -> std::unique_ptr<TDbConnection> {
      std::unique_ptr<TDbConnection> db = TDbConnection::open(settings, error);
      if (db && (db->execute(TDbConnection::kSessionModeStatement) != 0 ||
                 db->execute("SET names 'cp1251'") != 0)) {
        *error = db->errorText();
        return nullptr;
      }
      return db;
    };
    writer_ = std::make_unique<TStorageWriter>(connect, "", options);
    writer_->setThreadHooks([] { mysql_thread_init(); }, [] { mysql_thread_end(); });
    writer_->start();
  }

  // n of every stored row, in the order the rows went in, read on a
  // connection of the test's own.
  std::vector<int> storedNumbers() {
    std::string error;
    std::unique_ptr<TDbConnection> db = TDbConnection::open(settings_, &error);
    if (!db) {
      ADD_FAILURE() << error;
      return {};
    }
    std::vector<int> stored;
    for (const auto& row : queryRows(*db, "SELECT n FROM passes ORDER BY seq")) {
      stored.push_back(std::stoi(row.at(0)));
    }
    return stored;
  }

  std::string socket_, port_;
  TDbSettings settings_;
  std::unique_ptr<ServerControl> server_;
  std::unique_ptr<TStorageWriter> writer_;
  std::unique_ptr<TDatabaseProvider> provider_;
};

TEST_F(TStorageWriterExternalTest, AServerThatStopsAnsweringGetsEveryWriteOnceWhenItAnswersAgain) {
  startWriter();
  Feeder heat(*writer_);
  ASSERT_TRUE(waitUntil([this] { return writer_->status().stored >= 100; }, kNoticeDeadline))
      << writer_->status().reason;

  ASSERT_TRUE(server_->pause());
  const int queuedAtPause = heat.queued();
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state != State::kOk; }, kNoticeDeadline));
  const TStorageWriter::Status stalled = writer_->status();
  EXPECT_NE("", stalled.reason);
  EXPECT_GT(stalled.pending, 0u);
  // The heat went on while the writer waited for the server: a whole read
  // timeout at one write every 2 ms.
  EXPECT_GE(heat.queued() - queuedAtPause, 100);

  server_->resume();
  const int queuedAtResume = heat.queued();
  ASSERT_TRUE(waitUntil(
      [this, queuedAtResume] {
        const TStorageWriter::Status now = writer_->status();
        return now.state == State::kOk && now.stored >= static_cast<uint64_t>(queuedAtResume);
      },
      kNoticeDeadline))
      << writer_->status().reason;
  const int queued = heat.stop();
  ASSERT_EQ(0, writer_->flush(kNoticeDeadline)) << writer_->status().reason;

  EXPECT_LT(heat.longestEnqueue(), std::chrono::seconds(TDbConnection::kIoTimeoutSeconds) / 2);
  EXPECT_EQ("", differences(storedNumbers(), queued));
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ(static_cast<uint64_t>(queued), status.stored);
  EXPECT_EQ(0u, status.rejected);
}

TEST_F(TStorageWriterExternalTest, AServerShutDownAndStartedAgainGetsEveryWriteOnce) {
  startWriter();
  Feeder heat(*writer_);
  ASSERT_TRUE(waitUntil([this] { return writer_->status().stored >= 100; }, kNoticeDeadline))
      << writer_->status().reason;

  ASSERT_EQ(0, server_->shutDown());
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state == State::kDisconnected; },
                        kNoticeDeadline));
  EXPECT_NE("", writer_->status().reason);
  const int queuedWhileDown = heat.queued();
  EXPECT_GT(writer_->status().pending, 0u);

  ASSERT_EQ(0, server_->startAgain());
  ASSERT_TRUE(waitUntil(
      [this, queuedWhileDown] {
        const TStorageWriter::Status now = writer_->status();
        return now.state == State::kOk && now.stored >= static_cast<uint64_t>(queuedWhileDown);
      },
      kNoticeDeadline))
      << writer_->status().reason;
  const int queued = heat.stop();
  ASSERT_EQ(0, writer_->flush(kNoticeDeadline)) << writer_->status().reason;

  EXPECT_EQ("", differences(storedNumbers(), queued));
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ("", status.reason);
  EXPECT_EQ(static_cast<uint64_t>(queued), status.stored);
  EXPECT_EQ(0u, status.rejected);
}

TEST_F(TStorageWriterExternalTest, ACommitWhoseAnswerIsLostIsNotStoredTwice) {
  CommitAnswerThief thief(std::stoi(port_));
  ASSERT_TRUE(thief.listening());
  startWriter("127.0.0.2");
  for (int n = 1; n <= 50; ++n) writer_->enqueue(passWrite(n));
  ASSERT_EQ(0, writer_->flush(kNoticeDeadline)) << writer_->status().reason;

  thief.stealNextCommitAnswer();
  for (int n = 51; n <= 60; ++n) writer_->enqueue(passWrite(n));
  // The writer waits for the answer until its read timeout.
  ASSERT_TRUE(waitUntil([this] { return writer_->status().state != State::kOk; }, kNoticeDeadline));
  EXPECT_NE(std::string::npos, writer_->status().reason.find("commit")) << writer_->status().reason;
  for (int n = 61; n <= 70; ++n) writer_->enqueue(passWrite(n));
  ASSERT_EQ(0, writer_->flush(kNoticeDeadline)) << writer_->status().reason;

  EXPECT_EQ(1, thief.answersStolen());
  EXPECT_EQ("", differences(storedNumbers(), 70));
  const TStorageWriter::Status status = writer_->status();
  EXPECT_EQ(State::kOk, status.state);
  EXPECT_EQ(70u, status.stored);
}

TEST_F(TStorageWriterExternalTest, TheProviderWorksOnAfterTheServerIsStartedAgain) {
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  std::string("HOST:127.0.0.1\nUSER:") + kUser + "\nPASSWORD:" + kPassword +
                      "\nDATABASE:" + kDatabase + "\n");
  test::ProviderEvents events;
  provider_ = test::startProvider(&events, "ext-pass");
  ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
  ASSERT_TRUE(provider_->settings().external());
  const std::string version = provider_->getPreference("dbVer");
  ASSERT_NE("", version);
  provider_->writeSysLog("до остановки сервера");
  ASSERT_EQ(0, provider_->flushWrites(kNoticeDeadline)) << provider_->writerStatus().reason;

  ASSERT_EQ(0, server_->shutDown());
  provider_->writeSysLog("сервер остановлен");
  ASSERT_TRUE(waitUntil(
      [this] { return provider_->writerStatus().state == TStorageWriter::State::kDisconnected; },
      kNoticeDeadline));
  ASSERT_EQ(0, server_->startAgain());

  // The main connection's first statement after the restart.
  EXPECT_EQ(version, provider_->getPreference("dbVer"));
  provider_->writeSysLog("сервер снова работает");
  ASSERT_EQ(0, provider_->flushWrites(kNoticeDeadline)) << provider_->writerStatus().reason;
  EXPECT_EQ(TStorageWriter::State::kOk, provider_->writerStatus().state);

  ASSERT_EQ(3, provider_->loadSysLog());
  // Each once; the order of lines stamped in the same second is open.
  std::vector<std::string> logged;
  for (int64_t row = 0; row < 3; ++row) logged.push_back(provider_->getSysLogCell(row, 1));
  std::vector<std::string> expected = {"до остановки сервера", "сервер остановлен", "сервер снова работает"};
  std::sort(logged.begin(), logged.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, logged);
}

// The server goes away during heat 1 and the program is stopped, so heat 1
// waits in the spill file; the server is back for the next start and heat 2
// runs. Each heat keeps its own id, number of the day and laps.
TEST_F(TStorageWriterExternalTest, AHeatLeftInTheSpillFileKeepsItsIdAndTheNextHeatGetsNewOnes) {
  constexpr int kKarts = 2, kLaps = 3;
  test::writeFile(StorageTestServer::home() + "/db.ini",
                  std::string("HOST:127.0.0.1\nUSER:") + kUser + "\nPASSWORD:" + kPassword +
                      "\nDATABASE:" + kDatabase + "\n");
  test::ProviderEvents events;
  provider_ = test::startProvider(&events, "ext-pass");
  ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));

  // A heat stored as it runs: its row at the start, its laps, its row again.
  auto runHeat = [&](int32_t id, int32_t number, int64_t startSeconds) {
    TSessionRow row;
    row.sessionId = id;
    row.startSeconds = startSeconds;
    row.sessionNumber = number;
    row.karts = kKarts;
    provider_->storeSessionRow(row);
    for (int lap = 1; lap <= kLaps; ++lap) {
      for (int kart = 1; kart <= kKarts; ++kart) {
        TLapRow lapRow;
        lapRow.sessionId = id;
        lapRow.lapNumber = lap;
        lapRow.lapTimeMs = 30000 + 100 * kart + lap;
        lapRow.transponderId = kart;
        lapRow.pilotName = "Пилот " + std::to_string(kart);
        lapRow.hitTimestampMs = static_cast<uint64_t>(startSeconds) * 1000 + 31000ULL * lap + kart;
        provider_->storeLap(lapRow);
      }
    }
    row.totalLaps = kKarts * kLaps;
    provider_->storeSessionRow(row);
  };

  const int32_t firstId = provider_->reserveSessionId();
  ASSERT_GT(firstId, 0);
  EXPECT_EQ(1, provider_->nextSessionNumber());
  ASSERT_EQ(0, server_->shutDown());
  runHeat(firstId, 1, now - 600);
  ASSERT_TRUE(waitUntil(
      [this] { return provider_->writerStatus().state == TStorageWriter::State::kDisconnected; },
      kNoticeDeadline));
  provider_.reset();  // the program stops; heat 1 goes to the spill file
  ASSERT_TRUE(std::filesystem::exists(StorageTestServer::home() + "/Logs/" +
                                      TDatabaseProvider::kSpillFileName));
  ASSERT_EQ(0, server_->startAgain());

  provider_ = test::startProvider(&events, "ext-pass");
  ASSERT_EQ(0, provider_->status()) << provider_->failureReason();
  const int32_t secondId = provider_->reserveSessionId();
  EXPECT_GT(secondId, firstId);
  EXPECT_EQ(2, provider_->nextSessionNumber());
  runHeat(secondId, 2, now - 60);
  ASSERT_EQ(0, provider_->flushWrites(kNoticeDeadline)) << provider_->writerStatus().reason;

  std::string error;
  std::unique_ptr<TDbConnection> db = TDbConnection::open(settings_, &error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(test::Rows({{std::to_string(firstId), "1", "6"}, {std::to_string(secondId), "2", "6"}}),
            queryRows(*db, "SELECT id,session_num,totallaps FROM sessions ORDER BY id"));
  EXPECT_EQ(test::Rows({{std::to_string(firstId), "6", "6"}, {std::to_string(secondId), "6", "6"}}),
            queryRows(*db, "SELECT session_id,COUNT(*),COUNT(DISTINCT transponder_id,lap_n) FROM laps "
                           "GROUP BY session_id ORDER BY session_id"));
  provider_.reset();
  EXPECT_FALSE(std::filesystem::exists(StorageTestServer::home() + "/Logs/" +
                                       TDatabaseProvider::kSpillFileName));
}

}  // namespace
}  // namespace zz
