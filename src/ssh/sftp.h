#pragma once
// Our SFTP version 3 client over subsystem channels of a Transport. Reads and writes keep
// many requests in flight, so a transfer runs at the speed of the link rather than of its
// round trip, but no more than the link moves in about 0.1 s beyond its round trip, so that
// other requests on a slow connection do not wait behind megabytes of it; a large download
// on a long round trip is spread over several channels, because libssh caps a channel's
// receive window at 1,280,000 bytes.
//
// One operation runs at a time (calls from several threads are serialised); close() may be
// called from any thread at any time and makes a running operation fail.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ssh/sftp_link.h"
#include "ssh/sftp_wire.h"

namespace harbix::ssh {

class Transport;
class Channel;
class SftpFile;

namespace sftp {
struct Lane;
}

// Called on the transferring thread after each block with the bytes done so far (including a
// resume offset) and the file's size.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct TransferOptions {
  // Resume a download: the local file is cut to this many bytes and the copy continues there.
  std::uint64_t offset = 0;
  std::stop_token stop;  // a requested stop ends the transfer with Error(Kind::cancelled)
  int channels = 0;      // channels for one download or upload; 0 lets the round trip decide
  // The bytes go to partial_path(target) beside the target, which is renamed over the target
  // (taking its permissions) only once the copy is complete: a copy that fails or is stopped
  // leaves the target as it was and the partial file for a restart. A resumed download
  // continues the partial file. Off, the target itself is written from the first byte.
  bool partial = false;
};

// Where a copy to `target` keeps its bytes until it is complete: the same folder (so the
// rename stays on one file system), the target's name and ".harbix-part". Either separator.
std::string partial_path(const std::string& target);

class Sftp : public std::enable_shared_from_this<Sftp> {
 public:
  // Opens the "sftp" subsystem on a new channel and negotiates version 3.
  static std::shared_ptr<Sftp> open(std::shared_ptr<Transport> transport);
  // The same over links that `opener` makes (each call one more channel to the server). Every
  // request, and a transfer that moves nothing, fails after `timeout` (Error::Kind::timeout).
  static std::shared_ptr<Sftp> open(sftp::LinkOpener opener,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~Sftp();
  Sftp(const Sftp&) = delete;
  Sftp& operator=(const Sftp&) = delete;

  void close();  // any thread
  bool is_closed() const { return closed_; }

  std::string realpath(const std::string& path);
  sftp::Attributes stat(const std::string& path);   // follows symbolic links
  sftp::Attributes lstat(const std::string& path);  // describes the link itself
  void setstat(const std::string& path, const sftp::Attributes& attrs);
  void chmod(const std::string& path, std::uint32_t mode);
  void mkdir(const std::string& path, std::uint32_t mode = 0777);
  void rmdir(const std::string& path);
  void remove(const std::string& path);
  void rename(const std::string& from, const std::string& to);
  // OpenSSH's posix-rename@openssh.com: rename(2) on the server, so an existing `to` is
  // replaced in one step. Only when has_extension("posix-rename@openssh.com").
  void posix_rename(const std::string& from, const std::string& to);
  // Whether the server announced the extension in its version reply.
  bool has_extension(const std::string& name) const { return extensions_.count(name) != 0; }
  std::string readlink(const std::string& path);
  // Creates `link` pointing at `target`.
  void symlink(const std::string& target, const std::string& link);
  // Entries of a folder without "." and "..", with attributes and the server's long names.
  std::vector<sftp::NameEntry> listdir_attr(const std::string& path = ".");
  std::vector<std::string> listdir(const std::string& path = ".");

  // The current folder: relative paths of later calls are taken from it. nullopt resets it.
  void chdir(const std::optional<std::string>& path);
  std::optional<std::string> getcwd() const;
  // `path` as the server will see it, after the current folder.
  std::string resolve(const std::string& path) const;

  // mode like fopen: "r", "r+", "w", "w+", "a", "a+", "x" (exclusive create)
  std::unique_ptr<SftpFile> open_file(const std::string& path, const std::string& mode = "r",
                                      std::uint32_t permissions = 0644);

  // Whole files. Both return the bytes copied in this call and throw ssh::Error. Progress
  // counts the bytes that are whole from the start of the file, so a download resumed at the
  // last count reported never skips a piece that was missing. A download copies the file as
  // large as it was when it was opened: what is appended meanwhile is not copied, and a file
  // cut short meanwhile is copied up to the end of file the server reports, never beyond.
  std::uint64_t get(const std::string& remote, const std::string& local, const Progress& progress = {},
                    const TransferOptions& options = {});
  std::uint64_t put(const std::string& local, const std::string& remote, const Progress& progress = {},
                    const TransferOptions& options = {});

  std::uint32_t server_version() const { return version_; }
  // Read and write sizes of one request (after the server's limits, if it told them).
  std::uint32_t read_size() const { return read_size_; }
  std::uint32_t write_size() const { return write_size_; }

 private:
  friend class SftpFile;
  explicit Sftp(sftp::LinkOpener opener);
  std::unique_ptr<sftp::Lane> new_lane();
  void forget_lane(sftp::Lane* lane);
  // One request and its reply.
  struct Reply {
    std::uint8_t type = 0;
    std::string body;
  };
  Reply call(sftp::Lane& lane, std::string packet, std::uint32_t id);
  void expect_ok(sftp::Lane& lane, std::string packet, std::uint32_t id, const std::string& path);
  std::string expect_handle(sftp::Lane& lane, std::string packet, std::uint32_t id, const std::string& path);
  sftp::Attributes expect_attrs(sftp::Lane& lane, std::string packet, std::uint32_t id, const std::string& path);
  std::string first_name(std::string packet, std::uint32_t id, const std::string& path);
  std::string open_handle(sftp::Lane& lane, const std::string& path, std::uint32_t flags,
                          const sftp::Attributes& attrs);
  void close_handle(sftp::Lane& lane, const std::string& handle, bool wait);
  // The request pipeline under get, put and the reads and writes of open files.
  class Pipeline;
  class Download;
  class Upload;
  void check_usable() const;

  const sftp::LinkOpener opener_;
  std::unique_ptr<sftp::Lane> main_;
  std::recursive_mutex op_mutex_;  // one operation at a time
  mutable std::mutex lanes_mutex_;  // guards lanes_ for close()
  std::vector<sftp::Lane*> lanes_;
  std::atomic<bool> closed_{false};
  mutable std::mutex cwd_mutex_;
  std::optional<std::string> cwd_;
  std::uint32_t version_ = 0;
  std::map<std::string, std::string> extensions_;
  std::uint32_t read_size_ = 64 * 1024;
  std::uint32_t write_size_ = 64 * 1024;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
};

// A file that replaces `remote` is written to a new name and renamed over it; these keep what the
// old file was. The path to rename over (a symbolic link followed, so that the link stays a
// link) and in `old` the attributes of the file there, unset when there is none.
std::string replaced_file(Sftp& sftp, const std::string& remote, std::optional<sftp::Attributes>& old);
// The new file takes the old one's owner where the server lets it (root only), then its
// permissions (a change of owner clears set-user-ID bits).
void keep_attributes(Sftp& sftp, const std::string& partial, const sftp::Attributes& old);

// An open remote file. Reads and writes are pipelined; not for use by two threads at once.
class SftpFile {
 public:
  ~SftpFile();
  std::string read(std::size_t n);  // n bytes from the position, fewer only at the end
  void write(std::string_view data);
  void seek(std::uint64_t offset) { pos_ = offset; }
  std::uint64_t tell() const { return pos_; }
  sftp::Attributes stat();
  void close();

 private:
  friend class Sftp;
  SftpFile(std::shared_ptr<Sftp> sftp, std::string handle, std::string path, std::uint64_t pos);
  std::shared_ptr<Sftp> sftp_;
  std::string handle_;
  std::string path_;
  std::uint64_t pos_;
  bool open_ = true;
};

}  // namespace harbix::ssh
