#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zz {

// The live-timing web server: GET / (the page), GET /api/state (the state
// as JSON) and GET /events (Server-Sent Events: the state at connect, then
// every state published). HTTP/1.1 on Boost.Beast, one thread of its own
// running every connection asynchronously.
//
// It knows nothing of timing: the owner publishes each new state as one
// line of JSON, built elsewhere and never changed afterwards, so no client,
// however slow, holds anything of the caller's.
//
// Limits: at most maxClients connections at once (the next is answered 503
// and closed; so is a client that comes when the process has no file handle
// left, through a spare handle kept for it); a request whose header exceeds 8 KiB is answered 431; any
// method but GET and HEAD 405; any other path 404; a request that does not
// arrive within the timeout, and an event client that takes nothing for as
// long, are closed. An event client that falls behind skips states: it
// gets the newest one when it reads again.
//
// Threads: start(), stop() and the destructor on the owner's thread;
// publish() and the counters from any thread.
class TWebServer {
 public:
  static constexpr uint16_t kPort = 8080;
  static constexpr int kMaxClients = 2000;
  static constexpr size_t kHeaderLimitBytes = 8 * 1024;

  struct Options {
    uint16_t port = kPort;              // 0: one the system picks (tests)
    std::string address = "0.0.0.0";    // every interface: the track's Wi-Fi
    int maxClients = kMaxClients;       // the owner's share of file handles; 0 turns everyone away
    std::chrono::milliseconds timeout{10000};      // a request, an event write
    std::chrono::milliseconds heartbeat{10000};    // an idle event link's comment
    std::string page;                   // the body of GET / (UTF-8 HTML)
  };

  explicit TWebServer(Options options);
  ~TWebServer();  // stop()
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Binds the port and starts the thread. Returns 0, or -1 when the port
  // cannot be bound (failureText() says why; nothing runs then). Once only.
  int start();
  // Closes every connection and joins the thread. Harmless when repeated.
  void stop();

  // The port listened on; 0 before start() or after a failed one.
  uint16_t boundPort() const;
  std::string failureText() const;

  // Makes `json` (one line, no line break) the current state: served by
  // /api/state from now on and sent to every event client. Any thread.
  void publish(std::shared_ptr<const std::string> json);

  // Open connections of any kind, and those of them following /events.
  int clientCount() const;
  int eventClientCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zz
