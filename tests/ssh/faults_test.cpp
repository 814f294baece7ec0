// Every blocking wait of the SSH core ends on time: each operation of sshClient and the SFTP
// client, run against the lab's OpenSSH through the fault relay, on a link that freezes and on
// one that is reset; the keepalive that finds a frozen link without anyone asking; the root
// switch that never types the password where su did not ask for it; and a close that never
// waits behind a login.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/globals.h"
#include "app/text.h"
#include "lab_env.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/root.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"
#include "support/fault_relay.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using app::globals;
using Clock = std::chrono::steady_clock;
using test::FaultRelay;

constexpr int kDeadline = 3;  // seconds: the configured timeout in these tests

// How long `work` took to throw, and what it threw; fails the test when it returned.
struct Outcome {
  std::chrono::milliseconds took{};
  std::optional<Error::Kind> kind;
  std::string what;
};
Outcome time_failure(const std::function<void()>& work) {
  const auto start = Clock::now();
  Outcome o;
  try {
    work();
    o.what = "(returned)";
  } catch (const Error& e) {
    o.kind = e.kind();
    o.what = e.what();
  } catch (const std::exception& e) {
    o.what = std::string("(not an ssh::Error) ") + e.what();
  }
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return o;
}

class SshFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env.up()) GTEST_SKIP() << "the lab is not running";
    globals.vdi_user = env["LAB_VDI_USER"];
    globals.vdi_user_pwd = env["LAB_VDI_USER_PWD"];
    globals.vdi_root_pwd = env["LAB_ROOT_PWD"];
    globals.is_docker = false;
    globals.timeout = kDeadline;
    globals.keepalive = 0;  // the deadlines, not the keepalive, end these waits
  }
  void TearDown() override {
    globals.keepalive = 15;
    globals.timeout = 10;
  }
  std::shared_ptr<sshClient> user_session(FaultRelay& relay) {
    return std::make_shared<sshClient>(relay.address(), relay.port(), env["LAB_USER"], env["LAB_USER_PWD"]);
  }
  const test::LabEnv& env = test::LabEnv::get();
};

// A remote folder of this test run with a 64 MiB file in it, made over a direct login.
struct RemoteFiles {
  explicit RemoteFiles(const test::LabEnv& env) {
    sshClient direct(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
    direct.connect(10);
    folder = "/tmp/hx-faults-" + std::to_string(::getpid());
    direct.recv("mkdir -p " + folder + " && head -c 67108864 /dev/urandom > " + folder + "/big", 60s);
    direct.close();
  }
  std::string folder;
};

TEST_F(SshFaults, EveryBlockingWaitEndsOnAFrozenOrAResetLink) {
  RemoteFiles files(env);
  test::TempDir local;
  const std::string upload_source = (local.path() / "up").string();
  {
    std::ofstream out(upload_source, std::ios::binary);
    out << test::random_bytes(64u << 20, 23);
  }
  FaultRelay relay(env["LAB_CONTROLLER"], 22);

  // Each operation runs on a session logged in through the relay; `hit` is called when the
  // fault should strike (for transfers: once 8 MiB moved).
  using Op = std::function<void(sshClient&, const std::function<void()>& hit)>;
  auto sftp_op = [](std::function<void(Sftp&, const std::function<void()>&)> body) -> Op {
    return [body](sshClient& s, const std::function<void()>& hit) {
      auto sftp = s.get_sftp();
      body(*sftp, hit);
    };
  };
  auto once_past = [](const std::function<void()>& hit) {
    auto done = std::make_shared<bool>(false);
    return [hit, done](std::uint64_t moved, std::uint64_t) {
      if (!*done && moved > (8u << 20)) {
        *done = true;
        hit();
      }
    };
  };
  const std::string big = files.folder + "/big";
  struct Case {
    const char* name;
    Op op;
  } cases[] = {
      {"shell open", [](sshClient& s, auto hit) { hit(), s.ssh->invoke_shell(); }},
      {"recv", [](sshClient& s, auto hit) { hit(), s.recv("echo hello"); }},
      {"sftp open", [](sshClient& s, auto hit) { hit(), s.get_sftp(); }},
      {"stat", sftp_op([&](Sftp& f, auto hit) { hit(), f.stat(big); })},
      {"listing", sftp_op([&](Sftp& f, auto hit) { hit(), f.listdir_attr(files.folder); })},
      {"read", sftp_op([&](Sftp& f, auto hit) {
         auto file = f.open_file(big, "r");
         hit();
         file->read(1u << 20);
       })},
      {"write", sftp_op([&](Sftp& f, auto hit) {
         auto file = f.open_file(files.folder + "/w", "w");
         hit();
         file->write(std::string(1u << 20, 'x'));
       })},
      {"64 MiB get", sftp_op([&](Sftp& f, auto hit) {
         f.get(big, (local.path() / "down").string(), once_past(hit));
       })},
      {"64 MiB put", sftp_op([&](Sftp& f, auto hit) {
         f.put(upload_source, files.folder + "/up", once_past(hit));
       })},
      {"spread get", sftp_op([&](Sftp& f, auto hit) {
         TransferOptions o;
         o.channels = 3;
         f.get(big, (local.path() / "spread").string(), once_past(hit), o);
       })},
  };
  for (bool reset : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reset ? " on a reset link" : " on a frozen link"));
      relay.pass();
      auto session = user_session(relay);
      session->connect(kDeadline * 3);
      const Outcome o = time_failure([&] {
        c.op(*session, [&] { reset ? relay.reset() : relay.freeze(); });
      });
      EXPECT_TRUE(o.kind.has_value()) << o.what;
      if (reset)
        EXPECT_LT(o.took, 2500ms) << o.what;
      else
        EXPECT_LT(o.took, std::chrono::seconds(kDeadline) + 2500ms) << o.what;
      // Usable again once the link is back: a new login on the same object.
      relay.pass();
      session->close();
      ASSERT_NO_THROW(session->connect(kDeadline * 3));
      EXPECT_EQ(app::trim(session->recv("echo back")), "back");
      session->close();
    }
  }
  sshClient direct(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  direct.connect(10);
  direct.recv("rm -rf " + files.folder);
}

TEST_F(SshFaults, LoginsAndVdiCommandsEndAtTheirDeadlineOnAFrozenLink) {
  FaultRelay relay(env["LAB_CONTROLLER"], 22);
  relay.freeze();
  // A listener that takes the connection and never speaks: the login's own limit.
  const Outcome login = time_failure([&] { user_session(relay)->connect(kDeadline); });
  EXPECT_EQ(login.kind, Error::Kind::connect) << login.what;
  EXPECT_LT(login.took, std::chrono::seconds(kDeadline) + 2s) << login.what;

  // The management login goes to port 22 of its host: a relay of its own address.
  FaultRelay host(env["LAB_CONTROLLER"], 22, "127.0.0.97", 22);
  sshClient vdi(host.address());
  ASSERT_NO_THROW(vdi.server_connect());
  EXPECT_NE(vdi.server_recv("hostname").find("deskora-ctl"), std::string::npos);
  host.freeze();
  const Outcome command = time_failure([&] { vdi.server_recv("hostname"); });
  EXPECT_TRUE(command.kind.has_value()) << command.what;
  EXPECT_LT(command.took, std::chrono::seconds(2 * kDeadline) + 2s) << command.what;
  host.pass();
  vdi.close();
}

TEST_F(SshFaults, AFrozenLinkIsFoundLostByTheKeepaliveAlone) {
  globals.keepalive = 1;
  FaultRelay relay(env["LAB_CONTROLLER"], 22);
  auto session = user_session(relay);
  std::promise<std::string> lost;
  std::atomic<int> reports{0};
  session->set_on_lost([&](const std::string& why) {
    if (reports++ == 0) lost.set_value(why);
  });
  session->connect();
  auto transport = session->ssh->get_transport();
  // A quiet but live link stays up over several intervals.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(session->is_connected());
  EXPECT_GE(transport->keepalives_sent(), 2);
  EXPECT_TRUE(session->linkok());

  relay.freeze();
  const auto frozen = Clock::now();
  auto verdict = lost.get_future();
  ASSERT_EQ(verdict.wait_for(10s), std::future_status::ready) << "no loss reported";
  const auto took = Clock::now() - frozen;
  EXPECT_LE(took, 4s + 1500ms);  // three unanswered intervals, plus one
  EXPECT_NE(verdict.get().find("Keepalive"), std::string::npos);
  EXPECT_EQ(transport->keepalives_unanswered(), 3);
  EXPECT_FALSE(session->is_connected());
  EXPECT_FALSE(session->linkok());
  // Whoever waited on the connection fails with the lost kind.
  try {
    session->recv("true");
    ADD_FAILURE() << "a command ran on a lost connection";
  } catch (const Error& e) {
    // linkok() above closed the dead session: "Not connected" then.
    EXPECT_TRUE(e.kind() == Error::Kind::lost || e.kind() == Error::Kind::closed) << e.what();
  }
  EXPECT_EQ(reports.load(), 1);
}

TEST_F(SshFaults, LinkokIsARoundTripNotAQueuedMessage) {
  FaultRelay relay(env["LAB_CONTROLLER"], 22);
  auto session = user_session(relay);
  session->connect();
  EXPECT_TRUE(session->linkok());
  // The shell's prompt comes after the login; on a loaded machine it may take a while. Let it
  // arrive before the freeze, so that the probe below can only be answered by the link.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(session->linkok());
  relay.freeze();
  // What was already on its way (the shell's prompt) may still arrive: a sign of life from
  // before the freeze, not an answer.
  std::this_thread::sleep_for(500ms);
  // A packet the pump had not taken yet when the link froze (a loaded machine) may still
  // count for one probe; the next one can only be answered by the link. A queued message
  // would say true every time.
  const Outcome probe = time_failure([&] {
    for (int i = 0; i < 3; ++i)
      if (!session->linkok()) throw Error(Error::Kind::lost, "linkok false");
  });
  EXPECT_EQ(probe.what, "linkok false");
  EXPECT_LT(probe.took, std::chrono::seconds(kDeadline) + 2s);
  EXPECT_FALSE(session->is_connected()) << "a silent session is closed";
}

// A wrong root password, and an su that never asks: the switch ends with its error within
// its deadline, and the password was never typed where su did not ask for it.
TEST_F(SshFaults, TheRootSwitchTypesThePasswordOnlyWhereSuAskedForIt) {
  globals.vdi_root_pwd = "wrong-root-pwd-7";
  sshClient refused(env["LAB_CONTROLLER"], 22, env["LAB_VDI_USER"], env["LAB_VDI_USER_PWD"]);
  // su takes its time to refuse (pam's delay after a failure): the connect's own limit.
  const Outcome wrong = time_failure([&] { refused.connect(10); });
  EXPECT_EQ(wrong.kind, Error::Kind::auth) << wrong.what;
  EXPECT_EQ(wrong.what, std::string(kSuFailed) + ": su: Authentication failure");
  EXPECT_FALSE(refused.is_connected()) << "a login whose switch failed leaves nothing open";

  // A shell whose "su" prints no prompt and echoes whatever is typed next.
  LoginOptions login;
  login.host = env["LAB_CONTROLLER"];
  login.port = 22;
  login.username = env["LAB_USER"];
  login.password = env["LAB_USER_PWD"];
  login.timeout = 10s;
  auto t = Transport::login(login);
  auto ch = t->open_session();
  ch->request_pty();
  ch->invoke_shell();
  write_line(*ch, "su() { read -r line; echo \"typed:$line\"; }");
  const Outcome silent = time_failure([&] {
    su_in_shell(*ch, {env["LAB_USER"], "never-asked-pwd-8"}, Clock::now() + std::chrono::seconds(kDeadline));
  });
  EXPECT_EQ(silent.kind, Error::Kind::auth) << silent.what;
  EXPECT_EQ(silent.what.rfind(std::string(kSuFailed) + ": ", 0), 0u) << silent.what;
  EXPECT_LT(silent.took, std::chrono::seconds(kDeadline) + 2s);
  write_line(*ch, "");  // ends the stand-in's read: whatever it got is printed
  std::string rest;
  char buf[4096];
  const auto until = Clock::now() + 2s;
  while (auto n = ch->read_until(buf, sizeof buf, until)) {
    if (*n == 0) break;
    rest.append(buf, *n);
  }
  EXPECT_EQ(rest.find("never-asked-pwd-8"), std::string::npos) << rest;
  EXPECT_NE(rest.find("typed:"), std::string::npos) << rest;
  t->close();
  globals.vdi_root_pwd = env["LAB_ROOT_PWD"];
}

// close() returns at once while a login hangs on a silent host or on a root switch that never
// ends, and the login then fails instead of leaving a connection behind.
TEST_F(SshFaults, CloseNeverWaitsBehindALogin) {
  FaultRelay silent(env["LAB_CONTROLLER"], 22);
  silent.freeze();
  auto stuck = user_session(silent);
  auto login = std::async(std::launch::async, [&] { return time_failure([&] { stuck->connect(30); }); });
  std::this_thread::sleep_for(500ms);
  const auto start = Clock::now();
  stuck->close();
  EXPECT_LT(Clock::now() - start, 500ms);
  const Outcome o = login.get();
  EXPECT_TRUE(o.kind == Error::Kind::cancelled || o.kind == Error::Kind::connect) << o.what;
  EXPECT_LT(o.took, 3s) << o.what;
  EXPECT_FALSE(stuck->is_connected());

  // A VDI connect that stalls after its login, at the root switch or the administrator file.
  FaultRelay relay(env["LAB_CONTROLLER"], 22, "127.0.0.97", 22);
  auto vdi = std::make_shared<sshClient>(relay.address());
  globals.timeout = 30;
  std::atomic<bool> froze{false};
  std::thread freezer([&] {
    while (!vdi->ssh->get_transport()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    relay.freeze();
    froze = true;
  });
  auto connect = std::async(std::launch::async, [&] { return time_failure([&] { vdi->server_connect(); }); });
  while (!froze) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  const auto close_start = Clock::now();
  vdi->close();
  EXPECT_LT(Clock::now() - close_start, 500ms);
  const Outcome v = connect.get();
  freezer.join();
  EXPECT_TRUE(v.kind.has_value()) << v.what;
  EXPECT_LT(v.took, 5s) << v.what;
}

}  // namespace
}  // namespace harbix::ssh
