#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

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

}  // namespace harbix::platform
