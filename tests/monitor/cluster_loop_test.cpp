// The cluster monitor's loop against real OpenSSH servers: the lab's nodes (a node without
// data disks, a refused address, a wrong password, one that never speaks) and a fleet of 50
// loopback hosts, all driven from one thread: the thread count does not grow with the nodes.
#include "monitor/cluster_loop.h"

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "ssh/known_hosts_fixture.h"
#include "ssh/lab_env.h"
#include "support/host_relay.h"
#include "support/local_port.h"

namespace harbix::monitor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const test::LabEnv& env() { return test::LabEnv::get(); }

NodeLogin vdi_login(const std::string& host) { return {host, 22, env()["LAB_VDI_USER"], env()["LAB_VDI_USER_PWD"]}; }

// Collects the loop's reports (made on its thread) for the test thread.
class Reports {
 public:
  ClusterLoop::Report sink() {
    return [this](const NodeReport& r) {
      std::lock_guard lock(mutex_);
      all_.push_back(r);
      changed_.notify_all();
    };
  }
  // Waits until `done` holds over the reports so far, at most `limit`.
  bool wait(const std::function<bool(const std::vector<NodeReport>&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(all_); });
  }
  std::vector<NodeReport> of(std::size_t index) {
    std::lock_guard lock(mutex_);
    std::vector<NodeReport> mine;
    for (const auto& r : all_)
      if (r.index == index) mine.push_back(r);
    return mine;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return all_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NodeReport> all_;
};

std::size_t samples_of(const std::vector<NodeReport>& all, std::size_t index) {
  std::size_t n = 0;
  for (const auto& r : all) n += r.index == index && !r.status;
  return n;
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// A real disk of this machine (the fleet's hosts share its kernel and so its /proc/diskstats).
std::string local_disk() {
  std::ifstream in("/proc/diskstats");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string major, minor, name;
    fields >> major >> minor >> name;
    if (name.rfind("loop", 0) && name.rfind("ram", 0) && name.rfind("zram", 0) && name.rfind("sr", 0)) return name;
  }
  return "";
}

// Records of the error log that contain `text`, while it lives.
class LogCount {
 public:
  explicit LogCount(std::string text) : text_(std::move(text)) {
    id_ = app::attach_live_sink([this](const std::string& line) {
      if (line.find(text_) != std::string::npos) ++count_;
    });
  }
  ~LogCount() { app::detach_live_sink(id_); }
  int count() const { return count_.load(); }

 private:
  std::string text_;
  app::LiveSinkId id_ = 0;
  std::atomic<int> count_{0};
};

class ClusterLoopLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env().up()) GTEST_FAIL() << "the lab is not running: scripts/lab up";
  }
};

TEST_F(ClusterLoopLab, NodesReportInTheirOwnWay) {
  Reports reports;
  const std::vector<NodeLogin> nodes = {
      vdi_login(env()["LAB_CONTROLLER"]), vdi_login(env()["LAB_COMPUTE1"]),
      vdi_login(env()["LAB_COMPUTE3"]),  // no /opt/ssd, no /opt/sata
      vdi_login(env()["LAB_REFUSED"]),    {env()["LAB_COMPUTE2"], 22, env()["LAB_VDI_USER"], "not-the-password"},
  };
  ClusterLoopOptions options;
  options.interval_seconds = 1;
  ClusterLoop loop(nodes, reports.sink(), options);
  ASSERT_TRUE(reports.wait(
      [](const auto& all) { return samples_of(all, 0) >= 3 && samples_of(all, 1) >= 3 && all.size() >= 9; }, 30s));
  EXPECT_TRUE(loop.stop());

  for (std::size_t node : {0u, 1u}) {
    const auto mine = reports.of(node);
    ASSERT_GE(mine.size(), 3u);
    // The first sample has no earlier clock: CPU and memory only.
    EXPECT_FALSE(mine[0].status);
    EXPECT_TRUE(mine[0].mem) << node;
    EXPECT_FALSE(mine[0].ssd) << node;
    EXPECT_FALSE(mine[0].sata) << node;
    for (std::size_t i = 1; i < mine.size(); ++i) {
      ASSERT_TRUE(mine[i].ssd && mine[i].sata) << node << " sample " << i;
      EXPECT_GE(*mine[i].ssd, 0.0);
      EXPECT_LE(*mine[i].ssd, 100.0);
      ASSERT_TRUE(mine[i].mem);
      EXPECT_GT(*mine[i].mem, 0.0);
      EXPECT_LE(*mine[i].mem, 100.0);
    }
  }
  const auto status_of = [&](std::size_t node) {
    const auto mine = reports.of(node);
    return mine.size() == 1 ? mine[0].status : std::nullopt;
  };
  EXPECT_EQ(status_of(2), NodeStatus::error);
  EXPECT_EQ(status_of(3), NodeStatus::disconnected);
  EXPECT_EQ(status_of(4), NodeStatus::disconnected);
}

// The loop never waits for the engineer: a changed key, and in "ask" mode a key it does not
// know, are refused (the node's error, "错误", with both fingerprints in the log for a changed
// one), and nothing is asked; a known key, or "accept-new", logs in and samples.
TEST_F(ClusterLoopLab, ARefusedHostKeyIsTheNodesErrorAndNothingIsAsked) {
  const int port = test::free_local_port();
  test::HostRelay relay("127.0.0.1", port, env()["LAB_CONTROLLER"], 22);
  const ssh::HostKey server = test::presented_key("127.0.0.1", port);
  const ssh::HostKey other = test::presented_key(env()["LAB_COMPUTE1"], 22);
  const std::string name = "[127.0.0.1]:" + std::to_string(port);
  // The relay's host as OpenSSH's own scanner sees it, by its RSA key only.
  auto [rsa, scanned] = test::run_command("ssh-keyscan -t rsa -p " + std::to_string(port) + " 127.0.0.1 2>/dev/null");
  ASSERT_EQ(scanned, 0);
  ASSERT_EQ(rsa.rfind(name + " ssh-rsa ", 0), 0u) << rsa;
  ssh::HostKey by_rsa;
  by_rsa.type = "ssh-rsa";
  by_rsa.base64 = rsa.substr(name.size() + 9, rsa.find_last_not_of("\n") - name.size() - 8);
  struct Case {
    const char* what;
    const ssh::HostKey* stored;  // the key known_hosts holds for the relay, if any
    ssh::HostKeyMode mode;
    bool samples;
    const char* logged;
  };
  const Case cases[] = {
      {"changed", &other, ssh::HostKeyMode::ask, false, "REMOTE HOST IDENTIFICATION HAS CHANGED"},
      {"unknown, ask", nullptr, ssh::HostKeyMode::ask, false, "is not known yet"},
      {"unknown, strict", nullptr, ssh::HostKeyMode::strict, false, "requested strict checking"},
      {"unknown, accept-new", nullptr, ssh::HostKeyMode::accept_new, true, nullptr},
      {"known", &server, ssh::HostKeyMode::strict, true, nullptr},
      // libssh offers the key types the file holds first: the server shows its RSA key.
      {"known by its RSA key only", &by_rsa, ssh::HostKeyMode::strict, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::KnownHostsFile known;
    if (c.stored) {
      std::filesystem::create_directories(known.file.parent_path());
      std::ofstream(known.file) << name << " " << c.stored->type << " " << c.stored->base64 << "\n";
    }
    LogCount logged(c.logged ? c.logged : "\x01");
    LogCount both(c.stored == &other ? other.sha256 : std::string("\x01"));
    Reports reports;
    ClusterLoopOptions options;
    options.interval_seconds = 1;
    options.host_keys = known.policy(c.mode);
    ClusterLoop loop({{"127.0.0.1", port, env()["LAB_VDI_USER"], env()["LAB_VDI_USER_PWD"]}}, reports.sink(), options);
    ASSERT_TRUE(reports.wait([](const auto& all) { return !all.empty(); }, 30s));
    EXPECT_TRUE(loop.stop());
    const auto mine = reports.of(0);
    if (c.samples) {
      EXPECT_FALSE(mine[0].status);
      EXPECT_TRUE(mine[0].mem);
    } else {
      ASSERT_EQ(mine.size(), 1u);
      EXPECT_EQ(mine[0].status, NodeStatus::error);
      EXPECT_EQ(logged.count(), 1);
      if (c.stored) {
        EXPECT_EQ(both.count(), 1) << "the log names the key the file holds";
      }
    }
    EXPECT_EQ(known.asker->asked().size(), 0u);
  }
}

TEST_F(ClusterLoopLab, FailingSampleIsTriedOncePerInterval) {
  // A disk that /proc/diskstats does not list: every sample lacks a line.
  LogCount broken("命令输出格式错误");
  Reports reports;
  ClusterLoopOptions options;
  options.interval_seconds = 1;
  options.disks = DataDisks{"nosuchdisk0", "nosuchdisk1"};
  ClusterLoop loop({vdi_login(env()["LAB_CONTROLLER"])}, reports.sink(), options);
  std::this_thread::sleep_for(3500ms);
  loop.stop();
  EXPECT_GE(broken.count(), 2);
  EXPECT_LE(broken.count(), 4);
  EXPECT_EQ(reports.count(), 0u);  // a broken sample changes nothing on the display
}

TEST_F(ClusterLoopLab, IntervalAppliesFromTheNextWait) {
  Reports reports;
  ClusterLoopOptions options;
  options.interval_seconds = 1;
  ClusterLoop loop({vdi_login(env()["LAB_CONTROLLER"])}, reports.sink(), options);
  ASSERT_TRUE(reports.wait([](const auto& all) { return samples_of(all, 0) >= 2; }, 20s));
  loop.set_interval(3);
  EXPECT_EQ(loop.interval(), 3);
  const std::size_t before = reports.of(0).size();
  // The wait under way (1 s) ends with one more sample; the next comes 3 s after it.
  std::this_thread::sleep_for(2500ms);
  const std::size_t after = reports.of(0).size();
  loop.stop();
  EXPECT_LE(after - before, 1u);
}

TEST_F(ClusterLoopLab, StopEndsNodesStillConnectingWithinTheLimit) {
  Reports reports;
  // Port 22 of the silent address takes the connection and never speaks.
  ClusterLoop loop({vdi_login(env()["LAB_SILENT"]), vdi_login(env()["LAB_SILENT"])}, reports.sink());
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  EXPECT_TRUE(loop.stop(1000ms));
  EXPECT_LT(Clock::now() - start, 1000ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(reports.count(), 0u);
}

TEST_F(ClusterLoopLab, FiftyFleetHostsShareOneThread) {
  const int fleet = std::atoi(env()["LAB_FLEET_COUNT"].c_str());
  if (fleet < 50) GTEST_FAIL() << "the fleet runs " << fleet << " hosts; start 50 or more: scripts/lab fleet up 60";
  std::vector<NodeLogin> nodes;
  {
    std::ifstream hosts(env()["LAB_FLEET_HOSTS"]);
    std::string host;
    while (nodes.size() < 50 && std::getline(hosts, host)) nodes.push_back(vdi_login(host));
  }
  ASSERT_EQ(nodes.size(), 50u);
  const std::string disk = local_disk();
  ASSERT_FALSE(disk.empty());

  const std::size_t before = thread_count();
  Reports reports;
  ClusterLoopOptions options;
  options.interval_seconds = 1;
  // 50 logins at once on a shared two-core machine may take longer than one login's default.
  options.login_timeout = 30s;
  // The fleet's hosts have no data-disk mounts; they are given the machine's own disk.
  options.disks = DataDisks{disk, disk};
  ClusterLoop loop(nodes, reports.sink(), options);
  std::size_t most = thread_count();
  const bool all_sampled = reports.wait(
      [&](const auto& all) {
        most = std::max(most, thread_count());
        for (std::size_t i = 0; i < 50; ++i)
          if (samples_of(all, i) < 2) return false;
        return true;
      },
      90s);
  most = std::max(most, thread_count());
  EXPECT_TRUE(all_sampled);
  EXPECT_TRUE(loop.stop());
  for (std::size_t i = 0; i < 50; ++i) {
    const auto mine = reports.of(i);
    EXPECT_FALSE(mine.empty() || mine.front().status) << nodes[i].host;
  }
  EXPECT_EQ(most, before + 1);
  // The loop thread has said it ended; the system lets it go a moment later.
  for (int i = 0; i < 100 && thread_count() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace harbix::monitor
