#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/globals.h"
#include "ssh/channel.h"
#include "ssh/known_hosts_fixture.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "workspace/broadcast.h"
#include "workspace/compat_terminal.h"
#include "workspace/connections.h"

namespace harbix::workspace {
namespace {

using namespace std::chrono_literals;
using Session = Connections::Session;

// The test's own thread plays the GUI thread: posted calls wait here until run_until runs them.
class GuiQueue {
 public:
  app::Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      ready_.notify_all();
    };
  }
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !calls_.empty(); })) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
};

const char* ball_name(Ball b) { return b == Ball::green ? "green" : b == Ball::red ? "red" : "yellow"; }

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_.up()) GTEST_FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)";
    app::globals.max_thread = 2;
    app::globals.timeout = 10;
    Connections::Events e;
    e.rows_added = [this](const std::vector<Connections::Row>& rows) {
      for (const auto& r : rows) events_.push_back("row " + r.host);
    };
    e.ball = [this](const std::string& host, Ball b) {
      balls_[host] = b;
      events_.push_back(host + " " + ball_name(b));
    };
    e.task = [this](const std::string& host, std::string_view t) { tasks_[host] = std::string(t); };
    e.online = [this](int n) { shown_online_ = n; };
    e.batch_done = [this](const Session& s) { done_.push_back(s ? s->host.get() : "none"); };
    e.closed_all = [this] { ++closed_all_; };
    connections_ = std::make_unique<Connections>(gui_.post(), e, registry_, current_);
  }
  void TearDown() override {
    if (!connections_) return;
    connections_->close_all();
    connections_->wait_background();
  }
  ConnectInfo form(const char* count, const char* start) const {
    return {count, start, "22", lab_["LAB_USER"], lab_["LAB_USER_PWD"], "", ""};
  }
  // Runs the GUI queue until the batch ended (its tab opened, or everything closed).
  void finish_batch() {
    const auto done = done_.size();
    const int closed = closed_all_;
    ASSERT_TRUE(gui_.run_until([&] { return done_.size() > done || closed_all_ > closed; }));
  }
  // The last host that turned green in the events.
  std::string last_green() const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->ends_with(" green")) return it->substr(0, it->find(' '));
    return "";
  }

  const test::LabEnv& lab_ = test::LabEnv::get();
  GuiQueue gui_;
  app::SessionRegistry registry_;
  app::Shared<Session> current_;
  std::unique_ptr<Connections> connections_;
  std::vector<std::string> events_;
  std::map<std::string, Ball> balls_;
  std::map<std::string, std::string> tasks_;
  std::vector<std::string> done_;
  int shown_online_ = -1;
  int closed_all_ = 0;
};

// The program's known_hosts check with a scripted engineer: a batch of four new hosts, with
// fewer workers than hosts, asks one question listing all four; after "trust" they come
// online and the next batch asks nothing; after "cancel" none logs in and nothing is written.
TEST_F(ConnectionsTest, ABatchOfFourNewHostsAsksOneQuestionForAllOfThem) {
  struct Case {
    ssh::HostKeyAnswer answer;
    bool online;
  };
  for (const Case c : {Case{ssh::HostKeyAnswer::trust, true}, Case{ssh::HostKeyAnswer::cancel, false}}) {
    SCOPED_TRACE(c.online ? "trust" : "cancel");
    test::KnownHostsFile known;
    known.asker->answer_with(ssh::HostKeyQuestion::Kind::unknown, c.answer);
    ssh::install_program_host_keys(known.policy());
    struct Uninstall {
      ~Uninstall() { ssh::install_program_host_keys(nullptr); }
    } uninstall;
    const std::vector<std::string> hosts = {lab_["LAB_CONTROLLER"], lab_["LAB_COMPUTE1"], lab_["LAB_COMPUTE2"],
                                            lab_["LAB_COMPUTE3"]};
    ASSERT_TRUE(connections_->start_connect(form("4", hosts[0].c_str())));
    finish_batch();
    ASSERT_EQ(known.asker->asked().size(), 1u);
    std::vector<std::string> asked;
    const ssh::HostKeyQuestion question = known.asker->asked()[0];
    for (const auto& k : question.keys) asked.push_back(k.host);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, hosts);
    for (const auto& h : hosts) {
      EXPECT_EQ(balls_[h], c.online ? Ball::green : Ball::red) << h;
      EXPECT_EQ(tasks_[h], c.online ? kTaskOnline : kTaskFailed) << h;
      if (c.online) {
        EXPECT_EQ(test::keygen_find(h, known.file).second, 0) << h;
      }
    }
    if (!c.online) {
      EXPECT_FALSE(std::filesystem::exists(known.file));
      continue;
    }
    connections_->close_all();
    connections_->wait_background();
    ASSERT_TRUE(connections_->start_connect(form("4", hosts[0].c_str())));
    finish_batch();
    EXPECT_EQ(known.asker->asked().size(), 1u) << "known now";
    EXPECT_EQ(connections_->online(), 4);
    connections_->close_all();
    connections_->wait_background();
  }
}

// 127.0.0.9 and .8 are loopback addresses where nothing listens: their logins fail at once.
TEST_F(ConnectionsTest, ABatchConnectsTheRangeAndEndsOnceWithTheLastSessionOnline) {
  auto hosts = connections_->start_connect(form("6", "127.0.0.9"));
  ASSERT_TRUE(hosts);
  const std::vector<std::string> range = {"127.0.0.9",  "127.0.0.10", "127.0.0.11",
                                          "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  EXPECT_EQ(*hosts, range);
  EXPECT_EQ(std::vector<std::string>(events_.begin(), events_.begin() + 6),
            (std::vector<std::string>{"row 127.0.0.9", "row 127.0.0.10", "row 127.0.0.11", "row 127.0.0.12",
                                      "row 127.0.0.13", "row 127.0.0.14"}));
  EXPECT_EQ(registry_.size(), 6u) << "registered before any login";
  finish_batch();
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_EQ(done_[0], last_green()) << "the tab opens for the session that came online last";
  EXPECT_EQ(current_.get()->host.get(), done_[0]);
  EXPECT_EQ(connections_->online(), 5);
  EXPECT_EQ(shown_online_, 5);
  for (const auto& host : range) {
    SCOPED_TRACE(host);
    const bool up = host != "127.0.0.9";
    EXPECT_EQ(balls_[host], up ? Ball::green : Ball::red);
    EXPECT_EQ(tasks_[host], up ? kTaskOnline : kTaskFailed);
  }

  // An overlapping batch connects only its new host, and still ends (once).
  hosts = connections_->start_connect(form("2", "127.0.0.8"));
  ASSERT_TRUE(hosts);
  EXPECT_EQ(*hosts, std::vector<std::string>{"127.0.0.8"});
  finish_batch();
  EXPECT_EQ(done_.size(), 2u);
  EXPECT_EQ(tasks_["127.0.0.8"], kTaskFailed);
  // A batch of registered hosts only changes nothing.
  events_.clear();
  hosts = connections_->start_connect(form("1", "127.0.0.10"));
  ASSERT_TRUE(hosts);
  EXPECT_TRUE(hosts->empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(gui_.run_until([] { return false; }, 2s)) << "and posts nothing";
  EXPECT_EQ(done_.size(), 2u);

  // Refresh counts the live sessions; the dead rows are red.
  registry_.find("127.0.0.13")->close();  // as a host reboot would leave it
  connections_->refresh();
  EXPECT_TRUE(gui_.run_until([&] { return connections_->online() == 4; }));
  EXPECT_EQ(shown_online_, 4);
  EXPECT_EQ(balls_["127.0.0.13"], Ball::red);
}

TEST_F(ConnectionsTest, DisconnectReconnectAndDeleteFollowTheSessionState) {
  ASSERT_TRUE(connections_->start_connect(form("3", "127.0.0.9")));
  finish_batch();
  ASSERT_EQ(connections_->online(), 2);

  EXPECT_EQ(connections_->remove("127.0.0.10"), std::string(kDeleteLiveRefused));
  EXPECT_TRUE(registry_.contains("127.0.0.10"));

  EXPECT_EQ(connections_->disconnect("127.0.0.9"), Connections::Disconnect::skipped) << "not alive";
  EXPECT_EQ(connections_->disconnect("127.0.0.10"), Connections::Disconnect::disconnected);
  EXPECT_EQ(balls_["127.0.0.10"], Ball::red);
  EXPECT_EQ(connections_->online(), 1);
  EXPECT_FALSE(connections_->alive("127.0.0.10"));

  connections_->reconnect("127.0.0.10");
  EXPECT_EQ(tasks_["127.0.0.10"], kTaskConnecting);
  ASSERT_TRUE(gui_.run_until([&] { return tasks_["127.0.0.10"] != kTaskConnecting; }));
  EXPECT_EQ(tasks_["127.0.0.10"], kTaskOnline);
  EXPECT_EQ(balls_["127.0.0.10"], Ball::green);
  EXPECT_EQ(connections_->online(), 2);
  EXPECT_TRUE(connections_->alive("127.0.0.10"));

  balls_.erase("127.0.0.9");
  connections_->reconnect("127.0.0.9");
  ASSERT_TRUE(gui_.run_until([&] { return tasks_["127.0.0.9"] != kTaskConnecting; }));
  EXPECT_EQ(tasks_["127.0.0.9"], kTaskFailed);
  EXPECT_EQ(balls_.count("127.0.0.9"), 0u) << "a failed reconnect keeps the ball";

  EXPECT_EQ(connections_->remove("127.0.0.9"), std::nullopt);
  EXPECT_FALSE(registry_.contains("127.0.0.9"));
  EXPECT_EQ(connections_->sessions().size(), 2u);

  // The last one online going away resets the workspace.
  EXPECT_EQ(connections_->disconnect("127.0.0.11"), Connections::Disconnect::disconnected);
  EXPECT_EQ(closed_all_, 0);
  EXPECT_EQ(connections_->disconnect("127.0.0.10"), Connections::Disconnect::closed_all);
  EXPECT_EQ(closed_all_, 1);
  EXPECT_TRUE(connections_->empty());
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_EQ(shown_online_, 0);
}

TEST_F(ConnectionsTest, ABatchWithNothingOnlineEndsInTheEmptyState) {
  ASSERT_TRUE(connections_->start_connect(form("2", "127.0.0.8")));
  finish_batch();
  EXPECT_TRUE(done_.empty());
  EXPECT_EQ(closed_all_, 1);
  EXPECT_TRUE(connections_->empty());
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_FALSE(connections_->start_connect(form("x", "127.0.0.8"))) << "a count that is no number";
}

TEST_F(ConnectionsTest, CloseAllDuringABatchDropsItsRestAndClosesEverySession) {
  app::globals.max_thread = 1;
  ASSERT_TRUE(connections_->start_connect(form("5", "127.0.0.10")));
  std::vector<Session> sessions;
  for (const auto& r : connections_->sessions()) sessions.push_back(r.session);
  ASSERT_TRUE(gui_.run_until([&] { return connections_->online() >= 1; }));
  connections_->close_all();
  EXPECT_EQ(closed_all_, 1);
  connections_->wait_background();
  EXPECT_FALSE(gui_.run_until([&] { return !done_.empty() || closed_all_ > 1; }, 3s))
      << "the dropped batch has no completion of its own";
  for (const auto& s : sessions) EXPECT_FALSE(s->linkok()) << s->host.get();
  EXPECT_TRUE(connections_->sessions().empty());
}

// Reads the shell until `mark` appears (the command ran) or 15 s pass.
bool shell_shows(const Session& s, const std::string& mark) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  char buf[9999];
  while (seen.find(mark) == std::string::npos) {
    auto n = s->channel.get()->read_until(buf, sizeof buf, deadline);
    if (!n || *n == 0) return false;
    seen.append(buf, *n);
  }
  return true;
}

TEST_F(ConnectionsTest, TheBroadcastWritesEveryLineIntoEachLiveShell) {
  ASSERT_TRUE(connections_->start_connect(form("3", "127.0.0.10")));
  finish_batch();
  ASSERT_EQ(connections_->online(), 3);
  registry_.find("127.0.0.12")->close();

  std::vector<std::string> reported;
  auto ball = [&](const std::string& host, Ball b) { reported.push_back(host + " " + ball_name(b)); };
  std::vector<std::pair<std::string, Session>> walk;
  for (const auto& r : connections_->sessions()) walk.emplace_back(r.host, r.session);
  // A line that only prints the mark once the shell has run it, and the trailing empty line.
  auto result = broadcast_all(walk, command_lines("  echo hx-$((6*7))-done  \n"), ball);
  EXPECT_EQ(reported, (std::vector<std::string>{"127.0.0.10 yellow", "127.0.0.11 yellow", "127.0.0.12 yellow",
                                                "127.0.0.10 green", "127.0.0.11 green", "127.0.0.12 red"}));
  ASSERT_EQ(result.hosts.size(), 3u);
  EXPECT_FALSE(result.hosts[2].alive);
  EXPECT_EQ(result.online, 2);
  EXPECT_TRUE(shell_shows(walk[0].second, "hx-42-done"));
  EXPECT_TRUE(shell_shows(walk[1].second, "hx-42-done"));
  connections_->apply_broadcast(result);
  EXPECT_EQ(shown_online_, 2);

  // Ctrl+C reaches the foreground program: the shell takes the next line at once.
  broadcast_all(walk, command_lines("echo hx-$((2*3))-sleeping; sleep 60"), ball);
  ASSERT_TRUE(shell_shows(walk[0].second, "hx-6-sleeping"));
  std::this_thread::sleep_for(500ms);  // sleep has become the foreground job
  broadcast_all(walk, *shortcut_lines("ctrl+c"), ball);
  broadcast_all(walk, command_lines("echo hx-$((7*7))-after"), ball);
  EXPECT_TRUE(shell_shows(walk[0].second, "hx-49-after"));

  reported.clear();
  result = broadcast_current("127.0.0.11", walk[1].second, command_lines("echo one"), ball);
  EXPECT_EQ(reported, (std::vector<std::string>{"127.0.0.11 yellow", "127.0.0.11 green"}));

  registry_.find("127.0.0.10")->close();
  registry_.find("127.0.0.11")->close();
  result = broadcast_all(walk, command_lines("uptime"), ball);
  EXPECT_EQ(result.online, 0);
  connections_->apply_broadcast(result);
  EXPECT_EQ(closed_all_, 1) << "nobody left online: close-all";
}

TEST_F(ConnectionsTest, TheCompatibilityReaderShowsTheShellsTextWithoutEscapes) {
  ASSERT_TRUE(connections_->start_connect(form("1", "127.0.0.10")));
  finish_batch();
  Session s = registry_.find("127.0.0.10");
  ASSERT_TRUE(s);
  std::mutex mutex;
  std::string shown;
  std::jthread reader([&](std::stop_token stop) {
    read_compat_output(
        *s->channel.get(),
        [&](std::string text) {
          std::lock_guard lock(mutex);
          shown += text;
        },
        stop);
  });
  s->send("printf '\\033[01;31m%s\\033[0m\\a \\344\\270\\255-%s\\n' hx-red ok");
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  auto has = [&] {
    std::lock_guard lock(mutex);
    return shown.find("hx-red 中-ok") != std::string::npos;
  };
  while (!has() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(has()) << shown;
  reader.request_stop();
  reader.join();
  EXPECT_TRUE(s->linkok()) << "the page's reader leaves the session alone";
}

}  // namespace
}  // namespace harbix::workspace

namespace harbix::workspace {
namespace {

// A link that freezes under an online row: the keepalive gives it up within three unanswered
// intervals plus one, and the row turns red and the count drops without anyone asking.
TEST_F(ConnectionsTest, AFrozenLinkTurnsItsRowRedByTheKeepaliveAlone) {
  app::globals.keepalive = 1;
  test::FaultRelay relay(lab_["LAB_CONTROLLER"], 22, "127.0.0.96", 2251);
  test::FaultRelay other(lab_["LAB_CONTROLLER"], 22, "127.0.0.97", 2251);
  ConnectInfo info{"2", "127.0.0.96", "2251", lab_["LAB_USER"], lab_["LAB_USER_PWD"], "", ""};
  ASSERT_TRUE(connections_->start_connect(info));
  finish_batch();
  ASSERT_EQ(connections_->online(), 2);
  relay.freeze();
  const auto frozen = std::chrono::steady_clock::now();
  EXPECT_TRUE(gui_.run_until([&] { return balls_["127.0.0.96"] == Ball::red; }, 15s));
  EXPECT_LE(std::chrono::steady_clock::now() - frozen, 4s + 2s);
  EXPECT_EQ(shown_online_, 1);
  EXPECT_EQ(balls_["127.0.0.97"], Ball::green);
  EXPECT_EQ(closed_all_, 0) << "the workspace stays as it is";
  EXPECT_FALSE(connections_->alive("127.0.0.96"));
  app::globals.keepalive = 15;
}

// Close-all during a batch of silent hosts: nothing waits for their logins, the logins still
// queued never start, and the running ones end at once.
TEST_F(ConnectionsTest, CloseAllDuringABatchOfSilentHostsWaitsForNoLogin) {
  app::globals.max_thread = 10;
  app::globals.timeout = 30;
  std::vector<std::unique_ptr<test::FaultRelay>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<test::FaultRelay>(lab_["LAB_CONTROLLER"], 22,
                                                        "127.0.1." + std::to_string(10 + i), 2252));
    silent.back()->freeze();
  }
  ConnectInfo info{"20", "127.0.1.10", "2252", lab_["LAB_USER"], lab_["LAB_USER_PWD"], "", ""};
  ASSERT_TRUE(connections_->start_connect(info));
  EXPECT_TRUE(gui_.run_until([&] { return tasks_["127.0.1.19"] == kTaskConnecting; }, 10s));
  const auto start = std::chrono::steady_clock::now();
  connections_->close_all();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  connections_->wait_background();  // the pools' stops: their logins ended at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  int accepted = 0;
  for (auto& r : silent) accepted += r->accepted();
  EXPECT_LE(accepted, 10) << "logins still queued started after the close";
}

}  // namespace
}  // namespace harbix::workspace

namespace harbix::workspace {
namespace {

// Lost links that come back: a terminal page's login (ensure_shell, as the web terminal's
// takeover calls it) turns the red row green again and counts it once; the setting that
// reconnects by itself does the same without anyone, or gives up after its tries; and a
// broadcast meanwhile skips the lost session.
class LostLinks : public ConnectionsTest {
 protected:
  void SetUp() override {
    ConnectionsTest::SetUp();
    app::globals.keepalive = 1;
    connections_->set_auto_reconnect(3, 300ms);
  }
  void TearDown() override {
    ConnectionsTest::TearDown();
    app::globals.keepalive = 15;
    app::globals.auto_reconnect = std::string("off");
  }
  // Two rows through their own relays, online; the first one's link then freezes until lost.
  void two_online_then_lose_the_first(test::FaultRelay& relay, int port) {
    ConnectInfo info{"2", relay.address(), std::to_string(port), lab_["LAB_USER"], lab_["LAB_USER_PWD"], "", ""};
    ASSERT_TRUE(connections_->start_connect(info));
    finish_batch();
    ASSERT_EQ(connections_->online(), 2);
    relay.freeze();
    ASSERT_TRUE(gui_.run_until([&] { return balls_[relay.address()] == Ball::red; }, 15s));
    ASSERT_EQ(shown_online_, 1);
  }
};

TEST_F(LostLinks, APageThatLogsTheSessionInAgainTurnsItsRowGreenOnce) {
  test::FaultRelay relay(lab_["LAB_CONTROLLER"], 22, "127.0.0.98", 2261);
  test::FaultRelay other(lab_["LAB_CONTROLLER"], 22, "127.0.0.99", 2261);
  two_online_then_lose_the_first(relay, 2261);
  const Session session = registry_.find(relay.address());
  ASSERT_TRUE(session);

  // Meanwhile a broadcast reaches only the live one.
  const auto result = broadcast_all(registry_.snapshot(), command_lines("true"), [](const std::string&, Ball) {});
  EXPECT_EQ(result.online, 1);

  relay.pass();
  // The page's login, on a thread of its own as the web terminal's login pool runs it.
  std::thread([session] { session->ensure_shell(10); }).join();
  ASSERT_TRUE(gui_.run_until([&] { return balls_[relay.address()] == Ball::green; }, 20s));
  EXPECT_EQ(tasks_[relay.address()], "无");
  EXPECT_EQ(shown_online_, 2);
  EXPECT_EQ(registry_.find(relay.address()), session) << "the same session, logged in again";
  // A refresh afterwards finds both alive and keeps the count.
  shown_online_ = -1;
  connections_->refresh();
  ASSERT_TRUE(gui_.run_until([&] { return shown_online_ != -1; }, 20s));
  EXPECT_EQ(shown_online_, 2);
}

TEST_F(LostLinks, TheSettingReconnectsByItselfOrGivesUpAfterItsTries) {
  app::globals.auto_reconnect = std::string("on");
  test::FaultRelay other(lab_["LAB_CONTROLLER"], 22, "127.0.0.101", 2263);
  {
    test::FaultRelay relay(lab_["LAB_CONTROLLER"], 22, "127.0.0.100", 2263);
    two_online_then_lose_the_first(relay, 2263);
    relay.pass();
    ASSERT_TRUE(gui_.run_until([&] { return balls_[relay.address()] == Ball::green; }, 30s)) << "reconnected by itself";
    EXPECT_EQ(tasks_[relay.address()], "无");
    EXPECT_EQ(shown_online_, 2);
    EXPECT_TRUE(registry_.find(relay.address())->is_connected());

    // Lost again with its host gone for good (the relay ends: logins are refused): three tries,
    // then the row says the login failed and stays red.
    relay.freeze();
    ASSERT_TRUE(gui_.run_until([&] { return balls_[relay.address()] == Ball::red; }, 15s));
  }
  EXPECT_TRUE(gui_.run_until([&] { return tasks_["127.0.0.100"] == "连接失败"; }, 30s));
  EXPECT_EQ(balls_["127.0.0.100"], Ball::red);
  EXPECT_EQ(shown_online_, 1);
  EXPECT_EQ(balls_["127.0.0.101"], Ball::green);
}

}  // namespace
}  // namespace harbix::workspace
