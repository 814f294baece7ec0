#pragma once
// A fixed pool of worker threads for fan-out work (batch logins, storage probes, scans):
// jobs run in the order they were queued on at most `threads` threads, each with a stop token
// that stop() requests. A batch's completion step runs exactly once, on the thread that ended
// the batch's last job, or in stop() when the batch's remaining jobs were dropped. Any thread
// may post; jobs must not block on the pool's own later jobs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace harbix::app {

class WorkerPool {
 public:
  using Job = std::function<void(std::stop_token)>;
  // `stopped` is true when stop() dropped some of the batch's jobs before they ran.
  using Done = std::function<void(bool stopped)>;

  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One job on its own; ignored once the pool is stopped.
  void post(Job job);
  // The jobs of one batch, then `done` once all of them ended (at once for an empty batch).
  // A job that throws is logged and counts as ended. After stop(), `done(true)` runs at once.
  void post_batch(std::vector<Job> jobs, Done done);
  // Drops what has not started, requests the running jobs' stop and waits for them. Idempotent;
  // not from one of the pool's own jobs.
  void stop();
  std::size_t size() const { return threads_.size(); }

 private:
  struct Batch;
  struct Entry {
    Job job;
    std::shared_ptr<Batch> batch;  // null for a single job
  };
  void work(std::stop_token stop);
  static void finish(const std::shared_ptr<Batch>& batch, bool dropped);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  std::stop_source stop_;
  std::vector<std::jthread> threads_;
};

}  // namespace harbix::app
