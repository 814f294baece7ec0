#include "velnor/server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "app/logging.h"
#include "app/text.h"
#include "velnor/encoding.h"
#include "velnor/form.h"
#include "velnor/private_key.h"

namespace harbix::velnor {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

namespace {

auto log() { return app::logger("velnor"); }

void random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("no random bytes");
}

std::string hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> header(const Request& req, std::string_view name) {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

std::string host_only(std::string_view host) {
  if (host.starts_with("[")) return std::string(host.substr(1, host.find(']') - 1));
  return std::string(host.substr(0, host.find(':')));
}

Response base_response(const Request& req, http::status status, std::string_view type) {
  Response res{status, req.version()};
  res.set(http::field::server, kServerName);
  res.set(http::field::content_type, type);
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  return res;
}

std::string_view mime_type(const std::filesystem::path& file) {
  std::string ext = app::to_lower(file.extension().string());
  if (ext == ".js" || ext == ".mjs") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=UTF-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff") return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".otf") return "font/otf";
  if (ext == ".txt") return "text/plain; charset=UTF-8";
  return "application/octet-stream";
}

// The reply of every POST: always 200, the outcome in the JSON body. Texts may echo the
// request or an SSH server's prompt, in any bytes: what is no UTF-8 becomes U+FFFD.
Response json_reply(const Request& req, const json& body) {
  Response res = base_response(req, http::status::ok, "application/json; charset=UTF-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return res;
}

constexpr const char* kNotOurPage = "Login refused: not a page of this program.";

json failure(std::string status) { return {{"id", nullptr}, {"status", std::move(status)}, {"encoding", nullptr}}; }

}  // namespace

Response error_page(const Request& req, http::status status) {
  Response res = base_response(req, status, "text/html; charset=UTF-8");
  std::string title = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  res.body() = "<html><head><title>" + title + "</title></head><body>" + title + "</body></html>";
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

Server::Server(Settings settings, std::shared_ptr<LoginBackend> backend)
    : settings_(std::move(settings)),
      backend_(std::move(backend)),
      pool_(std::max(1u, std::thread::hardware_concurrency()) * 5) {
  random_bytes(token_key_.data(), token_key_.size());
  to_pool_ = [this](std::function<void()> job) { asio::post(pool_, std::move(job)); };
  to_loop_ = [this, serving = serving_](std::function<void()> call) {
    if (!serving->load()) return;
    asio::post(loop_, [serving, call = std::move(call)] {
      if (serving->load()) call();
    });
  };
}

// A login's result on its way from the pool to the loop. One that never becomes a worker
// (the server stopped meanwhile, or the worker could not start) gives back what it holds
// wherever it ends: the server's own connection is closed, a taken-over console released.
struct Server::Handover {
  std::optional<Attachment> attachment;
  std::string status;  // the reply's text when the login failed
  Handover() = default;
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
  ~Handover() {
    if (attachment) give_back(*attachment);
  }
  // On the loop: giving back may block, so it runs where `offload` says.
  void give_back_on(const app::Post& offload) {
    if (!attachment) return;
    offload([unused = std::make_shared<Attachment>(std::move(*attachment))] { give_back(*unused); });
    attachment.reset();
  }
  static void give_back(Attachment& a) {
    if (!a.release) return;
    try {
      a.release();
    } catch (const std::exception& e) {
      log()->warn("giving back an unused login failed: {}", e.what());
    }
  }
};

// A token is a random nonce and its MAC under this server's key, in hex: the server knows
// its own tokens without keeping them, and a token nobody got from it (one a page of another
// loopback port planted as a cookie, or another server's) is worth nothing here.
std::string Server::issue_token() const {
  std::array<unsigned char, kTokenNonce + kTokenMac> token{};
  random_bytes(token.data(), kTokenNonce);
  token_mac(token.data(), token.data() + kTokenNonce);
  return hex(token.data(), token.size());
}

bool Server::issued(std::string_view token) const {
  std::array<unsigned char, kTokenNonce + kTokenMac> raw{};
  if (token.size() != 2 * raw.size()) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int high = digit(token[2 * i]), low = digit(token[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    raw[i] = static_cast<unsigned char>(high * 16 + low);
  }
  std::array<unsigned char, kTokenMac> mac{};
  token_mac(raw.data(), mac.data());
  return secure_equal(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()),
                      std::string_view(reinterpret_cast<const char*>(raw.data() + kTokenNonce), kTokenMac));
}

void Server::token_mac(const unsigned char* nonce, unsigned char* mac) const {
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), token_key_.data(), static_cast<int>(token_key_.size()), nonce, kTokenNonce, full, &length) ||
      length < kTokenMac)
    throw std::runtime_error("cannot compute a token");
  std::memcpy(mac, full, kTokenMac);
}

Server::~Server() {
  // The loop no longer runs, so the workers can be closed from here: the connections the
  // server opened itself are closed on the pool, taken-over sessions are given back. Logins
  // still running finish first; their results are dropped and given back on the pool.
  serving_->store(false);
  for (const auto& worker : workers_.all()) worker->close("server stopped");
  pool_.join();
}

Endpoint Server::client_of(const Request& req, const Peer& peer) const {
  ProxyHeaders h{header(req, "X-Real-Ip"), header(req, "X-Real-Port"), header(req, "X-Forwarded-For"),
                 header(req, "X-Forwarded-Port")};
  return client_address(peer.connection, h, settings_.options.xheaders);
}

std::optional<Response> Server::request_check(const Request& req, const Peer& peer) const {
  Endpoint client = client_of(req, peer);
  if (!settings_.trusted_downstream.empty() && !settings_.trusted_downstream.contains(client.address)) {
    log()->warn("IP {} not trusted", client.address);
    return error_page(req, http::status::forbidden);
  }
  if (!peer.tls) {
    std::string host = host_only(header(req, "Host").value_or(""));
    if (https_redirect() && !is_ip_address(host) && !is_private_address(client.address)) {
      Response res = base_response(req, http::status::moved_permanently, "text/html; charset=UTF-8");
      std::string location = "https://" + host;
      if (bound_ssl_port_ != 443) location += ":" + std::to_string(bound_ssl_port_);
      location += std::string(req.target());
      res.set(http::field::location, location);
      return res;
    }
    if (settings_.options.fbidhttp && !is_private_address(client.address)) {
      log()->warn("Public plain http request is forbidden.");
      return error_page(req, http::status::forbidden);
    }
  }
  // A web page whose name was re-pointed at 127.0.0.1 (DNS rebinding) is its own origin and
  // passes the origin rule; it still sends its own name as Host. Without a Host (HTTP/1.0)
  // nothing tells who asked, so that is refused as well.
  auto host = req.find(http::field::host);
  if (host == req.end() || req.count(http::field::host) != 1 ||
      !is_loopback_host(std::string_view(host->value().data(), host->value().size()),
                        peer.tls ? bound_ssl_port_ : bound_port_, peer.tls)) {
    log()->warn("refused a request for another host name");
    return error_page(req, http::status::forbidden);
  }
  return std::nullopt;
}

void Server::handle(Request req, const Peer& peer, std::function<void(Response)> respond) {
  // A request whose handler fails gets a 500 of its own (if it got no answer yet); the
  // loop and every other connection go on.
  auto answered = std::make_shared<bool>(false);
  auto once = [answered, respond = std::move(respond)](Response res) {
    if (std::exchange(*answered, true)) return;
    respond(std::move(res));
  };
  // What the error page needs of the request (the method only to tell HEAD: setting an
  // unknown one would throw).
  Request copy_for_error;
  copy_for_error.version(req.version());
  if (req.method() == http::verb::head) copy_for_error.method(http::verb::head);
  try {
    dispatch(std::move(req), peer, once);
  } catch (const std::exception& e) {
    log()->error("request failed: {}", e.what());
    if (!*answered) {
      Response res = error_page(copy_for_error, http::status::internal_server_error);
      res.keep_alive(false);
      once(std::move(res));
    }
  }
}

void Server::dispatch(Request req, const Peer& peer, std::function<void(Response)> respond) {
  if (auto refused = request_check(req, peer)) return respond(std::move(*refused));
  std::string path(path_of(req.target()));
  if (path == "/") {
    if (req.method() == http::verb::get || req.method() == http::verb::head) return respond(page(req));
    if (req.method() == http::verb::post) return login(std::move(req), peer, std::move(respond));
    return respond(error_page(req, http::status::method_not_allowed));
  }
  if (path.starts_with("/static/") && (req.method() == http::verb::get || req.method() == http::verb::head))
    return respond(static_file(req, std::string_view(path).substr(8)));
  if (path == "/ws") return respond(error_page(req, http::status::bad_request));
  respond(error_page(req, http::status::not_found));
}

Response Server::page(const Request& req) {
  std::ifstream in(settings_.template_dir() / "index.html", std::ios::binary);
  if (!in) {
    log()->error("page template {} is missing", (settings_.template_dir() / "index.html").string());
    return error_page(req, http::status::internal_server_error);
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string html = text.str();

  // The anti-forgery token: the page's cookie if this server issued it (pages open side by
  // side share one), else a new one.
  auto cookie = cookie_value(header(req, "Cookie").value_or(""), "_xsrf");
  bool reuse = cookie && issued(*cookie);
  std::string token = reuse ? *cookie : issue_token();
  // A page that another site navigated to (or framed) shows its login form instead of
  // logging in with whatever that site put into the query. The program's own web views
  // load the page directly ("none", or no such header).
  std::string site = app::to_lower(header(req, "Sec-Fetch-Site").value_or(""));
  bool autologin = site != "cross-site" && site != "same-site";

  std::map<std::string, std::string> values{
      {"xsrf_token", token},
      {"autologin", autologin ? "true" : "false"},
      {"debug", settings_.options.debug ? "true" : "false"},
      {"font_family", settings_.font ? settings_.font->family : ""},
      {"font_url", settings_.font ? settings_.font->url : ""},
      {"look", settings_.page_look ? settings_.page_look() : ""},
  };
  std::string out;
  for (std::size_t pos = 0;;) {
    auto open = html.find("{{", pos);
    if (open == std::string::npos) {
      out.append(html, pos);
      break;
    }
    auto close = html.find("}}", open);
    if (close == std::string::npos) {
      out.append(html, pos);
      break;
    }
    out.append(html, pos, open - pos);
    auto it = values.find(std::string(app::trim(std::string_view(html).substr(open + 2, close - open - 2))));
    out += it == values.end() ? std::string{} : html_escape(it->second);
    pos = close + 2;
  }

  Response res = base_response(req, http::status::ok, "text/html; charset=UTF-8");
  res.set(http::field::cache_control, "no-store");
  // The page's own address carries the login in its query; nothing may pass it on.
  res.set("Referrer-Policy", "no-referrer");
  if (!reuse) res.set(http::field::set_cookie, "_xsrf=" + token + "; Path=/; SameSite=Strict; HttpOnly");
  if (req.method() != http::verb::head) res.body() = std::move(out);
  else res.content_length(out.size());
  return res;
}

Response Server::static_file(const Request& req, std::string_view path) {
  std::string decoded = url_decode(path, false);
  std::filesystem::path rel(decoded);
  bool safe = !decoded.empty() && decoded.find('\0') == std::string::npos && rel.is_relative();
  for (const auto& part : rel)
    if (part == ".." || part == ".") safe = false;
  std::filesystem::path file = settings_.static_dir() / rel;
  std::error_code ec;
  if (!safe || !std::filesystem::is_regular_file(file, ec)) return error_page(req, http::status::not_found);
  std::ifstream in(file, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  Response res = base_response(req, http::status::ok, mime_type(file));
  res.set(http::field::cache_control, "no-cache");
  if (req.method() != http::verb::head) res.body() = data.str();
  else res.content_length(data.str().size());
  return res;
}

std::string Server::new_worker_id() {
  // Unguessable, so that no other local program can claim a page's shell.
  std::uint64_t n = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) throw std::runtime_error("no random bytes");
    n %= 10000000000000000000ULL;
  } while (n < 1000000000000000000ULL);
  return std::to_string(n);
}

void Server::login(Request req, const Peer& peer, std::function<void(Response)> respond) {
  Endpoint client = client_of(req, peer);
  Form form = parse_form(header(req, "Content-Type").value_or(""), req.body());
  auto field = [&](std::string_view name) -> std::optional<std::string> {
    auto it = form.find(name);
    if (it == form.end()) return std::nullopt;
    return std::string(app::trim(it->second.value));
  };
  auto fail = [&](std::string status) { respond(json_reply(req, failure(std::move(status)))); };

  if (settings_.options.xsrf) {
    auto token = field("_xsrf");
    if (!token) token = header(req, "X-Xsrftoken");
    if (!token) token = header(req, "X-Csrftoken");
    auto cookie = cookie_value(header(req, "Cookie").value_or(""), "_xsrf");
    if (!token || token->empty()) return fail("'_xsrf' argument missing from POST");
    if (!cookie || !issued(*cookie) || !secure_equal(*cookie, *token))
      return fail("XSRF cookie does not match POST argument");
  }
  // Only pages the program handed out know the key: any other caller of this port (another
  // program, another user of the machine) would otherwise have the server log in wherever it
  // names, with the root switch of the VDI user.
  if (!settings_.secret.empty() && !secure_equal(field(kSecretField).value_or(""), settings_.secret)) {
    log()->warn("refused a login from {}:{} without the key of the program's pages", client.address, client.port);
    return fail(kNotOurPage);
  }
  // Logins still running count as well: parallel posts cannot pass the limit together.
  std::size_t in_flight = 0;
  if (auto it = logins_in_flight_.find(client.address); it != logins_in_flight_.end()) in_flight = it->second;
  if (workers_.count(client.address) + in_flight >= static_cast<std::size_t>(std::max(0, settings_.options.maxconn)))
    return fail("Too many live connections.");

  // The browser's Origin header is the page's true origin; the form's `_origin` only stands
  // in where no header came, never for a page whose browser named another origin.
  auto origin = header(req, "Origin");
  bool from_header = origin.has_value();
  if (!from_header) origin = field("_origin");
  if (!origin_allowed(settings_.origin, origin.value_or(""), header(req, "Host").value_or(""))) {
    Response res = json_reply(req, failure("Cross origin operation is not allowed."));
    if (from_header && settings_.origin.kind != OriginPolicyKind::same)
      res.set(http::field::access_control_allow_origin, *origin);
    return respond(std::move(res));
  }

  LoginRequest login;
  auto hostname = field("hostname");
  if (!hostname) return fail("Missing argument hostname");
  if (hostname->empty()) return fail("Missing value hostname");
  if (!is_valid_hostname(*hostname)) return fail("Invalid hostname: " + *hostname);
  login.hostname = *hostname;
  std::string port_text = field("port").value_or("");
  auto port = parse_port(port_text);
  if (!port) return fail("Invalid port: " + port_text);
  login.port = *port;
  auto username = field("username");
  if (!username) return fail("Missing argument username");
  if (username->empty()) return fail("Missing value username");
  login.username = *username;
  if (settings_.host_keys->policy() == MissingKeyPolicy::reject &&
      !settings_.host_keys->knows(host_lookup_name(login.hostname, login.port)))
    return fail("Connection to " + login.hostname + ":" + std::to_string(login.port) + " is not allowed.");
  login.password = field("password").value_or("");
  login.passphrase = field("passphrase").value_or("");
  login.totp = field("totp").value_or("");
  // The tab's own choice for its session; a name the page cannot decode is not taken.
  if (auto chosen = field("encoding"); chosen && !chosen->empty()) {
    auto canonical = canonical_encoding(*chosen);
    if (!canonical) return fail("Unknown character encoding '" + *chosen + "'.");
    login.encoding = *canonical;
  }
  if (auto it = form.find("privatekey"); it != form.end()) {
    login.privatekey = app::trim(it->second.value);
    login.key_filename = it->second.filename.value_or("");
  }

  log()->info("login from {}:{} for {}@{}:{}", client.address, client.port, login.username, login.hostname,
              login.port);
  // The SSH work blocks: it runs on the pool, and its result comes back to the loop.
  ++logins_in_flight_[client.address];
  to_pool_([this, req = std::make_shared<Request>(std::move(req)), client,
            login = std::make_shared<LoginRequest>(std::move(login)), respond = std::move(respond)] {
    auto result = std::make_shared<Handover>();
    try {
      result->attachment = backend_->login(*login);
    } catch (const std::exception& e) {
      result->status = e.what();
      if (result->status.empty()) result->status = "Internal Server Error";
    } catch (...) {
      // Whatever else a login throws must not reach the pool's thread, which would end it.
      result->status = "Internal Server Error";
    }
    // From a pool thread: the worker table and the reply belong to the loop.
    to_loop_([this, req, client, result, respond] {
      if (auto it = logins_in_flight_.find(client.address); it != logins_in_flight_.end() && --it->second == 0)
        logins_in_flight_.erase(it);
      try {
        finish_login(*req, client, *result, respond);
      } catch (const std::exception& e) {
        log()->error("login failed: {}", e.what());
        result->give_back_on(to_pool_);
        respond(json_reply(*req, failure("Internal Server Error")));
      }
    });
  });
}

void Server::finish_login(const Request& req, const Endpoint& client, Handover& result,
                          const std::function<void(Response)>& respond) {
  if (!result.attachment) return respond(json_reply(req, failure(result.status)));
  std::shared_ptr<Worker> worker;
  try {
    worker = std::make_shared<Worker>(loop_, *result.attachment, new_worker_id(), workers_, to_pool_);
  } catch (const std::exception& e) {
    log()->error("cannot start a worker: {}", e.what());
    result.give_back_on(to_pool_);
    return respond(json_reply(req, failure(e.what())));
  }
  result.attachment.reset();  // the worker gives it back when it closes
  worker->src_addr = client;
  workers_.insert(client.address, worker);
  auto timer = std::make_shared<asio::steady_timer>(loop_, settings_.delay);
  timer->async_wait([timer, weak = std::weak_ptr<Worker>(worker)](boost::system::error_code ec) {
    auto w = weak.lock();
    if (ec || !w || w->claimed() || w->closed()) return;
    log()->warn("recycling an unclaimed worker of {}:{}", w->src_addr.address, w->src_addr.port);
    w->close("worker recycled");
  });
  respond(json_reply(req, {{"id", worker->id()}, {"status", nullptr}, {"encoding", worker->encoding()}}));
}

std::vector<std::string> offered_protocols(const Request& req) {
  std::vector<std::string> out;
  auto [begin, end] = req.equal_range(http::field::sec_websocket_protocol);
  for (auto it = begin; it != end; ++it)
    for (std::string_view item : app::split(std::string_view(it->value().data(), it->value().size()), ','))
      if (auto p = app::trim(item); !p.empty()) out.emplace_back(p);
  return out;
}

std::optional<Response> Server::check_upgrade(const Request& req, const Peer& peer) {
  if (auto refused = request_check(req, peer)) return refused;
  if (path_of(req.target()) != "/ws") return error_page(req, http::status::not_found);
  if (!settings_.secret.empty()) {
    // The page names the key as a subprotocol: a header, never in the request line.
    const std::string wanted = kWsSecretPrefix + settings_.secret;
    auto offered = offered_protocols(req);
    if (std::ranges::none_of(offered, [&](const std::string& p) { return secure_equal(p, wanted); })) {
      log()->warn("refused a WebSocket without the key of the program's pages");
      return error_page(req, http::status::forbidden);
    }
  }
  auto origin = header(req, "Origin");
  if (!origin_allowed(settings_.origin, origin.value_or(""), header(req, "Host").value_or("")))
    return error_page(req, http::status::forbidden);
  return std::nullopt;
}

std::shared_ptr<Worker> Server::claim(const Request& req, const Peer& peer, std::string& reason) {
  Endpoint client = client_of(req, peer);
  reason = "Websocket authentication failed.";
  if (!workers_.has_address(client.address)) return nullptr;
  Form query = parse_urlencoded(query_of(req.target()));
  auto it = query.find("id");
  if (it == query.end()) {
    reason = "Missing argument id";
    return nullptr;
  }
  std::string id(app::trim(it->second.value));
  if (id.empty()) {
    reason = "Missing value id";
    return nullptr;
  }
  auto worker = workers_.claim(client.address, id);
  if (!worker) return nullptr;
  return worker;
}

}  // namespace harbix::velnor
