#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace harbix::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// One address: a non-blocking connect, then a poll on it and on the cancel descriptor.
Connected try_address(const addrinfo& a, Clock::time_point deadline, int cancel_fd) {
  Connected c;
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    c.error = std::strerror(errno);
    return c;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
    c.error = std::strerror(errno);
    ::close(fd);
    return c;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      c.timed_out = true;
      c.error = "Timeout connecting";
      break;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
    int n = ::poll(fds, cancel_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      c.error = std::strerror(errno);
      break;
    }
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN)) {
      c.cancelled = true;
      c.error = "The connection was cancelled";
      break;
    }
    if (fds[0].revents == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      c.error = std::strerror(err);
      break;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Without it a request slightly larger than one packet waits ~30 ms for Nagle.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c.socket = fd;
    return c;
  }
  ::close(fd);
  return c;
}

}  // namespace

Connected connect_tcp(const std::string& host, int port, int timeout_ms, int cancel_fd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    Connected c;
    c.error = std::string("Failed to resolve hostname ") + host + " (" + ::gai_strerror(rc) + ")";
    return c;
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  Connected last;
  last.error = "No address for " + host;
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    last = try_address(*a, deadline, cancel_fd);
    if (last.socket >= 0 || last.timed_out || last.cancelled) break;
  }
  return last;
}

void shutdown_socket(int socket) noexcept {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void close_socket(int socket) noexcept {
  if (socket >= 0) ::close(socket);
}

void claim_listening_port(int socket) noexcept {
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace harbix::platform
