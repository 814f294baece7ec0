#include "platform/file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace harbix::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  throw FileError(std::string(what) + " " + path + ": " + std::strerror(errno));
}

int fd_of(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace

File::File(const std::string& path, Mode mode) : path_(path) {
  int flags = mode == Mode::read ? O_RDONLY : (O_WRONLY | O_CREAT);
  handle_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (handle_ < 0) fail("Could not open", path);
}

File::~File() { ::close(fd_of(handle_)); }

std::uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) fail("Could not read the size of", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::truncate(std::uint64_t size) {
  if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) fail("Could not cut", path_);
}

void File::write_at(std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_of(handle_), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("Could not write", path_);
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

std::size_t File::read_at(char* out, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd_of(handle_), out + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Could not read", path_);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t send_file_part(int out, int in, std::uint64_t& offset, std::size_t count) {
#ifdef __linux__
  off_t at = static_cast<off_t>(offset);
  const ssize_t n = ::sendfile(out, in, &at, count);
  if (n > 0) offset += static_cast<std::uint64_t>(n);
  return n;
#else
  (void)out, (void)in, (void)offset, (void)count;
  errno = ENOSYS;
  return -1;
#endif
}

#ifdef __linux__
SocketToFile::SocketToFile() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  // A larger pipe is fewer calls per megabyte; the system may give less (its per-user limit).
  const int size = ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
  piece_ = static_cast<std::size_t>(size > 0 ? size : ::fcntl(pipe_[1], F_GETPIPE_SZ));
}

SocketToFile::~SocketToFile() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

SocketToFile::Moved SocketToFile::move(int in, int out, std::uint64_t& offset, std::size_t count) {
  if (pipe_[0] < 0) {
    errno = ENOSYS;
    return {-1, false};
  }
  ssize_t n;
  do {
    n = ::splice(in, nullptr, pipe_[1], nullptr, std::min(count, piece_), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EINVAL) errno = ENOSYS;  // a socket kind splice does not read
  if (n <= 0) return {n, false};
  // All of it into the file before the next read: the pipe holds nothing between calls.
  for (ssize_t left = n; left > 0;) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t w = ::splice(pipe_[0], nullptr, out, &at, static_cast<std::size_t>(left), SPLICE_F_MOVE);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return {-1, true};
    }
    offset += static_cast<std::uint64_t>(w);
    left -= w;
  }
  return {n, false};
}
#else
SocketToFile::SocketToFile() = default;
SocketToFile::~SocketToFile() = default;
SocketToFile::Moved SocketToFile::move(int, int, std::uint64_t&, std::size_t) {
  errno = ENOSYS;
  return {-1, false};
}
#endif

}  // namespace harbix::platform
