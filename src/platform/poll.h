#pragma once
// Waiting on a connection's socket and a wake-up descriptor at once, for the SSH pump; and on
// many sockets at once, for a loop that drives many connections from one thread.

#include <vector>

namespace harbix::platform {

struct SocketEvents {
  bool readable = false;  // the socket has input (or an error or hang-up to report)
  bool writable = false;  // asked for and possible
  bool woken = false;     // the wake-up descriptor is readable
};

// Waits until the socket is readable (or writable, when `want_write`), or `wake_fd` is
// readable, for at most `timeout_ms` (0: look only; negative: no limit).
SocketEvents wait_socket(int socket, bool want_write, int wake_fd, int timeout_ms);

struct SocketWait {
  int socket = -1;
  bool want_write = false;
  SocketEvents events;  // filled in by wait_sockets (woken unused)
};

// Waits until one of `sockets` is readable (or writable, where wanted) or `wake_fd` is
// readable, for at most `timeout_ms` (negative: no limit). Fills in each socket's events and
// returns whether the wake-up descriptor was readable; false with no events on a timeout or an
// interrupted wait.
bool wait_sockets(std::vector<SocketWait>& sockets, int wake_fd, int timeout_ms);

}  // namespace harbix::platform
