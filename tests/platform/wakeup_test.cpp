// The wake-up descriptor in both of its forms: readable exactly between raise() and clear(),
// however often it is raised, and it wakes a thread blocked in poll().
#include "platform/wakeup.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace harbix::platform {
namespace {

bool readable(const Wakeup& w, int timeout_ms = 0) {
  pollfd p{w.fd(), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

class WakeupKinds : public ::testing::TestWithParam<Wakeup::Kind> {};

TEST_P(WakeupKinds, ReadableFromRaiseUntilClear) {
  Wakeup w(GetParam());
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(readable(w));
  w.raise();
  EXPECT_TRUE(readable(w));
  w.clear();
  EXPECT_FALSE(readable(w));
  // Far more raises than a pipe holds bytes: none may block, one clear() ends them all.
  for (int i = 0; i < 200000; ++i) w.raise();
  EXPECT_TRUE(readable(w));
  w.clear();
  EXPECT_FALSE(readable(w));
  w.clear();  // clearing twice is harmless
  w.raise();
  EXPECT_TRUE(readable(w));
}

TEST_P(WakeupKinds, WakesAThreadBlockedInPoll) {
  Wakeup w(GetParam());
  ASSERT_TRUE(w.ok());
  bool woke = false;
  std::thread waiter([&] { woke = readable(w, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w.raise();
  waiter.join();
  EXPECT_TRUE(woke);
}

INSTANTIATE_TEST_SUITE_P(Wakeup, WakeupKinds, ::testing::Values(Wakeup::Kind::native, Wakeup::Kind::pipe),
                         [](const auto& param_info) { return param_info.param == Wakeup::Kind::native ? "native" : "pipe"; });

}  // namespace
}  // namespace harbix::platform
