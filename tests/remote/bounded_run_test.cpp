#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "remote/bounded_run.h"

namespace harbix::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A gate that the test opens; the work waits at it (or not), as a stalled link would hold it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return open; });
  }
};

TEST(BoundedRun, WorkThatKeepsMovingMayTakeLongerThanTheLimit) {
  const auto t0 = Clock::now();
  int steps = 0;
  std::string error = run_bounded(
      [&](const std::function<void()>& progress, std::stop_token) {
        for (; steps < 12; ++steps) {
          std::this_thread::sleep_for(50ms);
          progress();
        }
      },
      {200ms, 200ms});
  EXPECT_EQ(error, "");
  EXPECT_EQ(steps, 12);
  EXPECT_GE(seconds_since(t0), 0.6);
}

TEST(BoundedRun, WorkThatThrowsGivesItsText) {
  EXPECT_EQ(run_bounded([](const auto&, std::stop_token) { throw std::runtime_error("Permission denied: /root/x"); },
                        {1s, 1s}),
            "Permission denied: /root/x");
}

TEST(BoundedRun, AStallEndsTheWaitInEveryCase) {
  struct Case {
    const char* name;
    bool honours_stop;       // the work ends at the stop request
    bool released_by_close;  // else only on_stall releases it
    bool leave_running;      // neither: the wait ends without it
    double at_most;          // seconds
  } const cases[] = {
      {"the work honours the stop", true, false, false, 0.3 + 0.2},
      {"closing what it waits on ends it", false, true, false, 0.3 + 0.2 + 0.2},
      {"it ignores both", false, false, true, 0.3 + 0.2 + 0.2 + 0.2},
  };
  for (const auto& c : cases) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    bool closed = false;
    const auto t0 = Clock::now();
    std::string error = run_bounded(
        [&c, gate, finished](const std::function<void()>& progress, std::stop_token stop) {
          progress();
          while (!gate->wait_for(10ms))
            if (c.honours_stop && stop.stop_requested()) break;
          finished->store(true);
          throw std::runtime_error("The SFTP session is closed");
        },
        {300ms, 200ms},
        [&] {
          closed = true;
          if (c.released_by_close) gate->release();
        });
    const double took = seconds_since(t0);
    EXPECT_LE(took, c.at_most + 0.5) << c.name;
    EXPECT_GE(took, 0.3) << c.name;
    EXPECT_EQ(closed, !c.honours_stop) << c.name;
    EXPECT_TRUE(error.starts_with("Timed out: no progress for 300 ms")) << c.name << ": " << error;
    EXPECT_EQ(error.ends_with("(The SFTP session is closed)"), !c.leave_running) << c.name << ": " << error;
    EXPECT_EQ(finished->load(), !c.leave_running) << c.name;
    gate->release();  // the abandoned work ends on its own, with its state still alive
    for (int i = 0; i < 100 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished->load()) << c.name;
  }
}

}  // namespace
}  // namespace harbix::remote
