// The fixed worker pool: the thread count never grows, a batch's completion runs exactly once
// however its jobs interleave, and stop drops what has not started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "app/worker_pool.h"

namespace harbix::app {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, EveryBatchCompletesExactlyOnceUnderChurn) {
  WorkerPool pool(4);
  constexpr int kBatches = 200;
  std::atomic<int> jobs_run{0};
  std::vector<std::atomic<int>> completions(kBatches);
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&, p] {
      for (int b = p; b < kBatches; b += 4) {
        std::vector<WorkerPool::Job> jobs;
        for (int j = 0; j < b % 7; ++j)  // empty batches too
          jobs.push_back([&](std::stop_token) {
            {
              std::lock_guard lock(ids_mutex);
              ids.insert(std::this_thread::get_id());
            }
            ++jobs_run;
            if (jobs_run % 13 == 0) throw std::runtime_error("a failing job still ends");
          });
        pool.post_batch(std::move(jobs), [&, b](bool stopped) {
          EXPECT_FALSE(stopped);
          ++completions[static_cast<std::size_t>(b)];
        });
      }
    });
  for (auto& t : posters) t.join();
  int expected_jobs = 0;
  for (int b = 0; b < kBatches; ++b) expected_jobs += b % 7;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  auto all_done = [&] {
    for (auto& c : completions)
      if (c == 0) return false;
    return true;
  };
  while (!all_done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  pool.stop();
  EXPECT_EQ(jobs_run, expected_jobs);
  for (int b = 0; b < kBatches; ++b) EXPECT_EQ(completions[static_cast<std::size_t>(b)], 1) << "batch " << b;
  EXPECT_LE(ids.size(), 4u);
}

TEST(WorkerPool, StopEndsRunningJobsAndDropsTheRest) {
  WorkerPool pool(2);
  std::atomic<int> started{0}, ran_to_end{0}, completions{0};
  std::atomic<bool> dropped_seen{false};
  std::vector<WorkerPool::Job> jobs;
  for (int i = 0; i < 10; ++i)
    jobs.push_back([&](std::stop_token stop) {
      ++started;
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      ++ran_to_end;
    });
  pool.post_batch(std::move(jobs), [&](bool stopped) {
    ++completions;
    dropped_seen = stopped;
  });
  while (started < 2) std::this_thread::sleep_for(1ms);
  pool.stop();
  EXPECT_EQ(started, 2) << "only the running jobs started";
  EXPECT_EQ(ran_to_end, 2);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(dropped_seen);
  // After stop nothing runs; a batch still hears that it ended.
  std::atomic<int> late{0};
  pool.post([&](std::stop_token) { ++late; });
  pool.post_batch({[&](std::stop_token) { ++late; }}, [&](bool stopped) { late += stopped ? 10 : 100; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(late, 10);
  pool.stop();  // idempotent
}

}  // namespace
}  // namespace harbix::app
