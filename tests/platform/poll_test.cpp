// Waiting on many sockets and a wake-up descriptor at once: each socket's own events come back
// at its place, writable only where it was asked for, and the wake-up is told apart.
#include "platform/poll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/wakeup.h"

namespace harbix::platform {
namespace {

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

TEST(WaitSockets, EachSocketGetsItsOwnEvents) {
  Pair quiet, talking, other;
  Wakeup wake;
  ASSERT_TRUE(wake.ok());
  ASSERT_EQ(::write(talking.fd[1], "x", 1), 1);
  std::vector<SocketWait> sockets = {{quiet.fd[0], false, {}}, {talking.fd[0], false, {}}, {other.fd[0], true, {}}};
  EXPECT_FALSE(wait_sockets(sockets, wake.fd(), 1000));
  EXPECT_FALSE(sockets[0].events.readable || sockets[0].events.writable);
  EXPECT_TRUE(sockets[1].events.readable);
  EXPECT_FALSE(sockets[1].events.writable);  // not asked for
  EXPECT_FALSE(sockets[2].events.readable);
  EXPECT_TRUE(sockets[2].events.writable);
}

TEST(WaitSockets, WakeUpAndTimeOut) {
  Pair quiet;
  Wakeup wake;
  std::vector<SocketWait> sockets = {{quiet.fd[0], false, {}}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_sockets(sockets, wake.fd(), 50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_FALSE(sockets[0].events.readable);
  wake.raise();
  EXPECT_TRUE(wait_sockets(sockets, wake.fd(), 1000));
  EXPECT_FALSE(sockets[0].events.readable);
  std::vector<SocketWait> none;
  EXPECT_TRUE(wait_sockets(none, wake.fd(), 0));  // no sockets: the wake-up alone
}

}  // namespace
}  // namespace harbix::platform
