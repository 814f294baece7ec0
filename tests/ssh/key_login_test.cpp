// Logins without a password against the lab: the lab user's key as it is, the same key behind a
// passphrase, an agent the test starts, and an RSA key in PEM format against an sshd of the
// test's own (the lab authorises only the lab user's key). A wrong passphrase says so, and a key
// that needs one is asked about once for all the logins of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "app/globals.h"
#include "lab_env.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/key_auth.h"
#include "ssh/ssh_client.h"
#include "support/key_login.h"
#include "support/local_port.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string shell_until(Channel& ch, const std::string& needle) {
  std::string text;
  char buf[4096];
  const auto deadline = Clock::now() + 15s;
  while (text.find(needle) == std::string::npos) {
    auto n = ch.read_until(buf, sizeof buf, deadline);
    if (!n || *n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

// Answers every passphrase question with `answer` (nullopt: declines) and counts them.
struct ScriptedAsker : PassphraseAsker {
  std::optional<std::string> answer;
  std::atomic<int> asked{0};
  void ask(std::uint64_t, const std::string&, std::function<void(std::optional<std::string>)> reply) override {
    ++asked;
    std::thread([reply, a = answer] {
      std::this_thread::sleep_for(50ms);  // as a person would, after the other logins queued up
      reply(a);
    }).detach();
  }
  void withdraw(std::uint64_t) override {}
};

class KeyLoginLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env.up()) FAIL() << "the lab is not running: start it with scripts/lab up";
    app::globals.timeout = 10;
    app::globals.vdi_user = env["LAB_VDI_USER"];
    keys = std::make_unique<test::TestKeys>(env["LAB_USER_KEY"]);
  }
  void TearDown() override {
    program_passphrases().set_asker(nullptr);
    program_passphrases().forget_all();
  }
  std::shared_ptr<sshClient> session(AuthMethod method, const std::filesystem::path& key = {},
                                     const std::string& passphrase = {}, const std::string& host = {}) {
    auto s = std::make_shared<sshClient>(host.empty() ? env["LAB_CONTROLLER"] : host, 22, env["LAB_USER"], "");
    s->auth = method;
    s->key_file = key.string();
    s->passphrase = passphrase;
    return s;
  }
  // Logs in and proves who the shell runs as.
  void expect_logged_in(sshClient& s) {
    s.connect();
    shell_until(*s.channel.get(), "$ ");
    s.send("id -un; echo DONE-$((6*7))");
    const std::string out = shell_until(*s.channel.get(), "DONE-42");
    EXPECT_NE(out.find("\n" + env["LAB_USER"] + "\r\n"), std::string::npos) << out;
    s.close();
  }
  const test::LabEnv& env = test::LabEnv::get();
  std::unique_ptr<test::TestKeys> keys;
};

TEST_F(KeyLoginLab, KeyEncryptedKeyAndAgentEachLogIn) {
  test::TestAgent agent(keys->plain());
  test::ScopedEnv sock("SSH_AUTH_SOCK", agent.socket());
  struct Case {
    const char* what;
    AuthMethod method;
    std::filesystem::path key;
    std::string passphrase;
  } cases[] = {
      {"key", AuthMethod::key_file, keys->plain(), ""},
      {"encrypted key", AuthMethod::key_file, keys->encrypted(), test::TestKeys::passphrase()},
      {"agent", AuthMethod::agent, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = session(c.method, c.key, c.passphrase);
    expect_logged_in(*s);
  }
}

TEST_F(KeyLoginLab, WrongOrMissingPassphraseSaysSo) {
  struct Case {
    std::string given;
    PassphraseError::Why why;
    std::string_view text;
  } cases[] = {
      {"not-the-passphrase", PassphraseError::Why::wrong, kPassphraseWrong},
      {"", PassphraseError::Why::needed, kPassphraseNeeded},  // nobody to ask
  };
  for (const auto& c : cases) {
    auto s = session(AuthMethod::key_file, keys->encrypted(), c.given);
    try {
      s->connect();
      ADD_FAILURE() << "logged in with passphrase '" << c.given << "'";
    } catch (const PassphraseError& e) {
      EXPECT_EQ(e.why(), c.why);
      EXPECT_EQ(std::string(e.what()), std::string(c.text) + ": " + keys->encrypted().string());
    }
  }
}

TEST_F(KeyLoginLab, PassphraseIsAskedOnceForAllLoginsOfTheRun) {
  auto asker = std::make_shared<ScriptedAsker>();
  asker->answer = "wrong guess";
  program_passphrases().set_asker(asker);
  // A wrong answer fails the logins that waited for it, and is not kept.
  EXPECT_THROW(session(AuthMethod::key_file, keys->encrypted())->connect(), PassphraseError);
  EXPECT_EQ(asker->asked.load(), 1);

  asker->answer = test::TestKeys::passphrase();
  std::vector<std::future<void>> logins;
  const std::string hosts[] = {env["LAB_CONTROLLER"], env["LAB_COMPUTE1"], env["LAB_COMPUTE2"], env["LAB_COMPUTE3"]};
  for (const auto& host : hosts)
    logins.push_back(std::async(std::launch::async, [&, host] {
      auto s = session(AuthMethod::key_file, keys->encrypted(), "", host);
      expect_logged_in(*s);
    }));
  for (auto& l : logins) l.get();
  EXPECT_EQ(asker->asked.load(), 2) << "one more question for the four logins together";
  // A later login (a reconnect) uses the kept answer.
  auto again = session(AuthMethod::key_file, keys->encrypted());
  expect_logged_in(*again);
  EXPECT_EQ(asker->asked.load(), 2);
}

TEST_F(KeyLoginLab, PemKeyWithPassphraseLogsInToAServerThatAuthorisesIt) {
  // The lab user by the lab's file of further keys where the running lab reads one, else root
  // on an sshd of the test's own that takes only this key.
  test::LabAuthorizedKey in_lab(env["LAB_AUTHORIZED_KEYS"], env["LAB_DIR"], keys->pem_public());
  std::unique_ptr<test::KeySshd> own;
  std::shared_ptr<sshClient> s;
  if (in_lab.added()) {
    s = session(AuthMethod::key_file, keys->pem(), test::TestKeys::passphrase());
    expect_logged_in(*s);
    return;
  }
  own = std::make_unique<test::KeySshd>("127.0.0.7", test::free_local_port(), keys->pem_public());
  s = std::make_shared<sshClient>(own->address(), own->port(), "root", "");
  s->auth = AuthMethod::key_file;
  s->key_file = keys->pem().string();
  s->passphrase = test::TestKeys::passphrase();
  s->connect();
  EXPECT_NE(shell_until(*s->channel.get(), test::KeySshd::kMarker).find(test::KeySshd::kMarker), std::string::npos);
  s->close();
  // The lab user's key is not authorised there: refused.
  auto other = std::make_shared<sshClient>(own->address(), own->port(), "root", "");
  other->auth = AuthMethod::key_file;
  other->key_file = keys->plain().string();
  EXPECT_THROW(other->connect(), Error);
}

TEST_F(KeyLoginLab, AgentWithoutTheKeyOrWithoutAnAgentIsRefused) {
  {
    test::TestAgent empty({});
    test::ScopedEnv sock("SSH_AUTH_SOCK", empty.socket());
    EXPECT_THROW(session(AuthMethod::agent)->connect(), Error);
  }
  test::ScopedEnv none("SSH_AUTH_SOCK", "");
  try {
    session(AuthMethod::agent)->connect();
    ADD_FAILURE() << "logged in without an agent";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("SSH_AUTH_SOCK"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace harbix::ssh
