#include "platform/wakeup.h"

#include <winsock2.h>

namespace harbix::platform {
namespace {

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Two connected loopback sockets: WSAPoll waits only on sockets, and Windows has no socket
// pair of its own. The accepted end must be the one we connected, not another local
// program that raced us to the listener.
bool socket_pair(SOCKET& reader, SOCKET& writer) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  BOOL exclusive = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  reader = writer = INVALID_SOCKET;
  bool ok =
      bind(listener, raw, sizeof address) == 0 && getsockname(listener, raw, &length) == 0 && listen(listener, 1) == 0;
  if (ok) {
    writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = writer != INVALID_SOCKET && connect(writer, raw, sizeof address) == 0;
  }
  if (ok) {
    sockaddr_in peer{}, ours{};
    int peer_length = sizeof peer, ours_length = sizeof ours;
    reader = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    ok = reader != INVALID_SOCKET && getsockname(writer, reinterpret_cast<sockaddr*>(&ours), &ours_length) == 0 &&
         same_address(peer, ours);
  }
  closesocket(listener);
  u_long non_blocking = 1;
  ok = ok && ioctlsocket(reader, FIONBIO, &non_blocking) == 0 && ioctlsocket(writer, FIONBIO, &non_blocking) == 0;
  // Each raise is one byte that must arrive now, not wait for the previous one's ack.
  BOOL no_delay = TRUE;
  if (ok) setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  if (!ok) {
    if (reader != INVALID_SOCKET) closesocket(reader);
    if (writer != INVALID_SOCKET) closesocket(writer);
  }
  return ok;
}

}  // namespace

Wakeup::Wakeup(Kind) noexcept {
  SOCKET reader, writer;
  if (!winsock_ready() || !socket_pair(reader, writer)) return;
  read_fd_ = static_cast<int>(reader);
  write_fd_ = static_cast<int>(writer);
}

Wakeup::~Wakeup() {
  if (write_fd_ >= 0) closesocket(static_cast<SOCKET>(write_fd_));
  if (read_fd_ >= 0) closesocket(static_cast<SOCKET>(read_fd_));
}

// A send refused because the socket's buffer is full loses nothing: the reader is readable.
void Wakeup::raise() noexcept {
  if (write_fd_ < 0) return;
  char one = 1;
  send(static_cast<SOCKET>(write_fd_), &one, 1, 0);
}

void Wakeup::clear() noexcept {
  if (read_fd_ < 0) return;
  char drain[64];
  while (recv(static_cast<SOCKET>(read_fd_), drain, sizeof drain, 0) > 0) {
  }
}

}  // namespace harbix::platform
