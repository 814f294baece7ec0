// The connection objects of the server, after Boost.Beast's advanced server: a listener per
// port, an HTTP session per connection, a WebSocket session once a page upgrades. All run
// on the server's single event-loop thread; each keeps itself alive with shared_from_this()
// while an operation is pending.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "app/logging.h"
#include "platform/descriptor.h"
#include "platform/socket.h"
#include "velnor/server.h"

namespace harbix::velnor {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 8u << 20;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
constexpr bool is_tls = std::is_same_v<Stream, TlsStream>;

// One open connection, counted while it lives (moved from the HTTP session to its WebSocket).
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (count_) --*count_;
  }

 private:
  std::shared_ptr<std::size_t> count_;
};

template <class Stream>
class WsSession : public TerminalSink, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Server& server, Stream&& stream, Server::Peer peer, ConnectionSlot slot)
      : server_(server), ws_(std::move(stream)), peer_(std::move(peer)), slot_(std::move(slot)), ping_(server.loop()) {}

  void run(Request request) {
    request_ = std::move(request);
    // A browser that offered subprotocols (the page offers ours with its key) fails the
    // connection unless one is chosen; the key itself is never sent back.
    auto offered = offered_protocols(request_);
    bool ours = std::ranges::find(offered, std::string(kWsProtocol)) != offered.end();
    ws_.set_option(websocket::stream_base::decorator([ours](websocket::response_type& res) {
      res.set(http::field::server, kServerName);
      if (ours) res.set(http::field::sec_websocket_protocol, kWsProtocol);
    }));
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kReadTimeout;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(kBodyLimit);
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  bool is_open() const override { return open_ && !closing_; }
  std::size_t queued_bytes() const override { return queued_bytes_; }

  void send_binary(std::string bytes) override {
    if (!is_open()) return;
    queued_bytes_ += bytes.size();
    push({Item::data, std::move(bytes)});
  }

  // While the worker holds as much typed input as it may, the page's messages stay unread:
  // the socket's buffers fill and the page's sending waits, instead of the memory growing.
  void hold_input(bool hold) override {
    held_ = hold;
    if (!held_ && read_stopped_) {
      read_stopped_ = false;
      if (open_) do_read();
    }
  }

  void close(const std::string& reason) override {
    if (!open_ || closing_) return;
    closing_ = true;
    close_reason_ = reason;
    ping_.cancel();
    push({Item::close, reason});
  }

 private:
  struct Item {
    enum Kind { data, ping, close } kind;
    std::string bytes;
  };

  void on_accept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    try {
      attach();
    } catch (const std::exception& e) {
      app::logger("velnor")->error("opening a terminal failed: {}", e.what());
      close("Internal Server Error");
    }
  }

  void attach() {
    std::string reason;
    auto worker = server_.claim(request_, peer_, reason);
    if (!worker) return close(reason);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    ws_.binary(true);
    worker_ = worker;
    schedule_ping();
    do_read();
    worker->set_handler(this->shared_from_this());
  }

  void schedule_ping() {
    int interval = server_.settings().options.wpintvl;
    if (interval <= 0) return;
    ping_.expires_after(std::chrono::seconds(interval));
    ping_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || !self->is_open()) return;
      self->push({Item::ping, {}});
      self->schedule_ping();
    });
  }

  void do_read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) return on_closed();
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (auto w = worker_.lock()) {
      try {
        w->on_message(text);
      } catch (const std::exception& e) {
        app::logger("velnor")->error("a terminal message failed: {}", e.what());
        w->close("Internal Server Error");
      }
    }
    if (held_) {
      read_stopped_ = true;
      return;
    }
    do_read();
  }

  void on_closed() {
    open_ = false;
    ping_.cancel();
    std::string reason = close_reason_;
    if (reason.empty()) reason.assign(ws_.reason().reason.data(), ws_.reason().reason.size());
    if (reason.empty()) reason = "client disconnected";
    if (auto w = worker_.lock()) w->close(reason);
  }

  void push(Item item) {
    queue_.push_back(std::move(item));
    if (queue_.size() == 1) do_write();
  }

  void do_write() {
    Item& item = queue_.front();
    auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t = 0) { self->on_write(ec); };
    switch (item.kind) {
      case Item::data:
        ws_.async_write(asio::buffer(item.bytes), done);
        break;
      case Item::ping:
        ws_.async_ping({}, [done](beast::error_code ec) { done(ec); });
        break;
      case Item::close: {
        websocket::close_reason cr(websocket::close_code::normal);
        // A close frame carries at most 123 bytes of reason.
        cr.reason = item.bytes.substr(0, 123);
        ws_.async_close(cr, [done](beast::error_code ec) { done(ec); });
        break;
      }
    }
  }

  void on_write(beast::error_code ec) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.kind == Item::data) queued_bytes_ -= item.bytes.size();
    if (ec || item.kind == Item::close) {
      if (ec) open_ = false;
      queue_.clear();
      queued_bytes_ = 0;
      return;
    }
    if (!queue_.empty()) do_write();
    if (queued_bytes_ < Worker::kQueueLimit / 2)
      if (auto w = worker_.lock()) w->on_sink_drained();
  }

  Server& server_;
  websocket::stream<Stream> ws_;
  Server::Peer peer_;
  Request request_;
  beast::flat_buffer buffer_;
  std::weak_ptr<Worker> worker_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  bool open_ = false;
  bool closing_ = false;
  bool held_ = false;          // the worker's input is full
  bool read_stopped_ = false;  // no read pending because of it
  std::string close_reason_;
  ConnectionSlot slot_;
  asio::steady_timer ping_;
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Server& server, Stream&& stream, Server::Peer peer, ConnectionSlot slot)
      : server_(server), stream_(std::move(stream)), peer_(std::move(peer)), slot_(std::move(slot)) {}

  void run() {
    if constexpr (is_tls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->do_read();
      });
    } else {
      do_read();
    }
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      Request req = parser_->get();
      auto res = error_page(req, ec == http::error::body_limit ? http::status::payload_too_large
                                                               : http::status::request_header_fields_too_large);
      res.keep_alive(false);
      return write(std::move(res));
    }
    if (ec) return shutdown();
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      if (auto refused = server_.check_upgrade(req, peer_)) {
        refused->keep_alive(false);
        return write(std::move(*refused));
      }
      beast::get_lowest_layer(stream_).expires_never();
      std::make_shared<WsSession<Stream>>(server_, std::move(stream_), peer_, std::move(*slot_))->run(std::move(req));
      slot_.reset();
      return;
    }
    bool keep_alive = req.keep_alive();
    server_.handle(std::move(req), peer_, [self = this->shared_from_this(), keep_alive](Response res) {
      res.keep_alive(keep_alive && res.keep_alive());
      self->write(std::move(res));
    });
  }

  void write(Response res) {
    auto sp = std::make_shared<Response>(std::move(res));
    // A HEAD answer carries the length of the GET answer; every other answer its own.
    if (!sp->has_content_length()) sp->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
    http::async_write(stream_, *sp, [self = this->shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!sp->keep_alive()) return self->shutdown();
      self->do_read();
    });
  }

  void shutdown() {
    beast::error_code ec;
    if constexpr (is_tls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      // Closing with unread bytes waiting would send a reset, which can destroy the answer
      // before the client reads it (a refused body the client is still sending). So what
      // still comes is read and dropped, for a while and up to a limit, before the close.
      beast::get_lowest_layer(stream_).expires_after(kLinger);
      linger();
    }
  }

  void linger() {
    stream_.async_read_some(asio::buffer(discard_), [self = this->shared_from_this()](beast::error_code ec,
                                                                                      std::size_t n) {
      self->lingered_ += n;
      if (!ec && self->lingered_ < kLingerBytes) self->linger();
    });
  }

  Server& server_;
  Stream stream_;
  Server::Peer peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 16384> discard_{};
  std::size_t lingered_ = 0;
  std::optional<ConnectionSlot> slot_;
};

}  // namespace

class Server::Listener : public std::enable_shared_from_this<Server::Listener> {
 public:
  Listener(Server& server, int port, std::shared_ptr<asio::ssl::context> tls)
      : server_(server), acceptor_(server.loop()), retry_(server.loop()), tls_(std::move(tls)) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol());
    // The terminal pages' web engine starts helper processes that would inherit the listener
    // and its connections, and keep the port open after the server closed it.
    platform::keep_from_children(static_cast<int>(acceptor_.native_handle()));
    platform::claim_listening_port(static_cast<int>(acceptor_.native_handle()));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  void start() { accept(); }
  void stop() {
    beast::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
  }

 private:
  void accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(server_.loop(), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) return self->back_off(ec);
      self->failing_ = false;
      platform::keep_from_children(static_cast<int>(socket.native_handle()));
      try {
        self->serve(std::move(socket));
      } catch (const std::exception& e) {
        app::logger("velnor")->error("cannot serve a connection: {}", e.what());
      }
      self->accept();
    });
  }

  // A failed accept (out of descriptors, most likely) leaves the connection queued, so an
  // immediate retry fails again at once and the loop would do nothing else. Waiting a moment
  // lets the other connections finish and free theirs.
  void back_off(const beast::error_code& ec) {
    if (!std::exchange(failing_, true)) {
      beast::error_code ignored;
      app::logger("velnor")->error("cannot accept connections on port {}: {}", acceptor_.local_endpoint(ignored).port(),
                                   ec.message());
    }
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) self->accept();
    });
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    if (*server_.open_connections_ >= server_.settings().max_connections) {
      // Closed unread: the descriptor goes back at once.
      if (!std::exchange(server_.refusing_, true))
        app::logger("velnor")->warn("{} connections are open: refusing new ones", server_.settings().max_connections);
      socket.close(ec);
      return;
    }
    server_.refusing_ = false;
    ConnectionSlot slot(server_.open_connections_);
    Server::Peer peer{{remote.address().to_string(), remote.port()}, tls_ != nullptr};
    if (tls_)
      std::make_shared<HttpSession<TlsStream>>(server_, TlsStream(std::move(socket), *tls_), peer, std::move(slot))
          ->run();
    else
      std::make_shared<HttpSession<PlainStream>>(server_, PlainStream(std::move(socket)), peer, std::move(slot))->run();
  }

  Server& server_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  bool failing_ = false;  // logged once per run of failures
  std::shared_ptr<asio::ssl::context> tls_;
};

void Server::listen() {
  std::shared_ptr<Listener> plain;
  try {
    plain = std::make_shared<Listener>(*this, settings_.port, nullptr);
  } catch (const boost::system::system_error& e) {
    if (!settings_.any_port_if_taken || settings_.port == 0) throw;
    // Another program holds the configured port: the pages go to one that is ours.
    plain = std::make_shared<Listener>(*this, 0, nullptr);
    app::logger("velnor")->error("cannot listen on 127.0.0.1:{} ({}); the terminal pages use 127.0.0.1:{}",
                                 settings_.port, e.code().message(), plain->port());
  }
  bound_port_ = plain->port();
  listeners_.push_back(plain);
  if (settings_.tls) {
    auto secure = std::make_shared<Listener>(*this, settings_.options.sslport, settings_.tls);
    bound_ssl_port_ = secure->port();
    listeners_.push_back(secure);
  }
  for (auto& l : listeners_) l->start();
  app::logger("velnor")->info("listening on 127.0.0.1:{}", bound_port_);
}

void Server::run() {
  auto guard = asio::make_work_guard(loop_);
  // Every terminal page depends on this loop: a handler that throws ends only its own
  // work (its connection closes as its state unwinds), and the loop runs on. Only stop()
  // ends it.
  for (;;) {
    try {
      loop_.run();
      return;
    } catch (const std::exception& e) {
      app::logger("velnor")->error("a handler of the web terminal server failed: {}", e.what());
    } catch (...) {
      app::logger("velnor")->error("a handler of the web terminal server failed");
    }
  }
}

void Server::stop() {
  asio::post(loop_, [this] {
    for (auto& l : listeners_) l->stop();
    loop_.stop();
  });
}

}  // namespace harbix::velnor
