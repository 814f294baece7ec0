#pragma once
// TCP connections that another thread can abort: the SSH transport makes its own connection,
// so that a close can shut it while a login, a root switch or a read is still under way on it
// (a shut socket makes every blocking wait on it end at once).

#include <string>

namespace harbix::platform {

struct Connected {
  int socket = -1;    // -1 when the connection was not made
  std::string error;  // the system's text, or why it gave up
  bool timed_out = false;
  bool cancelled = false;  // `cancel_fd` became readable first
};

// Connects to host:port (a name or an address) within `timeout_ms`, giving up when `cancel_fd`
// (a Wakeup descriptor, -1 for none) becomes readable. The socket is blocking, sends without
// delay (TCP_NODELAY), is kept from child processes, and owned by the caller.
Connected connect_tcp(const std::string& host, int port, int timeout_ms, int cancel_fd);

// Ends both directions of `socket` without closing the descriptor, so that whoever waits on it
// wakes up with an error, and nobody else can be handed the same number meanwhile.
void shutdown_socket(int socket) noexcept;

void close_socket(int socket) noexcept;

// For a listening socket before its bind: the port stays ours alone. On Windows SO_REUSEADDR
// would let another program bind the same port beside us and take our connections, so the
// socket asks for exclusive use; elsewhere SO_REUSEADDR only allows a restart while old
// connections linger in TIME_WAIT (a second listener on the port is still refused).
void claim_listening_port(int socket) noexcept;

}  // namespace harbix::platform
