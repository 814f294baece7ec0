// sshClient against the lab: the VDI user's su, the VDI management logins on a traditional
// and on a container host, what send and send_only write, liveness after a host stops, the
// configured time limit, login failures and transfers with a gauge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/globals.h"
#include "lab_env.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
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
    EXPECT_EQ(client.username.get(), docker ? "root" : env["LAB_VDI_USER"]);
    EXPECT_EQ(client.port.value(), docker ? env.port("LAB_DOCKER_PORT") : 22);
    std::string name = client.server_recv("hostname");
    EXPECT_EQ(name, env["LAB_CONTROLLER_NAME"] + (docker ? "\n" : "\r")) << "docker=" << docker;
    EXPECT_EQ(client.server_recv("id -un"), docker ? "root\n" : "root\r");
    // The administrator environment that server_connect asked for appears.
    std::string seen;
    for (int i = 0; i < 50 && seen.find("yes") == std::string::npos; ++i) {
      seen = client.server_recv("test -s /root/admin.src && echo yes");
      if (seen.find("yes") == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(seen.find("yes"), std::string::npos) << "docker=" << docker;
    client.close();
  }
  globals.is_docker = true;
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

// The web terminal's takeover: several threads race for one session's shell; one wins.
TEST_F(SshClientLab, ConsoleFlagIsClaimedOnceUnderTheRegistryMutex) {
  app::SessionRegistry registry;
  auto session = std::make_shared<sshClient>("10.0.0.1", 22, "u", "p");
  registry.insert("10.0.0.1", session);
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (claim_console(registry, "10.0.0.1", "u", "p")) ++won;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  EXPECT_EQ(claim_console(registry, "10.0.0.1", "u", "p"), nullptr);
  release_console(registry, "10.0.0.1");
  EXPECT_EQ(claim_console(registry, "10.0.0.1", "u", "other"), nullptr) << "other credentials";
  EXPECT_EQ(claim_console(registry, "10.0.0.1", "u", "p"), session);
}

}  // namespace
}  // namespace harbix::ssh
