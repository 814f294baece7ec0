// One measured run of the transfer engine, for bench/transfer.sh: logs a session in (as the
// window's session is), turns the request into tasks exactly as a drop does, runs them
// through a TaskManager with two slots and waits until all are done.
//   transfer_bench get|put HOST PORT USER REMOTE LOCAL        one single-file task
//   transfer_bench get-many HOST PORT USER REMOTE_DIR LOCAL_DIR   one task per remote file
//   transfer_bench put-many HOST PORT USER REMOTE_DIR LOCAL_DIR   one task per local file
//   transfer_bench sessions HOST PORT USER - -    what one task's own SFTP session costs
// The password comes from HARBIX_BENCH_PASSWORD. Prints "<tasks> <seconds>".
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "transfer/TaskManager.h"
#include "transfer/folder_walk.h"
#include "transfer/sftp_task.h"

using namespace harbix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the tasks that ended; the bench waits for all of them.
class Counter : public transfer::TaskObserver {
 public:
  void on_row(const transfer::RowUpdate&) override {}
  void on_failed(std::uint64_t, const std::string& error) override {
    std::lock_guard lock(m_);
    std::cerr << "transfer_bench: " << error << "\n";
    ++failed_;
  }
  int failed() {
    std::lock_guard lock(m_);
    return failed_;
  }

 private:
  std::mutex m_;
  int failed_ = 0;
};

bool all_ended(const std::vector<std::shared_ptr<transfer::sftp_task>>& tasks) {
  for (const auto& t : tasks)
    if (t->status() != transfer::Status::finished && t->status() != transfer::Status::error) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: transfer_bench get|put|get-many|put-many HOST PORT USER REMOTE LOCAL\n";
    return 2;
  }
  const std::string mode = argv[1], remote = argv[5], local = argv[6];
  const char* pw = std::getenv("HARBIX_BENCH_PASSWORD");
  auto t0 = Clock::now();
  try {
    auto conn = std::make_shared<ssh::sshClient>(argv[2], std::stoi(argv[3]), argv[4], pw ? pw : "");
    conn->connect();
    auto counter = std::make_shared<Counter>();
    std::vector<std::shared_ptr<transfer::sftp_task>> tasks;
    if (mode == "sessions") {
      // What one task's own SFTP session costs on this link: open and close 20 of them. A run
      // of its own, so that the timed runs hold nothing but their transfers.
      auto s0 = Clock::now();
      for (int i = 0; i < 20; ++i) conn->get_sftp()->close();
      double each = std::chrono::duration<double>(Clock::now() - s0).count() / 20;
      std::cerr << "sftp session open+close " << each * 1000 << " ms each\n";
      conn->close();
      return 0;
    }
    if (mode == "get" || mode == "put") {
      auto browse = conn->get_sftp();
      std::uint64_t size = mode == "get" ? browse->stat(remote).size : fs::file_size(local);
      browse->close();
      tasks.push_back(std::make_shared<transfer::sftp_task>(mode == "get" ? "download" : "upload", conn, local, remote,
                                                            size, counter));
    } else if (mode == "get-many") {
      // As a drop of the folder's files: each one looked up over the window's browsing session.
      auto browse = conn->get_sftp();
      for (const auto& e : browse->listdir_attr(remote))
        if (auto job = transfer::download_job(remote + "/" + e.filename, e.attrs.size, local, e.attrs.mtime))
          tasks.push_back(std::make_shared<transfer::sftp_task>("download", conn, job->local, job->remote, job->size,
                                                                counter, job->mtime));
      browse->close();
    } else if (mode == "put-many") {
      for (const auto& e : fs::directory_iterator(local))
        tasks.push_back(std::make_shared<transfer::sftp_task>(
            "upload", conn, e.path(), remote + "/" + e.path().filename().string(), fs::file_size(e.path()), counter));
    } else {
      std::cerr << "transfer_bench: unknown mode " << mode << "\n";
      return 2;
    }
    transfer::TaskManager manager(2);
    for (const auto& t : tasks) manager.add_task(t);
    while (!all_ended(tasks)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (counter->failed()) return 1;
    conn->close();
    std::cout << tasks.size() << " " << secs << "\n";
  } catch (const std::exception& e) {
    std::cerr << "transfer_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
