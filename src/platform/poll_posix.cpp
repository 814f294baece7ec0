#include "platform/poll.h"

#include <poll.h>

#include <vector>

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

bool wait_sockets(std::vector<SocketWait>& sockets, int wake_fd, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size() + 1);
  fds.push_back({wake_fd, POLLIN, 0});
  for (const auto& s : sockets) fds.push_back({s.socket, static_cast<short>(POLLIN | (s.want_write ? POLLOUT : 0)), 0});
  for (auto& s : sockets) s.events = {};
  if (::poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms) <= 0) return false;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].events.readable = (fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    sockets[i].events.writable = (fds[i + 1].revents & POLLOUT) != 0;
  }
  return (fds[0].revents & POLLIN) != 0;
}

}  // namespace harbix::platform
