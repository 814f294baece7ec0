// The program's known_hosts check against the lab's OpenSSH servers. A changed key is made
// the way a client meets it: a relay of the test's own on 127.0.0.1 stands in front of a lab
// host, and the test's known_hosts holds another host's key for that address and port.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "lab_env.h"
#include "ssh/known_hosts_fixture.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/local_port.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::LabEnv;

LoginOptions login_to(const LabEnv& env, const std::string& host, int port, std::shared_ptr<HostKeyPolicy> policy) {
  LoginOptions o;
  o.host = host;
  o.port = port;
  o.username = env["LAB_USER"];
  o.password = env["LAB_USER_PWD"];
  o.timeout = 10s;
  o.policy = std::move(policy);
  return o;
}

std::size_t line_count(const fs::path& file) {
  const std::string text = test::file_text(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class KnownHostsLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env.up()) GTEST_FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)";
  }
  const LabEnv& env = LabEnv::get();
  test::KnownHostsFile known;
};

TEST_F(KnownHostsLab, TheFirstLoginAsksATrustWritesOneLineSshKeygenFindsAndTheSecondAsksNothing) {
  const int relay_port = test::free_local_port();
  test::HostRelay relay("127.0.0.1", relay_port, env["LAB_CONTROLLER"], 22);
  struct Case {
    std::string host;
    int port;
    std::string name;  // as known_hosts and ssh-keygen name it
  };
  const Case cases[] = {
      {env["LAB_CONTROLLER"], 22, env["LAB_CONTROLLER"]},
      {"127.0.0.1", relay_port, "[127.0.0.1]:" + std::to_string(relay_port)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::KnownHostsFile k;
    auto policy = k.policy();
    const HostKey server = test::presented_key(c.host, c.port);

    Transport::login(login_to(env, c.host, c.port, policy))->close();
    ASSERT_EQ(k.asker->asked().size(), 1u);
    const HostKeyQuestion q = k.asker->asked()[0];
    EXPECT_EQ(q.kind, HostKeyQuestion::Kind::unknown);
    ASSERT_EQ(q.keys.size(), 1u);
    EXPECT_EQ(q.keys[0].host, c.host);
    EXPECT_EQ(q.keys[0].port, c.port);
    EXPECT_EQ(q.keys[0].type, server.type);
    EXPECT_EQ(q.keys[0].sha256, server.sha256);
    EXPECT_EQ(q.keys[0].sha256.rfind("SHA256:", 0), 0u);

    EXPECT_EQ(test::file_text(k.file), c.name + " " + server.type + " " + server.base64 + "\n");
    auto [found, status] = test::keygen_find(c.name, k.file);
    EXPECT_EQ(status, 0) << found;
    EXPECT_NE(found.find(server.base64), std::string::npos) << found;

    // A new check of the same file, as after a restart: it knows the host and asks nothing.
    Transport::login(login_to(env, c.host, c.port, k.policy()))->close();
    EXPECT_EQ(k.asker->asked().size(), 1u);
    EXPECT_EQ(line_count(k.file), 1u);
  }
}

TEST_F(KnownHostsLab, ThisTimeOnlyAcceptsWithoutWritingAndCancelRefuses) {
  known.asker->answer_with(HostKeyQuestion::Kind::unknown, HostKeyAnswer::once);
  auto policy = known.policy();
  Transport::login(login_to(env, env["LAB_CONTROLLER"], 22, policy))->close();
  Transport::login(login_to(env, env["LAB_CONTROLLER"], 22, policy))->close();
  EXPECT_EQ(known.asker->asked().size(), 1u) << "accepted for the rest of the run";
  EXPECT_FALSE(fs::exists(known.file));

  known.asker->answer_with(HostKeyQuestion::Kind::unknown, HostKeyAnswer::cancel);
  try {
    Transport::login(login_to(env, env["LAB_COMPUTE1"], 22, known.policy()));
    FAIL() << "logged in";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::host_key) << e.what();
    EXPECT_NE(std::string(e.what()).find("not accepted"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(known.file));
}

// What the lab's sshd logged for `user` since `from` (sshd names the user as soon as a client
// asks to authenticate).
std::string sshd_lines_about(const fs::path& log, std::uintmax_t from, const std::string& user) {
  const std::string text = test::file_text(log);
  std::string lines;
  std::istringstream in(text.substr(std::min<std::size_t>(from, text.size())));
  for (std::string line; std::getline(in, line);)
    if (line.find(user) != std::string::npos) lines += line + "\n";
  return lines;
}

TEST_F(KnownHostsLab, AChangedKeyIsRefusedWithBothFingerprintsBeforeAuthenticationAndOnlyReplaceChangesTheFile) {
  const int port = test::free_local_port();
  test::HostRelay relay("127.0.0.1", port, env["LAB_CONTROLLER"], 22);
  const std::string name = "[127.0.0.1]:" + std::to_string(port);
  const HostKey server = test::presented_key("127.0.0.1", port);
  // Another lab host's key of the same type stands for the key the file knew before.
  const HostKey before = test::presented_key(env["LAB_COMPUTE1"], 22);
  ASSERT_EQ(before.type, server.type);
  ASSERT_NE(before.sha256, server.sha256);
  fs::create_directories(known.file.parent_path());
  const std::string stored = "# kept\n" + env["LAB_COMPUTE2"] + " " + before.type + " " + before.base64 + "\n" + name +
                             " " + before.type + " " + before.base64 + "\n";
  std::ofstream(known.file) << stored;

  const fs::path log = fs::path(env["LAB_DIR"]) / "logs" / "sshd-controller.log";
  ASSERT_TRUE(fs::exists(log)) << log;
  const std::string user = "hk" + std::to_string(std::random_device{}());
  struct Case {
    const char* name;
    bool asker;
    std::optional<HostKeyAnswer> answer;
  };
  const Case refusals[] = {
      {"the engineer cancels the warning", true, HostKeyAnswer::cancel},
      {"nobody to warn", false, std::nullopt},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    known.asker->answer_with(HostKeyQuestion::Kind::changed, c.answer);
    const std::size_t asked = known.asker->asked().size();
    const auto log_size = fs::file_size(log);
    LoginOptions o = login_to(env, "127.0.0.1", port, known.policy(HostKeyMode::ask, c.asker));
    o.username = user;
    try {
      Transport::login(o);
      FAIL() << "logged in";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::host_key) << e.what();
      EXPECT_NE(std::string(e.what()).find(server.sha256), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(before.sha256), std::string::npos) << e.what();
    }
    if (c.asker) {
      ASSERT_EQ(known.asker->asked().size(), asked + 1);
      const HostKeyQuestion q = known.asker->asked().back();
      EXPECT_EQ(q.kind, HostKeyQuestion::Kind::changed);
      EXPECT_EQ(q.keys.at(0).sha256, server.sha256);
      EXPECT_EQ(q.known_sha256, before.sha256);
      EXPECT_EQ(q.known_type, before.type);
    }
    EXPECT_EQ(test::file_text(known.file), stored) << "the file is not touched";
    std::this_thread::sleep_for(300ms);  // sshd's log line of a login would be written by now
    EXPECT_EQ(sshd_lines_about(log, log_size, user), "") << "no authentication reached the host";
  }

  // The same user name does show in sshd's log once a login gets as far as authenticating.
  {
    const auto log_size = fs::file_size(log);
    LoginOptions o = login_to(env, "127.0.0.1", port, nullptr);
    o.username = user;
    EXPECT_THROW(Transport::login(o), Error);
    std::string seen;
    for (int i = 0; i < 50 && seen.empty(); ++i, std::this_thread::sleep_for(100ms))
      seen = sshd_lines_about(log, log_size, user);
    EXPECT_NE(seen, "") << "sshd logs an authenticating user";
  }

  // "replace": the host's old line goes, the server's key takes its place, the rest stays.
  known.asker->answer_with(HostKeyQuestion::Kind::changed, HostKeyAnswer::replace);
  Transport::login(login_to(env, "127.0.0.1", port, known.policy()))->close();
  const std::string now = test::file_text(known.file);
  EXPECT_EQ(now, "# kept\n" + env["LAB_COMPUTE2"] + " " + before.type + " " + before.base64 + "\n" + name + " " +
                     server.type + " " + server.base64 + "\n");
  auto [found, status] = test::keygen_find(name, known.file);
  EXPECT_EQ(status, 0) << found;
  EXPECT_NE(found.find(server.base64), std::string::npos) << found;
  EXPECT_EQ(found.find(before.base64), std::string::npos) << found;
  const std::size_t asked = known.asker->asked().size();
  Transport::login(login_to(env, "127.0.0.1", port, known.policy()))->close();
  EXPECT_EQ(known.asker->asked().size(), asked) << "known now";
}

TEST_F(KnownHostsLab, TheModeDecidesAboutAnUnknownKeyAndNoQuestionIsAsked) {
  struct Case {
    const char* name;
    HostKeyMode mode;
    bool asker;
    bool logs_in;
  };
  const Case cases[] = {
      {"strict", HostKeyMode::strict, true, false},
      {"strict without an asker", HostKeyMode::strict, false, false},
      {"accept-new", HostKeyMode::accept_new, true, true},
      {"ask without an asker: trusted on first use", HostKeyMode::ask, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::KnownHostsFile k;
    try {
      Transport::login(login_to(env, env["LAB_CONTROLLER"], 22, k.policy(c.mode, c.asker)))->close();
      EXPECT_TRUE(c.logs_in);
    } catch (const Error& e) {
      EXPECT_FALSE(c.logs_in) << e.what();
      EXPECT_EQ(e.kind(), Error::Kind::host_key);
      EXPECT_NE(std::string(e.what()).find("you have requested strict checking"), std::string::npos) << e.what();
    }
    EXPECT_EQ(k.asker->asked().size(), 0u);
    EXPECT_EQ(line_count(k.file), c.logs_in ? 1u : 0u);
    if (c.logs_in) {
      EXPECT_EQ(test::keygen_find(env["LAB_CONTROLLER"], k.file).second, 0);
    }
  }
}

// A key of another type than the file holds for the host is no first use: no mode takes it,
// only the engineer, asked with a note that other types are known.
TEST_F(KnownHostsLab, AKeyOfAnotherTypeThanTheFilesIsTakenOnlyByTheEngineer) {
  const int port = test::free_local_port();
  test::HostRelay relay("127.0.0.1", port, env["LAB_CONTROLLER"], 22);
  const HostKey server = test::presented_key("127.0.0.1", port);
  ASSERT_NE(server.type, "ssh-rsa");
  const fs::path rsa = known.dir / "other";
  ASSERT_EQ(test::run_command("ssh-keygen -q -t rsa -b 2048 -N '' -C '' -f '" + rsa.string() + "'").second, 0);
  std::string pub = test::file_text(rsa.string() + ".pub");
  pub = pub.substr(0, pub.find_last_not_of(" \n") + 1);
  struct Case {
    const char* name;
    HostKeyMode mode;
    bool asker;
    bool logs_in;
  };
  const Case cases[] = {
      {"accept-new without an asker", HostKeyMode::accept_new, false, false},
      {"ask without an asker", HostKeyMode::ask, false, false},
      {"accept-new, the engineer trusts it", HostKeyMode::accept_new, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::KnownHostsFile k;
    fs::create_directories(k.file.parent_path());
    const std::string stored = "[127.0.0.1]:" + std::to_string(port) + " " + pub + "\n";
    std::ofstream(k.file) << stored;
    try {
      Transport::login(login_to(env, "127.0.0.1", port, k.policy(c.mode, c.asker)))->close();
      EXPECT_TRUE(c.logs_in);
    } catch (const Error& e) {
      EXPECT_FALSE(c.logs_in) << e.what();
      EXPECT_NE(std::string(e.what()).find("keys of other types"), std::string::npos) << e.what();
    }
    if (c.asker) {
      ASSERT_EQ(k.asker->asked().size(), 1u);
      EXPECT_TRUE(k.asker->asked()[0].other_types_known);
    }
    EXPECT_EQ(line_count(k.file), c.logs_in ? 2u : 1u);
  }
}

// The session object every window logs in with (quick connect, transfers, VDI and node
// sessions, storage windows) checks through the program's known_hosts once it is installed.
TEST_F(KnownHostsLab, EverySessionObjectChecksThroughTheProgramsKnownHosts) {
  install_program_host_keys(known.policy());
  struct Uninstall {
    ~Uninstall() { install_program_host_keys(nullptr); }
  } uninstall;
  for (int i = 0; i < 2; ++i) {
    sshClient session(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
    session.connect(10);
    EXPECT_EQ(session.recv("echo ok"), "ok\n");
    session.close();
  }
  EXPECT_EQ(known.asker->asked().size(), 1u) << "asked at the first login only";
  EXPECT_EQ(test::keygen_find(env["LAB_CONTROLLER"], known.file).second, 0);
}

// A batch's check notes the new keys of its logins instead of asking, once per host; one
// question then lists them all, and the logins that follow need no question.
TEST_F(KnownHostsLab, ABatchNotesItsNewKeysAndOneQuestionCoversThemAll) {
  auto policy = known.policy();
  auto batch = std::make_shared<HostKeyBatch>(policy);
  const std::vector<std::string> hosts = {env["LAB_CONTROLLER"], env["LAB_COMPUTE1"], env["LAB_COMPUTE2"],
                                          env["LAB_COMPUTE3"]};
  std::vector<std::thread> logins;
  std::atomic<int> held{0};
  for (const auto& h : hosts)
    logins.emplace_back([&, h] {
      try {
        Transport::login(login_to(env, h, 22, batch));
      } catch (const Error& e) {
        if (e.kind() == Error::Kind::host_key && batch->deferred(h, 22)) ++held;
      }
    });
  for (auto& t : logins) t.join();
  EXPECT_EQ(held, 4);
  EXPECT_EQ(known.asker->asked().size(), 0u);
  const std::vector<HostKey> noted = batch->finish_gathering();
  ASSERT_EQ(noted.size(), 4u);
  EXPECT_TRUE(policy->ask_about(noted));
  ASSERT_EQ(known.asker->asked().size(), 1u);
  EXPECT_EQ(known.asker->asked()[0].keys.size(), 4u);
  EXPECT_EQ(line_count(known.file), 4u);
  for (const auto& h : hosts) {
    Transport::login(login_to(env, h, 22, batch))->close();
    EXPECT_EQ(test::keygen_find(h, known.file).second, 0) << h;
  }
  EXPECT_EQ(known.asker->asked().size(), 1u);
}

}  // namespace
}  // namespace harbix::ssh
