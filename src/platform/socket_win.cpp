#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>

namespace harbix::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

std::string wsa_text(int code) {
  char buffer[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = '\0';
  return n ? std::string(buffer) : "Winsock error " + std::to_string(code);
}

Connected try_address(const addrinfo& a, Clock::time_point deadline, int cancel_fd) {
  Connected c;
  SOCKET s = WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    c.error = wsa_text(WSAGetLastError());
    return c;
  }
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    c.error = wsa_text(WSAGetLastError());
    closesocket(s);
    return c;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      c.timed_out = true;
      c.error = "Timeout connecting";
      break;
    }
    WSAPOLLFD fds[2] = {{s, POLLWRNORM, 0}, {static_cast<SOCKET>(cancel_fd), POLLRDNORM, 0}};
    int n = WSAPoll(fds, cancel_fd >= 0 ? 2 : 1, static_cast<INT>(left));
    if (n == SOCKET_ERROR) {
      c.error = wsa_text(WSAGetLastError());
      break;
    }
    if (cancel_fd >= 0 && (fds[1].revents & POLLRDNORM)) {
      c.cancelled = true;
      c.error = "The connection was cancelled";
      break;
    }
    if (fds[0].revents == 0) continue;
    int err = 0;
    int len = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0) {
      c.error = wsa_text(err);
      break;
    }
    u_long off = 0;
    ioctlsocket(s, FIONBIO, &off);
    BOOL on_ = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on_), sizeof on_);
    c.socket = static_cast<int>(s);
    return c;
  }
  closesocket(s);
  return c;
}

}  // namespace

Connected connect_tcp(const std::string& host, int port, int timeout_ms, int cancel_fd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    Connected c;
    c.error = "Failed to resolve hostname " + host + " (" + wsa_text(rc) + ")";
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
  if (socket >= 0) ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void close_socket(int socket) noexcept {
  if (socket >= 0) closesocket(static_cast<SOCKET>(socket));
}

void claim_listening_port(int socket) noexcept {
  BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace harbix::platform
