#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>

#include "app/globals.h"
#include "app/logging.h"
#include "support/temp_dir.h"
#include "velnor/host_keys.h"
#include "velnor/options.h"
#include "velnor/server.h"
#include "velnor/ssh_backend.h"
#include "velnor/start.h"

namespace harbix::velnor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(Options, DefaultsThenSwitchesInOrder) {
  Options o;
  EXPECT_FALSE(o.debug);
  EXPECT_EQ(o.policy, "warning");
  EXPECT_EQ(o.origin, "same");
  EXPECT_TRUE(o.redirect && o.fbidhttp && o.xsrf);
  EXPECT_FALSE(o.xheaders) << "proxy headers count only when asked for";
  EXPECT_EQ(o.secretfile, "");
  EXPECT_EQ(o.wpintvl, 0);
  EXPECT_EQ(o.delay, 0);
  EXPECT_EQ(o.maxconn, 20);
  EXPECT_EQ(o.sslport, 4433);

  apply_switches(o, {"--debug=true", "--policy=AutoAddPolicy", "--maxconn=5", "--xsrf=False", "--origin=a.com,b.com",
                     "--maxconn=7", "--wpintvl=30", "--font=x.ttf", "--fbidhttp=0", "--encoding=gbk"});
  EXPECT_TRUE(o.debug);
  EXPECT_EQ(o.policy, "AutoAddPolicy");
  EXPECT_EQ(o.maxconn, 7);
  EXPECT_FALSE(o.xsrf);
  EXPECT_FALSE(o.fbidhttp);
  EXPECT_EQ(o.origin, "a.com,b.com");
  EXPECT_EQ(o.wpintvl, 30);
  EXPECT_EQ(o.font, "x.ttf");
  EXPECT_EQ(o.encoding, "gbk");
}

TEST(Options, BadSwitchesStopTheStart) {
  struct Case {
    const char* arg;
    const char* message;
  } cases[] = {
      {"--nosuch=1", "Unrecognized command line option: 'nosuch'"},
      {"maxconn=3", "Unrecognized command line argument: 'maxconn=3'"},
      {"--maxconn=many", "Option 'maxconn' is required to be an integer ('many' given)"},
      {"--sslport=", "Option 'sslport' is required to be an integer ('' given)"},
      {"--policy", "Option 'policy' needs a value"},
  };
  for (const auto& c : cases) {
    Options o;
    try {
      apply_switches(o, {c.arg});
      ADD_FAILURE() << c.arg << " was accepted";
    } catch (const StartError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Options, ListenPortFromTheSetting) {
  EXPECT_EQ(listen_port("8866"), 8866);
  EXPECT_EQ(listen_port(" 9000 "), 9000);
  for (const char* bad : {"", "abc", "0", "70000"}) EXPECT_EQ(listen_port(bad), 8888) << bad;
}

// A base folder with the page's folders, as installed beside the program.
struct Base {
  TempDir dir;
  Base(bool fonts = true) {
    fs::create_directories(dir.path() / "velnor" / "templates");
    if (fonts) fs::create_directories(dir.path() / "velnor" / "static" / "css" / "fonts");
  }
  fs::path fonts() const { return dir.path() / "velnor" / "static" / "css" / "fonts"; }
};

TEST(StartUp, EveryCheckStopsWithItsMessage) {
  Base base;
  Base no_fonts(false);
  TempDir files;
  write_file(files / "cert.pem", "x");
  write_file(files / "empty_hosts", "");
  write_file(files / "short_key", "abc\n");
  write_file(files / "odd_key", "0123456789abcdef0123#\n");
  struct Case {
    std::vector<std::string> switches;
    const Base* base;
    std::string message;
  } cases[] = {
      {{"--encoding=klingon"}, &base, "Unknown character encoding 'klingon'."},
      {{"--policy=trustme"}, &base, "Unknown policy 'trustme'"},
      {{"--policy=reject", "--hostfile=" + (files / "empty_hosts").string(),
        "--syshostfile=" + (files / "none").string()},
       &base,
       "Reject policy could not be used without host keys."},
      {{"--font=missing.ttf"}, &base, "Font file '" + (base.fonts() / "missing.ttf").string() + "' not found"},
      {{}, &no_fonts, "No such file or directory: '" + no_fonts.fonts().string() + "'"},
      {{"--origin=*"}, &base, "Wildcard origin policy is only allowed in debug mode."},
      {{"--origin= , "}, &base, "Empty origin list"},
      {{"--certfile=" + (files / "cert.pem").string()}, &base, "keyfile is not provided"},
      {{"--keyfile=" + (files / "cert.pem").string()}, &base, "certfile is not provided"},
      {{"--certfile=" + (files / "cert.pem").string(), "--keyfile=" + (files / "nokey.pem").string()},
       &base,
       "File '" + (files / "nokey.pem").string() + "' does not exist"},
      {{"--tdstream=127.0.0.1,localhost"}, &base, "Invalid ip address 'localhost'"},
      {{"--secretfile=" + (files / "nokey").string()},
       &base,
       "File '" + (files / "nokey").string() + "' does not exist"},
      {{"--secretfile=" + (files / "short_key").string()},
       &base,
       "Secret file '" + (files / "short_key").string() + "' must hold at least 16 letters, digits, '-' or '_'"},
      {{"--secretfile=" + (files / "odd_key").string()},
       &base,
       "Secret file '" + (files / "odd_key").string() + "' must hold at least 16 letters, digits, '-' or '_'"},
  };
  for (const auto& c : cases) {
    Options o;
    apply_switches(o, c.switches);
    try {
      prepare_settings(o, c.base->dir.path(), 0);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const StartError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(StartUp, GoodSettings) {
  Base base;
  write_file(base.fonts() / "Mono.Bold.woff2", "font");
  write_file(base.fonts() / ".hidden", "x");
  Options o;
  apply_switches(o, {"--debug", "--origin=*", "--delay=7", "--encoding=UTF8", "--tdstream=127.0.0.1, 10.0.0.1"});
  Settings s = prepare_settings(o, base.dir.path(), 0);
  ASSERT_TRUE(s.font);
  EXPECT_EQ(s.font->family, "Mono");
  EXPECT_EQ(s.font->url, "static/css/fonts/Mono.Bold.woff2");
  EXPECT_EQ(s.origin.kind, OriginPolicyKind::any);
  EXPECT_EQ(s.delay, std::chrono::seconds(7));
  EXPECT_EQ(s.forced_encoding, "utf-8");
  EXPECT_EQ(s.trusted_downstream, (std::set<std::string>{"127.0.0.1", "10.0.0.1"}));
  EXPECT_EQ(s.host_keys->user_file(), base.dir.path() / "known_hosts");

  Options plain;
  Settings p = prepare_settings(plain, Base().dir.path(), 0);
  EXPECT_FALSE(p.font);  // an empty font folder means no font
  EXPECT_EQ(p.delay, std::chrono::seconds(3));
}

// The program's own server: a fresh key at each start, and the configured port, or a free one
// when another program holds it (the standalone server fails there instead).
TEST(StartUp, TheProgramsServerHasAKeyOfItsOwnAndAPortItHolds) {
  Base base;
  TempDir work;
  auto old_cwd = fs::current_path();
  fs::current_path(work.path());
  struct Restore {
    fs::path cwd;
    ~Restore() { fs::current_path(cwd); }
  } restore{old_cwd};
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor squatter(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const int taken = squatter.local_endpoint().port();
  write_file("config.ini", "[deskora]\nwssh_port = " + std::to_string(taken) + "\n");

  Settings a = program_settings({}, base.dir.path());
  Settings b = program_settings({}, base.dir.path());
  EXPECT_EQ(a.secret.size(), 64u);
  EXPECT_NE(a.secret, b.secret);
  EXPECT_EQ(a.port, taken);
  Server server(std::move(a), nullptr);
  server.listen();
  EXPECT_GT(server.port(), 0);
  EXPECT_NE(server.port(), taken);

  Settings standalone = prepare_settings(Options{}, base.dir.path(), taken);
  EXPECT_TRUE(standalone.secret.empty());
  Server plain(std::move(standalone), nullptr);
  EXPECT_THROW(plain.listen(), boost::system::system_error);
}

TEST(StartUp, AutoAddWritesTheUserHostFileAtOnce) {
  Base base;
  Options o;
  apply_switches(o, {"--policy=autoadd"});
  prepare_settings(o, base.dir.path(), 0);
  EXPECT_TRUE(fs::exists(base.dir.path() / "known_hosts"));
}

TEST(StartUp, AFailedStartIsLoggedToErrorLog) {
  Base no_fonts(false);
  TempDir logs;
  app::setup_error_log(logs / "error.log");
  start({}, no_fonts.dir.path());
  app::close_error_log();
  std::string log = test::read_file(logs / "error.log");
  EXPECT_NE(log.find(" - root - ERROR - Velnor server error: No such file or directory: '"), std::string::npos) << log;
}

// Someone who starts the program with a mistyped switch sees why at once, not only in error.log.
TEST(StartUp, ABadSwitchIsAlsoPrintedOnStandardError) {
  Base base;
  for (const char* bad : {"--nosuch=1", "--maxconn=many"}) {
    testing::internal::CaptureStderr();
    start({bad}, base.dir.path());
    std::string err = testing::internal::GetCapturedStderr();
    Options o;
    std::string message;
    try {
      apply_switches(o, {bad});
    } catch (const StartError& e) {
      message = e.what();
    }
    ASSERT_FALSE(message.empty()) << bad;
    EXPECT_NE(err.find("Velnor server error: " + message), std::string::npos) << err;
  }
}

// The login time limit is the configuration's, asked at each login; the shared settings of
// the main window do not reach the server.
TEST(Backend, TheLoginTimeLimitComesFromItsConfigurationAtEachLogin) {
  app::globals.timeout = 42;
  int configured = 3;
  BackendConfig config;
  config.login_settings = [&] { return LoginSettings{configured, {}}; };
  SshBackend backend(std::move(config));
  struct Case {
    int configured;
    std::chrono::milliseconds limit;
  } const cases[] = {{3, std::chrono::seconds(3)},
                     {60, std::chrono::seconds(60)},
                     {0, std::chrono::seconds(10)},
                     {-5, std::chrono::seconds(10)}};
  for (const auto& c : cases) {
    configured = c.configured;
    EXPECT_EQ(backend.login_timeout(), c.limit) << c.configured;
  }
  EXPECT_EQ(SshBackend(BackendConfig{}).login_timeout(), std::chrono::seconds(10)) << "no settings: the default";
  app::globals.timeout = 0;
}

TEST(HostKeys, PlainAndHashedNamesAndThePolicies) {
  TempDir dir;
  write_file(dir / "known_hosts",
             "# comment\n"
             "10.0.0.1,[10.0.0.1]:2222 ssh-ed25519 AAAAkey1\n"
             "@cert-authority * ssh-rsa AAAAca\n"
             "bad-line\n");
  HostKeyPolicy warn(MissingKeyPolicy::warning, dir / "known_hosts", dir / "none");
  EXPECT_TRUE(warn.knows("10.0.0.1"));
  EXPECT_TRUE(warn.knows("[10.0.0.1]:2222"));
  EXPECT_FALSE(warn.knows("10.0.0.2"));
  EXPECT_NO_THROW(warn.verify("10.0.0.1", {"ssh-ed25519", "AAAAkey1"}));
  EXPECT_THROW(warn.verify("10.0.0.1", {"ssh-ed25519", "AAAAother"}), BadHostKey);
  EXPECT_NO_THROW(warn.verify("10.0.0.1", {"ssh-rsa", "AAAArsa"}));  // no key of that type stored
  EXPECT_NO_THROW(warn.verify("10.0.0.2", {"ssh-ed25519", "AAAAnew"}));

  HostKeyPolicy reject(MissingKeyPolicy::reject, dir / "known_hosts", dir / "none");
  EXPECT_THROW(reject.verify("10.0.0.2", {"ssh-ed25519", "AAAAnew"}), UnknownHostKey);

  HostKeyPolicy add(MissingKeyPolicy::autoadd, dir / "known_hosts", dir / "none");
  add.verify("[10.0.0.3]:2200", {"ssh-ed25519", "AAAAk3"});
  EXPECT_TRUE(add.knows("[10.0.0.3]:2200"));
  EXPECT_THROW(add.verify("[10.0.0.3]:2200", {"ssh-ed25519", "AAAAk4"}), BadHostKey);
  std::string file = test::read_file(dir / "known_hosts");
  EXPECT_NE(file.find("[10.0.0.3]:2200 ssh-ed25519 AAAAk3\n"), std::string::npos) << file;
  HostKeyPolicy reread(MissingKeyPolicy::reject, dir / "known_hosts", dir / "none");
  EXPECT_TRUE(reread.knows("[10.0.0.3]:2200"));

  EXPECT_EQ(host_lookup_name("h", 22), "h");
  EXPECT_EQ(host_lookup_name("h", 2222), "[h]:2222");
  for (const char* p : {"reject", "RejectPolicy", "AUTOADD", "autoaddpolicy", "Warning"})
    EXPECT_NO_THROW(parse_policy(p)) << p;
}

TEST(HostKeys, HashedHostNames) {
  TempDir dir;
  write_file(dir / "plain", "10.0.0.9 ssh-ed25519 AAAAhashed\n");
  ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + (dir / "plain").string() + " >/dev/null 2>&1").c_str()), 0);
  std::string hashed = test::read_file(dir / "plain");
  ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
  HostKeyPolicy keys(MissingKeyPolicy::warning, dir / "other", dir / "plain");
  EXPECT_TRUE(keys.knows("10.0.0.9"));
  EXPECT_FALSE(keys.knows("10.0.0.8"));
}

}  // namespace
}  // namespace harbix::velnor
