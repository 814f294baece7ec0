// Any bytes as a request to the web terminal server. The form, query and cookie parsers take
// them apart; whatever Beast's parser makes a request of is then handled by the server (page,
// login, static file, WebSocket upgrade) with a backend that refuses every login with a text
// made of the request's own fields, as an SSH server's prompt may be. Nothing may crash,
// throw or hang, every answer names the server, and every login reply is valid JSON.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velnor/form.h"
#include "velnor/options.h"
#include "velnor/server.h"

namespace {
namespace http = boost::beast::http;
using namespace harbix::velnor;

class RefusingBackend : public LoginBackend {
 public:
  Attachment login(const LoginRequest& r) override {
    throw LoginError("Unknown prompt: " + r.username + r.password + r.passphrase + r.totp + r.key_filename);
  }
};

// One server for the whole run. It never listens, so its port is 0 and the Host that names it
// is "127.0.0.1:0" (the seeds use it). The anti-forgery token is off: the fuzzer cannot know
// one, and the checks behind it are the point.
Server& server() {
  static Server* s = [] {
    Options options;
    apply_switches(options, {"--xsrf=false", "--origin=primary"});
    return new Server(prepare_settings(options, HARBIX_SOURCE_DIR "/src", 0), std::make_shared<RefusingBackend>());
  }();
  return *s;
}

void parse_pieces(std::string_view text) {
  std::string decoded = url_decode(text, true);
  if (decoded.size() > text.size()) __builtin_trap();
  if (url_decode(text, false).size() > text.size()) __builtin_trap();
  parse_urlencoded(text);
  parse_multipart(text, "b");
  cookie_value(text, "_xsrf");
  if (query_of(text).size() > text.size() || path_of(text).size() > text.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  parse_pieces(text);

  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(kBodyLimit);
  parser.header_limit(64 * 1024);
  // As the server's reads feed it: what the parser takes, then the end of the connection.
  boost::beast::error_code ec;
  std::string_view rest = text;
  while (!parser.is_done() && !rest.empty()) {
    std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::need_more && used > 0) ec = {};
    if (ec) break;
  }
  if (ec == http::error::need_more) ec = {};
  if (!ec && !parser.is_done() && parser.got_some()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;
  Request req = parser.release();

  // The parts the server takes apart itself, as they came.
  parse_form(std::string(req[http::field::content_type]), req.body());
  cookie_value(std::string(req[http::field::cookie]), "_xsrf");
  parse_urlencoded(query_of(std::string(req.target())));

  Server& s = server();
  Server::Peer peer{{"127.0.0.1", 40000}, false};
  if (boost::beast::websocket::is_upgrade(req)) {
    if (!s.check_upgrade(req, peer)) {
      std::string reason;
      if (s.claim(req, peer, reason)) __builtin_trap();  // no login ever succeeds here
    }
    return 0;
  }

  bool is_login = req.method() == http::verb::post && path_of(std::string(req.target())) == "/";
  bool done = false;
  Response res;
  s.handle(std::move(req), peer, [&](Response r) {
    res = std::move(r);
    done = true;
  });
  if (!done) {
    // A login's refusal comes back from the pool through the loop.
    auto guard = boost::asio::make_work_guard(s.loop());
    while (!done) s.loop().run_one();
  }
  if (s.loop().stopped()) s.loop().restart();

  if (res[http::field::server] != kServerName) __builtin_trap();
  if (is_login && res.result() == http::status::ok) {
    auto reply = nlohmann::json::parse(res.body(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("status")) __builtin_trap();
  }
  return 0;
}
