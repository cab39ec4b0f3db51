#include "net/TWebServer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/DataLineClient.h"
#include "net/TWebPage.h"
#include "net/TWebPublisher.h"
#include "platform/TFileHandleBudget.h"
#include "support/WaitUntil.h"
#include "timing/TimingFakes.h"

namespace zz::test {
namespace {

using nlohmann::json;

constexpr int32_t kTrAnn = 1001;
constexpr int32_t kTrBob = 1002;

// The server on a port the system picks, the real page, and a heat of two
// karts whose state the publisher hands over as the controller would.
class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest() {
    karts.add(1, 3, "Sodi", kTrAnn);
    karts.add(2, 7, "Sodi", kTrBob);
  }

  void startServer(TWebServer::Options options = {}) {
    options.port = 0;
    options.address = "127.0.0.1";
    options.page = TWebPage::html();
    server = std::make_unique<TWebServer>(std::move(options));
    ASSERT_EQ(server->start(), 0) << server->failureText();
    ASSERT_NE(server->boundPort(), 0);
    TWebPublisher::Sources sources;
    sources.displayedSession = [this] { return heat.get(); };
    publisher = std::make_unique<TWebPublisher>(&lock, *server, std::move(sources));
  }

  void startHeat() {
    heat = std::make_unique<TSession>(&db, &karts, 10000, 0, nullptr, 2,
                                      std::vector<std::string>{"0;1;-1:Ann", "0;2;-1:Пётр"}, kNoLapLimit,
                                      600, 4, &lock, nullptr, clock.clock());
    start = static_cast<uint64_t>(heat->startTime()) * 1000;
    publisher->heatStarted(*heat, 4);
  }

  // A passing as the decoder link times it, then the controller's call.
  void pass(int32_t transponder, uint64_t atMs) {
    heat->processHit(transponder, start + atMs, 0);
    publisher->standingsChanged();
  }

  // Sends `request` on a new connection and returns everything the server
  // sent until it closed the connection.
  std::string exchange(const std::string& request) {
    DataLineClient client;
    if (!client.connect(server->boundPort())) return "<no connection>";
    client.sendText(request);
    if (!client.waitClosed()) return "<not closed>";
    return client.text();
  }

  // The server still answers a plain request after whatever came before.
  bool stillServes() {
    const std::string answer = exchange("GET /api/state HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  }

  static std::string bodyOf(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }

  std::recursive_mutex lock;
  FakeDatabase db;
  FakeKarts karts;
  FakeClock clock;
  std::unique_ptr<TSession> heat;
  uint64_t start = 0;
  std::unique_ptr<TWebServer> server;
  std::unique_ptr<TWebPublisher> publisher;
};

TEST_F(WebServerTest, ThePageAndTheStateAnswer) {
  startServer();
  startHeat();
  pass(kTrAnn, 5000);

  const std::string page = exchange("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_EQ(bodyOf(page), TWebPage::html());

  const std::string state = exchange("GET /api/state?x=1 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_NE(state.find("Content-Type: application/json"), std::string::npos);
  const json doc = json::parse(bodyOf(state));
  EXPECT_EQ(doc["heat"], 4);
  ASSERT_EQ(doc["standings"].size(), 1u);
  EXPECT_EQ(doc["standings"][0]["pilot"], "Ann");

  // HEAD: the same header, no body.
  const std::string head = exchange("HEAD /api/state HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(bodyOf(state).size())), std::string::npos);
  EXPECT_EQ(bodyOf(head), "");
}

TEST_F(WebServerTest, KeepAliveServesRequestsInTurn) {
  startServer();
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  client.sendText("GET /api/state HTTP/1.1\r\nHost: t\r\n\r\nGET /nothing HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(client.waitFor("HTTP/1.1 404 Not Found"), std::string::npos) << client.text();
  EXPECT_EQ(client.text().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(WebServerTest, AnEventClientGetsTheStateAtConnectAndAfterAPassing) {
  startServer();
  startHeat();
  pass(kTrAnn, 5000);
  DataLineClient client;
  ASSERT_TRUE(client.connect(server->boundPort()));
  client.sendText("GET /events HTTP/1.1\r\nHost: t\r\nAccept: text/event-stream\r\n\r\n");
  const size_t header = client.waitFor("\r\n\r\n");
  ASSERT_NE(header, std::string::npos);
  EXPECT_NE(client.text().find("Content-Type: text/event-stream"), std::string::npos);
  const size_t first = client.waitFor("\n\n", client.waitFor("data: ", header));
  ASSERT_NE(first, std::string::npos);
  const size_t dataAt = client.text().find("data: ", header) + 6;
  const json atConnect = json::parse(client.text().substr(dataAt, first - 2 - dataAt));
  EXPECT_EQ(atConnect["passings"], 1);
  EXPECT_TRUE(waitUntil([&] { return server->eventClientCount() == 1; }));

  pass(kTrBob, 6000);
  const size_t nextData = client.waitFor("data: ", first);
  ASSERT_NE(nextData, std::string::npos);
  const size_t next = client.waitFor("\n\n", nextData);
  ASSERT_NE(next, std::string::npos);
  const json update = json::parse(client.text().substr(nextData, next - 2 - nextData));
  EXPECT_EQ(update["passings"], 2);
  EXPECT_EQ(update["passed"], kTrBob);
  EXPECT_GT(update["sequence"].get<int64_t>(), atConnect["sequence"].get<int64_t>());
}

// Every unwanted request gets its own answer, and the server goes on.
TEST_F(WebServerTest, UnwantedRequestsAreAnsweredAndBreakNothing) {
  startServer();
  struct Case {
    std::string name;
    std::string request;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"garbage", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", "HTTP/1.1 400"},
      {"dot dot", "GET /../../etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"dot dot encoded", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"other path", "GET /index.html HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"post", "POST /api/state HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 405 Method Not Allowed"},
      {"delete", "DELETE / HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"header 64 KiB", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"body on a GET", "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    const std::string answer = exchange(c.request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer.substr(0, 120);
    EXPECT_TRUE(stillServes()) << c.name;
  }
  EXPECT_NE(exchange("POST / HTTP/1.1\r\nHost: t\r\n\r\n").find("Allow: GET, HEAD"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

// A header just under the limit is served; 8 KiB and more is refused.
TEST_F(WebServerTest, TheHeaderLimitIsEightKiB) {
  startServer();
  const std::string small = "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\nX: " + std::string(7000, 'b') + "\r\n\r\n";
  EXPECT_EQ(exchange(small).rfind("HTTP/1.1 200 OK", 0), 0u);
  const std::string big = "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\nX: " + std::string(8200, 'b') + "\r\n\r\n";
  EXPECT_EQ(exchange(big).rfind("HTTP/1.1 431", 0), 0u);
}

// The 2 001st client gets 503; once one leaves, a new one is served.
TEST_F(WebServerTest, TheClientAfterTheLimitIsTurnedAway) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr rlim_t kNeeded = 2 * TWebServer::kMaxClients + 256;
  if (limit.rlim_cur < kNeeded) {
    if (limit.rlim_max < kNeeded) GTEST_SKIP() << "RLIMIT_NOFILE hard limit " << limit.rlim_max << " is too low";
    limit.rlim_cur = kNeeded;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  startServer();
  std::vector<std::unique_ptr<DataLineClient>> clients;
  for (int i = 0; i < TWebServer::kMaxClients; ++i) {
    clients.push_back(std::make_unique<DataLineClient>());
    ASSERT_TRUE(clients.back()->connect(server->boundPort())) << i;
    // Half of them follow the events, half wait between requests.
    if (i % 2 == 0) clients.back()->sendText("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == TWebServer::kMaxClients; }))
      << server->clientCount();
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n").rfind("HTTP/1.1 503 Service Unavailable", 0), 0u);

  clients.back().reset();
  clients.pop_back();
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() < TWebServer::kMaxClients; }));
  EXPECT_TRUE(stillServes());
  // Every follower still gets each new state.
  server->publish(std::make_shared<const std::string>("{\"probe\":1}"));
  EXPECT_TRUE(clients[0]->waitFor("{\"probe\":1}") != std::string::npos);
  EXPECT_TRUE(clients[TWebServer::kMaxClients - 2]->waitFor("{\"probe\":1}") != std::string::npos);
}

// A client that sends no request, and a follower that reads nothing, are
// closed after the time-out (short here; 10 s in the program).
TEST_F(WebServerTest, ClientsThatDoNotReadAreDropped) {
  TWebServer::Options options;
  options.timeout = std::chrono::milliseconds(300);
  startServer(options);
  DataLineClient silent;
  ASSERT_TRUE(silent.connect(server->boundPort()));
  EXPECT_TRUE(silent.waitClosed());

  DataLineClient stuck;
  ASSERT_TRUE(stuck.connect(server->boundPort()));
  stuck.sendText("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return server->eventClientCount() == 1; }));
  // States far bigger than the socket buffers, and nobody reads them.
  const auto big = std::make_shared<const std::string>("\"" + std::string(1 << 20, 'x') + "\"");
  EXPECT_TRUE(waitUntil([&] {
    server->publish(big);
    return server->eventClientCount() == 0;
  }));
  EXPECT_TRUE(stillServes());
}

TEST_F(WebServerTest, APortInUseIsReportedNotServed) {
  startServer();
  TWebServer::Options second;
  second.address = "127.0.0.1";
  second.port = server->boundPort();
  TWebServer other(second);
  EXPECT_EQ(other.start(), -1);
  EXPECT_FALSE(other.failureText().empty());
  EXPECT_EQ(other.boundPort(), 0);
  EXPECT_TRUE(stillServes());
}

// The process is out of file handles (something else took them all): a
// client that comes is still answered 503 and closed, never left unanswered
// in the queue; with handles free again it is served.
TEST_F(WebServerTest, AClientWhenNoHandleIsLeftIsToldTheServerIsBusy) {
  startServer();
  ASSERT_TRUE(stillServes());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(TFileHandleBudget::openCount()) + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    fillers.push_back(fd);
  }
  // One for the client's own socket.
  ::close(fillers.back());
  fillers.pop_back();
  DataLineClient client;
  const bool connected = client.connect(server->boundPort());
  const bool closed = connected && client.waitClosed();
  const std::string answer = client.text();
  for (const int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_TRUE(connected);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
  EXPECT_EQ(server->clientCount(), 0);
  EXPECT_TRUE(stillServes());
}

TEST_F(WebServerTest, StopClosesEveryClient) {
  startServer();
  DataLineClient follower;
  ASSERT_TRUE(follower.connect(server->boundPort()));
  follower.sendText("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  DataLineClient idle;
  ASSERT_TRUE(idle.connect(server->boundPort()));
  ASSERT_TRUE(waitUntil([&] { return server->eventClientCount() == 1 && server->clientCount() == 2; }));
  server->stop();
  EXPECT_TRUE(follower.waitClosed());
  EXPECT_TRUE(idle.waitClosed());
  EXPECT_EQ(server->boundPort(), 0);
}

}  // namespace
}  // namespace zz::test
