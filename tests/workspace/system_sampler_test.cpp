// The sampling thread against a scripted server: when it samples, what it delivers, and that
// once stopped nothing of it runs any more.
#include "workspace/system_sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

namespace harbix::workspace {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server whose counters move by fixed steps: 4096 sectors read per 2 s of its clock.
std::string sample_text(std::int64_t n) {
  return "Inter-| Receive\nface |bytes packets\nlo: 1 1\neth0: " + std::to_string(n * 2048) + " 0\n-separate-\n" +
         "sda 0 0 " + std::to_string(n * 4096) + " 0 0\nloop0 0 0 0 0 0\n-separate-\n" + std::to_string(n) + " " +
         std::to_string(n * 9) + "\n100 50 40\n0 0 \n 10:00:00 up 5 min,  1 user,  load average: 0.00, 0.00, 0.00\n" +
         "-separate-\n" + std::to_string(1797418800000 + n * 2000) + "\n";
}

// The GUI thread of the test: posted calls wait here until the test runs them.
struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  app::Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(call));
    };
  }
  void run() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex);
        if (calls.empty()) return;
        call = std::move(calls.front());
        calls.pop_front();
      }
      call();
    }
  }
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(2ms);
  return done();
}

TEST(SystemSampler, AnIntervalOfZeroSamplesAgainAtOnceButNeverBeforeTheLastSampleCameBack) {
  std::atomic<int> in_flight{0}, overlaps{0};
  std::atomic<std::int64_t> n{0};
  CommandRun run = [&](const std::string&, std::stop_token) {
    if (in_flight.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::sleep_for(3ms);  // the link's round trip
    std::string text = sample_text(++n);
    in_flight.fetch_sub(1);
    return text;
  };
  Queue gui;
  std::vector<std::string> reads;
  SystemSampler sampler(run, parse_sample(sample_text(0)), gui.post(), [&](const Readings& r) {
    if (r.disks.contains("sda")) reads.push_back(r.disks.at("sda").read);
  });
  sampler.set_interval(0);
  sampler.start();
  ASSERT_TRUE(wait_for([&] { return sampler.samples() >= 20; }));
  sampler.stop();
  ASSERT_TRUE(wait_for([&] { return sampler.ended(); })) << "the thread ends by itself";  // it uses this test's locals
  EXPECT_EQ(overlaps.load(), 0);
  gui.run();
  EXPECT_TRUE(reads.empty()) << "nothing is delivered once the sampler stopped";
}

TEST(SystemSampler, ReadingsReachTheWindowInOrderAndTheIntervalSeparatesSamples) {
  std::atomic<std::int64_t> n{0};
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  CommandRun run = [&](const std::string& command, std::stop_token) {
    EXPECT_EQ(command, sample_command());
    std::lock_guard lock(mutex);
    starts.push_back(Clock::now());
    return sample_text(++n);
  };
  Queue gui;
  std::vector<std::string> reads, uploads;
  SystemSampler sampler(run, parse_sample(sample_text(0)), gui.post(), [&](const Readings& r) {
    reads.push_back(r.disks.at("sda").read);
    uploads.push_back(r.interfaces.at("eth0").upload);
    EXPECT_FALSE(r.disks.contains("loop0"));
  });
  sampler.set_interval(1);
  sampler.start();
  ASSERT_TRUE(wait_for([&] { return sampler.samples() >= 2; }, 5s));
  // A long interval set meanwhile is cut short by a shorter one.
  sampler.set_interval(100);
  std::this_thread::sleep_for(50ms);
  sampler.set_interval(0);
  ASSERT_TRUE(wait_for([&] { return sampler.samples() >= 4; }, 3s));
  gui.run();
  sampler.stop();
  ASSERT_TRUE(wait_for([&] { return sampler.ended(); }));
  ASSERT_GE(reads.size(), 4u);
  for (const auto& text : reads) EXPECT_EQ(text, "1.0M/s");
  for (const auto& text : uploads) EXPECT_EQ(text, "1K/s");
  std::lock_guard lock(mutex);
  EXPECT_GE(starts[1] - starts[0], 1s) << "an interval of 1 s between two samples";
}

// A command that ends only when asked to stop, and one that does not even then (a link that
// frozen under a read): stop() returns at once either way, nothing more is delivered, and the
// thread ends by itself once its command comes back.
TEST(SystemSampler, StoppingCancelsTheCommandUnderWayAndNeverWaitsForTheThread) {
  for (const bool heeds_stop : {true, false}) {
    SCOPED_TRACE(heeds_stop ? "the command ends on the stop" : "the command ignores the stop");
    struct Flags {
      std::atomic<bool> started{false}, release{false}, returned{false};
    };
    auto flags = std::make_shared<Flags>();  // the thread may outlive this iteration
    CommandRun run = [flags, heeds_stop](const std::string&, std::stop_token stop) -> std::string {
      flags->started = true;
      while (!(heeds_stop && stop.stop_requested()) && !flags->release) std::this_thread::sleep_for(1ms);
      flags->returned = true;
      if (flags->release) return sample_text(1);  // it answers after all, too late
      throw std::runtime_error("cancelled");
    };
    auto& started = flags->started;
    auto& release = flags->release;
    Queue gui;
    int shown = 0;
    auto sampler = std::make_unique<SystemSampler>(run, parse_sample(sample_text(0)), gui.post(),
                                                   [&](const Readings&) { ++shown; });
    sampler->start();
    ASSERT_TRUE(wait_for([&] { return started.load(); }));
    const SystemSampler* seen = sampler.get();
    sampler->stop();
    EXPECT_FALSE(seen->running());
    if (!heeds_stop) {
      EXPECT_FALSE(seen->ended()) << "stop() did not wait for the command";
    }
    sampler.reset();  // the window goes; the thread keeps what it needs
    release = true;
    ASSERT_TRUE(wait_for([&] { return flags->returned.load(); }));
    std::this_thread::sleep_for(20ms);
    gui.run();
    EXPECT_EQ(shown, 0);
  }
}

TEST(SystemSampler, AFailingSampleEndsTheThreadAndKeepsWhatWasShown) {
  std::atomic<int> calls{0};
  CommandRun run = [&](const std::string&, std::stop_token) -> std::string {
    if (++calls == 2) throw std::runtime_error("Socket error: disconnected");
    return sample_text(calls);
  };
  Queue gui;
  int shown = 0;
  SystemSampler sampler(run, parse_sample(sample_text(0)), gui.post(), [&](const Readings&) { ++shown; });
  sampler.set_interval(0);
  sampler.start();
  ASSERT_TRUE(wait_for([&] { return calls.load() >= 2; }));
  EXPECT_TRUE(wait_for([&] { return sampler.ended(); })) << "the failing sample ended the thread";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 2) << "no sample after the failing one";
  gui.run();
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace harbix::workspace
