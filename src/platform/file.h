#pragma once
// A local file read and written at explicit offsets (transfers run several requests over one
// file at once). Failures throw FileError with the system's text.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harbix::platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class File {
 public:
  enum class Mode {
    read,          // an existing file
    write_create,  // created when missing, kept as it is otherwise
  };
  File(const std::string& path, Mode mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() const;
  void truncate(std::uint64_t size);
  void write_at(std::string_view data, std::uint64_t offset);
  // Reads up to `len` bytes at `offset`: fewer only at the end of the file.
  std::size_t read_at(char* out, std::size_t len, std::uint64_t offset);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::intptr_t handle_;  // a descriptor, or a HANDLE on Windows
};

// Copies up to `count` bytes of the open file `in` (a descriptor) from `offset` to the socket
// `out` inside the kernel where the system can (Linux sendfile): the bytes sent, with `offset`
// moved on by them; 0 at the end of the file; -1 with errno set (EAGAIN: the socket is full).
// Where the system cannot, -1 with errno ENOSYS, and the caller copies through a buffer.
std::int64_t send_file_part(int out, int in, std::uint64_t& offset, std::size_t count);

// The other way: bytes waiting on a socket written into a file inside the kernel where the
// system can (Linux splice, through a pipe this object holds), so that an upload is copied
// once, not into a buffer and out of it again. One per transfer; not for files opened to
// append.
class SocketToFile {
 public:
  SocketToFile();
  ~SocketToFile();
  SocketToFile(const SocketToFile&) = delete;
  SocketToFile& operator=(const SocketToFile&) = delete;

  // What one move() did: bytes written at `offset` (which moves on by them), 0 at the end of
  // the stream, or a failure with errno set: of the socket (EAGAIN: nothing waiting), or of the
  // file (ENOSPC, EIO, ...). ENOSYS on the socket side: the system cannot, nothing was taken
  // from the socket, and the caller copies through a buffer.
  struct Moved {
    std::int64_t bytes = 0;  // -1 on a failure
    bool file_failed = false;
  };
  // Moves up to `count` bytes waiting on the socket `in` (non-blocking) into the file `out`.
  Moved move(int in, int out, std::uint64_t& offset, std::size_t count);
  // The most one move() takes.
  std::size_t piece() const { return piece_; }

 private:
  int pipe_[2] = {-1, -1};
  std::size_t piece_ = 0;
};

}  // namespace harbix::platform
