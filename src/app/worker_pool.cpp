#include "app/worker_pool.h"

#include <atomic>

#include "app/logging.h"

namespace harbix::app {

struct WorkerPool::Batch {
  std::atomic<std::size_t> remaining;
  std::atomic<bool> dropped{false};
  Done done;
};

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this, token = stop_.get_token()] { work(token); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({std::move(job), nullptr});
  }
  ready_.notify_one();
}

void WorkerPool::post_batch(std::vector<Job> jobs, Done done) {
  auto batch = std::make_shared<Batch>();
  batch->remaining = jobs.size();
  batch->done = std::move(done);
  bool stopped;
  {
    std::lock_guard lock(mutex_);
    stopped = stopping_;
    if (!stopped)
      for (auto& job : jobs) queue_.push_back({std::move(job), batch});
  }
  if (stopped) {
    batch->remaining = 1;
    return finish(batch, true);
  }
  if (jobs.empty()) {
    batch->remaining = 1;
    return finish(batch, false);
  }
  ready_.notify_all();
}

void WorkerPool::finish(const std::shared_ptr<Batch>& batch, bool dropped) {
  if (dropped) batch->dropped = true;
  if (batch->remaining.fetch_sub(1) != 1) return;
  try {
    if (batch->done) batch->done(batch->dropped);
  } catch (const std::exception& e) {
    logger()->error("a batch's completion failed: {}", e.what());
  }
}

void WorkerPool::work(std::stop_token stop) {
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      entry.job(stop);
    } catch (const std::exception& e) {
      logger()->error("a background job failed: {}", e.what());
    } catch (...) {
      logger()->error("a background job failed");
    }
    if (entry.batch) finish(entry.batch, false);
  }
}

void WorkerPool::stop() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped.swap(queue_);
  }
  stop_.request_stop();
  ready_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  for (auto& entry : dropped)
    if (entry.batch) finish(entry.batch, true);
}

}  // namespace harbix::app
