// The transport against the lab's OpenSSH servers: logins and their failures, exec and
// shell channels, the readiness descriptor, flow control and the shell's bounded tail.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "lab_env.h"
#include "run_remote.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/transport.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using test::random_bytes;
using test::LabEnv;

LoginOptions user_login(const LabEnv& env) {
  LoginOptions o;
  o.host = env["LAB_CONTROLLER"];
  o.username = env["LAB_USER"];
  o.password = env["LAB_USER_PWD"];
  o.timeout = 10s;
  return o;
}

using test::run;

bool fd_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(TransportLogin, EachAuthenticationMethodLogsIn) {
  HARBIX_REQUIRE_LAB();
  struct Case {
    const char* name;
    LoginOptions options;
  };
  LoginOptions password = user_login(env);
  LoginOptions key = user_login(env);
  key.password.clear();
  key.key = PrivateKey{test::read_file(env["LAB_USER_KEY"]), ""};
  for (const Case& c : {Case{"password", password}, Case{"publickey", key}}) {
    auto t = Transport::login(c.options);
    EXPECT_TRUE(t->is_active()) << c.name;
    EXPECT_EQ(run(*t, "id -un"), env["LAB_USER"] + "\n") << c.name;
  }
  // Keyboard-interactive on its own, the way a two-factor login drives it.
  auto t = Transport::open(env["LAB_CONTROLLER"], 22, env["LAB_USER"], 10s, nullptr);
  auto methods = t->auth_methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "keyboard-interactive"), methods.end());
  std::vector<std::string> seen_prompts;
  auto answer = [&](const std::string&, const std::string&, const std::vector<std::string>& prompts) {
    seen_prompts.insert(seen_prompts.end(), prompts.begin(), prompts.end());
    return std::vector<std::string>(prompts.size(), env["LAB_USER_PWD"]);
  };
  ASSERT_EQ(t->auth_kbdint(answer), AuthResult::success);
  t->start();
  EXPECT_EQ(run(*t, "id -un"), env["LAB_USER"] + "\n");
  ASSERT_EQ(seen_prompts.size(), 1u);
  EXPECT_NE(seen_prompts[0].find("assword"), std::string::npos);
}

// The sockets a program started now would inherit from this process.
int sockets_a_child_inherits() {
  FILE* p = ::popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c '^socket:'", "r");
  char line[32] = {};
  const bool read = p && std::fgets(line, sizeof line, p);
  if (p) ::pclose(p);
  return read ? std::atoi(line) : -1;
}

TEST(TransportLogin, ProgramsStartedLaterDoNotHoldTheConnection) {
  HARBIX_REQUIRE_LAB();
  // A web engine's helper started while a session is open would otherwise keep its
  // connection alive after the program closed it.
  const int before = sockets_a_child_inherits();
  auto t = Transport::login(user_login(env));
  ASSERT_TRUE(t->is_active());
  EXPECT_EQ(sockets_a_child_inherits(), before);
}

TEST(TransportLogin, FailuresCarryLibsshText) {
  HARBIX_REQUIRE_LAB();
  struct Case {
    const char* name;
    std::string host;
    std::string password;
    Error::Kind kind;
    const char* text;  // a part of libssh's message
  } cases[] = {
      {"refused", env["LAB_REFUSED"], env["LAB_USER_PWD"], Error::Kind::connect, "Connection refused"},
      {"silent", env["LAB_SILENT"], env["LAB_USER_PWD"], Error::Kind::connect, "imeout"},
      {"wrong password", env["LAB_CONTROLLER"], "wrong-password", Error::Kind::auth, "Access denied"},
  };
  for (const auto& c : cases) {
    LoginOptions o = user_login(env);
    o.host = c.host;
    o.password = c.password;
    o.timeout = c.kind == Error::Kind::auth ? 10s : 2s;  // PAM delays a refusal by seconds
    try {
      Transport::login(o);
      ADD_FAILURE() << c.name << ": logged in";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(TransportLogin, HostKeyPolicyDecides) {
  HARBIX_REQUIRE_LAB();
  struct Refuse : HostKeyPolicy {
    HostKey seen;
    void check(const HostKey& key) override {
      seen = key;
      throw Error(Error::Kind::host_key, "refused " + key.type);
    }
  };
  auto refuse = std::make_shared<Refuse>();
  LoginOptions o = user_login(env);
  o.policy = refuse;
  try {
    Transport::login(o);
    FAIL() << "logged in";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::host_key);
  }
  EXPECT_EQ(refuse->seen.host, env["LAB_CONTROLLER"]);
  EXPECT_FALSE(refuse->seen.base64.empty());
  EXPECT_EQ(refuse->seen.sha256.rfind("SHA256:", 0), 0u);

  // The remembering policy accepts the same key again and refuses a different one.
  auto remember = std::make_shared<RememberPolicy>();
  o.policy = remember;
  Transport::login(o);
  Transport::login(o);
  HostKey other = refuse->seen;
  other.base64 = "AAAA" + other.base64.substr(4, other.base64.size() - 8) + "AAAA";
  EXPECT_THROW(remember->check(other), Error);
}

TEST(TransportChannels, ExecSeparatesOutputErrorAndStatus) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  auto ch = t->open_session();
  ch->exec("printf 'out\\n'; printf 'err\\n' >&2; exit 3");
  std::string out;
  char buf[256];
  while (std::size_t n = ch->read(buf, sizeof buf)) out.append(buf, n);
  EXPECT_EQ(out, "out\n");
  EXPECT_TRUE(ch->at_end());
  EXPECT_TRUE(fd_readable(ch->fileno())) << "the end of output keeps the descriptor readable";
  EXPECT_EQ(ch->take_stderr(), "err\n");
  // exit-status arrives before the channel closes; wait for the close.
  ch->wait_readable(std::chrono::steady_clock::now() + 5s);
  for (int i = 0; i < 100 && !ch->exit_status(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ch->exit_status(), 3);
}

TEST(TransportChannels, ShellHasTerminalTypeAndResizes) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  auto ch = t->open_session();
  ch->request_pty("xterm", 80, 24);
  ch->invoke_shell();
  ch->resize_pty(120, 40);
  ch->write("stty -echo; echo \"T=$TERM S=$(stty size)\"; exit\n");
  std::string out;
  char buf[1024];
  while (std::size_t n = ch->read(buf, sizeof buf)) out.append(buf, n);
  EXPECT_NE(out.find("T=xterm S=40 120"), std::string::npos) << out;
}

TEST(TransportChannels, ReadinessDescriptorFollowsTheBuffer) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  auto ch = t->open_session();
  ch->exec("cat");
  EXPECT_FALSE(fd_readable(ch->fileno()));
  EXPECT_FALSE(ch->try_read(100).has_value());
  ch->write("ping");
  pollfd p{ch->fileno(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  std::string got;
  while (got.size() < 4) {
    auto piece = ch->try_read(100);
    if (piece) got += *piece;
    else ::poll(&p, 1, 10000);
  }
  EXPECT_EQ(got, "ping");
  EXPECT_FALSE(fd_readable(ch->fileno())) << "drained";
  ch->send_eof();
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_EQ(ch->try_read(100), std::string());  // the end
}

// Writes far beyond the window while the reader is slow: every byte comes back once, in order.
TEST(TransportChannels, QueuedWritesAndBackpressureKeepEveryByte) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  auto ch = t->open_session();
  ch->set_overflow(Channel::Overflow::block, 64 * 1024);
  ch->exec("cat");
  const std::string data = random_bytes(12 << 20, 7);
  std::thread writer([&] {
    for (std::size_t at = 0; at < data.size(); at += 100000) ch->write(std::string_view(data).substr(at, 100000));
    ch->send_eof();
  });
  std::string back;
  char buf[8192];
  while (std::size_t n = ch->read(buf, sizeof buf)) {
    back.append(buf, n);
    if (back.size() < (1u << 20)) std::this_thread::sleep_for(1ms);  // a slow reader at first
  }
  writer.join();
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
}

// A reader that keeps up only slowly holds the remote writer back: what the remote side has
// written beyond what was read stays within the buffers and about two channel windows, however
// long the reader goes on (a terminal's Ctrl+C must not wait behind megabytes).
TEST(TransportChannels, SlowReaderHoldsTheWriterWithinABound) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  const std::string progress = "/tmp/harbix-flow-" + std::to_string(::getpid());
  auto ch = t->open_session();
  ch->set_overflow(Channel::Overflow::block, 256 * 1024);
  ch->exec("python3 -c 'import os\nb = b\"x\" * 16384\nn = 0\nwhile n < (256 << 20):\n"
           "    os.write(1, b)\n    n += len(b)\n    if n % 65536 == 0: open(\"" + progress +
           "\", \"w\").write(str(n))\n'");
  std::size_t got = 0;
  char buf[16384];
  while (got < (12u << 20)) {
    std::size_t n = ch->read(buf, sizeof buf);
    ASSERT_NE(n, 0u) << "the writer ended early: " << ch->take_stderr();
    got += n;
    std::this_thread::sleep_for(200us);
  }
  std::this_thread::sleep_for(500ms);  // the writer runs as far ahead as it is let
  const std::string count = run(*t, "cat " + progress + "; rm -f " + progress);
  ASSERT_FALSE(count.empty());
  const std::size_t written = std::stoull(count);
  EXPECT_LE(written - got, 5u << 20) << "written " << written << ", read " << got;
}

TEST(TransportChannels, UnreadShellKeepsOnlyItsTail) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  auto ch = t->open_session();
  ch->set_overflow(Channel::Overflow::keep_tail, 4096);
  ch->exec("seq 1 200000; echo END");
  // Nobody reads while the command runs; it must still finish.
  for (int i = 0; i < 1000 && !ch->at_end(); ++i) {
    std::string peek;
    if (ch->is_closed()) break;
    std::this_thread::sleep_for(10ms);
  }
  std::string tail;
  while (!ch->take(tail) || !ch->at_end()) ch->wait_readable(std::chrono::steady_clock::now() + 10s);
  EXPECT_LE(tail.size(), 4096u);
  EXPECT_EQ(tail.substr(tail.size() - 11), "200000\nEND\n");
}

TEST(TransportChannels, ManyThreadsShareOneConnection) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        std::string want = std::to_string(i * 100 + k);
        if (run(*t, "echo " + want) == want + "\n") ++good;
        t->send_ignore();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 30);
  EXPECT_TRUE(t->is_active());
}

TEST(TransportChannels, ClosedTransportRefusesWork) {
  HARBIX_REQUIRE_LAB();
  auto t = Transport::login(user_login(env));
  auto ch = t->open_session();
  ch->exec("sleep 30");
  std::thread reader([&] {
    char buf[16];
    EXPECT_THROW(ch->read(buf, sizeof buf), Error);
  });
  std::this_thread::sleep_for(100ms);
  t->close();
  reader.join();
  EXPECT_FALSE(t->is_active());
  EXPECT_THROW(t->open_session(), Error);
  EXPECT_THROW(t->send_ignore(), Error);
  EXPECT_THROW(ch->write("x"), Error);
  EXPECT_TRUE(fd_readable(ch->fileno()));
}

}  // namespace
}  // namespace harbix::ssh
