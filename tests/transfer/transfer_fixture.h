#pragma once
// Shared ground of the transfer tests against the lab: sessions (direct and through the delay
// proxy), a remote folder per test, remote files of random bytes, checksums on the host and
// here, and an observer that records every row change and waits for conditions.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/globals.h"
#include "app/validate.h"
#include "ssh/lab_env.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "support/temp_dir.h"
#include "transfer/TaskManager.h"
#include "transfer/sftp_task.h"
#include "transfer/task.h"

namespace harbix::transfer::test {

using namespace std::chrono_literals;
using harbix::test::LabEnv;
using harbix::test::TempDir;
using harbix::test::write_file;

class Recorder : public TaskObserver {
 public:
  void on_row(const RowUpdate& u) override {
    std::lock_guard lock(mutex_);
    rows_.push_back(u);
    cv_.notify_all();
  }
  void on_remote_changed(std::uint64_t task) override {
    std::lock_guard lock(mutex_);
    ++remote_changed_[task];
  }
  void on_failed(std::uint64_t task, const std::string& error) override {
    std::lock_guard lock(mutex_);
    failures_[task].push_back(error);
  }
  void on_connection_lost(std::uint64_t task, const std::string& question) override {
    std::lock_guard lock(mutex_);
    lost_[task] = question;
    cv_.notify_all();
  }
  // Status texts shown in the task's own row, in order.
  std::vector<std::string> statuses(std::uint64_t task) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : rows_)
      if (r.task == task && !r.child && r.status) out.push_back(*r.status);
    return out;
  }
  std::vector<RowUpdate> rows(std::uint64_t task) const {
    std::lock_guard lock(mutex_);
    std::vector<RowUpdate> out;
    for (const auto& r : rows_)
      if (r.task == task) out.push_back(r);
    return out;
  }
  // Position of the first row change of `task` showing `status` (-1: none yet), so that the
  // order of events across tasks can be compared.
  long index_of(std::uint64_t task, const std::string& status) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].task == task && !rows_[i].child && rows_[i].status == status) return static_cast<long>(i);
    return -1;
  }
  std::string lost(std::uint64_t task) const {
    std::lock_guard lock(mutex_);
    auto it = lost_.find(task);
    return it == lost_.end() ? "" : it->second;
  }
  int remote_changed(std::uint64_t task) const {
    std::lock_guard lock(mutex_);
    auto it = remote_changed_.find(task);
    return it == remote_changed_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RowUpdate> rows_;
  std::map<std::uint64_t, int> remote_changed_;
  std::map<std::uint64_t, std::vector<std::string>> failures_;
  std::map<std::uint64_t, std::string> lost_;
};

// Polls `done` until it holds or `limit` passed.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::string local_sha256(const std::filesystem::path& file) {
  std::string cmd = "sha256sum " + app::shell_quote(file.string()) + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out.substr(0, 64);
}

class TransferLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env.up()) return;
    app::globals.timeout = 10;
    app::globals.keep_attributes = true;
    direct_ = session(env["LAB_CONTROLLER"]);
    std::random_device rd;
    dir_ = "/tmp/harbix-xfer-" + std::to_string(rd());
    direct_->recv("mkdir -p " + app::shell_quote(dir_));
  }
  void TearDown() override {
    if (direct_ && direct_->linkok()) direct_->recv("rm -rf " + app::shell_quote(dir_));
    for (auto& [host, s] : extra_dirs_)
      if (s->linkok()) s->recv("rm -rf " + app::shell_quote(dir_));
  }

  std::shared_ptr<ssh::sshClient> session(const std::string& host, int port = 22) {
    auto s = std::make_shared<ssh::sshClient>(host, port, env["LAB_USER"], env["LAB_USER_PWD"]);
    s->connect();
    return s;
  }
  // Through the lab's proxy, 10 ms each way, to the controller (same files as direct_).
  std::shared_ptr<ssh::sshClient> proxied() { return session(env["LAB_PROXY_HOST"], env.port("LAB_PROXY_PORT")); }
  // The test's folder on another host, removed at the end.
  void use_host(const std::shared_ptr<ssh::sshClient>& s) {
    s->recv("mkdir -p " + app::shell_quote(dir_));
    extra_dirs_.emplace_back(s->host.get(), s);
  }

  std::string remote(const std::string& name) const { return dir_ + "/" + name; }
  void make_remote(ssh::sshClient& s, const std::string& path, std::size_t bytes) {
    s.recv("head -c " + std::to_string(bytes) + " /dev/urandom > " + app::shell_quote(path));
  }
  std::string remote_sha256(ssh::sshClient& s, const std::string& path) {
    return s.recv("sha256sum " + app::shell_quote(path) + " 2>/dev/null").substr(0, 64);
  }

  std::shared_ptr<sftp_task> download(const std::shared_ptr<ssh::sshClient>& s, const std::string& name,
                                      std::uint64_t size) {
    // As the window does, the size and time come from a look-up when the task is made.
    std::optional<std::uint32_t> mtime;
    std::string t = s->recv("stat -c %Y " + app::shell_quote(remote(name)) + " 2>/dev/null");
    if (!t.empty()) mtime = static_cast<std::uint32_t>(std::stoul(t));
    return std::make_shared<sftp_task>("download", s, local_ / name, remote(name), size, recorder_, mtime);
  }

  static void lab_host(const std::string& verb, const std::string& name) {
    std::string cmd = std::string(HARBIX_SOURCE_DIR) + "/scripts/lab host " + verb + " " + name + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  const LabEnv& env = LabEnv::get();
  TempDir local_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<ssh::sshClient> direct_;
  std::vector<std::pair<std::string, std::shared_ptr<ssh::sshClient>>> extra_dirs_;
  std::string dir_;
};

#define REQUIRE_LAB_HERE() \
  if (!env.up()) FAIL() << "the lab is not running: start it with scripts/lab up"

}  // namespace harbix::transfer::test
