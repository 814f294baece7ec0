// Drops onto the file browser against the lab: a folder with a sub-folder and empty files
// arrives whole and byte-exact, "a b.txt" arrives as "a_b.txt", and "取消" during three files
// through the delay proxy leaves the running one unfinished and the others "已取消".
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "app/validate.h"
#include "ssh/lab_env.h"
#include "ssh/run_remote.h"
#include "ssh/sftp.h"
#include "ssh/transport.h"
#include "support/temp_dir.h"
#include "workspace/browser_upload.h"
#include "workspace/saved_name.h"

namespace harbix::workspace {
namespace {

namespace fs = std::filesystem;

class BrowserUploadLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env.up()) return;
    direct_ = login(env["LAB_CONTROLLER"], 22);
    std::random_device rd;
    dir_ = "/tmp/harbix-drop-" + std::to_string(rd());
    test::run(*direct_, "mkdir " + app::shell_quote(dir_));
  }
  void TearDown() override {
    if (direct_) test::run(*direct_, "rm -rf " + app::shell_quote(dir_));
  }
  std::shared_ptr<ssh::Transport> login(const std::string& host, int port) {
    ssh::LoginOptions o;
    o.host = host;
    o.port = port;
    o.username = env["LAB_USER"];
    o.password = env["LAB_USER_PWD"];
    return ssh::Transport::login(o);
  }
  void put(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    test::write_file(p, data);
  }
  // Every row's last status text, by job.
  struct Rows {
    std::mutex m;
    std::map<std::size_t, std::string> last;
    std::map<std::size_t, std::string> failures;
  };

  const test::LabEnv& env = test::LabEnv::get();
  std::shared_ptr<ssh::Transport> direct_;
  std::string dir_;
  test::TempDir local_;
};

#define REQUIRE_LAB_HERE() \
  if (!env.up()) FAIL() << "the lab is not running: start it with scripts/lab up"

TEST_F(BrowserUploadLab, DroppedFolderArrivesWholeWithItsEmptyFilesAndBlanksBecomeUnderscores) {
  REQUIRE_LAB_HERE();
  put(local_ / "tree/x.bin", 2u << 20);
  put(local_ / "tree/empty", 0);
  put(local_ / "tree/sub/y z.txt", 1000);
  put(local_ / "tree/sub/empty too", 0);
  put(local_ / "a b.txt", 10);
  auto sftp = ssh::Sftp::open(direct_);
  std::vector<std::string> folder_errors;
  auto jobs = plan_browser_upload(
      {local_ / "tree", local_ / "a b.txt"}, dir_, [&](const std::string& d) { sftp->mkdir(d, 0755); },
      [&](const std::string& e) { folder_errors.push_back(e); });
  ASSERT_EQ(jobs.size(), 5u);
  Rows rows;
  std::atomic<bool> running{true};
  BrowserUpload upload(
      sftp, running,
      [&](const UploadRow& r) {
        std::lock_guard lock(rows.m);
        rows.last[r.job] = r.status;
      },
      [&](std::size_t job, const std::string& text) { rows.failures[job] = text; });
  upload.run(jobs);
  sftp->close();
  EXPECT_TRUE(folder_errors.empty());
  EXPECT_TRUE(rows.failures.empty()) << rows.failures.begin()->second;
  for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(rows.last[i], "已完成") << jobs[i].remote;
  std::string listed = test::run(*direct_, "cd " + app::shell_quote(dir_) + " && find . -type f | sort");
  EXPECT_EQ(listed, "./a_b.txt\n./tree/empty\n./tree/sub/empty_too\n./tree/sub/y_z.txt\n./tree/x.bin\n");
  for (const auto& j : jobs) {
    std::string remote_sum = test::run(*direct_, "md5sum < " + app::shell_quote(j.remote)).substr(0, 32);
    std::string cmd = "md5sum < " + app::shell_quote(path_utf8(j.local));
    std::string local_sum;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[128];
      while (std::fgets(buf, sizeof buf, p)) local_sum += buf;
      ::pclose(p);
    }
    EXPECT_EQ(remote_sum, local_sum.substr(0, 32)) << j.remote;
  }
  // Dropped again: the folders exist now, each failure is reported and the files still go.
  auto again = plan_browser_upload(
      {local_ / "tree"}, dir_, [&](const std::string& d) { ssh::Sftp::open(direct_)->mkdir(d, 0755); },
      [&](const std::string& e) { folder_errors.push_back(e); });
  EXPECT_EQ(folder_errors.size(), 2u);
  EXPECT_EQ(again.size(), 4u);
}

TEST_F(BrowserUploadLab, CancelDuringThreeFilesLeavesTheRunningOneUnfinishedAndMarksTheOthers) {
  REQUIRE_LAB_HERE();
  for (int i = 0; i < 3; ++i) put(local_ / ("f" + std::to_string(i)), 64u << 20);
  auto proxied = login(env["LAB_PROXY_HOST"], env.port("LAB_PROXY_PORT"));
  auto sftp = ssh::Sftp::open(proxied);
  auto jobs = plan_browser_upload({local_ / "f0", local_ / "f1", local_ / "f2"}, dir_, {}, {});
  ASSERT_EQ(jobs.size(), 3u);
  Rows rows;
  std::atomic<bool> running{true};
  BrowserUpload upload(
      sftp, running,
      [&](const UploadRow& r) {
        std::lock_guard lock(rows.m);
        rows.last[r.job] = r.status;
        // "取消" pressed while the first file is under way.
        if (r.job == 0 && r.progress && *r.progress > 1.0) running = false;
      },
      [&](std::size_t job, const std::string& text) { rows.failures[job] = text; });
  upload.run(jobs);
  EXPECT_EQ(rows.last[0], "已取消");
  EXPECT_EQ(rows.last[1], "已取消");
  EXPECT_EQ(rows.last[2], "已取消");
  EXPECT_EQ(rows.failures.count(0), 1u) << "the running put ends with an error";
  std::string sizes = test::run(*direct_, "cd " + app::shell_quote(dir_) + " && ls");
  // The running file stays unfinished beside its name, which it never took.
  EXPECT_EQ(sizes, "f0.harbix-part\n") << "the two others never started";
  std::uint64_t first =
      std::stoull(test::run(*direct_, "stat -c %s " + app::shell_quote(ssh::partial_path(dir_ + "/f0"))));
  EXPECT_LT(first, 64u << 20);
}

}  // namespace
}  // namespace harbix::workspace
