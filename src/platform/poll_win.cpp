#include "platform/poll.h"

#include <winsock2.h>

namespace harbix::platform {

// On Windows the wake-up descriptor is a socket too (one end of a loopback pair).
SocketEvents wait_socket(int socket, bool want_write, int wake_fd, int timeout_ms) {
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(socket), static_cast<SHORT>(POLLRDNORM | (want_write ? POLLWRNORM : 0)), 0},
                      {static_cast<SOCKET>(wake_fd), POLLRDNORM, 0}};
  SocketEvents e;
  if (WSAPoll(fds, 2, timeout_ms < 0 ? -1 : timeout_ms) <= 0) return e;
  e.readable = (fds[0].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
  e.writable = (fds[0].revents & POLLWRNORM) != 0;
  e.woken = (fds[1].revents & POLLRDNORM) != 0;
  return e;
}

}  // namespace harbix::platform
