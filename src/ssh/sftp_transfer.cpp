// The two directions of the SFTP pipeline: a download asks for pieces with READ and writes
// what comes back, an upload reads pieces locally and sends them with WRITE. Whole files
// (Sftp::get, Sftp::put) and the reads and writes of an open file (SftpFile) use the same
// two, with a local file or a buffer on the near side.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/file.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/sftp_lane.h"
#include "ssh/sftp_pipeline.h"

namespace harbix::ssh {

using sftp::Reader;
using sftp::Span;
using sftp::throw_status;
using sftp::unexpected;
using sftp::Writer;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes asked for but not yet answered, per channel. A download keeps more than libssh's
// receive window in flight so the window never runs dry; an upload a little more than
// OpenSSH's 2 MiB server window.
constexpr std::uint64_t kReadAhead = 2u << 20;
constexpr std::uint64_t kWriteAhead = 3u << 20;
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Where a download's bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write_at(std::string_view data, std::uint64_t offset) = 0;
  virtual void truncate(std::uint64_t size) = 0;
};

// Where an upload's bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  virtual void read_at(char* out, std::size_t len, std::uint64_t offset) = 0;
};

// Runs a local file operation; its failure becomes Error::Kind::local.
template <class F>
auto guard(F f) {
  try {
    return f();
  } catch (const platform::FileError& e) {
    throw Error(Error::Kind::local, e.what());
  }
}

// The local side of a whole-file transfer.
class LocalFile final : public Sink, public Source {
 public:
  LocalFile(const std::string& path, platform::File::Mode mode) : file_(open(path, mode)) {}

  std::uint64_t size() const {
    return guard([&] { return file_->size(); });
  }
  void truncate(std::uint64_t size) override {
    guard([&] { file_->truncate(size); });
  }
  void write_at(std::string_view data, std::uint64_t offset) override {
    guard([&] { file_->write_at(data, offset); });
  }
  void read_at(char* out, std::size_t len, std::uint64_t offset) override {
    if (guard([&] { return file_->read_at(out, len, offset); }) < len)
      throw Error(Error::Kind::local, "The file " + file_->path() + " became shorter while it was sent");
  }

 private:
  static std::unique_ptr<platform::File> open(const std::string& path, platform::File::Mode mode) {
    return guard([&] { return std::make_unique<platform::File>(path, mode); });
  }
  std::unique_ptr<platform::File> file_;
};

// The near side of SftpFile::read: bytes from `base` on, in memory.
class Buffer final : public Sink {
 public:
  Buffer(std::string& out, std::uint64_t base) : out_(out), base_(base) {}
  void write_at(std::string_view data, std::uint64_t offset) override {
    std::copy(data.begin(), data.end(), out_.begin() + static_cast<std::ptrdiff_t>(offset - base_));
  }
  void truncate(std::uint64_t size) override { out_.resize(size - base_); }

 private:
  std::string& out_;
  const std::uint64_t base_;
};

// The near side of SftpFile::write.
class Bytes final : public Source {
 public:
  Bytes(std::string_view data, std::uint64_t base) : data_(data), base_(base) {}
  void read_at(char* out, std::size_t len, std::uint64_t offset) override {
    std::copy_n(data_.data() + (offset - base_), len, out);
  }

 private:
  const std::string_view data_;
  const std::uint64_t base_;
};

std::filesystem::path local_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A complete local partial file takes the place of the target: the target's permissions
// first, then one rename (over the file a symbolic link names, so the link stays a link).
void finish_local(const std::string& partial, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path to = local_path(target);
  if (fs::is_symlink(to, ec)) {
    fs::path real = fs::weakly_canonical(to, ec);
    if (!ec) to = real;
  }
  const fs::file_status old = fs::status(to, ec);
  if (!ec && fs::exists(old)) {
    if (fs::is_directory(old)) throw Error(Error::Kind::local, "The target " + target + " is a folder");
    fs::permissions(local_path(partial), old.permissions(), ec);
  }
  fs::rename(local_path(partial), to, ec);
  if (ec) throw Error(Error::Kind::local, "Cannot rename " + partial + " to " + target + ": " + ec.message());
}

bool missing(const SftpError& e) { return e.status() == sftp::FX_NO_SUCH_FILE; }

// posix-rename replaces in one step; plain SFTP v3 leaves renaming over a file to the server,
// and OpenSSH refuses it, so without the extension the old file goes first.
void move_over(Sftp& sftp, const std::string& partial, const std::string& target, bool target_exists) {
  if (sftp.has_extension("posix-rename@openssh.com")) {
    sftp.posix_rename(partial, target);
    return;
  }
  try {
    sftp.rename(partial, target);
    return;
  } catch (const SftpError&) {
    if (!target_exists) throw;
  }
  sftp.remove(target);
  sftp.rename(partial, target);
}

void check_stop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Error(Error::Kind::cancelled, "The transfer was cancelled");
}

}  // namespace

// The remote file an upload replaces, and its attributes when it exists: a symbolic link is
// followed, so that the link stays a link.
std::string replaced_file(Sftp& sftp, const std::string& remote, std::optional<sftp::Attributes>& old) {
  try {
    sftp::Attributes here = sftp.lstat(remote);
    if (!here.is_link()) {
      old = here;
      return remote;
    }
    std::string target = sftp.realpath(remote);
    try {
      old = sftp.stat(target);
    } catch (const SftpError& e) {
      if (!missing(e)) throw;
    }
    return target;
  } catch (const SftpError& e) {
    if (!missing(e)) throw;
    return remote;
  }
}

// The new file takes the old one's owner where the server lets it (root only), then its
// permissions (a change of owner clears set-user-ID bits).
void keep_attributes(Sftp& sftp, const std::string& partial, const sftp::Attributes& old) {
  if (old.has(sftp::ATTR_UIDGID)) {
    const sftp::Attributes now = sftp.stat(partial);
    if (now.uid != old.uid || now.gid != old.gid) {
      sftp::Attributes owner;
      owner.flags = sftp::ATTR_UIDGID;
      owner.uid = old.uid;
      owner.gid = old.gid;
      try {
        sftp.setstat(partial, owner);
      } catch (const SftpError&) {
      }
    }
  }
  if (old.has(sftp::ATTR_PERMISSIONS)) sftp.chmod(partial, old.permissions & 07777);
}


std::string partial_path(const std::string& target) {
  constexpr std::size_t kMaxName = 240;  // the suffix must still fit into a file name (255 bytes)
  const std::size_t sep = target.find_last_of("/\\");
  const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::string name = target.substr(start);
  if (name.size() > kMaxName) {
    std::size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return target.substr(0, start) + name + ".harbix-part";
}

// Reads [start, end of file) or, when the end is given, [start, end). A whole-file download
// learns the size from an fstat sent with its first read, and the size it had then bounds
// the copy: a file that grows meanwhile is copied as it was, one that shrinks up to the
// first end of file the server reports. Whatever lies past that end (pieces answered before
// the file shrank) is cut off, so the copy never holds a hole.
class Sftp::Download final : public Sftp::Pipeline {
 public:
  Download(Sftp& sftp, std::string handle, Settings settings, Sink& sink, std::optional<std::uint64_t> end,
           const Progress& progress, std::stop_token stop, int channels)
      : Pipeline(sftp, std::move(handle), std::move(settings), progress, std::move(stop)),
        sink_(sink),
        start_(progress_now()),
        next_(start_),
        size_(end),
        channels_(channels) {}

  // The end of the copy.
  std::uint64_t run_all() {
    if (!size_) {
      std::uint32_t id = main().id();
      side_request(Writer(sftp::FXP_FSTAT, id).string(handle()).finish(), id,
                   [this](const sftp::Packet& p) { learn_size(p); });
    }
    run();
    finish_flights(false);
    std::uint64_t end = std::max(start_, std::min(eof_, bound()));
    if (progress_now() < end) throw Error(Error::Kind::protocol, "SFTP download ended with bytes missing");
    if (written_end_ > end) sink_.truncate(end);
    return end;
  }

 private:
  // Before the size is known there is no bound; only one piece is asked for until then.
  std::uint64_t bound() const { return size_.value_or(kNoEnd); }

  void learn_size(const sftp::Packet& p) {
    if (p.type == sftp::FXP_STATUS) throw_status(p.body, path());
    if (p.type != sftp::FXP_ATTRS) unexpected(p.type);
    Reader r(p.body);
    sftp::Attributes a = r.attrs();
    size_ = a.has(sftp::ATTR_SIZE) ? a.size : kNoEnd;  // no size: read to the end of file
    if (a.has(sftp::ATTR_SIZE) && a.size > start_) spread(lanes_for(a.size - start_, channels_) - 1);
  }

  std::optional<Span> next_piece(std::uint32_t max) override {
    if (!size_ && next_ > start_) return std::nullopt;
    std::uint64_t limit = std::min(eof_, bound());
    if (next_ >= limit) return std::nullopt;
    Span s{next_, static_cast<std::uint32_t>(std::min<std::uint64_t>(max, limit - next_))};
    next_ += s.len;
    return s;
  }

  std::string request(std::uint32_t id, std::string_view handle, const Span& s) override {
    return Writer(sftp::FXP_READ, id).string(handle).u64(s.offset).u32(s.len).finish();
  }

  Answer answer(const sftp::Packet& p, const Span& s) override {
    if (p.type == sftp::FXP_STATUS) {
      if (sftp::parse_status(p.body).code != sftp::FX_EOF) throw_status(p.body, path());
      eof_ = std::min(eof_, s.offset);
      return {};
    }
    if (p.type != sftp::FXP_DATA) unexpected(p.type);
    Reader r(p.body);
    std::string_view data = r.string();
    if (data.size() > s.len) throw Error(Error::Kind::protocol, "SFTP server sent more than asked");
    // An end of file is a status; a server that answers with nothing would be asked forever.
    if (data.empty()) throw Error(Error::Kind::protocol, "SFTP server sent no data for a read");
    const std::uint64_t b = bound();
    std::uint64_t keep = s.offset >= b ? 0 : std::min<std::uint64_t>(data.size(), b - s.offset);
    if (keep > 0) {
      sink_.write_at(data.substr(0, keep), s.offset);
      written_end_ = std::max(written_end_, s.offset + keep);
    }
    Answer a;
    a.complete = keep;
    std::uint64_t reached = s.offset + data.size(), wanted = std::min(s.end(), b);
    if (reached < wanted) a.again = Span{reached, static_cast<std::uint32_t>(wanted - reached)};
    return a;
  }

  std::uint64_t total() const override { return size_ && *size_ != kNoEnd ? *size_ : 0; }

  Sink& sink_;
  const std::uint64_t start_;
  std::uint64_t next_;
  std::optional<std::uint64_t> size_;
  std::uint64_t eof_ = kNoEnd;  // the lowest offset the server answered with end of file
  std::uint64_t written_end_ = 0;
  const int channels_;
};

// Writes [start, end). A whole-file upload on one channel sends its close right behind the
// last write, so a small file costs one round trip after its open.
class Sftp::Upload final : public Sftp::Pipeline {
 public:
  Upload(Sftp& sftp, std::string handle, Settings settings, Source& source, std::uint64_t end, const Progress& progress,
         std::stop_token stop, bool close_behind)
      : Pipeline(sftp, std::move(handle), std::move(settings), progress, std::move(stop)),
        source_(source),
        next_(progress_now()),
        end_(end),
        close_behind_(close_behind) {}

  // True when the close went with the writes (and succeeded).
  bool run_all(int channels) {
    // An upload is paced by the server's window (2 MiB with OpenSSH, larger than libssh's),
    // and through the lab's delay proxy more channels only queued more data in front of the
    // link, so one channel unless the caller asks for more.
    if (channels > 0) spread(lanes_for(end_ - progress_now(), channels) - 1);
    run();
    finish_flights(true);  // the extra channels' closes must succeed too
    return close_sent_;
  }

 private:
  std::optional<Span> next_piece(std::uint32_t max) override {
    if (next_ >= end_) return std::nullopt;
    Span s{next_, static_cast<std::uint32_t>(std::min<std::uint64_t>(max, end_ - next_))};
    next_ += s.len;
    return s;
  }

  std::string request(std::uint32_t id, std::string_view handle, const Span& s) override {
    std::string packet = Writer::write_header(id, handle, s.offset, s.len);
    std::size_t head = packet.size();
    packet.resize(head + s.len);
    source_.read_at(packet.data() + head, s.len, s.offset);
    return packet;
  }

  Answer answer(const sftp::Packet& p, const Span& s) override {
    if (p.type != sftp::FXP_STATUS) unexpected(p.type);
    if (sftp::parse_status(p.body).code != sftp::FX_OK) throw_status(p.body, path());
    return {s.len, std::nullopt};
  }

  std::uint64_t total() const override { return end_; }

  void after_sending() override {
    if (!close_behind_ || close_sent_ || next_ < end_ || !single_channel()) return;
    std::uint32_t id = main().id();
    close_sent_ = true;
    forget_close();
    side_request(Writer(sftp::FXP_CLOSE, id).string(handle()).finish(), id, [this](const sftp::Packet& p) {
      if (p.type != sftp::FXP_STATUS) unexpected(p.type);
      if (sftp::parse_status(p.body).code != sftp::FX_OK) throw_status(p.body, path());
    });
  }

  Source& source_;
  std::uint64_t next_;
  const std::uint64_t end_;
  const bool close_behind_;
  bool close_sent_ = false;
};

std::uint64_t Sftp::get(const std::string& remote, const std::string& local, const Progress& progress,
                        const TransferOptions& options) {
  std::lock_guard op(op_mutex_);
  check_usable();
  const std::string path = resolve(remote);
  auto t0 = Clock::now();
  std::string handle = open_handle(*main_, path, sftp::FXF_READ, {});
  Pipeline::Settings s{path,           sftp::FXF_READ,
                       read_size_,     kReadAhead,
                       options.offset, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)};
  const std::string work = options.partial ? partial_path(local) : local;
  std::optional<LocalFile> out;
  try {
    out.emplace(work, platform::File::Mode::write_create);
    // A resumed copy must not grow a hole of zeros where bytes are missing.
    if (out->size() < options.offset)
      throw Error(Error::Kind::local, "The file " + work + " is shorter than where the copy resumes");
    out->truncate(options.offset);  // a fresh download starts empty, a resumed one at its offset
  } catch (...) {
    close_handle(*main_, handle, false);
    throw;
  }
  Download d(*this, handle, s, *out, std::nullopt, progress, options.stop, options.channels);
  std::uint64_t end = d.run_all();
  close_handle(*main_, handle, false);  // a download does not need the close's answer
  if (options.partial) {
    check_stop(options.stop);
    out.reset();  // closed before the rename (Windows cannot rename an open file)
    finish_local(work, local);
  }
  return end - options.offset;
}

std::uint64_t Sftp::put(const std::string& local, const std::string& remote, const Progress& progress,
                        const TransferOptions& options) {
  std::lock_guard op(op_mutex_);
  check_usable();
  LocalFile in(local, platform::File::Mode::read);
  const std::uint64_t size = in.size();
  std::string path = resolve(remote);
  std::optional<sftp::Attributes> old;
  std::string work = path;
  if (options.partial) {
    path = replaced_file(*this, path, old);
    if (old && old->is_dir()) throw SftpError(sftp::FX_FAILURE, "Is a directory", path);
    work = partial_path(path);
  }
  auto t0 = Clock::now();
  std::string handle = open_handle(*main_, work, sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC, {});
  Pipeline::Settings s{work,        sftp::FXF_WRITE,
                       write_size_, kWriteAhead,
                       0,           std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)};
  Upload u(*this, handle, s, in, size, progress, options.stop, true);
  bool closed_already = u.run_all(options.channels);
  if (!closed_already) close_handle(*main_, handle, true);
  if (options.partial) {
    check_stop(options.stop);
    if (old) keep_attributes(*this, work, *old);
    move_over(*this, work, path, old.has_value());
  }
  return size;
}

// Reads [pos, pos + n): short answers are asked for again, so only the end of the file
// makes the result shorter than n.
std::string SftpFile::read(std::size_t n) {
  std::lock_guard op(sftp_->op_mutex_);
  sftp_->check_usable();
  std::string out(n, '\0');
  Buffer sink(out, pos_);
  Sftp::Pipeline::Settings s{path_, 0, sftp_->read_size_, kReadAhead, pos_, {}, false};
  Sftp::Download d(*sftp_, handle_, s, sink, pos_ + n, {}, {}, 0);
  std::uint64_t end = d.run_all();
  out.resize(end - pos_);
  pos_ = end;
  return out;
}

void SftpFile::write(std::string_view data) {
  std::lock_guard op(sftp_->op_mutex_);
  sftp_->check_usable();
  Bytes source(data, pos_);
  Sftp::Pipeline::Settings s{path_, 0, sftp_->write_size_, kWriteAhead, pos_, {}, false};
  Sftp::Upload u(*sftp_, handle_, s, source, pos_ + data.size(), {}, {}, false);
  u.run_all(0);
  pos_ += data.size();
}

}  // namespace harbix::ssh
