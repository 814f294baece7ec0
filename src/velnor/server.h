#pragma once
// The web terminal server: listeners on 127.0.0.1, the page and login endpoint, the
// WebSocket endpoint and the live-worker table. Everything runs on the thread that calls
// run(), except blocking work (logins, closing the server's own connections), which runs on
// a pool of 5 threads per processor; a login hands its result back to the loop.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/delivery.h"
#include "velnor/channel.h"
#include "velnor/checks.h"
#include "velnor/host_keys.h"
#include "velnor/options.h"
#include "velnor/worker.h"

namespace harbix::velnor {

inline constexpr std::size_t kBodyLimit = 1048576;
inline constexpr const char* kServerName = "Velnor/1.0";
// Open connections (pages, WebSockets, anything that connects) beyond which new ones are
// closed at once: each holds a descriptor of the process, the GUI's own among them.
inline constexpr std::size_t kMaxOpenConnections = 256;
// The form field and the WebSocket subprotocol that carry the key of the program's pages.
inline constexpr const char* kSecretField = "_secret";
inline constexpr const char* kWsProtocol = "velnor";
inline constexpr const char* kWsSecretPrefix = "velnor.key.";

struct Font {
  std::string family;  // file name up to its first dot
  std::string url;     // "static/css/fonts/<file>"
};

// Everything the start-up checks produce; built by prepare_settings().
struct Settings {
  Options options;
  std::filesystem::path base_dir;  // holds velnor/templates, velnor/static, known_hosts
  int port = 8888;                 // plain HTTP; 0 picks a free port (tests)
  OriginPolicy origin;
  std::shared_ptr<HostKeyPolicy> host_keys;
  std::optional<Font> font;
  std::set<std::string> trusted_downstream;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: no HTTPS listener
  std::string forced_encoding;                     // canonical name or empty
  std::chrono::milliseconds delay{3000};           // before an unclaimed worker is recycled
  // The key a login and a WebSocket must show; empty: none is asked for.
  std::string secret;
  // When `port` is held by another program, listen on a free one instead of failing.
  bool any_port_if_taken = false;
  std::size_t max_connections = kMaxOpenConnections;
  // The terminal's look (JSON for the page's data-look), asked for at every page load so that
  // changed settings reach the next tab; unset: the page's defaults. Loop thread.
  std::function<std::string()> page_look;
  std::filesystem::path template_dir() const { return base_dir / "velnor" / "templates"; }
  std::filesystem::path static_dir() const { return base_dir / "velnor" / "static"; }
};

// Runs every start-up check on `options` in order and throws StartError with its message.
Settings prepare_settings(const Options& options, const std::filesystem::path& base_dir, int port);

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

class Server {
 public:
  Server(Settings settings, std::shared_ptr<LoginBackend> backend);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listeners (throws on failure); afterwards port() is known.
  void listen();
  int port() const { return bound_port_; }
  int ssl_port() const { return bound_ssl_port_; }
  // Runs the event loop on the calling thread until stop().
  void run();
  void stop();  // any thread

  boost::asio::io_context& loop() { return loop_; }
  const Settings& settings() const { return settings_; }
  WorkerTable& workers() { return workers_; }
  bool https_redirect() const { return settings_.tls && settings_.options.redirect; }
  // Connections open now, pages and WebSockets alike; loop thread.
  std::size_t open_connections() const { return *open_connections_; }

  // Called by the HTTP sessions on the loop thread. `respond` may run later.
  struct Peer {
    Endpoint connection;
    bool tls = false;
  };
  void handle(Request request, const Peer& peer, std::function<void(Response)> respond);
  // The upgrade request of /ws: an error response, or nullopt to go on with the handshake.
  std::optional<Response> check_upgrade(const Request& request, const Peer& peer);
  // After the handshake: the worker the page claims, or null (then close with `reason`).
  std::shared_ptr<Worker> claim(const Request& request, const Peer& peer, std::string& reason);

 private:
  class Listener;
  Endpoint client_of(const Request& request, const Peer& peer) const;
  std::optional<Response> request_check(const Request& request, const Peer& peer) const;
  Response page(const Request& request);
  Response static_file(const Request& request, std::string_view path);
  void dispatch(Request request, const Peer& peer, std::function<void(Response)> respond);
  void login(Request request, const Peer& peer, std::function<void(Response)> respond);
  // Back on the loop: the worker of a successful login enters the table; the reply goes out.
  struct Handover;
  void finish_login(const Request& request, const Endpoint& client, Handover& result,
                    const std::function<void(Response)>& respond);
  std::string new_worker_id();
  // Anti-forgery tokens: issued ones are recognised by their MAC under token_key_.
  static constexpr std::size_t kTokenNonce = 16, kTokenMac = 16;
  std::string issue_token() const;
  bool issued(std::string_view token) const;
  void token_mac(const unsigned char* nonce, unsigned char* mac) const;

  Settings settings_;
  std::shared_ptr<LoginBackend> backend_;
  std::array<unsigned char, 32> token_key_{};
  boost::asio::io_context loop_;
  boost::asio::thread_pool pool_;
  // The two hand-offs, as app::Post: onto the pool from the loop, and back onto the loop from
  // the pool. A call for the loop is dropped once the server is going away (never run there);
  // what it carried is destroyed on the posting thread.
  std::shared_ptr<std::atomic<bool>> serving_ = std::make_shared<std::atomic<bool>>(true);
  app::Post to_pool_;
  app::Post to_loop_;
  WorkerTable workers_;
  std::map<std::string, std::size_t> logins_in_flight_;  // by client address; loop thread only
  std::vector<std::shared_ptr<Listener>> listeners_;
  // Shared with the connections, which may end after the server's other members.
  std::shared_ptr<std::size_t> open_connections_ = std::make_shared<std::size_t>(0);
  bool refusing_ = false;  // connections are being refused; logged once per run
  int bound_port_ = 0;
  int bound_ssl_port_ = 0;
};

// The subprotocols a WebSocket upgrade offers, in order.
std::vector<std::string> offered_protocols(const Request& request);

// HTML error page "<code> <reason>" with the Server header; for every error answer.
Response error_page(const Request& request, boost::beast::http::status status);

}  // namespace harbix::velnor
