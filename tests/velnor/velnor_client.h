#pragma once
// A small synchronous HTTP/WebSocket client and a server fixture for the web terminal's
// tests: the server runs on its own thread on a free loopback port.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <future>
#include <thread>

#include "velnor/form.h"
#include "velnor/server.h"

namespace harbix::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using HttpResponse = http::response<http::string_body>;

inline std::string form_encode(const std::map<std::string, std::string>& fields) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* s : {&k, &v}) {
      for (unsigned char c : *s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
          out += static_cast<char>(c);
        } else {
          out += '%';
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      }
      if (s == &k) out += '=';
    }
  }
  return out;
}

class Client {
 public:
  explicit Client(int port) : port_(port) {}

  HttpResponse request(http::verb verb, const std::string& target, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [k, v] : headers) req.set(k, v);
    // An empty Host stands for none at all.
    if (req[http::field::host].empty()) req.erase(http::field::host);
    if (!cookie_.empty() && !headers.contains("Cookie")) req.set(http::field::cookie, cookie_);
    if (!body.empty() || verb == http::verb::post) {
      if (!headers.contains("Content-Type")) req.set(http::field::content_type, "application/x-www-form-urlencoded");
      req.body() = body;
      req.prepare_payload();
    }
    return exchange(req);
  }

  // One request on a connection of its own. A server that never answers fails the call
  // after `kTimeout` instead of hanging the test.
  HttpResponse exchange(http::request<http::string_body>& req) {
    static constexpr auto kTimeout = std::chrono::seconds(30);
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    auto wait = [&] {
      io.restart();
      io.run();
      if (ec) throw beast::system_error(ec);
    };
    stream.expires_after(kTimeout);
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
                         [&](beast::error_code e) { ec = e; });
    wait();
    // A server that refuses a request may answer and close before the body is sent.
    http::async_write(stream, req, [](beast::error_code, std::size_t) {});
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    if (req.method() == http::verb::head) parser.skip(true);
    http::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) {
      ec = e;
      // The answer is in: no need to wait for the rest of a refused body to go out.
      beast::error_code ignored;
      stream.socket().cancel(ignored);
    });
    wait();
    return parser.release();
  }

  // GET / and keep the page's anti-forgery cookie; returns the token.
  std::string fetch_token() {
    auto res = request(http::verb::get, "/");
    std::string cookie(res[http::field::set_cookie]);
    cookie_ = cookie.substr(0, cookie.find(';'));
    return cookie_.substr(cookie_.find('=') + 1);
  }

  // POST / with the token; the reply's JSON.
  nlohmann::json login(std::map<std::string, std::string> fields, bool with_token = true) {
    if (with_token) fields["_xsrf"] = token();
    auto res = request(http::verb::post, "/", form_encode(fields));
    last_status_ = res.result_int();
    return nlohmann::json::parse(res.body());
  }

  const std::string& token() {
    if (token_.empty()) token_ = fetch_token();
    return token_;
  }
  int last_status() const { return last_status_; }
  int port() const { return port_; }

 private:
  int port_;
  std::string cookie_;
  std::string token_;
  int last_status_ = 0;
};

// A page's WebSocket.
class WsClient {
 public:
  WsClient(int port, const std::string& target) : ws_(io_) {
    tcp::resolver resolver(io_);
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
  }
  ~WsClient() {
    beast::error_code ec;
    if (ws_.is_open()) ws_.close(websocket::close_code::normal, ec);
  }
  void send(const nlohmann::json& message) {
    ws_.text(true);
    ws_.write(asio::buffer(message.dump()));
  }
  // The next message's bytes, or nullopt when the server closed (reason() says why).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until `needle` shows up in the output; false when the socket closed first.
  bool read_until(const std::string& needle, std::string* seen = nullptr) {
    std::string all;
    while (all.find(needle) == std::string::npos) {
      auto m = read();
      if (!m) {
        if (seen) *seen = all;
        return false;
      }
      all += *m;
    }
    if (seen) *seen = all;
    return true;
  }
  std::string reason() const { return std::string(ws_.reason().reason.data(), ws_.reason().reason.size()); }
  websocket::stream<beast::tcp_stream>& stream() { return ws_; }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

// A server on a free port with the given options and login backend, on its own thread.
class RunningServer {
 public:
  RunningServer(velnor::Options options, std::shared_ptr<velnor::LoginBackend> backend,
                std::filesystem::path base_dir = std::filesystem::path(HARBIX_SOURCE_DIR) / "src") {
    auto settings = velnor::prepare_settings(options, base_dir, 0);
    server_ = std::make_unique<velnor::Server>(std::move(settings), std::move(backend));
    server_->listen();
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return server_->port(); }
  velnor::Server& server() { return *server_; }
  // Runs `f` on the server's loop and waits for it.
  template <class F>
  auto on_loop(F f) {
    std::promise<decltype(f())> p;
    asio::post(server_->loop(), [&] {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    });
    return p.get_future().get();
  }

 private:
  std::unique_ptr<velnor::Server> server_;
  std::thread thread_;
};

}  // namespace harbix::test
