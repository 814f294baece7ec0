// Delivery from workers to a window: a simulated GUI thread runs the posted calls in order,
// many threads push into one Batcher, and the window may close while they still push.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/delivery.h"

namespace harbix::app {
namespace {

// A GUI thread: runs posted calls one at a time, in order; counts them.
class GuiThread {
 public:
  GuiThread() : thread_([this] { loop(); }) {}
  ~GuiThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Post post() {
    return [this](std::function<void()> call) {
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
        ++posted;
      }
      cv_.notify_all();
    };
  }
  // Runs `f` on the GUI thread and waits for it.
  void run(std::function<void()> f) {
    std::atomic<bool> done{false};
    post()([&] {
      f();
      done = true;
    });
    while (!done) std::this_thread::yield();
  }
  std::atomic<int> posted{0};

 private:
  void loop() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

TEST(Batcher, AFloodFromManyThreadsArrivesInOrderWithFewWakeUps) {
  GuiThread gui;
  constexpr int kThreads = 8, kEach = 20000;
  std::map<int, int> last;  // GUI thread only
  std::atomic<int> received{0}, drains{0};
  bool in_order = true;
  Batcher<std::pair<int, int>> batcher(gui.post(), [&](std::vector<std::pair<int, int>>&& items, std::size_t dropped) {
    ++drains;
    EXPECT_EQ(dropped, 0u);
    for (auto [thread, n] : items) {
      auto it = last.find(thread);
      if (it != last.end() && it->second + 1 != n) in_order = false;
      last[thread] = n;
    }
    received += static_cast<int>(items.size());
  }, 1u << 20);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) batcher.push({t, i});
    });
  for (auto& p : producers) p.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received < kThreads * kEach && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(received, kThreads * kEach);
  EXPECT_TRUE(in_order) << "each thread's items keep their order";
  EXPECT_EQ(gui.posted, drains.load()) << "one posted call per drain";
  EXPECT_LT(gui.posted, kThreads * kEach / 10) << "a flood does not become a posted call per item";
}

TEST(Batcher, NothingIsDrainedOnceTheWindowClosed) {
  GuiThread gui;
  std::atomic<int> after_close{0};
  std::atomic<bool> closed{false};
  auto batcher = std::make_unique<Batcher<int>>(gui.post(), [&](std::vector<int>&&, std::size_t) {
    if (closed) ++after_close;
  });
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    while (!stop) batcher->push(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gui.run([&] {
    batcher->close();  // the window's destructor, on the GUI thread
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  producer.join();
  gui.run([] {});
  EXPECT_EQ(after_close, 0);
}

TEST(Batcher, ABoundedBufferDropsTheOldestAndSaysHowMany) {
  std::vector<std::function<void()>> held;  // a GUI thread that is busy: nothing runs yet
  std::vector<int> got;
  std::size_t dropped_total = 0;
  Batcher<int> batcher([&](std::function<void()> call) { held.push_back(std::move(call)); },
                       [&](std::vector<int>&& items, std::size_t dropped) {
                         got.insert(got.end(), items.begin(), items.end());
                         dropped_total += dropped;
                       },
                       3);
  for (int i = 0; i < 10; ++i) batcher.push(i);
  ASSERT_EQ(held.size(), 1u) << "one wake-up while one is pending";
  held[0]();
  EXPECT_EQ(got, (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(dropped_total, 7u);
}

TEST(Latest, OnlyTheNewestRequestIsCurrent) {
  Latest latest;
  auto first = latest.next();
  auto second = latest.next();
  EXPECT_FALSE(latest.current(first));
  EXPECT_TRUE(latest.current(second));
}

}  // namespace
}  // namespace harbix::app
