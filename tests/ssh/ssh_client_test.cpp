// sshClient against the lab: the VDI user's su, the VDI management logins on a traditional
// and on a container host, what send and send_only write, liveness after a host stops, the
// configured time limit, login failures and transfers with a gauge.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/globals.h"
#include "lab_env.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"
#include "support/temp_dir.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using app::globals;
using Clock = std::chrono::steady_clock;

// Reads the shell until `needle` appeared; everything read so far.
std::string shell_until(Channel& ch, const std::string& needle, std::chrono::seconds limit = 15s) {
  std::string text;
  char buf[4096];
  auto deadline = Clock::now() + limit;
  while (text.find(needle) == std::string::npos) {
    auto n = ch.read_until(buf, sizeof buf, deadline);
    if (!n || *n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

class SshClientLab : public ::testing::Test {
 protected:
  void SetUp() override {
    globals.vdi_user = env["LAB_VDI_USER"];
    globals.vdi_user_pwd = env["LAB_VDI_USER_PWD"];
    globals.vdi_root_pwd = env["LAB_ROOT_PWD"];
    globals.docker_port = env["LAB_DOCKER_PORT"];
    globals.timeout = 10;
  }
  const test::LabEnv& env = test::LabEnv::get();
};

#define REQUIRE_LAB_HERE() \
  if (!env.up()) FAIL() << "the lab is not running: start it with scripts/lab up"

TEST_F(SshClientLab, VdiUserBecomesRootOthersStayThemselves) {
  REQUIRE_LAB_HERE();
  struct Case {
    std::string user, password, expect_id;
    bool su;
  } cases[] = {
      {env["LAB_VDI_USER"], env["LAB_VDI_USER_PWD"], "root", true},
      {env["LAB_USER"], env["LAB_USER_PWD"], env["LAB_USER"], false},
  };
  for (const auto& c : cases) {
    sshClient client(env["LAB_CONTROLLER"], 22, c.user, c.password);
    client.connect();
    // su drops what is typed ahead while it reads the password: wait for the prompt.
    std::string out = shell_until(*client.channel.get(), c.su ? "# " : "$ ");
    client.send("id -un; echo MARK-$((6*7))");
    out += shell_until(*client.channel.get(), "MARK-42");
    EXPECT_NE(out.find("\n" + c.expect_id + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Password:") != std::string::npos, c.su) << out;
    EXPECT_EQ(out.find("su\r\n") != std::string::npos, c.su) << out;
    EXPECT_EQ(out.find(env["LAB_ROOT_PWD"]), std::string::npos) << "the password is never echoed";
    client.close();
  }
}

TEST_F(SshClientLab, ServerConnectAndServerRecvOnBothKindsOfInstallation) {
  REQUIRE_LAB_HERE();
  for (bool docker : {false, true}) {
    globals.is_docker = docker;
    sshClient client(env["LAB_CONTROLLER"]);
    client.server_connect();
    // The administrator environment is whole once server_connect returns: nova in another
    // shell sources it right away.
    EXPECT_NE(client.server_recv("cat /root/admin.src").find("OS_AUTH_URL"), std::string::npos) << "docker=" << docker;
    EXPECT_EQ(client.username.get(), docker ? "root" : env["LAB_VDI_USER"]);
    EXPECT_EQ(client.port.value(), docker ? env.port("LAB_DOCKER_PORT") : 22);
    std::string name = client.server_recv("hostname");
    EXPECT_EQ(name, env["LAB_CONTROLLER_NAME"] + (docker ? "\n" : "\r")) << "docker=" << docker;
    EXPECT_EQ(client.server_recv("id -un"), docker ? "root\n" : "root\r");
    client.close();
  }
  globals.is_docker = true;
}

// Another session's connect rewrites the administrator file while this one sources it: the file
// is never seen empty or half written.
TEST_F(SshClientLab, AConnectElsewhereNeverLeavesTheAdministratorFileEmpty) {
  REQUIRE_LAB_HERE();
  globals.is_docker = true;
  sshClient reader(env["LAB_CONTROLLER"]);
  reader.server_connect();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 6; ++i) {
      sshClient other(env["LAB_CONTROLLER"]);
      other.server_connect();
      other.close();
    }
    done = true;
  });
  const std::string whole = reader.recv("orvo-config-controller --make_src | grep -c '^export OS_'");
  int reads = 0, incomplete = 0;
  while (!done) {
    ++reads;
    if (reader.recv("grep -c '^export OS_' /root/admin.src") != whole) ++incomplete;
  }
  writer.join();
  EXPECT_EQ(incomplete, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 3);
  reader.close();
}

// The shell in raw mode copies five bytes to od: "ls\n" from send and "ls" from send_only.
TEST_F(SshClientLab, SendAddsOneLineFeedSendOnlyNothing) {
  REQUIRE_LAB_HERE();
  sshClient client(env["LAB_CONTROLLER"], "22", env["LAB_USER"], env["LAB_USER_PWD"]);
  client.connect();
  client.send_only("stty raw -echo; echo RE''ADY; dd bs=1 count=5 2>/dev/null | od -An -tx1 | tr -d ' \\n'; echo =END\n");
  shell_until(*client.channel.get(), "READY");  // the terminal is raw before the bytes arrive
  client.send("ls");
  client.send_only("ls");
  std::string out = shell_until(*client.channel.get(), "=END");
  EXPECT_NE(out.find("6c730a6c73=END"), std::string::npos) << out;
}

TEST_F(SshClientLab, RecvReturnsStandardOutputOnly) {
  REQUIRE_LAB_HERE();
  sshClient client(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  client.connect();
  EXPECT_EQ(client.recv("echo out; echo err >&2; printf '中文'"), "out\n中文");
  EXPECT_EQ(client.recv("true"), "");
}

TEST_F(SshClientLab, LinkokDetectsAStoppedHostAndConnectWorksAgain) {
  REQUIRE_LAB_HERE();
  sshClient client(env["LAB_COMPUTE3"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  client.connect();
  ASSERT_TRUE(client.linkok());
  std::string lab = std::string(HARBIX_SOURCE_DIR) + "/scripts/lab host ";
  ASSERT_EQ(std::system((lab + "stop compute3 >/dev/null").c_str()), 0);
  bool alive = true;
  for (int i = 0; i < 100 && alive; ++i) {  // the peer's end reaches us a moment later
    alive = client.linkok();
    if (alive) std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(alive);
  EXPECT_TRUE(client.channel.get()->is_closed());
  EXPECT_EQ(client.ssh->get_transport(), nullptr);
  EXPECT_FALSE(client.linkok());
  ASSERT_EQ(std::system((lab + "start compute3 >/dev/null").c_str()), 0);
  client.connect();
  EXPECT_TRUE(client.linkok());
  EXPECT_EQ(client.recv("hostname"), env["LAB_COMPUTE3_NAME"] + "\n");
}

TEST_F(SshClientLab, NeverConnectedIsNotAlive) {
  sshClient client("127.0.0.1");
  EXPECT_FALSE(client.linkok());
  EXPECT_THROW(client.send("ls"), Error);
  EXPECT_THROW(client.recv("ls"), Error);
}

TEST_F(SshClientLab, LoginFailuresCarryLibsshText) {
  REQUIRE_LAB_HERE();
  struct Case {
    const char* name;
    std::string host, password;
    const char* text;
  } cases[] = {
      {"refused", env["LAB_REFUSED"], env["LAB_USER_PWD"], "Connection refused"},
      {"silent", env["LAB_SILENT"], env["LAB_USER_PWD"], "imeout"},
      {"wrong password", env["LAB_CONTROLLER"], "wrong", "Access denied"},
  };
  globals.timeout = 2;
  for (const auto& c : cases) {
    sshClient client(c.host, 22, env["LAB_USER"], c.password);
    try {
      client.connect(c.password == "wrong" ? 10 : 2);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_FALSE(client.linkok());
  }
}

// Without an argument connect takes its limit from the settings: with 1 s configured, the
// silent host gives up long before the 10 s it would otherwise wait.
TEST_F(SshClientLab, DefaultTimeLimitComesFromTheSettings) {
  REQUIRE_LAB_HERE();
  globals.timeout = 1;
  sshClient client(env["LAB_SILENT"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  auto t0 = Clock::now();
  EXPECT_THROW(client.connect(), Error);
  EXPECT_LT(Clock::now() - t0, 6s);
}

TEST_F(SshClientLab, UploadReportsIntoTheGaugeAndDownloadCopiesBack) {
  REQUIRE_LAB_HERE();
  struct Recorder : Gauge {
    std::vector<int> values;
    void SetValue(int percent) override { values.push_back(percent); }
  };
  auto recorder = std::make_shared<Recorder>();
  sshClient client(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  client.gauge = recorder;
  client.connect();
  test::TempDir dir;
  std::string data(3 << 20, 'g');
  test::write_file(dir / "up", data);
  std::string remote = "harbix-gauge-" + std::to_string(::getpid());
  client.upload((dir / "up").string(), remote, true);
  ASSERT_FALSE(recorder->values.empty());
  EXPECT_TRUE(std::is_sorted(recorder->values.begin(), recorder->values.end()));
  EXPECT_EQ(recorder->values.back(), 100);
  client.download((dir / "down").string(), remote);
  EXPECT_TRUE(test::read_file(dir / "down") == data);
  client.recv("rm -f " + remote);
}

// The channel and the connection of a session agree, and the shell answers.
void expect_usable(sshClient& client, const std::string& tag) {
  auto ch = client.channel.get();
  ASSERT_TRUE(ch) << tag;
  EXPECT_EQ(&ch->transport(), client.ssh->get_transport().get()) << tag << ": the shell sits on another connection";
  ASSERT_TRUE(client.linkok()) << tag;
  client.send("echo usable-$((40+2))");
  EXPECT_NE(shell_until(*ch, "usable-42", 10s).find("usable-42"), std::string::npos) << tag;
}

// Reconnects, liveness tests and closes of one session from several threads at once: each
// login ends with its shell on its own connection, and a liveness test of a dead connection
// never closes the one a reconnect has just made.
TEST_F(SshClientLab, ReconnectsLivenessTestsAndClosesNeverUndoEachOther) {
  REQUIRE_LAB_HERE();
  sshClient client(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  client.connect();
  for (int round = 0; round < 6; ++round) {
    client.ssh->get_transport()->close();  // the connection drops
    std::atomic<bool> done{false};
    std::thread reconnect([&] {
      client.connect();
      done = true;
    });
    std::thread tester([&] {
      while (!done) client.linkok();
    });
    reconnect.join();
    tester.join();
    expect_usable(client, "after a reconnect raced by linkok, round " + std::to_string(round));
  }
  for (int round = 0; round < 4; ++round) {
    std::thread a([&] { client.connect(); });
    std::thread b([&] { client.connect(); });
    a.join();
    b.join();
    expect_usable(client, "after two connects at once, round " + std::to_string(round));
  }
  // A close never waits for the login it races: that login either ended first or gives up.
  std::thread closer([&] { client.close(); });
  try {
    client.connect();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::cancelled) << e.what();
  }
  closer.join();
  client.connect();
  expect_usable(client, "after a close raced by a connect");
  client.close();
}

class ConsoleLab : public SshClientLab {
 protected:
  void SetUp() override {
    SshClientLab::SetUp();
    if (!env.up()) return;
    session = std::make_shared<sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
    registry.insert(key, session);
  }
  void TearDown() override {
    if (session) session->close();
  }
  std::pair<bool, bool> flags() {
    std::lock_guard lock(registry.mutex());
    return {session->console, session->reconnecting};
  }
  const std::string key = "lab-controller";
  app::SessionRegistry registry;
  std::shared_ptr<sshClient> session;
};

// Pages racing for one session's shell: one wins, others log in on their own; a session that
// never connected, or one asked for with other credentials, is never taken over.
TEST_F(ConsoleLab, TheShellIsClaimedOnceUnderTheRegistryMutex) {
  REQUIRE_LAB_HERE();
  const std::string user = env["LAB_USER"], pwd = env["LAB_USER_PWD"];
  EXPECT_FALSE(claim_console(registry, key, user, pwd)) << "never connected";
  session->connect();
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (claim_console(registry, key, user, pwd)) ++won;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  EXPECT_FALSE(claim_console(registry, key, user, pwd)) << "a page shows the live shell";
  release_console(registry, key);
  EXPECT_FALSE(claim_console(registry, key, user, "other")) << "other credentials";
  auto claim = claim_console(registry, key, user, pwd);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim->reopen);
  EXPECT_EQ(open_console(registry, *claim), session->channel.get());
}

// `exit` in the page ends the shell, not the connection: opening the console again opens a
// new shell on it, and a download running on the same session goes on byte-exact.
TEST_F(ConsoleLab, AfterExitTheConsoleGetsANewShellOnTheLiveConnection) {
  REQUIRE_LAB_HERE();
  session->connect();
  const std::string remote = "/tmp/harbix-console-" + std::to_string(::getpid());
  session->recv("head -c 48000000 /dev/urandom > " + remote);
  const std::string sum = session->recv("md5sum < " + remote).substr(0, 32);
  auto first = claim_console(registry, key, env["LAB_USER"], env["LAB_USER_PWD"]);
  ASSERT_TRUE(first);
  auto shell = open_console(registry, *first);
  auto transport = session->ssh->get_transport();

  test::TempDir dir;
  std::string error;
  std::atomic<bool> downloading{true};
  std::thread download([&] {
    try {
      auto sftp = session->get_sftp();
      // paced, so that the download is still running when the shell comes back
      sftp->get(remote, (dir / "copy").string(), [](std::uint64_t, std::uint64_t) { std::this_thread::sleep_for(5ms); });
      sftp->close();
    } catch (const std::exception& e) {
      error = e.what();
    }
    downloading = false;
  });
  shell->write("exit\n");
  auto deadline = Clock::now() + 10s;
  while (!shell->is_closed() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(shell->is_closed());

  auto again = claim_console(registry, key, env["LAB_USER"], env["LAB_USER_PWD"]);
  ASSERT_TRUE(again) << "the page that showed the ended shell may open it again";
  EXPECT_TRUE(again->reopen);
  EXPECT_FALSE(again->set_flag) << "the console flag was still set";
  EXPECT_EQ(flags(), std::make_pair(true, true));
  EXPECT_FALSE(claim_console(registry, key, env["LAB_USER"], env["LAB_USER_PWD"])) << "while it is reopened";
  auto fresh = open_console(registry, *again);
  EXPECT_EQ(flags(), std::make_pair(true, false));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, shell);
  EXPECT_EQ(session->ssh->get_transport(), transport) << "the connection was kept";
  expect_usable(*session, "the new shell");
  EXPECT_TRUE(downloading) << "the download ended before the shell came back: the test proves nothing";
  download.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(session->recv("md5sum < " + remote).substr(0, 32), sum);
  std::string copy = test::read_file(dir / "copy");
  EXPECT_EQ(copy.size(), 48000000u);
  session->recv("rm -f " + remote);
}

// A page whose shell ended goes away late, after a reloaded page has taken the console over
// again: only the newest claim's release gives the session back.
TEST_F(ConsoleLab, OnlyTheNewestClaimReleasesTheConsole) {
  REQUIRE_LAB_HERE();
  session->connect();
  const std::string user = env["LAB_USER"], pwd = env["LAB_USER_PWD"];
  auto first = claim_console(registry, key, user, pwd);
  ASSERT_TRUE(first);
  auto shell = open_console(registry, *first);
  shell->write("exit\n");
  auto deadline = Clock::now() + 10s;
  while (!shell->is_closed() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(shell->is_closed());
  auto second = claim_console(registry, key, user, pwd);
  ASSERT_TRUE(second);
  open_console(registry, *second);

  release_console(registry, *first);
  EXPECT_EQ(flags(), std::make_pair(true, false)) << "the late release of the first page";
  EXPECT_FALSE(claim_console(registry, key, user, pwd)) << "the second page still shows the shell";
  release_console(registry, *second);
  EXPECT_EQ(flags(), std::make_pair(false, false));
  EXPECT_TRUE(claim_console(registry, key, user, pwd)) << "the workspace's again";
}

// A claim whose reconnect fails leaves the session as it found it, so the workspace's tab
// can take it over later.
TEST_F(ConsoleLab, AFailedReconnectClearsTheFlagsItSet) {
  REQUIRE_LAB_HERE();
  session->connect();
  session->ssh->get_transport()->close();
  session->host = env["LAB_REFUSED"];
  auto claim = claim_console(registry, key, env["LAB_USER"], env["LAB_USER_PWD"]);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->reopen);
  EXPECT_TRUE(claim->set_flag);
  EXPECT_THROW(open_console(registry, *claim, 3), Error);
  EXPECT_EQ(flags(), std::make_pair(false, false));
  session->host = env["LAB_CONTROLLER"];
  auto retry = claim_console(registry, key, env["LAB_USER"], env["LAB_USER_PWD"]);
  ASSERT_TRUE(retry);
  open_console(registry, *retry);
  expect_usable(*session, "reconnected by the second claim");
}

// A shell that takes no input (the remote program does not read) makes send give up after
// the configured timeout instead of blocking its caller for ever.
TEST_F(SshClientLab, SendIntoAStalledShellGivesUpAfterTheTimeout) {
  REQUIRE_LAB_HERE();
  globals.timeout = 2;
  sshClient client(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  client.connect();
  client.send("stty -icanon -echo; sleep 120");
  std::this_thread::sleep_for(500ms);
  const std::string block(64 * 1024, 'x');
  auto start = Clock::now();
  std::size_t sent = 0;
  try {
    while (Clock::now() - start < 60s) {
      client.send_only(block);
      sent += block.size();
    }
    FAIL() << "60 s of input were taken by a shell that reads nothing";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::timeout) << e.what();
  }
  EXPECT_GT(sent, 4u << 20) << "the queue and the window take some megabytes first";
  EXPECT_LT(Clock::now() - start, 30s);
  client.close();
}

}  // namespace
}  // namespace harbix::ssh
