#include "remote/bounded_run.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/gui_thread.h"
#include "app/utils.h"

namespace harbix::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the waiter and the work, which may outlive the wait.
struct Run {
  std::mutex mutex;
  std::condition_variable changed;
  Clock::time_point last_progress = Clock::now();
  bool done = false;
  std::string error;
  std::stop_source stop;
};

}  // namespace

std::string run_bounded(BoundedWork work, const BoundedLimits& limits, const std::function<void()>& on_stall) {
  app::forbid_gui_wait("workspace::run_bounded");
  auto run = std::make_shared<Run>();
  app::new_thread([run, work = std::move(work)] {
    std::string error;
    try {
      work(
          [run] {
            std::lock_guard lock(run->mutex);
            run->last_progress = Clock::now();
          },
          run->stop.get_token());
    } catch (const std::exception& e) {
      error = *e.what() ? e.what() : "failed";
    } catch (...) {
      error = "failed with an unknown error";
    }
    std::lock_guard lock(run->mutex);
    run->error = std::move(error);
    run->done = true;
    run->changed.notify_all();
  });

  std::unique_lock lock(run->mutex);
  for (;;) {
    if (run->done) return run->error;
    const Clock::time_point deadline = run->last_progress + limits.stall;
    if (Clock::now() >= deadline) break;
    run->changed.wait_until(lock, deadline);
  }
  run->stop.request_stop();
  auto ended = [&] { return run->changed.wait_for(lock, limits.grace, [&] { return run->done; }); };
  if (!ended() && on_stall) {
    lock.unlock();
    on_stall();
    lock.lock();
    ended();
  }
  if (run->done && run->error.empty()) return {};  // it made it after all
  const auto ms = limits.stall.count();
  std::string text =
      "Timed out: no progress for " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  if (run->done) text += " (" + run->error + ")";
  return text;
}

}  // namespace harbix::remote
