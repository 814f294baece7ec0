#include "platform/wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace harbix::platform {

namespace {
bool make_pipe(int (&fds)[2]) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
  return ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;  // no window for a fork to inherit it
#else
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
  }
  return true;
#endif
}
}  // namespace

Wakeup::Wakeup(Kind kind) noexcept {
#if defined(__linux__)
  if (kind == Kind::native) {
    read_fd_ = write_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return;
  }
#else
  (void)kind;
#endif
  int fds[2];
  if (make_pipe(fds)) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

Wakeup::~Wakeup() {
  if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
}

// An eventfd takes an 8-byte count; a pipe one byte. A full pipe is already readable, so a
// write refused for want of room loses nothing.
void Wakeup::raise() noexcept {
  if (write_fd_ < 0) return;
  if (write_fd_ == read_fd_) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(write_fd_, &one, sizeof one);
  } else {
    char one = 1;
    [[maybe_unused]] auto n = ::write(write_fd_, &one, 1);
  }
}

void Wakeup::clear() noexcept {
  if (read_fd_ < 0) return;
  char drain[64];  // at least the 8 bytes an eventfd hands out at once
  while (::read(read_fd_, drain, sizeof drain) > 0) {
  }
}

}  // namespace harbix::platform
