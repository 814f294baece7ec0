#include "platform/poll.h"

#include <poll.h>

namespace harbix::platform {

SocketEvents wait_socket(int socket, bool want_write, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}, {wake_fd, POLLIN, 0}};
  SocketEvents e;
  if (::poll(fds, 2, timeout_ms < 0 ? -1 : timeout_ms) <= 0) return e;
  e.readable = (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  e.writable = (fds[0].revents & POLLOUT) != 0;
  e.woken = (fds[1].revents & POLLIN) != 0;
  return e;
}

}  // namespace harbix::platform
