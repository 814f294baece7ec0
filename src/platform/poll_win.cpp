#include "platform/poll.h"

#include <winsock2.h>

#include <vector>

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

bool wait_sockets(std::vector<SocketWait>& sockets, int wake_fd, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size() + 1);
  fds.push_back({static_cast<SOCKET>(wake_fd), POLLRDNORM, 0});
  for (const auto& s : sockets)
    fds.push_back({static_cast<SOCKET>(s.socket), static_cast<SHORT>(POLLRDNORM | (s.want_write ? POLLWRNORM : 0)), 0});
  for (auto& s : sockets) s.events = {};
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms < 0 ? -1 : timeout_ms) <= 0) return false;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].events.readable = (fds[i + 1].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
    sockets[i].events.writable = (fds[i + 1].revents & POLLWRNORM) != 0;
  }
  return (fds[0].revents & POLLRDNORM) != 0;
}

}  // namespace harbix::platform
