// "执行并汇总"'s engine on the lab's fleet (bench/summary.sh puts it beside parallel-ssh -i):
// logs in to COUNT consecutive hosts as the workspace does (sshClient::connect: login and shell,
// MAX_THREAD at a time), prints "ready <login ms>", then for every line read on standard input
// runs COMMAND once on every session through workspace::CollectRun (MAX_THREAD at a time, each on
// an exec channel of its own) and prints "collect <ms> <ok> <failed> <groups>", the time from the
// start to the last result delivered. The password comes from HARBIX_BENCH_PASSWORD.
//   summary_bench COUNT START PORT USER MAX_THREAD COMMAND
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/ipv4.h"
#include "app/worker_pool.h"
#include "ssh/ssh_client.h"
#include "workspace/collect.h"
#include "workspace/collect_summary.h"

using namespace harbix;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The main thread plays the GUI thread: what the run posts waits here until drained.
class Posted {
 public:
  app::Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      ready_.notify_all();
    };
  }
  void run_until(const bool& done) {
    while (!done) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !calls_.empty(); });
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || !std::getenv("HARBIX_BENCH_PASSWORD")) {
    std::fprintf(stderr, "usage: HARBIX_BENCH_PASSWORD=... summary_bench COUNT START PORT USER MAX_THREAD COMMAND\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const auto start = app::Ipv4::parse(argv[2]);
  const std::string port = argv[3], user = argv[4], command = argv[6];
  const int max_thread = std::atoi(argv[5]);
  const std::string password = std::getenv("HARBIX_BENCH_PASSWORD");
  if (!start || count <= 0 || max_thread <= 0) return 2;
  app::globals.timeout = 30;
  app::globals.max_thread = max_thread;

  std::vector<workspace::CollectTarget> targets;
  for (int i = 0; i < count; ++i) {
    const std::string host = app::Ipv4{start->value + static_cast<std::uint32_t>(i)}.text();
    targets.emplace_back(host, std::make_shared<ssh::sshClient>(host, ssh::Port(port), user, password));
  }
  std::mutex mutex;
  int failed_logins = 0;
  {
    app::WorkerPool pool(static_cast<std::size_t>(max_thread));
    std::promise<void> finished;
    std::vector<app::WorkerPool::Job> jobs;
    for (auto& target : targets)
      jobs.push_back([&, session = target.second](std::stop_token) {
        try {
          session->connect(30);
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex);
          ++failed_logins;
          std::fprintf(stderr, "summary_bench: %s: %s\n", session->host.get().c_str(), e.what());
        }
      });
    const auto t0 = Clock::now();
    pool.post_batch(std::move(jobs), [&](bool) { finished.set_value(); });
    finished.get_future().wait();
    std::printf("ready %.0f %d\n", ms_since(t0), failed_logins);
    std::fflush(stdout);
  }

  workspace::CollectOptions options;
  options.threads = static_cast<std::size_t>(max_thread);
  for (std::string line; std::getline(std::cin, line);) {
    Posted gui;
    bool done = false;
    std::vector<workspace::HostRun> runs;
    workspace::CollectRun::Events events;
    events.results = [&](std::vector<workspace::HostRun>&& got) {
      for (auto& r : got) runs.push_back(std::move(r));
    };
    events.done = [&] { done = true; };
    const auto t0 = Clock::now();
    {
      workspace::CollectRun run(gui.post(), events, targets, command, options);
      gui.run_until(done);
    }
    const double ms = ms_since(t0);
    int ok = 0;
    for (const auto& r : runs) {
      if (r.state == workspace::RunState::ok) {
        ++ok;
      } else {
        std::fprintf(stderr, "summary_bench: %s: %s %s\n", r.host.c_str(), workspace::status_text(r).c_str(),
                     r.error.c_str());
      }
    }
    std::printf("collect %.0f %d %d %zu\n", ms, ok, int(runs.size()) - ok, workspace::group_runs(runs).size());
    std::fflush(stdout);
  }
  for (auto& target : targets) target.second->close();
  return 0;
}
