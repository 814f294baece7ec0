#pragma once
// A descriptor that poll() reports readable while it is raised, for waking a thread that
// waits on sockets: an eventfd on Linux, a non-blocking pipe on other POSIX systems, one end
// of a loopback socket pair on Windows (WSAPoll waits on sockets only).

namespace harbix::platform {

class Wakeup {
 public:
  enum class Kind { native, pipe };  // pipe: the portable POSIX form, also available on Linux

  explicit Wakeup(Kind kind = Kind::native) noexcept;
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool ok() const { return read_fd_ >= 0; }  // false when the system refused the descriptor
  int fd() const { return read_fd_; }         // the end to poll for reading
  void raise() noexcept;                      // readable from now on; raising twice is raising once
  void clear() noexcept;                      // not readable until the next raise()

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;  // the same descriptor as read_fd_ for an eventfd
};

}  // namespace harbix::platform
