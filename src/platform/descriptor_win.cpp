#include "platform/descriptor.h"

#include <winsock2.h>

namespace harbix::platform {

// Readiness descriptors are sockets on Windows (see wakeup_win.cpp); a socket is copied
// through its protocol information, within this process.
int duplicate_descriptor(int fd) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(static_cast<SOCKET>(fd), GetCurrentProcessId(), &info) != 0) return -1;
  SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return copy == INVALID_SOCKET ? -1 : static_cast<int>(copy);
}

void keep_from_children(int fd) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace harbix::platform
