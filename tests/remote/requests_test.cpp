// A pane's requests with a posting queue that the test drains as a GUI thread would: answers
// arrive on the draining thread, a newer request's answer is the only one that counts, the
// deadline answers for a job that hangs, and cancel and close drop what is still on its way.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "remote/post_queue.h"
#include "remote/requests.h"
#include "ssh/error.h"

namespace harbix::remote {
namespace {

using namespace std::chrono_literals;

// A job that waits until released (or stopped), as one on a frozen link does.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> released = opened.get_future().share();
  void open() { opened.set_value(); }
};

class PaneRequestsTest : public ::testing::Test {
 protected:
  PostQueue queue_;
  std::vector<bool> busy_;
  PaneRequests requests_{queue_.post(), [this](bool b) { busy_.push_back(b); }};
};

TEST_F(PaneRequestsTest, AnAnswerComesOnTheDrainingThreadAndTheBusyStateFramesIt) {
  std::thread::id answered_on;
  std::optional<Result<int>> got;
  requests_.run<int>([](const Context&) { return 42; },
                     [&](Result<int> r) {
                       answered_on = std::this_thread::get_id();
                       got = std::move(r);
                     });
  EXPECT_TRUE(requests_.busy());
  ASSERT_TRUE(queue_.drain_until([&] { return got.has_value(); }));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  ASSERT_TRUE(got->ok());
  EXPECT_EQ(got->value(), 42);
  EXPECT_FALSE(requests_.busy());
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
}

TEST_F(PaneRequestsTest, WhatAJobThrowsIsItsFailureWithTheErrorsOwnText) {
  struct Case {
    std::function<int(const Context&)> job;
    std::string text;
    bool timed_out;
  } cases[] = {
      {[](const Context&) -> int {
         throw ssh::Error(ssh::Error::Kind::timeout, "The SFTP server did not answer within 2 s");
       },
       "The SFTP server did not answer within 2 s", true},
      {[](const Context&) -> int { throw ssh::SftpError(2, "No such file", "/x"); }, "No such file: /x", false},
      {[](const Context&) -> int { throw std::runtime_error("读取文件不完整：/x"); }, "读取文件不完整：/x", false},
  };
  for (const auto& c : cases) {
    std::optional<Result<int>> got;
    requests_.run<int>(c.job, [&](Result<int> r) { got = std::move(r); });
    ASSERT_TRUE(queue_.drain_until([&] { return got.has_value(); }));
    EXPECT_FALSE(got->ok());
    EXPECT_EQ(got->error(), c.text);
    EXPECT_EQ(got->failure().timed_out, c.timed_out);
  }
}

TEST_F(PaneRequestsTest, ANewerRequestSupersedesTheOneInFlight) {
  Gate first_gate;
  std::atomic<bool> first_saw_stop{false};
  std::vector<std::string> answers;
  requests_.run<std::string>(
      [&](const Context& c) {
        first_gate.released.wait();
        first_saw_stop = c.stop_requested();
        return std::string("old");
      },
      [&](Result<std::string> r) { answers.push_back(r.value()); });
  std::atomic<bool> second_done{false};
  requests_.run<std::string>([](const Context&) { return std::string("new"); },
                             [&](Result<std::string> r) {
                               answers.push_back(r.value());
                               second_done = true;
                             });
  ASSERT_TRUE(queue_.drain_until([&] { return second_done.load(); }));
  EXPECT_FALSE(requests_.busy());
  first_gate.open();
  // The old answer is posted, and dropped when it runs.
  queue_.drain_until([] { return false; }, 300ms);
  EXPECT_EQ(answers, (std::vector<std::string>{"new"}));
  EXPECT_TRUE(first_saw_stop);
  EXPECT_EQ(busy_, (std::vector<bool>{true, false})) << "busy once for both";
}

TEST_F(PaneRequestsTest, AJobThatHangsIsAnsweredAtItsDeadlineWithATimeOutAndItsStopRequested) {
  std::promise<bool> stopped;
  std::optional<Result<int>> got;
  requests_.run<int>(
      [&](const Context& c) {
        // A frozen link: nothing comes until the stop (here) or the SSH layer's own deadline.
        while (!c.stop_requested()) std::this_thread::sleep_for(5ms);
        stopped.set_value(true);
        return 1;
      },
      [&](Result<int> r) { got = std::move(r); }, {"ls /srv", Span::quick, 1s});
  ASSERT_TRUE(queue_.drain_until([&] { return got.has_value(); }));
  EXPECT_FALSE(got->ok());
  EXPECT_TRUE(got->failure().timed_out);
  EXPECT_EQ(got->error(), "ls /srv did not end within 1 s");
  EXPECT_TRUE(stopped.get_future().get());
  EXPECT_FALSE(requests_.busy());
}

TEST_F(PaneRequestsTest, CancelAndCloseDropTheAnswerOnItsWay) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "cancel");
    PostQueue queue;
    std::vector<bool> busy;
    PaneRequests requests(queue.post(), [&](bool b) { busy.push_back(b); });
    Gate gate;
    std::atomic<bool> saw_stop{false};
    bool answered = false;
    requests.run<int>(
        [&](const Context& c) {
          gate.released.wait();
          saw_stop = c.stop_requested();
          return 1;
        },
        [&](Result<int>) { answered = true; });
    if (close)
      requests.close();
    else
      requests.cancel();
    EXPECT_FALSE(requests.busy());
    gate.open();
    queue.drain_until([&] { return false; }, 300ms);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(saw_stop);
    const std::vector<bool> expected = close ? std::vector<bool>{true} : std::vector<bool>{true, false};
    EXPECT_EQ(busy, expected);
    if (close) {
      EXPECT_EQ(requests.run<int>([](const Context&) { return 2; }, [&](Result<int>) { answered = true; }), 0u);
    }
  }
}

TEST(RequestContext, CheckThrowsOnStopAndPastTheDeadline) {
  std::stop_source stop;
  Context live(stop.get_token(), std::chrono::steady_clock::now() + 1h);
  EXPECT_NO_THROW(live.check());
  EXPECT_GE(live.remaining(), 3599s);
  Context late(stop.get_token(), std::chrono::steady_clock::now() - 1s);
  EXPECT_EQ(late.remaining(), 1s) << "a command gets at least a second";
  try {
    late.check();
    ADD_FAILURE() << "no throw";
  } catch (const ssh::Error& e) {
    EXPECT_EQ(e.kind(), ssh::Error::Kind::timeout);
  }
  stop.request_stop();
  try {
    live.check();
    ADD_FAILURE() << "no throw";
  } catch (const ssh::Error& e) {
    EXPECT_EQ(e.kind(), ssh::Error::Kind::cancelled);
  }
}

}  // namespace
}  // namespace harbix::remote
