// The server's HTTP and WebSocket behaviour against a real browser-like client, with a shell
// that is a local socket pair (the SSH side is tested against the lab).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "fake_shell.h"
#include "support/temp_dir.h"
#include "velnor_client.h"

namespace harbix::velnor {
namespace {

using namespace harbix::test;
using nlohmann::json;

Options with(std::vector<std::string> switches) {
  Options o;
  apply_switches(o, switches);
  return o;
}

// Waits for a condition that the server brings about (never a fixed sleep).
template <class F>
bool eventually(F condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ServerTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> switches = {}) {
    server = std::make_unique<RunningServer>(with(std::move(switches)), backend);
    client = std::make_unique<Client>(server->port());
  }
  json login_ok() {
    json r = client->login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}});
    EXPECT_TRUE(r["status"].is_null()) << r.dump();
    return r;
  }
  std::size_t live() {
    return server->on_loop([&] { return server->server().workers().live(); });
  }
  // A held login would keep the server's pool, and so its destruction, waiting.
  void TearDown() override { backend->let_go(); }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::unique_ptr<RunningServer> server;
  std::unique_ptr<Client> client;
};

TEST_F(ServerTest, PageCarriesTheTokenAndEveryAnswerNamesTheServer) {
  start();
  auto page = client->request(http::verb::get, "/?hostname=h&password=c2VjcmV0");
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page[http::field::server], kServerName);
  std::string cookie(page[http::field::set_cookie]);
  ASSERT_TRUE(cookie.starts_with("_xsrf=")) << cookie;
  std::string token = cookie.substr(6, 64);
  EXPECT_NE(page.body().find("data-xsrf=\"" + token + "\""), std::string::npos);
  EXPECT_EQ(page["Referrer-Policy"], "no-referrer");

  auto head = client->request(http::verb::head, "/");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(head[http::field::content_length], std::to_string(page.body().size()));

  auto missing = client->request(http::verb::get, "/nothing/here");
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_EQ(missing[http::field::server], kServerName);
  EXPECT_EQ(missing.body(), "<html><head><title>404 Not Found</title></head><body>404 Not Found</body></html>");

  auto script = client->request(http::verb::get, "/static/js/main.js");
  EXPECT_EQ(script.result_int(), 200);
  EXPECT_EQ(script[http::field::content_type], "application/javascript");
  for (const char* escape : {"/static/../velnor/templates/index.html", "/static/%2e%2e/templates/index.html",
                             "/static/js/../../templates/index.html"})
    EXPECT_EQ(client->request(http::verb::get, escape).result_int(), 404) << escape;
}

TEST_F(ServerTest, BodiesOverOneMebibyteAreRefused) {
  start();
  // Bodies the client is still sending when the answer comes: it must get the answer, not a reset.
  for (std::size_t size : {std::size_t{1048576}, std::size_t{4} << 20}) {
    std::string big = "hostname=" + std::string(size, 'a');
    EXPECT_EQ(client->request(http::verb::post, "/", big).result_int(), 413) << size;
  }
  std::string fits = "x=" + std::string(1048576 - 100, 'a');
  auto res = client->request(http::verb::post, "/", fits);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(json::parse(res.body())["status"], "'_xsrf' argument missing from POST");
}

TEST_F(ServerTest, LoginRefusalsAnswer200WithTheirText) {
  start({"--policy=reject", "--syshostfile=" + std::string(HARBIX_SOURCE_DIR) + "/tests/velnor/data/known_hosts"});
  std::string token = client->token();
  std::string self = "http://127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::map<std::string, std::string> fields;
    std::map<std::string, std::string> headers;
    std::string status;
  } cases[] = {
      // Bytes that are no UTF-8 come back replaced, and the server goes on.
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"port", "\xFF"}, {"username", "u"}}, {},
       "Invalid port: \xEF\xBF\xBD"},
      {{{"_xsrf", token}, {"hostname", "h\xC3"}, {"username", "u"}}, {}, "Invalid hostname: h\xEF\xBF\xBD"},
      {{{"hostname", "10.0.0.1"}, {"username", "u"}}, {}, "'_xsrf' argument missing from POST"},
      {{{"_xsrf", std::string(64, '0')}, {"hostname", "10.0.0.1"}, {"username", "u"}}, {},
       "XSRF cookie does not match POST argument"},
      {{{"_xsrf", token}, {"username", "u"}}, {}, "Missing argument hostname"},
      {{{"_xsrf", token}, {"hostname", "  "}, {"username", "u"}}, {}, "Missing value hostname"},
      {{{"_xsrf", token}, {"hostname", "bad host!"}, {"username", "u"}}, {}, "Invalid hostname: bad host!"},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"port", "0"}, {"username", "u"}}, {}, "Invalid port: 0"},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"port", "70000"}, {"username", "u"}}, {}, "Invalid port: 70000"},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"port", "ssh"}, {"username", "u"}}, {}, "Invalid port: ssh"},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}}, {}, "Missing argument username"},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"username", ""}}, {}, "Missing value username"},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"username", "u"}},
       {{"Origin", "http://evil.example.com"}},
       "Cross origin operation is not allowed."},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"username", "u"}, {"_origin", "http://evil.example.com"}}, {},
       "Cross origin operation is not allowed."},
      // The form field cannot speak for a page whose browser named its origin.
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"username", "u"}, {"_origin", self}},
       {{"Origin", "http://127.0.0.1:9"}},
       "Cross origin operation is not allowed."},
      {{{"_xsrf", token}, {"hostname", "10.0.0.2"}, {"username", "u"}}, {}, "Connection to 10.0.0.2:22 is not allowed."},
      {{{"_xsrf", token}, {"hostname", "10.0.0.1"}, {"port", "2222"}, {"username", "u"}}, {},
       "Connection to 10.0.0.1:2222 is not allowed."},
  };
  for (const auto& c : cases) {
    auto res = client->request(http::verb::post, "/", form_encode(c.fields), c.headers);
    EXPECT_EQ(res.result_int(), 200);
    json reply = json::parse(res.body());
    EXPECT_EQ(reply["status"], c.status);
    EXPECT_TRUE(reply["id"].is_null());
    EXPECT_TRUE(reply["encoding"].is_null());
  }
  EXPECT_EQ(backend->logins, 0);

  // Known host, token in a header instead of the form, and a failing login's own text.
  auto res = client->request(http::verb::post, "/", form_encode({{"hostname", "10.0.0.1"}, {"username", "u"},
                                                                 {"password", "wrong"}}),
                             {{"X-XSRFToken", token}});
  EXPECT_EQ(json::parse(res.body())["status"], "Authentication failed.");
  EXPECT_EQ(backend->logins, 1);
}

TEST_F(ServerTest, ConnectionLimitCountsLiveWorkersPerClientAddress) {
  start({"--maxconn=3", "--delay=60"});
  for (int i = 0; i < 3; ++i) login_ok();
  json r = client->login({{"hostname", "127.0.0.10"}, {"username", "u"}});
  EXPECT_EQ(r["status"], "Too many live connections.");
  EXPECT_EQ(backend->logins, 3);
}

TEST_F(ServerTest, ConnectionLimitCountsLoginsInFlight) {
  start({"--maxconn=2", "--delay=60"});
  client->token();
  backend->hold();  // a slow SSH server: the first logins are still running
  std::mutex mutex;
  std::vector<std::string> statuses;
  std::vector<std::thread> pages;
  for (int i = 0; i < 5; ++i)
    pages.emplace_back([&, page = *client]() mutable {
      json r = page.login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}});
      std::lock_guard lock(mutex);
      statuses.push_back(r["status"].is_null() ? "" : r["status"].get<std::string>());
    });
  auto answered = [&] {
    std::lock_guard lock(mutex);
    return statuses.size();
  };
  // Those over the limit are answered while the others still wait for the server.
  EXPECT_TRUE(eventually([&] { return answered() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(backend->logins, 2);
  backend->let_go();
  for (auto& t : pages) t.join();
  EXPECT_EQ(std::ranges::count(statuses, ""), 2);
  EXPECT_EQ(std::ranges::count(statuses, "Too many live connections."), 3);
  EXPECT_EQ(backend->logins, 2);
  EXPECT_EQ(client->login({{"hostname", "127.0.0.10"}, {"username", "u"}})["status"], "Too many live connections.");
}

TEST_F(ServerTest, RunningOutOfDescriptorsBacksOffInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime checks memory through a pipe of its own; with no descriptor left
  // it reports every object as unreadable.
  GTEST_SKIP() << "needs a process whose runtime does without descriptors";
#endif
  start();
  int page = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(page, 0);
  int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  // No descriptor left beyond the page's socket: the server cannot accept it.
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(page, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  auto before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto used = std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - before);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_LT(used.count(), 100) << "the loop spun on the failing accept";

  // With descriptors back, the waiting connection is served.
  std::string get =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(page, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  pollfd p{page, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char head[12] = {};
  EXPECT_EQ(::recv(page, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
  ::close(page);
}

TEST_F(ServerTest, AddressChecksOfEveryRequest) {
  start({"--tdstream=10.9.9.9"});
  EXPECT_EQ(client->request(http::verb::get, "/").result_int(), 403);
  server.reset();
  start({"--xheaders"});
  // A proxy header naming a public client makes plain HTTP forbidden.
  auto res = client->request(http::verb::get, "/", {}, {{"X-Real-Ip", "8.8.8.8"}});
  EXPECT_EQ(res.result_int(), 403);
  EXPECT_EQ(res.body(), "<html><head><title>403 Forbidden</title></head><body>403 Forbidden</body></html>");
  EXPECT_EQ(client->request(http::verb::get, "/", {}, {{"X-Real-Ip", "192.168.3.4"}}).result_int(), 200);
  server.reset();
  start({"--fbidhttp=false", "--xheaders"});
  EXPECT_EQ(client->request(http::verb::get, "/", {}, {{"X-Real-Ip", "8.8.8.8"}}).result_int(), 200);
}

// Without a proxy in front (the program has none), any caller could name itself any address:
// the headers count only when asked for.
TEST_F(ServerTest, ProxyHeadersCountOnlyWhenAskedFor) {
  start({"--maxconn=1", "--delay=60"});
  EXPECT_EQ(client->request(http::verb::get, "/", {}, {{"X-Real-Ip", "8.8.8.8"}}).result_int(), 200);
  login_ok();
  for (const char* name : {"X-Real-Ip", "X-Forwarded-For"}) {
    auto res = client->request(http::verb::post, "/",
                               form_encode({{"_xsrf", client->token()}, {"hostname", "127.0.0.10"}, {"username", "u"}}),
                               {{name, "10.1.1.1"}});
    EXPECT_EQ(json::parse(res.body())["status"], "Too many live connections.") << name;
  }
  EXPECT_EQ(backend->logins, 1);
}

// The status of a WebSocket upgrade to `target` sent with that Host header (101: accepted),
// offering `protocols` when given; `chosen` gets the subprotocol the server picked.
int upgrade_status(int port, const std::string& host, const std::string& target, const std::string& protocols = {},
                   std::string* chosen = nullptr) {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  ws.set_option(websocket::stream_base::decorator([host, protocols](websocket::request_type& r) {
    if (host.empty()) r.erase(http::field::host);
    if (!protocols.empty()) r.set(http::field::sec_websocket_protocol, protocols);
  }));
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, host, target, ec);
  if (chosen) *chosen = std::string(res[http::field::sec_websocket_protocol]);
  return res.result_int();
}

// With a key (the program's pages carry it), a caller that does not know it cannot log in
// (and so never has the server log in anywhere, root switch included) nor open a WebSocket.
TEST_F(ServerTest, WithAKeyOnlyPagesThatShowItLogInAndOpenWebSockets) {
  TempDir dir;
  const std::string key = "k3y-of-this-run_0123456789abcdef";
  test::write_file(dir / "secret", key + "\n");
  start({"--delay=60", "--secretfile=" + (dir / "secret").string()});
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  for (const std::string& shown : {std::string(), std::string("wrong"), key.substr(0, key.size() - 1), key + "x"}) {
    std::map<std::string, std::string> fields{{"hostname", "127.0.0.10"}, {"username", "vdi"}, {"password", "p"}};
    if (!shown.empty()) fields["_secret"] = shown;
    EXPECT_EQ(client->login(fields)["status"], "Login refused: not a page of this program.") << shown;
  }
  EXPECT_EQ(backend->logins, 0) << "no login was attempted";

  json ok = client->login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}, {"_secret", key}});
  ASSERT_TRUE(ok["status"].is_null()) << ok.dump();
  const std::string target = "/ws?id=" + ok["id"].get<std::string>();
  for (const std::string& offered : {std::string(), std::string("velnor"), std::string("velnor, velnor.key.wrong"),
                                     std::string("velnor.key." + key + "x")})
    EXPECT_EQ(upgrade_status(server->port(), host, target, offered), 403) << offered;
  std::string chosen;
  EXPECT_EQ(upgrade_status(server->port(), host, target, "velnor, velnor.key." + key, &chosen), 101);
  EXPECT_EQ(chosen, "velnor") << "the key is never sent back";

  // The page and its script need no key: they hold nothing.
  EXPECT_EQ(client->request(http::verb::get, "/").result_int(), 200);
}

// A page whose name was re-pointed at 127.0.0.1 (DNS rebinding) is its own origin; only the
// Host header tells it from the program's pages.
TEST_F(ServerTest, OnlyLoopbackNamesWithThisPortAreServed) {
  start({"--delay=60"});
  std::string port = std::to_string(server->port());
  std::string other = std::to_string(server->port() == 65535 ? 1024 : server->port() + 1);
  std::string token = client->token();
  auto post = [&](const std::string& host) {
    return client->request(http::verb::post, "/",
                           form_encode({{"_xsrf", token}, {"hostname", "127.0.0.10"}, {"username", "u"}}),
                           {{"Host", host}, {"Origin", "http://" + host}});
  };
  for (const std::string& host : std::vector<std::string>{
           "evil.example:" + port, "evil.example", "127.0.0.1:" + other, "127.0.0.1", "localhost", "127.0.0.2:" + port,
           "localhost.evil.example:" + port, "127.0.0.1.evil.example:" + port, "[::1]:" + other,
           "127.0.0.1:" + port + "0", "127.0.0.1:" + port + ":" + port, std::string()}) {
    EXPECT_EQ(client->request(http::verb::get, "/?hostname=127.0.0.10", {}, {{"Host", host}}).result_int(), 403)
        << host;
    EXPECT_EQ(client->request(http::verb::get, "/static/js/main.js", {}, {{"Host", host}}).result_int(), 403) << host;
    EXPECT_EQ(client->request(http::verb::get, "/nothing", {}, {{"Host", host}}).result_int(), 403) << host;
    EXPECT_EQ(post(host).result_int(), 403) << host;
    EXPECT_EQ(upgrade_status(server->port(), host, "/ws?id=1"), 403) << host;
  }
  EXPECT_EQ(backend->logins, 0);

  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, "[::1]:" + port}) {
    EXPECT_EQ(client->request(http::verb::get, "/", {}, {{"Host", host}}).result_int(), 200) << host;
    EXPECT_EQ(client->request(http::verb::get, "/static/js/main.js", {}, {{"Host", host}}).result_int(), 200) << host;
    auto res = post(host);
    ASSERT_EQ(res.result_int(), 200) << host;
    json reply = json::parse(res.body());
    ASSERT_TRUE(reply["status"].is_null()) << host << " " << reply.dump();
    EXPECT_EQ(upgrade_status(server->port(), host, "/ws?id=" + reply["id"].get<std::string>()), 101) << host;
  }

  // HTTP/1.0 lets a client leave the Host out: without it, nothing says who asked.
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string get = "GET / HTTP/1.0\r\n\r\n";
  ::send(raw, get.data(), get.size(), MSG_NOSIGNAL);
  pollfd p{raw, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char head[12] = {};
  EXPECT_EQ(::recv(raw, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.0 403");
  ::close(raw);
}

TEST_F(ServerTest, OnlyTokensThisServerIssuedAreAccepted) {
  start({"--delay=60"});
  RunningServer other(with({}), backend);
  Client stranger(other.port());
  std::string own = client->token();
  std::string altered = own;
  altered[7] = altered[7] == '0' ? '1' : '0';
  // A page on another loopback port can set a cookie for 127.0.0.1 (cookies know no ports)
  // and post the same value: one it made up, or one another server gave out.
  for (const std::string& planted : {std::string(64, 'a'), stranger.token(), altered}) {
    auto res = client->request(http::verb::post, "/",
                               form_encode({{"_xsrf", planted}, {"hostname", "127.0.0.10"}, {"username", "u"}}),
                               {{"Cookie", "_xsrf=" + planted}});
    EXPECT_EQ(json::parse(res.body())["status"], "XSRF cookie does not match POST argument") << planted;
    // The page served with such a cookie replaces it with one of this server's.
    auto page = client->request(http::verb::get, "/", {}, {{"Cookie", "_xsrf=" + planted}});
    std::string cookie(page[http::field::set_cookie]);
    EXPECT_TRUE(cookie.starts_with("_xsrf=")) << cookie;
    EXPECT_EQ(cookie.find(planted), std::string::npos) << cookie;
    EXPECT_EQ(page.body().find(planted), std::string::npos);
  }
  EXPECT_EQ(backend->logins, 0);

  // Pages open side by side share this server's cookie: a second page keeps it.
  auto again = client->request(http::verb::get, "/");
  EXPECT_TRUE(again[http::field::set_cookie].empty());
  EXPECT_NE(again.body().find("data-xsrf=\"" + own + "\""), std::string::npos);
  login_ok();
}

TEST_F(ServerTest, ACrossSiteNavigationDoesNotLogInByItself) {
  start();
  struct Case {
    std::map<std::string, std::string> headers;
    std::string autologin;
  } cases[] = {
      {{}, "true"},                            // a web view that sends no fetch metadata
      {{{"Sec-Fetch-Site", "none"}}, "true"},  // typed or loaded by the program
      {{{"Sec-Fetch-Site", "same-origin"}}, "true"},
      {{{"Sec-Fetch-Site", "cross-site"}}, "false"},
      {{{"Sec-Fetch-Site", "Cross-Site"}}, "false"},
      // Another port of 127.0.0.1 is the same site.
      {{{"Sec-Fetch-Site", "same-site"}}, "false"},
  };
  for (const auto& c : cases) {
    auto page = client->request(http::verb::get, "/?hostname=127.0.0.10&username=u&password=cA==", {}, c.headers);
    EXPECT_EQ(page.result_int(), 200);
    EXPECT_NE(page.body().find("data-autologin=\"" + c.autologin + "\""), std::string::npos)
        << (c.headers.empty() ? "no header" : c.headers.begin()->second);
  }
}

TEST_F(ServerTest, TextThatIsNoUtf8AndFailingHandlersLeaveTheServerRunning) {
  start({"--delay=60"});
  // An SSH server's keyboard-interactive prompt in Latin-1, as the login reports it.
  backend->refuse_with("Unknown prompt: Passwort f\xFCr u:");
  EXPECT_EQ(client->login({{"hostname", "127.0.0.10"}, {"username", "u"}})["status"],
            "Unknown prompt: Passwort f\xEF\xBF\xBDr u:");
  backend->refuse_with("");
  // A login that fails with something that is no exception class at all.
  backend->throw_other(true);
  EXPECT_EQ(client->login({{"hostname", "127.0.0.10"}, {"username", "u"}})["status"], "Internal Server Error");
  backend->throw_other(false);
  // A method nobody knows (found by the request fuzzer).
  for (const char* target : {"/", "/static/js/main.js"}) {
    http::request<http::string_body> odd{http::verb::get, target, 11};
    odd.method_string("FROB");
    odd.set(http::field::host, "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(client->exchange(odd).result_int(), std::string_view(target) == "/" ? 405 : 404) << target;
  }
  // Any other job of the loop that fails.
  asio::post(server->server().loop(), [] { throw std::runtime_error("a handler failed"); });
  EXPECT_EQ(client->request(http::verb::get, "/").result_int(), 200);
  std::string id = login_ok()["id"];
  WsClient page(server->port(), "/ws?id=" + id);
  backend->last()->say("still serving");
  EXPECT_EQ(page.read().value_or(""), "still serving");
}

TEST_F(ServerTest, AWorkerIsClaimedOnceByItsClientAddress) {
  start({"--delay=60", "--xheaders"});
  std::string id = login_ok()["id"];
  EXPECT_GE(id.size(), 19u);  // unguessable, decimal
  WsClient first(server->port(), "/ws?id=" + id);
  backend->last()->say("prompt$ ");
  EXPECT_EQ(first.read().value_or(""), "prompt$ ");

  struct Case {
    std::string target;
    std::map<std::string, std::string> headers;
    std::string reason;
  } cases[] = {
      {"/ws?id=" + id, {}, "Websocket authentication failed."},
      {"/ws?id=123", {}, "Websocket authentication failed."},
      {"/ws", {}, "Missing argument id"},
      {"/ws?id=", {}, "Missing value id"},
  };
  for (const auto& c : cases) {
    WsClient again(server->port(), c.target);
    EXPECT_FALSE(again.read());
    EXPECT_EQ(again.reason(), c.reason) << c.target;
  }
  // A client address without workers.
  {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& r) { r.set("X-Real-Ip", "10.1.1.1"); }));
    ws.handshake("127.0.0.1:" + std::to_string(server->port()), "/ws?id=" + id);
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
    EXPECT_EQ(std::string(ws.reason().reason.data(), ws.reason().reason.size()), "Websocket authentication failed.");
  }
  // The first page still works.
  backend->last()->say("still here");
  EXPECT_EQ(first.read().value_or(""), "still here");
}

TEST_F(ServerTest, CrossOriginUpgradeIsRefused) {
  start({"--delay=60"});
  std::string id = login_ok()["id"];
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& r) { r.set("Origin", "http://evil.com"); }));
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, "127.0.0.1:" + std::to_string(server->port()), "/ws?id=" + id, ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(res.result_int(), 403);
}

TEST_F(ServerTest, UnclaimedWorkersAreRecycled) {
  start({"--delay=1"});
  std::string id = login_ok()["id"];
  EXPECT_EQ(live(), 1u);
  EXPECT_TRUE(eventually([&] { return live() == 0; }));
  WsClient late(server->port(), "/ws?id=" + id);
  EXPECT_FALSE(late.read());
  EXPECT_EQ(late.reason(), "Websocket authentication failed.");
  EXPECT_TRUE(eventually([&] { return backend->released == 1; }));
}

TEST_F(ServerTest, PumpsInputSizesAndOutput) {
  start({"--delay=60"});
  std::string id = login_ok()["id"];
  auto shell = backend->last();
  WsClient page(server->port(), "/ws?id=" + id);

  page.send({{"resize", {120, 40}}});
  page.send({{"resize", {120}}});
  page.send({{"resize", {"a", "b"}}});
  page.send({{"resize", {true, 3}}});
  page.send(json::parse(R"({"resize": [100, 30], "data": "ls\r"})"));
  EXPECT_EQ(shell->typed(3), "ls\r");
  EXPECT_EQ(shell->sizes(), (std::vector<std::pair<int, int>>{{120, 40}, {100, 30}}));

  // Messages that are not JSON objects are ignored; the pump goes on.
  page.stream().text(true);
  page.stream().write(asio::buffer(std::string("not json")));
  page.send(json::array({1, 2}));
  page.send({{"data", 42}});

  // A channel that takes one byte at a time still gets every byte once, in order.
  shell->max_write = 1;
  page.send({{"data", "echo 你好\r"}});
  page.send({{"data", "中文"}});
  std::string want = "echo 你好\r中文";
  EXPECT_EQ(shell->typed(want.size()), want);
  EXPECT_GE(shell->write_calls.load(), static_cast<int>(want.size()));

  // Output of any size arrives in messages of at most one piece.
  std::string big(100000, 'x');
  std::thread writer([&] { shell->say(big); });
  std::string got;
  while (got.size() < big.size()) {
    auto m = page.read();
    ASSERT_TRUE(m);
    EXPECT_LE(m->size(), Worker::kMaxPiece);
    got += *m;
  }
  writer.join();
  EXPECT_EQ(got, big);

  // End of output closes the page with "chan closed".
  shell->hang_up();
  EXPECT_FALSE(page.read());
  EXPECT_EQ(page.reason(), "chan closed");
  EXPECT_TRUE(eventually([&] { return live() == 0 && backend->released == 1; }));
}

// A tab that asks for its shell's encoding gets it, and what it types reaches the shell in it.
TEST_F(ServerTest, ATabsOwnEncodingDecidesTheReplyAndTheTypedBytes) {
  start({"--delay=60"});
  json reply = client->login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}, {"encoding", "CP936"}});
  ASSERT_TRUE(reply["status"].is_null()) << reply.dump();
  EXPECT_EQ(reply["encoding"], "gbk");
  auto shell = backend->last();
  WsClient page(server->port(), "/ws?id=" + reply["id"].get<std::string>());
  page.send({{"data", "中文\r"}});
  EXPECT_EQ(shell->typed(5), "\xD6\xD0\xCE\xC4\r");
  // The page switched to UTF-8: what it types next goes as it is.
  page.send({{"encoding", "utf-8"}});
  page.send({{"data", "中"}});
  EXPECT_EQ(shell->typed(3), "\xE4\xB8\xAD");

  reply = client->login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}, {"encoding", "klingon"}});
  EXPECT_EQ(reply["status"], "Unknown character encoding 'klingon'.");
  EXPECT_EQ(backend->logins, 1) << "refused before any login";
}

TEST_F(ServerTest, ClosingThePageEndsTheWorker) {
  start({"--delay=60"});
  std::string id = login_ok()["id"];
  {
    WsClient page(server->port(), "/ws?id=" + id);
    backend->last()->say("x");
    EXPECT_TRUE(page.read());
  }
  EXPECT_TRUE(eventually([&] { return live() == 0; }));
}

TEST_F(ServerTest, PingsAtTheConfiguredInterval) {
  start({"--delay=60", "--wpintvl=1"});
  std::string id = login_ok()["id"];
  WsClient page(server->port(), "/ws?id=" + id);
  std::atomic<bool> pinged{false};
  page.stream().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) pinged = true;
  });
  auto shell = backend->last();
  std::thread t([&] {
    eventually([&] { return pinged.load(); });
    shell->say("after ping");
  });
  EXPECT_EQ(page.read().value_or(""), "after ping");
  t.join();
  EXPECT_TRUE(pinged);
}

TEST_F(ServerTest, HttpsListenerAndRedirection) {
  TempDir dir;
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                    " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  start({"--certfile=" + cert, "--keyfile=" + key, "--sslport=0", "--xheaders"});
  int ssl_port = server->server().ssl_port();
  ASSERT_GT(ssl_port, 0);

  // A public client asking for a name over plain HTTP goes to HTTPS, path and query kept.
  auto moved = client->request(http::verb::get, "/x?y=1", {}, {{"Host", "term.example.com"}, {"X-Real-Ip", "8.8.8.8"}});
  EXPECT_EQ(moved.result_int(), 301);
  EXPECT_EQ(moved[http::field::location], "https://term.example.com:" + std::to_string(ssl_port) + "/x?y=1");
  // An IP address as host name is not redirected; the public client is refused instead.
  EXPECT_EQ(client->request(http::verb::get, "/", {}, {{"X-Real-Ip", "8.8.8.8"}}).result_int(), 403);
  EXPECT_EQ(client->request(http::verb::get, "/").result_int(), 200);

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> tls(io, ctx);
  beast::get_lowest_layer(tls).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), ssl_port));
  tls.handshake(asio::ssl::stream_base::client);
  http::request<http::string_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(ssl_port));
  http::write(tls, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(tls, buffer, res);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::server], kServerName);
  EXPECT_NE(res.body().find("data-xsrf="), std::string::npos);
}

// A socket to the server that sends nothing, as an idle page or a hostile program holds one.
int idle_connection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each connection holds a descriptor of the process the GUI lives in: above the cap new ones
// are closed at once, and served again once others went.
TEST_F(ServerTest, OpenConnectionsAreCapped) {
  start();
  auto open = [&] { return server->on_loop([&] { return server->server().open_connections(); }); };
  std::vector<int> held;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    held.push_back(idle_connection(server->port()));
    ASSERT_GE(held.back(), 0);
  }
  ASSERT_TRUE(eventually([&] { return open() == kMaxOpenConnections; })) << open();
  int over = idle_connection(server->port());
  ASSERT_GE(over, 0);
  pollfd p{over, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char byte;
  EXPECT_EQ(::recv(over, &byte, 1, 0), 0) << "the connection over the cap is closed unserved";
  ::close(over);
  EXPECT_THROW(client->request(http::verb::get, "/"), std::exception);
  EXPECT_EQ(open(), kMaxOpenConnections);

  for (int i = 0; i < 10; ++i) {
    ::close(held.back());
    held.pop_back();
  }
  ASSERT_TRUE(eventually([&] { return open() == kMaxOpenConnections - 10; })) << open();
  EXPECT_EQ(client->request(http::verb::get, "/").result_int(), 200);
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return open() == 0; })) << open();
}

// A host that takes no input (a stopped terminal, a full window): what the page types waits
// in the worker only up to a cap, then the page's messages are left unread, so its sending
// waits; once the host reads again every byte arrives, once and in order.
TEST_F(ServerTest, TypedInputIsHeldWithinItsCapWhileTheHostDoesNotRead) {
  start({"--delay=60"});
  std::string id = login_ok()["id"];
  auto shell = backend->last();
  shell->max_write = 0;
  WsClient page(server->port(), "/ws?id=" + id);
  std::shared_ptr<Worker> worker = server->on_loop([&] { return server->server().workers().all().front(); });
  auto pending = [&] { return server->on_loop([&] { return worker->pending_bytes(); }); };
  const std::size_t bound = Worker::kInputLimit + kBodyLimit;

  constexpr int kMessages = 12;
  const std::size_t piece = kBodyLimit - 64;
  std::atomic<int> sent{0};
  std::thread typist([&] {
    for (int i = 0; i < kMessages; ++i) {
      page.send({{"data", std::string(piece, static_cast<char>('a' + i % 26))}});
      ++sent;
    }
  });
  ASSERT_TRUE(eventually([&] { return pending() >= Worker::kInputLimit; }));
  // Given all the time it wants, the page cannot push more into the worker (the socket's
  // buffers take some of the rest, then its sending waits).
  EXPECT_FALSE(eventually([&] { return pending() > bound; }, std::chrono::seconds(3)))
      << pending() << " bytes pending, " << sent << " messages sent";

  shell->max_write = SIZE_MAX;
  std::size_t most = 0;
  std::string typed;
  for (int i = 0; i < kMessages; ++i) {
    std::string one = shell->typed(piece);
    ASSERT_EQ(one, std::string(piece, static_cast<char>('a' + i % 26))) << "message " << i;
    most = std::max(most, pending());
  }
  typist.join();
  EXPECT_LE(most, bound);
  EXPECT_EQ(pending(), 0u);
  backend->last()->say("still pumping");
  EXPECT_EQ(page.read().value_or(""), "still pumping");
}

}  // namespace
}  // namespace harbix::velnor
