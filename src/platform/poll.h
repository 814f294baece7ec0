#pragma once
// Waiting on a connection's socket and a wake-up descriptor at once, for the SSH pump.

namespace harbix::platform {

struct SocketEvents {
  bool readable = false;  // the socket has input (or an error or hang-up to report)
  bool writable = false;  // asked for and possible
  bool woken = false;     // the wake-up descriptor is readable
};

// Waits until the socket is readable (or writable, when `want_write`), or `wake_fd` is
// readable, for at most `timeout_ms` (0: look only; negative: no limit).
SocketEvents wait_socket(int socket, bool want_write, int wake_fd, int timeout_ms);

}  // namespace harbix::platform
