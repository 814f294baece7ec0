// The web terminal server against the lab's real OpenSSH servers: logins, the takeover of
// a registered session, the pump through real shells.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "app/globals.h"
#include "fake_shell.h"
#include "ssh/known_hosts_fixture.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/local_port.h"
#include "ssh/transport.h"
#include "support/temp_dir.h"
#include "velnor/encoding.h"
#include "velnor/ssh_backend.h"
#include "velnor_client.h"

namespace harbix::velnor {
namespace {

using namespace harbix::test;
using nlohmann::json;

// A channel that takes at most a few bytes per write, as a full SSH window does.
class StingyChannel : public ShellChannel {
 public:
  StingyChannel(std::shared_ptr<ShellChannel> inner, std::size_t per_write)
      : inner_(std::move(inner)), per_write_(per_write) {}
  int readiness_fd() const override { return inner_->readiness_fd(); }
  std::optional<std::size_t> read(std::string& out, std::size_t max) override { return inner_->read(out, max); }
  std::size_t write(std::string_view bytes) override {
    ++calls;
    return inner_->write(bytes.substr(0, per_write_));
  }
  void resize(int c, int r) override { inner_->resize(c, r); }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<ShellChannel> inner_;
  std::size_t per_write_;
};

// The real backend, counted; optionally with stingy channels.
class LabBackend : public LoginBackend {
 public:
  explicit LabBackend(std::shared_ptr<SshBackend> inner) : inner_(std::move(inner)) {}
  Attachment login(const LoginRequest& r) override {
    ++logins;
    Attachment a = inner_->login(r);
    if (a.taken_over) ++takeovers;
    if (stingy) a.channel = std::make_shared<StingyChannel>(a.channel, 2);
    return a;
  }
  std::atomic<int> logins{0}, takeovers{0};
  std::atomic<bool> stingy{false};

 private:
  std::shared_ptr<SshBackend> inner_;
};

template <class F>
bool eventually(F condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class LabTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server.reset();
    for (auto& s : sessions) s->close();
  }
  void start(std::vector<std::string> switches = {}, LoginSettings login = {5, {}}) {
    Options o;
    apply_switches(o, switches);
    auto settings = prepare_settings(o, std::filesystem::path(HARBIX_SOURCE_DIR) / "src", 0);
    BackendConfig config{settings.host_keys, settings.forced_encoding, &registry, [login] { return login; }};
    auto ssh = std::make_shared<SshBackend>(std::move(config));
    backend = std::make_shared<LabBackend>(ssh);
    server = std::make_unique<RunningServer>(o, backend);
    client = std::make_unique<Client>(server->port());
  }
  std::map<std::string, std::string> user(const LabEnv& env) {
    return {{"hostname", env["LAB_CONTROLLER"]}, {"username", env["LAB_USER"]}, {"password", env["LAB_USER_PWD"]}};
  }
  std::shared_ptr<ssh::sshClient> registered(const LabEnv& env) {
    auto s = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
    s->connect(10);
    registry.insert(env["LAB_CONTROLLER"], s);
    sessions.push_back(s);
    return s;
  }
  std::unique_ptr<WsClient> open(const json& reply) {
    EXPECT_TRUE(reply["status"].is_null()) << reply.dump();
    return std::make_unique<WsClient>(server->port(), "/ws?id=" + reply["id"].get<std::string>());
  }
  std::size_t live() {
    return server->on_loop([&] { return server->server().workers().live(); });
  }

  app::SessionRegistry registry;  // the workspace's sessions, as the main window hands them over
  std::shared_ptr<LabBackend> backend;
  std::unique_ptr<RunningServer> server;
  std::unique_ptr<Client> client;
  std::vector<std::shared_ptr<ssh::sshClient>> sessions;
};

TEST_F(LabTest, APageTakesOverTheUnclaimedSessionWithTheSameCredentials) {
  HARBIX_REQUIRE_LAB();
  auto session = registered(env);
  start();
  auto page = open(client->login(user(env)));
  EXPECT_EQ(backend->takeovers, 1);
  {
    std::lock_guard lock(registry.mutex());
    EXPECT_TRUE(session->console);
  }
  // What the workspace sends into the session shows up in the page.
  session->send("echo from-the-$((6*7))-workspace");
  EXPECT_TRUE(page->read_until("from-the-42-workspace"));

  // A second page for the host while the first shows it: a login of its own, port 22.
  auto second = open(client->login(user(env)));
  EXPECT_EQ(backend->takeovers, 1);
  second->send({{"data", "echo second-$((1+1))\r"}});
  EXPECT_TRUE(second->read_until("second-2"));

  // Closing the page leaves the session connected and usable.
  page.reset();
  EXPECT_TRUE(eventually([&] { return live() == 1; }));
  EXPECT_TRUE(session->linkok());
  EXPECT_EQ(session->recv("echo still-$((2+3))"), "still-5\n");
}

// However the page goes (closed by its user, its socket dropped, never claimed), the session
// is the workspace's again: the next page with its credentials shows the same shell.
TEST_F(LabTest, APageThatGoesGivesTheConsoleBack) {
  HARBIX_REQUIRE_LAB();
  auto session = registered(env);
  start();
  auto console = [&] {
    std::lock_guard lock(registry.mutex());
    return session->console;
  };
  struct Case {
    const char* how;
    bool open_socket;
  } const cases[] = {{"closed page", true}, {"page that never opened its socket", false}};
  int takeovers = 0;
  for (const auto& c : cases) {
    auto reply = client->login(user(env));
    ASSERT_EQ(backend->takeovers, ++takeovers) << c.how;
    EXPECT_TRUE(console()) << c.how;
    std::unique_ptr<WsClient> page;
    if (c.open_socket) page = open(reply);
    page.reset();
    EXPECT_TRUE(eventually([&] { return live() == 0; }, std::chrono::seconds(10))) << c.how;
    EXPECT_TRUE(eventually([&] { return !console(); }, std::chrono::seconds(5))) << c.how;
  }
  auto again = open(client->login(user(env)));
  EXPECT_EQ(backend->takeovers, takeovers + 1) << "taken over again, no login of its own";
  session->send("echo back-to-$((6*7))");
  EXPECT_TRUE(again->read_until("back-to-42"));
}

// A page for one of the program's sessions that logs in on its own (a copy tab: the session's
// shell is shown already) checks the host key as every login of the program does; a login
// for a host the program does not hold keeps the server's own policy.
TEST_F(LabTest, ACopyTabChecksTheHostKeyAsTheProgramDoes) {
  HARBIX_REQUIRE_LAB();
  const int held = test::free_local_port(), other = test::free_local_port();
  test::HostRelay held_relay("127.0.0.1", held, env["LAB_CONTROLLER"], 22);
  test::HostRelay other_relay("127.0.0.1", other, env["LAB_CONTROLLER"], 22);
  // The program's file holds another host's key for both addresses: a changed key.
  const ssh::HostKey wrong = test::presented_key(env["LAB_COMPUTE1"], 22);
  test::KnownHostsFile known;
  std::filesystem::create_directories(known.file.parent_path());
  std::ofstream(known.file) << "[127.0.0.1]:" << held << " " << wrong.type << " " << wrong.base64 << "\n"
                            << "[127.0.0.1]:" << other << " " << wrong.type << " " << wrong.base64 << "\n";
  auto session = std::make_shared<ssh::sshClient>("127.0.0.1", held, env["LAB_USER"], env["LAB_USER_PWD"]);
  session->connect(10);  // before the program's check is installed: its own in-memory one
  registry.insert("127.0.0.1", session);
  sessions.push_back(session);
  {
    std::lock_guard lock(registry.mutex());
    session->console = true;  // its primary tab shows the shell
  }
  ssh::install_program_host_keys(known.policy(ssh::HostKeyMode::ask, false));
  struct Uninstall {
    ~Uninstall() { ssh::install_program_host_keys(nullptr); }
  } uninstall;
  start();
  auto page = [&](int port) {
    return client->login({{"hostname", "127.0.0.1"},
                          {"port", std::to_string(port)},
                          {"username", env["LAB_USER"]},
                          {"password", env["LAB_USER_PWD"]}});
  };
  const json copy = page(held);
  ASSERT_TRUE(copy["status"].is_string()) << copy.dump();
  EXPECT_NE(copy["status"].get<std::string>().find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos)
      << copy.dump();
  EXPECT_NE(copy["status"].get<std::string>().find(wrong.sha256), std::string::npos) << copy.dump();
  EXPECT_EQ(backend->takeovers, 0);
  auto foreign = open(page(other));  // the server's own policy does not read the program's file
  foreign->send({{"data", "echo foreign-$((2*3))\r"}});
  EXPECT_TRUE(foreign->read_until("foreign-6"));
}

TEST_F(LabTest, OtherCredentialsLogInAnew) {
  HARBIX_REQUIRE_LAB();
  registered(env);
  start();
  auto as_vdi = open(client->login(
      {{"hostname", env["LAB_CONTROLLER"]}, {"username", env["LAB_VDI_USER"]}, {"password", env["LAB_VDI_USER_PWD"]}}));
  as_vdi->send({{"data", "whoami\r"}});
  EXPECT_TRUE(as_vdi->read_until(env["LAB_VDI_USER"] + "\r\n"));
  EXPECT_EQ(backend->takeovers, 0);
  std::lock_guard lock(registry.mutex());
  EXPECT_FALSE(registry.find_locked(env["LAB_CONTROLLER"])->console);
}

// Who becomes root by su, and with which password, the server learns from its configuration;
// the shared settings of the main window are not its to read.
TEST_F(LabTest, TheConfiguredVdiUserBecomesRootInItsOwnShell) {
  HARBIX_REQUIRE_LAB();
  struct Case {
    ssh::SuSettings configured;
    bool shared_settings_name_the_vdi_user;
    std::string user;
  } const cases[] = {
      {{env["LAB_VDI_USER"], env["LAB_ROOT_PWD"]}, false, "root"},
      {{}, true, env["LAB_VDI_USER"]},
      {{"someone-else", env["LAB_ROOT_PWD"]}, false, env["LAB_VDI_USER"]},
  };
  for (const auto& c : cases) {
    app::globals.vdi_user = c.shared_settings_name_the_vdi_user ? env["LAB_VDI_USER"] : "";
    app::globals.vdi_root_pwd = c.shared_settings_name_the_vdi_user ? env["LAB_ROOT_PWD"] : "";
    server.reset();
    start({}, LoginSettings{5, c.configured});
    auto page = open(client->login({{"hostname", env["LAB_CONTROLLER"]},
                                    {"username", env["LAB_VDI_USER"]},
                                    {"password", env["LAB_VDI_USER_PWD"]}}));
    // The answer ends in "-is-42" whoever gives it; the echoed command line does not.
    page->send({{"data", "echo user-$(id -un)-is-$((40+2))\r"}});
    std::string seen;
    ASSERT_TRUE(page->read_until("-is-42", &seen)) << seen;
    EXPECT_NE(seen.find("user-" + c.user + "-is-42"), std::string::npos) << c.configured.vdi_user << "\n" << seen;
  }
  app::globals.vdi_user = "";
  app::globals.vdi_root_pwd = "";
}

TEST_F(LabTest, TotpIsTypedOnceTheShellIsOpen) {
  HARBIX_REQUIRE_LAB();
  start();
  auto fields = user(env);
  fields["totp"] = "echo job-$((40+2))-traced";
  auto page = open(client->login(fields));
  EXPECT_TRUE(page->read_until("job-42-traced"));
}

TEST_F(LabTest, ResizeReachesTheRemoteTerminal) {
  HARBIX_REQUIRE_LAB();
  start();
  auto page = open(client->login(user(env)));
  page->send({{"resize", {120, 40}}});
  page->send({{"resize", {120}}});
  page->send({{"data", "stty size; echo size-$((1))-done\r"}});
  std::string seen;
  EXPECT_TRUE(page->read_until("size-1-done\r\n", &seen));
  EXPECT_NE(seen.find("40 120\r\n"), std::string::npos) << seen;
}

TEST_F(LabTest, ChineseInputSurvivesAChannelThatTakesTwoBytesAtATime) {
  HARBIX_REQUIRE_LAB();
  start();
  backend->stingy = true;
  auto page = open(client->login(user(env)));
  // The shell's line editor gets the characters cut into pieces of two bytes; od shows what it made of them.
  page->send({{"data", "printf %s '"}});
  page->send({{"data", "你好"}});
  page->send({{"data", "中文' | od -An -tx1; echo bytes-$((1))-end\r"}});
  std::string seen;
  EXPECT_TRUE(page->read_until("bytes-1-end\r\n", &seen));
  EXPECT_NE(seen.find(" e4 bd a0 e5 a5 bd e4 b8 ad e6 96 87\r\n"), std::string::npos) << seen;
}

TEST_F(LabTest, RemoteExitClosesTheWorkerWithChanClosed) {
  HARBIX_REQUIRE_LAB();
  start();
  auto page = open(client->login(user(env)));
  page->send({{"data", "exit\r"}});
  EXPECT_FALSE(page->read_until("never printed"));
  EXPECT_EQ(page->reason(), "chan closed");
  EXPECT_TRUE(eventually([&] { return live() == 0; }));
}

TEST_F(LabTest, TheTwentyFirstPageIsRefusedWithoutAnSshLogin) {
  HARBIX_REQUIRE_LAB();
  start({"--delay=120"});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->login(user(env))["status"].is_null()) << i;
  EXPECT_EQ(client->login(user(env))["status"], "Too many live connections.");
  EXPECT_EQ(backend->logins, 20);
}

TEST_F(LabTest, AnUnclaimedWorkerIsRecycledAfterThreeSeconds) {
  HARBIX_REQUIRE_LAB();
  start();
  std::string id = client->login(user(env))["id"];
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(eventually([&] { return live() == 0; }));
  WsClient late(server->port(), "/ws?id=" + id);
  EXPECT_FALSE(late.read());
  EXPECT_EQ(late.reason(), "Websocket authentication failed.");
}

TEST_F(LabTest, ASecondSocketForOneIdIsRefused) {
  HARBIX_REQUIRE_LAB();
  start();
  json reply = client->login(user(env));
  auto page = open(reply);
  WsClient again(server->port(), "/ws?id=" + reply["id"].get<std::string>());
  EXPECT_FALSE(again.read());
  EXPECT_EQ(again.reason(), "Websocket authentication failed.");
  page->send({{"data", "echo ok-$((1+2))\r"}});
  EXPECT_TRUE(page->read_until("ok-3"));
}

TEST_F(LabTest, LoginFailuresCarryTheirTexts) {
  HARBIX_REQUIRE_LAB();
  start();
  std::string refused = env["LAB_REFUSED"], silent = env["LAB_SILENT"], host = env["LAB_CONTROLLER"];
  struct Case {
    std::map<std::string, std::string> fields;
    std::string status;
  } cases[] = {
      {{{"hostname", host}, {"username", env["LAB_USER"]}, {"password", "wrong"}}, "Authentication failed."},
      {{{"hostname", refused}, {"username", "u"}, {"password", "p"}}, "Unable to connect to " + refused + ":22"},
      {{{"hostname", silent}, {"username", "u"}, {"password", "p"}}, "Unable to connect to " + silent + ":22"},
      {{{"hostname", host}, {"port", "0"}, {"username", "u"}}, "Invalid port: 0"},
      {{{"hostname", host}, {"port", "70000"}, {"username", "u"}}, "Invalid port: 70000"},
  };
  for (const auto& c : cases) EXPECT_EQ(client->login(c.fields)["status"], c.status);
  // Without the token nothing is opened at all.
  json r = client->login(user(env), false);
  EXPECT_FALSE(r["status"].is_null());
  EXPECT_EQ(backend->logins, 3);
}

TEST_F(LabTest, PublicKeyLogin) {
  HARBIX_REQUIRE_LAB();
  start();
  auto fields = user(env);
  fields["password"] = "";
  fields["privatekey"] = read_file(env["LAB_USER_KEY"]);
  auto page = open(client->login(fields));
  page->send({{"data", "echo key-$((3*3))\r"}});
  EXPECT_TRUE(page->read_until("key-9"));
}

TEST_F(LabTest, HostKeyPolicies) {
  HARBIX_REQUIRE_LAB();
  TempDir dir;
  std::string host = env["LAB_CONTROLLER"];
  {
    // reject: known hosts pass, others are refused before any connection.
    start({"--policy=reject", "--hostfile=" + (dir / "none").string(), "--syshostfile=" + env["LAB_KNOWN_HOSTS"]});
    EXPECT_TRUE(client->login(user(env))["status"].is_null());
    auto other = user(env);
    other["hostname"] = "127.0.0.99";
    EXPECT_EQ(client->login(other)["status"], "Connection to 127.0.0.99:22 is not allowed.");
  }
  {
    // autoadd: the key is appended to the user host-key file.
    start({"--policy=autoadd", "--hostfile=" + (dir / "added").string(), "--syshostfile=" + (dir / "none").string()});
    EXPECT_TRUE(client->login(user(env))["status"].is_null());
    std::string added = read_file(dir / "added");
    EXPECT_TRUE(added.starts_with(host + " ")) << added;
  }
  {
    // A stored key of the same type that differs: "Bad host key.".
    std::string added = read_file(dir / "added");
    std::string type = added.substr(host.size() + 1, added.find(' ', host.size() + 1) - host.size() - 1);
    write_file(dir / "bad", host + " " + type + " AAAAC3NzaC1lZDI1NTE5AAAAIB3Vq0Aq5b2lZ5x2gq6hxOkJ0t1o7o1c1z1h1Yg1uQ1K\n");
    start({"--hostfile=" + (dir / "bad").string(), "--syshostfile=" + (dir / "none").string()});
    EXPECT_EQ(client->login(user(env))["status"], "Bad host key.");
  }
}

TEST_F(LabTest, EncodingIsTheLoginShellsCharmap) {
  HARBIX_REQUIRE_LAB();
  auto session = registered(env);
  std::string charmap = session->recv("$SHELL -ilc \"locale charmap\" 2>/dev/null");
  while (!charmap.empty() && std::isspace(static_cast<unsigned char>(charmap.back()))) charmap.pop_back();
  // What the login shell prints must be a known name, so that the comparison is not with the fallback.
  auto expected = canonical_encoding(charmap);
  ASSERT_TRUE(expected) << "locale charmap printed \"" << charmap << '"';
  auto transport = session->ssh->get_transport();
  ASSERT_TRUE(transport);
  EXPECT_EQ(SshBackend::detect_encoding(*transport), *expected);
  start({"--encoding=GB18030"});
  EXPECT_EQ(client->login({{"hostname", env["LAB_CONTROLLER"]}, {"username", env["LAB_VDI_USER"]},
                           {"password", env["LAB_VDI_USER_PWD"]}})["encoding"],
            "gb18030");
}

}  // namespace
}  // namespace harbix::velnor
