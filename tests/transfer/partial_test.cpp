// A transfer over a file that already exists never shortens it: cancelled, cut off (the link
// reset by a relay of this test), or with its sftp-server killed, the target keeps every byte
// and its permissions; a restart completes the copy byte-exact, and a restarted download
// whose remote file was rewritten at the same size and time starts over.
#include <sys/stat.h>

#include <fstream>

#include "support/host_relay.h"
#include "support/local_port.h"
#include "support/random_bytes.h"
#include "transfer/transfer_fixture.h"

namespace harbix::transfer::test {
namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr std::size_t kOldSize = 300000;  // the file being replaced, smaller than the new one

enum class Fault { cancel, link_reset, server_killed };

class Partial : public TransferLab {
 protected:
  // A session through a relay of this test to the controller (the same files as direct_).
  std::shared_ptr<ssh::sshClient> relayed() {
    const int port = harbix::test::free_local_port();
    relay_ = std::make_unique<harbix::test::HostRelay>("127.0.0.1", port, env["LAB_CONTROLLER"], 22);
    return session("127.0.0.1", port);
  }

  // Holds the running task inside its progress report once a fifth is done and its row shows
  // a byte count (a rate sample, at most one a second): paused, released a second later so
  // that the next report takes a sample, and paused again at once.
  void hold(const std::shared_ptr<sftp_task>& t) {
    ASSERT_TRUE(eventually([&] { return t->progress() >= 20.0 || t->status() == Status::finished; }));
    manager_.pause_task(t);
    std::this_thread::sleep_for(1100ms);
    manager_.add_task(t);
    ASSERT_TRUE(eventually([&] { return t->transferred() > 0 || t->status() == Status::finished; }));
    manager_.pause_task(t);
    ASSERT_TRUE(t->transferring());
    ASSERT_LT(t->progress(), 100.0) << "the file is too small for this machine";
  }
  // Kills the sftp-server processes of this test's own connection, found as the children of
  // the sshd process that serves it (the parent of this command's shell): no other process.
  static void kill_own_sftp_server(ssh::sshClient& s) {
    const std::string out = s.recv(
        "n=0; for p in $(cat /proc/$PPID/task/*/children); do "
        "if [ \"$(cat /proc/$p/comm 2>/dev/null)\" = sftp-server ]; then kill -9 $p && n=$((n+1)); fi; done; echo $n");
    ASSERT_NE(std::stoi("0" + out), 0) << "no sftp-server of this connection found";
  }
  void inject(Fault f, const std::shared_ptr<sftp_task>& t, ssh::sshClient& s) {
    switch (f) {
      case Fault::cancel:
        manager_.delete_task(t);
        ASSERT_TRUE(eventually([&] { return !t->transferring(); }, 30s));
        return;
      case Fault::link_reset:
        relay_->down();
        break;
      case Fault::server_killed:
        kill_own_sftp_server(s);
        break;
    }
    manager_.add_task(t);  // the held copy goes on and meets the fault
    ASSERT_TRUE(eventually([&] { return t->status() == Status::error; }, 60s));
    ASSERT_TRUE(eventually([&] { return !t->transferring(); }, 10s));
  }
  std::string remote_mode(const std::string& path) {
    return direct_->recv("stat -c %a " + app::shell_quote(path) + " 2>/dev/null");
  }

  TaskManager manager_{2};
  std::unique_ptr<harbix::test::HostRelay> relay_;
};

struct Case {
  const char* name;
  Fault fault;
};
const Case kCases[] = {
    {"cancel", Fault::cancel}, {"link reset", Fault::link_reset}, {"sftp-server killed", Fault::server_killed}};

TEST_F(Partial, UploadOverAnExistingRemoteFileLeavesItWholeAndTheRestartCompletesIt) {
  REQUIRE_LAB_HERE();
  // The replaced file's own permissions are what this checks; the source's are another test's.
  app::globals.keep_attributes = false;
  write_file(local_ / "new.bin", harbix::test::random_bytes(kSize, 1));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto s = relayed();
    const std::string target = remote(std::string("up-") + std::to_string(&c - kCases));
    make_remote(*direct_, target, kOldSize);
    direct_->recv("chmod 640 " + app::shell_quote(target));
    const std::string old = remote_sha256(*direct_, target);

    auto t = std::make_shared<sftp_task>("upload", s, local_ / "new.bin", target, kSize, recorder_);
    manager_.add_task(t);
    hold(t);
    inject(c.fault, t, *s);
    EXPECT_EQ(remote_sha256(*direct_, target), old) << "the remote file is as it was";
    EXPECT_EQ(remote_mode(target), "640\n");
    const std::string partials = "ls -a " + app::shell_quote(dir_) + " | grep -c harbix-part";
    if (c.fault == Fault::cancel) {
      EXPECT_TRUE(eventually([&] { return direct_->recv(partials) == "0\n"; }, 20s))
          << "a deleted upload removes its partial file";
      continue;
    }
    EXPECT_NE(direct_->recv("stat -c %s " + app::shell_quote(ssh::partial_path(target)) + " 2>/dev/null"), "")
        << "the partial file stays beside it";

    if (c.fault == Fault::link_reset) {
      relay_->up();
      ASSERT_EQ(reconnect(*s), "");
    }
    manager_.restart_task(t);
    ASSERT_TRUE(eventually([&] { return t->status() == Status::finished; }, 120s));
    EXPECT_EQ(remote_sha256(*direct_, target), local_sha256(local_ / "new.bin"));
    EXPECT_EQ(remote_mode(target), "640\n") << "the replaced file's permissions are kept";
    EXPECT_EQ(direct_->recv(partials), "0\n");
  }
}

TEST_F(Partial, DownloadOverAnExistingLocalFileLeavesItWholeAndTheRestartCompletesIt) {
  REQUIRE_LAB_HERE();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto s = relayed();
    const std::string name = std::string("down-") + std::to_string(&c - kCases);
    make_remote(*direct_, remote(name), kSize);
    write_file(local_ / name, harbix::test::random_bytes(kOldSize, 2));
    ::chmod((local_ / name).c_str(), 0640);
    const std::string old = local_sha256(local_ / name);

    auto t = download(s, name, kSize);
    manager_.add_task(t);
    hold(t);
    inject(c.fault, t, *s);
    EXPECT_EQ(local_sha256(local_ / name), old) << "the local file is as it was";
    EXPECT_EQ(std::filesystem::file_size(local_ / name), kOldSize);
    if (c.fault == Fault::cancel) {
      EXPECT_FALSE(std::filesystem::exists(t->partial_file())) << "a deleted task leaves no partial file";
      continue;
    }
    const std::uint64_t shown = t->transferred();
    ASSERT_GT(shown, 0u);
    EXPECT_GE(std::filesystem::file_size(t->partial_file()), shown);

    if (c.fault == Fault::link_reset) {
      relay_->up();
      ASSERT_EQ(reconnect(*s), "");
    }
    manager_.restart_task(t);
    ASSERT_TRUE(eventually([&] { return t->status() == Status::finished; }, 120s));
    EXPECT_EQ(t->resumed_from(), shown) << "continues the partial file";
    EXPECT_EQ(local_sha256(local_ / name), remote_sha256(*direct_, remote(name)));
    struct stat st {};
    ::stat((local_ / name).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";
    EXPECT_FALSE(std::filesystem::exists(t->partial_file()));
  }
}

// Same size, same modification time, other bytes: only the content before the count tells.
TEST_F(Partial, RestartedDownloadStartsOverWhenTheRemoteFileWasRewrittenAtTheSameSizeAndTime) {
  REQUIRE_LAB_HERE();
  const std::string path = remote("same");
  make_remote(*direct_, path, kSize);
  auto t = download(proxied(), "same", kSize);  // the delay keeps the copy from running out meanwhile
  manager_.add_task(t);
  hold(t);
  t->stop();
  manager_.add_task(t);
  ASSERT_TRUE(eventually([&] { return t->status() == Status::error; }, 60s));
  ASSERT_TRUE(eventually([&] { return !t->transferring(); }, 10s));
  ASSERT_GT(t->transferred(), 0u);
  const std::string q = app::shell_quote(path);
  direct_->recv("m=$(stat -c %Y " + q + "); head -c " + std::to_string(kSize) + " /dev/urandom > " + q +
                "; touch -d @$m " + q);
  manager_.restart_task(t);
  ASSERT_TRUE(eventually([&] { return t->status() == Status::finished; }, 120s));
  EXPECT_EQ(t->resumed_from(), 0u) << "started over";
  EXPECT_EQ(local_sha256(t->local_path()), remote_sha256(*direct_, path));
}

}  // namespace
}  // namespace harbix::transfer::test
