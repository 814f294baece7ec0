#pragma once
// A GUI thread's queue for engine tests: workers post through post(), the test thread drains.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "app/delivery.h"

namespace harbix::remote {

using namespace std::chrono_literals;

// The GUI thread's queue: workers post, the test drains.
class PostQueue {
 public:
  app::Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      ready_.notify_all();
    };
  }
  // Runs posted calls until `done` holds (bounded, so that a broken case fails, not hangs).
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, end, [&] { return !calls_.empty(); })) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
    return true;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace harbix::remote
