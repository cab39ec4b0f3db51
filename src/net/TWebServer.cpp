#include "net/TWebServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zz {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kServerName = "zedu-ziduvi";
// Before any heat the state is this until the owner publishes one.
constexpr const char* kEmptyState = "{}";
// A browser that lost the link tries again after this long.
constexpr const char* kRetryLine = "retry: 2000\n\n";
constexpr const char* kHeartbeat = ":\n\n";
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nServer: zedu-ziduvi\r\nContent-Type: text/plain\r\n"
    "Retry-After: 10\r\nContent-Length: 12\r\nConnection: close\r\n\r\nServer busy\n";

// A handle kept open for the one moment the process has none left: freed,
// it lets the listener take a waiting client and tell it 503 rather than
// leave it unanswered in the queue.
int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

std::shared_ptr<const std::string> eventFrame(const std::string& json) {
  std::string frame;
  frame.reserve(json.size() + 8);
  frame.append("data: ").append(json).append("\n\n");
  return std::make_shared<const std::string>(std::move(frame));
}

}  // namespace

struct TWebServer::Impl {
  class Connection;

  explicit Impl(Options o) : options(std::move(o)), acceptor(io), heartbeatTimer(io), acceptRetry(io) {}
  ~Impl() {
    followers.clear();
    if (spare >= 0) ::close(spare);
  }

  void accept();
  // Out of handles: the spare one takes the next waiting client, which is
  // answered 503 and closed at once. False when nobody was waiting or the
  // spare is gone.
  bool refuseWithSpare();
  void armHeartbeat();
  void broadcast(const std::shared_ptr<const std::string>& frame, bool heartbeat);

  // Before io: a connection freed with the io context's last handlers
  // still counts itself out.
  std::atomic<int> clients{0};
  std::atomic<int> eventClients{0};
  // io thread only (and the owner's once the thread has ended): every open
  // connection, so stop() can close those waiting for a request.
  std::unordered_set<Connection*> connections;
  const Options options;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer heartbeatTimer;
  asio::steady_timer acceptRetry;  // after a failed accept (out of descriptors)
  std::thread thread;
  std::atomic<uint16_t> boundPort{0};
  std::string failureText;
  bool started = false;
  int spare = -1;  // see openSpare(); io thread only once started

  // Guards the current state; the io thread and publish() share it.
  std::mutex stateLock;
  std::shared_ptr<const std::string> state = std::make_shared<const std::string>(kEmptyState);
  std::shared_ptr<const std::string> stateFrame = eventFrame(kEmptyState);
  // A broadcast is queued on the io thread; later states join it, since it
  // sends whatever state is newest when it runs.
  bool broadcastQueued = false;

  // io thread only: the connections following /events.
  std::unordered_set<std::shared_ptr<Connection>> followers;
};

// One client connection: requests answered in turn (keep-alive), until it
// asks for /events; from then on it only receives states.
class TWebServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    server_.clients.fetch_add(1);
    server_.connections.insert(this);
  }
  ~Connection() {
    server_.connections.erase(this);
    server_.clients.fetch_sub(1);
  }

  void start() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    readRequest();
  }

  // A new state (or a heartbeat) for an event client. The newest waiting
  // state replaces an older one: every state is whole.
  void push(const std::shared_ptr<const std::string>& frame, bool heartbeat) {
    if (closed_) return;
    if (writing_) {
      if (!heartbeat) pending_ = frame;
      return;
    }
    writeFrame(frame);
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    if (following_) {
      following_ = false;
      server_.eventClients.fetch_sub(1);
      server_.followers.erase(shared_from_this());
    }
  }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimitBytes));
    stream_.expires_after(server_.options.timeout);
    // The header alone: a request with a body is refused before its body.
    http::async_read_header(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(beast::error_code ec) {
    if (ec == http::error::header_limit) return answer(http::status::request_header_fields_too_large, false);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return close();
    }
    if (ec) return answer(http::status::bad_request, false);

    const http::request<http::empty_body>& request = parser_->get();
    const http::verb method = request.method();
    if (method != http::verb::get && method != http::verb::head) {
      return answer(http::status::method_not_allowed, false);
    }
    // A GET with a body would leave its body in the way of the next request.
    if (!parser_->is_done()) return answer(http::status::bad_request, false);
    const bool head = method == http::verb::head;
    beast::string_view target = request.target();
    const std::size_t query = target.find('?');
    if (query != beast::string_view::npos) target = target.substr(0, query);
    keepAlive_ = request.keep_alive();

    if (target == "/") return answer(http::status::ok, head, "text/html; charset=utf-8", server_.options.page);
    if (target == "/api/state") {
      std::shared_ptr<const std::string> state;
      {
        std::lock_guard<std::mutex> guard(server_.stateLock);
        state = server_.state;
      }
      return answer(http::status::ok, head, "application/json; charset=utf-8", *state);
    }
    if (target == "/events" && !head) return follow();
    if (target == "/events") return answer(http::status::ok, true, "text/event-stream; charset=utf-8", "");
    answer(http::status::not_found, head);
  }

  // A response with a body (an error's body is its reason), then the next
  // request, or the close.
  void answer(http::status status, bool head, const char* contentType = "text/plain; charset=utf-8",
              const std::string& body = {}) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::server, kServerName);
    response->set(http::field::content_type, contentType);
    response->set(http::field::cache_control, "no-store");
    if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
    const bool ok = status == http::status::ok;
    if (!ok) keepAlive_ = false;
    response->keep_alive(keepAlive_);
    const std::string text = ok ? body : std::string(http::obsolete_reason(status)) + "\n";
    if (head) {
      response->content_length(text.size());
    } else {
      response->body() = text;
      response->prepare_payload();
    }
    stream_.expires_after(server_.options.timeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !self->keepAlive_) return self->close();
                        self->readRequest();
                      });
  }

  // The event stream: its header and the current state, then every state.
  void follow() {
    http::response<http::empty_body> header(http::status::ok, 11);
    header.set(http::field::server, kServerName);
    header.set(http::field::content_type, "text/event-stream; charset=utf-8");
    header.set(http::field::cache_control, "no-store");
    header.set(http::field::connection, "keep-alive");
    // A reverse proxy in between must not hold the events back.
    header.set("X-Accel-Buffering", "no");
    std::ostringstream text;
    text << header.base() << kRetryLine;
    std::shared_ptr<const std::string> frame;
    {
      std::lock_guard<std::mutex> guard(server_.stateLock);
      frame = server_.stateFrame;
    }
    following_ = true;
    server_.eventClients.fetch_add(1);
    server_.followers.insert(shared_from_this());
    pending_ = frame;
    writeFrame(std::make_shared<const std::string>(text.str()));
  }

  void writeFrame(std::shared_ptr<const std::string> frame) {
    writing_ = std::move(frame);
    stream_.expires_after(server_.options.timeout);
    asio::async_write(stream_, asio::buffer(*writing_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(beast::error_code ec) {
    writing_.reset();
    if (ec) return close();
    if (pending_) {
      std::shared_ptr<const std::string> next = std::move(pending_);
      pending_.reset();
      writeFrame(std::move(next));
      return;
    }
    // Nothing to send: no time-out while the client waits for the next.
    stream_.expires_never();
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimitBytes + 1024};
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool keepAlive_ = false;
  bool following_ = false;
  bool closed_ = false;
  std::shared_ptr<const std::string> writing_;  // a frame async_write holds
  std::shared_ptr<const std::string> pending_;  // the newest frame not sent yet
};

void TWebServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      if (clients.load() >= options.maxClients) {
        // Answered on its own: the refusal must not count as a client.
        auto refused = std::make_shared<tcp::socket>(std::move(socket));
        asio::async_write(*refused, asio::buffer(kBusy.data(), kBusy.size()),
                          [refused](beast::error_code, std::size_t) {
                            beast::error_code ignored;
                            refused->shutdown(tcp::socket::shutdown_send, ignored);
                            refused->close(ignored);
                          });
      } else {
        std::make_shared<Connection>(*this, std::move(socket))->start();
      }
    }
    if (!ec) return accept();
    if ((ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) &&
        refuseWithSpare()) {
      return accept();
    }
    // Out of descriptors with no spare, or the like: the listener tries
    // again shortly rather than spinning on the same failure.
    acceptRetry.expires_after(std::chrono::milliseconds(100));
    acceptRetry.async_wait([this](beast::error_code waitError) {
      if (!waitError) accept();
    });
  });
}

bool TWebServer::Impl::refuseWithSpare() {
  if (spare < 0) spare = openSpare();
  if (spare < 0) return false;
  ::close(spare);
  spare = -1;
  const int client = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client >= 0) {
    // A fresh socket's send buffer takes the whole answer at once.
    [[maybe_unused]] const ssize_t sent = ::send(client, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_WR);
    // Whatever request has arrived is read away: closed with bytes unread,
    // the link would be reset before the client reads the answer.
    char request[1024];
    while (::recv(client, request, sizeof request, 0) > 0) {
    }
    ::close(client);
  }
  spare = openSpare();
  return client >= 0;
}

void TWebServer::Impl::armHeartbeat() {
  heartbeatTimer.expires_after(options.heartbeat);
  heartbeatTimer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    static const std::shared_ptr<const std::string> kFrame = std::make_shared<const std::string>(kHeartbeat);
    broadcast(kFrame, true);
    armHeartbeat();
  });
}

void TWebServer::Impl::broadcast(const std::shared_ptr<const std::string>& frame, bool heartbeat) {
  // A copy: a write that fails at once closes its connection, which leaves
  // the set.
  const std::vector<std::shared_ptr<Connection>> all(followers.begin(), followers.end());
  for (const std::shared_ptr<Connection>& c : all) c->push(frame, heartbeat);
}

TWebServer::TWebServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TWebServer::~TWebServer() { stop(); }

int TWebServer::start() {
  Impl& s = *impl_;
  if (s.started) return -1;
  s.started = true;
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(s.options.address, ec);
  if (!ec) s.acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(tcp::endpoint(address, s.options.port), ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    s.failureText = ec.message();
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return -1;
  }
  s.boundPort.store(s.acceptor.local_endpoint().port());
  // The spare's refusal accepts without waiting.
  s.acceptor.native_non_blocking(true, ec);
  s.spare = openSpare();
  s.accept();
  s.armHeartbeat();
  s.thread = std::thread([&s] { s.io.run(); });
  return 0;
}

void TWebServer::stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  asio::post(s.io, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.heartbeatTimer.cancel();
    s.acceptRetry.cancel();
    const std::vector<Impl::Connection*> all(s.connections.begin(), s.connections.end());
    for (Impl::Connection* c : all) c->close();
    // Connections between requests end with their pending operations.
    s.io.stop();
  });
  s.thread.join();
  s.followers.clear();
  s.boundPort.store(0);
}

uint16_t TWebServer::boundPort() const { return impl_->boundPort.load(); }

std::string TWebServer::failureText() const { return impl_->failureText; }

void TWebServer::publish(std::shared_ptr<const std::string> json) {
  if (!json) return;
  std::shared_ptr<const std::string> frame = eventFrame(*json);
  {
    std::lock_guard<std::mutex> guard(impl_->stateLock);
    impl_->state = std::move(json);
    impl_->stateFrame = std::move(frame);
  }
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> guard(s.stateLock);
    if (s.broadcastQueued) return;
    s.broadcastQueued = true;
  }
  asio::post(s.io, [&s] {
    std::shared_ptr<const std::string> newest;
    {
      std::lock_guard<std::mutex> guard(s.stateLock);
      s.broadcastQueued = false;
      newest = s.stateFrame;
    }
    s.broadcast(newest, false);
  });
}

int TWebServer::clientCount() const { return impl_->clients.load(); }

int TWebServer::eventClientCount() const { return impl_->eventClients.load(); }

}  // namespace zz
