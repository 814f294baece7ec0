// Transfers that fail: a host stopped in the middle of a download or an upload (the lab's
// client host), restarts that continue or start over, and a restarted download whose remote
// file changed meanwhile.
#include <fstream>

#include "support/fault_relay.h"

#include "transfer/transfer_fixture.h"

namespace harbix::transfer::test {
namespace {

constexpr std::size_t kBig = 256u << 20;

class Faults : public TransferLab {
 protected:
  void TearDown() override {
    if (client_stopped_) lab_host("start", "client");
    TransferLab::TearDown();
  }
  void stop_client() {
    lab_host("stop", "client");
    client_stopped_ = true;
  }
  void start_client() {
    lab_host("start", "client");
    client_stopped_ = false;
  }

  // Holds the running task inside its transfer once its row shows a byte count: paused when
  // a fifth of the copy is done, released a second later so that the next report takes a
  // sample, and paused again at once.
  void hold_with_count(const std::shared_ptr<sftp_task>& t) {
    ASSERT_TRUE(eventually([&] { return t->progress() >= 20.0; }));
    manager_.pause_task(t);
    std::this_thread::sleep_for(1100ms);
    manager_.add_task(t);
    ASSERT_TRUE(eventually([&] { return t->transferred() > 0; }));
    manager_.pause_task(t);
    ASSERT_TRUE(t->transferring());
    ASSERT_LT(t->progress(), 100.0) << "the file is too small for this machine";
  }
  // Releases a held task whose session is gone and waits for "异常".
  void release_into_failure(const std::shared_ptr<sftp_task>& t) {
    manager_.add_task(t);
    ASSERT_TRUE(eventually([&] { return t->status() == Status::error; }, 60s));
    ASSERT_TRUE(eventually([&] { return !t->transferring(); }, 10s));
    EXPECT_EQ(recorder_->statuses(t->id()).back(), "异常");
  }
  std::uint64_t remote_size(ssh::sshClient& s, const std::string& path) {
    return std::stoull("0" + s.recv("stat -c %s " + app::shell_quote(path) + " 2>/dev/null"));
  }

  TaskManager manager_{2};
  bool client_stopped_ = false;
};

TEST_F(Faults, HostStoppedMidDownloadMarksErrorAndRestartContinuesFromTheShownCount) {
  REQUIRE_LAB_HERE();
  auto s = session(env["LAB_CLIENT"]);
  use_host(s);
  make_remote(*s, remote("big"), kBig);
  const std::string want = remote_sha256(*s, remote("big"));
  auto t = download(s, "big", kBig);
  manager_.add_task(t);
  hold_with_count(t);
  stop_client();
  release_into_failure(t);
  EXPECT_EQ(recorder_->lost(t->id()), "连接已断开，是否重连？");
  const std::uint64_t shown = t->transferred();
  ASSERT_GT(shown, 0u);
  ASSERT_GE(std::filesystem::file_size(t->partial_file()), shown);

  start_client();
  EXPECT_EQ(reconnect(*s), "");
  manager_.restart_task(t);
  ASSERT_TRUE(eventually([&] { return t->status() == Status::finished; }, 120s));
  EXPECT_EQ(t->resumed_from(), shown) << "continues at the count the row showed";
  EXPECT_EQ(local_sha256(t->local_path()), want);
  auto shown_texts = recorder_->statuses(t->id());
  EXPECT_EQ(std::vector<std::string>(shown_texts.end() - 4, shown_texts.end()),
            (std::vector<std::string>{"异常", "等待", "进行中", "完成"}));
}

TEST_F(Faults, HostStoppedMidUploadMarksErrorAndRestartSendsTheWholeFileAgain) {
  REQUIRE_LAB_HERE();
  auto s = session(env["LAB_CLIENT"]);
  use_host(s);
  {
    std::ifstream rnd("/dev/urandom", std::ios::binary);
    std::string data(kBig, '\0');
    rnd.read(data.data(), static_cast<std::streamsize>(data.size()));
    write_file(local_ / "up.bin", data);
  }
  auto t = std::make_shared<sftp_task>("upload", s, local_ / "up.bin", remote("up.bin"), kBig, recorder_);
  manager_.add_task(t);
  hold_with_count(t);
  stop_client();
  release_into_failure(t);
  EXPECT_EQ(recorder_->lost(t->id()), "连接已断开，是否重连？");
  start_client();
  EXPECT_EQ(reconnect(*s), "");
  const std::string partial = ssh::partial_path(remote("up.bin"));
  const std::uint64_t before = remote_size(*s, partial);
  ASSERT_GT(before, 32u << 20) << "the failed upload left a fifth of the file or more";
  // Held at its first report, the restarted upload has started its partial file again and
  // sent no more than its first window: it did not continue from the earlier part.
  manager_.restart_task(t);
  manager_.pause_task(t);
  EXPECT_TRUE(eventually([&] { return remote_size(*s, partial) < (8u << 20); }, 20s));
  EXPECT_EQ(t->progress(), 0.0);
  manager_.add_task(t);
  ASSERT_TRUE(eventually([&] { return t->status() == Status::finished; }, 120s));
  EXPECT_EQ(remote_sha256(*s, remote("up.bin")), local_sha256(local_ / "up.bin"));
}

// The copy is failed on purpose (its SFTP session closed while it is held); then the remote
// file is left alone, cut below the count already copied, or replaced by one of another size.
TEST_F(Faults, RestartedDownloadStartsOverWhenTheRemoteFileIsNoLongerTheSame) {
  REQUIRE_LAB_HERE();
  constexpr std::size_t kSize = 96u << 20;
  struct Case {
    const char* name;
    std::function<std::string(std::uint64_t shown)> change;  // a shell command, or ""
    bool continues;
  } cases[] = {
      {"unchanged", [](std::uint64_t) { return std::string(); }, true},
      {"shorter than the count", [](std::uint64_t shown) { return "truncate -s " + std::to_string(shown / 2) + " "; },
       false},
      {"another size", [](std::uint64_t) { return std::string("head -c 101711872 /dev/urandom > "); }, false},
      {"same size, new bytes after the count",
       [](std::uint64_t) { return std::string("head -c 100663296 /dev/urandom > "); }, false},
  };
  auto via = proxied();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("chg-") + std::to_string(&c - cases);
    make_remote(*direct_, remote(name), kSize);
    auto t = download(via, name, kSize);
    manager_.add_task(t);
    hold_with_count(t);
    t->stop();
    release_into_failure(t);
    EXPECT_EQ(recorder_->lost(t->id()), "") << "the session itself is alive";
    const std::uint64_t shown = t->transferred();
    if (std::string cmd = c.change(shown); !cmd.empty()) direct_->recv(cmd + app::shell_quote(remote(name)));
    manager_.restart_task(t);
    ASSERT_TRUE(eventually([&] { return t->status() == Status::finished; }, 120s));
    EXPECT_EQ(local_sha256(t->local_path()), remote_sha256(*direct_, remote(name)));
    EXPECT_EQ(t->resumed_from(), c.continues ? shown : 0u);
  }
}

// A link that freezes in the middle of a download: the task ends "异常" once the SFTP server has
// been silent for the configured timeout, its slot goes to the next task, and once the link is
// back a restart completes the file byte-exact.
TEST_F(Faults, AFrozenLinkFailsTheTransferFreesItsSlotAndARestartCompletesIt) {
  REQUIRE_LAB_HERE();
  constexpr std::size_t kSize = 64u << 20;
  app::globals.timeout = 3;
  harbix::test::FaultRelay relay(env["LAB_CONTROLLER"], 22);
  relay.slow(8u << 20);  // long enough to freeze it in the middle
  auto via = session(relay.address(), relay.port());
  make_remote(*direct_, remote("frozen"), kSize);
  make_remote(*direct_, remote("next"), 1u << 20);
  const std::string want = remote_sha256(*direct_, remote("frozen"));
  TaskManager one(1);
  auto stuck = download(via, "frozen", kSize);
  auto next = download(direct_, "next", 1u << 20);
  one.add_task(stuck);
  one.add_task(next);
  ASSERT_TRUE(eventually([&] { return stuck->transferred() > (8u << 20); }, 30s));
  EXPECT_EQ(next->status(), Status::waiting);
  relay.freeze();
  ASSERT_TRUE(eventually([&] { return stuck->status() == Status::error; }, 20s)) << "still waiting on a silent link";
  ASSERT_TRUE(eventually([&] { return next->status() == Status::finished; }, 30s)) << "the slot was not freed";
  EXPECT_EQ(local_sha256(next->local_path()), remote_sha256(*direct_, remote("next")));

  relay.pass();
  EXPECT_EQ(reconnect(*via), "");
  one.restart_task(stuck);
  ASSERT_TRUE(eventually([&] { return stuck->status() == Status::finished; }, 60s));
  EXPECT_EQ(local_sha256(stuck->local_path()), want);
  app::globals.timeout = 10;
}

}  // namespace
}  // namespace harbix::transfer::test
