// What a copy keeps besides the bytes, on the lab: an upload takes the local file's time and
// permission bits (over an existing file too, and for every file of a multi-file upload), a
// download takes the remote file's time; with the setting off an upload over a file keeps that
// file's permissions and gets the time of its writing.
#include <chrono>
#include <filesystem>

#include "support/random_bytes.h"
#include "transfer/transfer_fixture.h"
#include "transfer/upload_task.h"

namespace harbix::transfer::test {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;

constexpr std::int64_t kThen = 1577934245;  // 2020-01-02 03:04:05 UTC

class KeptAttributes : public TransferLab {
 protected:
  void TearDown() override {
    app::globals.keep_attributes = true;
    TransferLab::TearDown();
  }
  // A local file of `bytes` bytes with this mode and modification time.
  fs::path local_file(const std::string& rel, std::size_t bytes, fs::perms mode, std::int64_t when) {
    const fs::path p = local_ / rel;
    fs::create_directories(p.parent_path());
    write_file(p, harbix::test::random_bytes(bytes, static_cast<unsigned>(bytes)));
    fs::permissions(p, mode);
    fs::last_write_time(p, chr::file_clock::from_sys(chr::sys_seconds(chr::seconds(when))));
    return p;
  }
  // "MODE EPOCH" of a remote file, as stat prints them.
  std::string remote_stat(const std::string& path) {
    return direct_->recv("stat -c '%a %Y' " + app::shell_quote(path) + " 2>/dev/null");
  }
  static std::int64_t local_time(const fs::path& p) {
    return chr::duration_cast<chr::seconds>(chr::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch()).count();
  }
  void run(const std::shared_ptr<Task>& t) {
    manager_.add_task(t);
    ASSERT_TRUE(eventually([&] { return t->status() == Status::finished || t->status() == Status::error; }, 60s));
    ASSERT_EQ(t->status(), Status::finished);
  }
  TaskManager manager_{2};
};

TEST_F(KeptAttributes, UploadsTakeTheSourcesTimeAndModeDownloadsItsTime) {
  REQUIRE_LAB_HERE();
  struct Case {
    const char* name;
    fs::perms mode;
    const char* want_mode;
    bool existing;  // over a remote file of mode 600
  } cases[] = {
      {"script.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, "750", false},
      {"over.cfg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, "604", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto local = local_file(c.name, 200000, c.mode, kThen);
    const std::string target = remote(c.name);
    if (c.existing) {
      make_remote(*direct_, target, 10);
      direct_->recv("chmod 600 " + app::shell_quote(target));
    }
    run(std::make_shared<sftp_task>("upload", direct_, local, target, 200000, recorder_));
    EXPECT_EQ(remote_stat(target), std::string(c.want_mode) + " " + std::to_string(kThen) + "\n");
  }

  // Every file of a dropped folder.
  const fs::path root = local_ / "pane";
  local_file("pane/drop/run", 1000, fs::perms::owner_all, kThen + 60);
  local_file("pane/drop/sub/data", 0, fs::perms::owner_read | fs::perms::group_read, kThen + 120);
  auto multi = std::make_shared<upload_task>(direct_, walk_dropped({root / "drop"}), recorder_);
  multi->set_roots(root, dir_);
  run(multi);
  EXPECT_EQ(remote_stat(remote("drop/run")), "700 " + std::to_string(kThen + 60) + "\n");
  EXPECT_EQ(remote_stat(remote("drop/sub/data")), "440 " + std::to_string(kThen + 120) + "\n");

  // A download takes the host's time.
  make_remote(*direct_, remote("old.log"), 70000);
  direct_->recv("touch -d @" + std::to_string(kThen + 7) + " " + app::shell_quote(remote("old.log")));
  auto down = download(direct_, "old.log", 70000);
  run(down);
  EXPECT_EQ(local_time(local_ / "old.log"), kThen + 7);
}

TEST_F(KeptAttributes, WithTheSettingOffAnUploadKeepsTheReplacedFilesModeAndGetsTheTimeOfWriting) {
  REQUIRE_LAB_HERE();
  app::globals.keep_attributes = false;
  const auto local = local_file("plain.txt", 5000, fs::perms::owner_all | fs::perms::others_all, kThen);
  make_remote(*direct_, remote("plain.txt"), 10);
  direct_->recv("chmod 640 " + app::shell_quote(remote("plain.txt")));
  run(std::make_shared<sftp_task>("upload", direct_, local, remote("plain.txt"), 5000, recorder_));
  const std::string st = remote_stat(remote("plain.txt"));
  EXPECT_EQ(st.substr(0, 4), "640 ");
  EXPECT_GT(std::stoll(st.substr(4)), kThen + 86400) << st;
  make_remote(*direct_, remote("old.log"), 100);
  direct_->recv("touch -d @" + std::to_string(kThen) + " " + app::shell_quote(remote("old.log")));
  run(download(direct_, "old.log", 100));
  EXPECT_GT(local_time(local_ / "old.log"), kThen + 86400);
}

}  // namespace
}  // namespace harbix::transfer::test
