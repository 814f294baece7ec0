// "执行并汇总" against the lab's OpenSSH hosts: what each host's run ends in, on its own exec
// channel, with a host frozen or reset behind the fault relay, and a run whose window closed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/globals.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "workspace/collect.h"

namespace harbix::workspace {
namespace {

using namespace std::chrono_literals;

// The test's thread plays the GUI thread: posted calls run when it drains them.
class Posted {
 public:
  app::Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      ready_.notify_all();
    };
  }
  // Runs posted calls until `done` or `limit`; false on the limit.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, end, [&] { return !calls_.empty(); })) return false;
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

class CollectLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env().up()) GTEST_FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)";
    app::globals.timeout = 10;
  }
  void TearDown() override {
    for (auto& s : sessions_) s->close();
  }
  static const test::LabEnv& env() { return test::LabEnv::get(); }
  // With the configured timeout, as the workspace logs in.
  Session login(const std::string& host, int port = 22) {
    auto s = std::make_shared<ssh::sshClient>(host, ssh::Port(port), env()["LAB_USER"], env()["LAB_USER_PWD"]);
    s->connect();
    sessions_.push_back(s);
    return s;
  }
  std::vector<Session> sessions_;
};

TEST_F(CollectLab, EachHostRunsOnItsOwnChannelAndTellsHowItEnded) {
  const Session ctl = login(env()["LAB_CONTROLLER"]);
  struct Case {
    std::string command;
    RunState state;
    std::optional<int> status;
    std::string out, err;
  };
  const Case cases[] = {
      // Not the shell: no terminal, and the text runs as one script.
      {"hostname\n[ -t 0 ] && echo tty || echo notty", RunState::ok, 0, env()["LAB_CONTROLLER_NAME"] + "\nnotty\n", ""},
      {"echo half; exit 3", RunState::failed, 3, "half\n", ""},
      {"nosuchcommand-harbix", RunState::failed, 127, "", "bash: line 1: nosuchcommand-harbix: command not found\n"},
      {"kill -9 $$", RunState::failed, std::nullopt, "", ""},
      {"head -c 5000 /dev/zero | tr '\\0' y", RunState::truncated, std::nullopt, std::string(1000, 'y'), ""},
  };
  CollectOptions options;
  options.max_output = 1000;
  for (const auto& c : cases) {
    const HostRun run = run_on_host("ctl", ctl, c.command, options);
    EXPECT_EQ(run.state, c.state) << c.command << ": " << run.error;
    EXPECT_EQ(run.exit_status, c.status) << c.command;
    EXPECT_EQ(run.out, c.out) << c.command;
    if (!c.err.empty()) {
      EXPECT_NE(run.err.find("nosuchcommand-harbix"), std::string::npos) << run.err;
    }
  }
  // The shell the session logged in with is still there for the terminal and the broadcast.
  EXPECT_TRUE(ctl->is_connected());
}

TEST_F(CollectLab, ARunOverManyHostsGivesEveryHostItsRowAndAStoppedHostItsFailure) {
  // The configured time limit, for the logins and the run alike.
  app::globals.timeout = 3;
  std::vector<CollectTarget> targets;
  for (const char* name : {"LAB_CONTROLLER", "LAB_COMPUTE1", "LAB_COMPUTE2", "LAB_COMPUTE3"})
    targets.emplace_back(env()[name], login(env()[name]));
  // A host that stops answering after the login (its link frozen), one whose link was reset,
  // and one that never logged in.
  test::FaultRelay frozen(env()["LAB_COMPUTE1"], 22);
  test::FaultRelay reset(env()["LAB_COMPUTE2"], 22, "127.0.0.3");
  targets.emplace_back("frozen", login(frozen.address(), frozen.port()));
  targets.emplace_back("reset", login(reset.address(), reset.port()));
  targets.emplace_back("never", std::make_shared<ssh::sshClient>(env()["LAB_REFUSED"], ssh::Port(22), "x", "y"));
  frozen.freeze();
  reset.reset();

  Posted gui;
  std::vector<HostRun> runs;
  int done = 0;
  std::size_t results_at_done = 0;
  CollectRun::Events events;
  events.results = [&](std::vector<HostRun>&& got) {
    EXPECT_EQ(done, 0) << "no result after the end";
    for (auto& r : got) runs.push_back(std::move(r));
  };
  events.done = [&] {
    ++done;
    results_at_done = runs.size();
  };
  CollectOptions options;
  options.threads = 3;
  CollectRun collect(gui.post(), events, targets, "hostname", options);
  EXPECT_EQ(collect.total(), 7u);
  ASSERT_TRUE(gui.run_until([&] { return done == 1; }));
  EXPECT_EQ(results_at_done, 7u) << "every result arrived before the end";

  std::map<std::string, HostRun> by_host;
  for (const auto& r : runs) by_host[r.host] = r;
  ASSERT_EQ(by_host.size(), 7u);
  for (const char* name : {"CONTROLLER", "COMPUTE1", "COMPUTE2", "COMPUTE3"}) {
    const HostRun& r = by_host.at(env()[std::string("LAB_") + name]);
    EXPECT_EQ(r.state, RunState::ok) << name << ": " << r.error;
    EXPECT_EQ(r.out, env()[std::string("LAB_") + name + "_NAME"] + "\n");
    EXPECT_EQ(targets[r.index].first, r.host) << "the index is the host's place in the target";
  }
  EXPECT_EQ(by_host.at("frozen").state, RunState::timed_out) << by_host.at("frozen").error;
  EXPECT_GE(by_host.at("frozen").elapsed, 3s) << "it waited the time limit";
  EXPECT_LT(by_host.at("frozen").elapsed, 9s);
  // Frozen before its channel opened: the SSH core's own words.
  EXPECT_FALSE(by_host.at("frozen").error.empty());
  // The reset reaches the session either before its run (the session then is not connected
  // any more and is not asked) or under it; either way the host failed with its reason.
  const HostRun& gone = by_host.at("reset");
  EXPECT_TRUE(gone.state == RunState::not_connected || gone.state == RunState::lost) << int(gone.state);
  EXPECT_FALSE(gone.error.empty());
  EXPECT_EQ(by_host.at("never").state, RunState::not_connected);
  EXPECT_EQ(by_host.at("never").error, kRunNotConnectedNote);
}

TEST_F(CollectLab, AResetUnderARunningCommandIsALostConnection) {
  test::FaultRelay relay(env()["LAB_COMPUTE3"], 22);
  const Session s = login(relay.address(), relay.port());
  std::thread cut([&] {
    // Once the command runs (it waits for a minute), the link breaks.
    std::this_thread::sleep_for(1500ms);
    relay.reset();
  });
  CollectOptions options;
  options.timeout = 60s;
  const HostRun run = run_on_host("h", s, "sleep 60", options);
  cut.join();
  EXPECT_EQ(run.state, RunState::lost) << run.error;
  EXPECT_FALSE(run.error.empty());
  EXPECT_LT(run.elapsed, 30s) << "the break ended it, not the time limit";
}

TEST_F(CollectLab, ARunWhoseWindowClosedDeliversNothingAndStartsNoMoreHosts) {
  const Session ctl = login(env()["LAB_CONTROLLER"]);
  Posted gui;
  int delivered = 0;
  CollectRun::Events events;
  events.results = [&](std::vector<HostRun>&&) { ++delivered; };
  events.done = [&] { ++delivered; };
  const std::string marker = "/tmp/harbix-collect-" + std::to_string(::getpid());
  {
    CollectOptions options;
    options.threads = 1;
    // One worker: the second host's turn comes only after the first's command.
    CollectRun collect(gui.post(), events, {{"first", ctl}, {"second", ctl}},
                       "if [ -e " + marker + " ]; then touch " + marker + "-second; fi; touch " + marker + "; sleep 2",
                       options);
    std::this_thread::sleep_for(500ms);
  }
  // Whatever was posted meanwhile is dropped; the first command ends on its own.
  gui.run_until([] { return false; }, 4s);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(ctl->recv("ls " + marker + "* 2>/dev/null; rm -f " + marker + "*"), marker + "\n")
      << "the first host ran, the second never started";
}

}  // namespace
}  // namespace harbix::workspace
