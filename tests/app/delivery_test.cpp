// Delivery from workers to a window: a simulated GUI thread runs the posted calls in order,
// many threads push into one Batcher, and the window may close while they still push.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

// The window closes while many threads still push: what it was shown is, for each thread, an
// unbroken run from its first item on, and nothing is shown after the close.
TEST(Batcher, AWindowClosingMidStreamWasShownAnInOrderPrefixOfEachThread) {
  GuiThread gui;
  constexpr int kThreads = 6, kMostEach = 100000;  // within the buffer's bound: nothing dropped
  std::vector<int> next(kThreads, 0);  // GUI thread only
  bool in_order = true, closed = false;
  std::atomic<int> received{0}, after_close{0};
  std::atomic<std::size_t> dropped{0};
  auto batcher = std::make_unique<Batcher<std::pair<int, int>>>(
      gui.post(),
      [&](std::vector<std::pair<int, int>>&& items, std::size_t lost) {
        if (closed) ++after_close;
        dropped += lost;
        for (auto [thread, n] : items)
          if (n != next[thread]++) in_order = false;
        received += static_cast<int>(items.size());
      },
      1u << 20);
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; !stop && i < kMostEach; ++i) batcher->push({t, i});
    });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (received < 10000 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  gui.run([&] {
    batcher->close();  // the window's destructor, on the GUI thread
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& p : producers) p.join();
  gui.run([] {});
  EXPECT_GE(received, 10000);
  EXPECT_EQ(dropped, 0u);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(after_close, 0);
}

// The window's destructor runs while its wake-up is still queued: the queued call finds
// nothing to drain and touches nothing of the window.
TEST(Batcher, AWakeUpQueuedForADestroyedBatcherDrainsNothing) {
  std::vector<std::function<void()>> held;
  int drains = 0;
  auto batcher = std::make_unique<Batcher<std::string>>(
      [&](std::function<void()> call) { held.push_back(std::move(call)); },
      [&](std::vector<std::string>&&, std::size_t) { ++drains; });
  batcher->push("one");
  batcher->push("two");
  batcher.reset();
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  EXPECT_EQ(drains, 0);
}

// A drain that itself pushes (the log window logging while it appends): no deadlock, and the
// item comes with the next wake-up.
TEST(Batcher, AnItemPushedDuringADrainComesWithTheNextWakeUp) {
  std::deque<std::function<void()>> held;  // grows while one of its calls runs
  std::vector<int> got;
  std::unique_ptr<Batcher<int>> batcher;
  batcher = std::make_unique<Batcher<int>>([&](std::function<void()> call) { held.push_back(std::move(call)); },
                                           [&](std::vector<int>&& items, std::size_t) {
                                             for (int i : items) {
                                               got.push_back(i);
                                               if (i == 1) batcher->push(2);
                                             }
                                           });
  batcher->push(1);
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  EXPECT_EQ(got, (std::vector<int>{1}));
  ASSERT_EQ(held.size(), 2u) << "a new wake-up for the pushed item";
  held[1]();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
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
