// The session's data connections (passive, extended passive, active) and what flows over
// them: listings, downloads and uploads. Large buffers and, on Linux, sendfile and splice
// (the bytes go between file and socket inside the kernel, copied once) keep a transfer at
// the speed of the link; a transfer gives the loop back after every few megabytes so that
// the other sessions of the one serving thread keep moving.
#include <algorithm>
#include <atomic>
#include <random>
#include <system_error>

#include <cerrno>
#include <cstdio>

#include "platform/descriptor.h"
#include "platform/file.h"
#include "tools/ftp_path.h"
#include "tools/ftp_session.h"

namespace harbix::tools::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// Uploads go through a piece small enough to stay in the processor's cache between the read
// from the socket and the write to the file: larger pieces measured slower, not faster.
constexpr std::size_t kReceiveChunk = 128 << 10;
// Bytes one turn of a download may send before it yields to the loop.
constexpr std::size_t kTurnBytes = 8 << 20;
constexpr std::size_t kListingPiece = 64 << 10;
constexpr const char* kRestTooFar = "554 Restart offset past the end of the file.";

FilePtr open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  FilePtr file(_wfopen(path.c_str(), wide_mode.c_str()));
#else
  FilePtr file(std::fopen(path.c_str(), mode));
#endif
  // The buffer is ours and large already; a second copy through stdio's would only cost.
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

bool seek(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A name no client picks for its own files, new at each call, beside the target.
fs::path temp_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  char name[48];
  std::snprintf(name, sizeof name, ".ftp-upload-%016llx.part",
                static_cast<unsigned long long>(counter.fetch_add(0x9e3779b97f4a7c15ull)));
  return target.parent_path() / name;
}

asio::ip::address plain(asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

void Session::close_data() {
  ++data_generation_;
  boost::system::error_code ec;
  if (pasv_) pasv_->close(ec);
  if (data_) data_->close(ec);
  pasv_.reset();
  data_.reset();
  active_.reset();
  data_waiter_ = nullptr;
}

void Session::on_pasv(bool extended) {
  close_data();
  boost::system::error_code ec;
  auto local = plain(control_.local_endpoint(ec).address());
  if (ec || (!extended && !local.is_v4())) return reply("425 Cannot enter passive mode.");
  pasv_ = std::make_unique<tcp::acceptor>(control_.get_executor());
  pasv_->open(local.is_v4() ? tcp::v4() : tcp::v6(), ec);
  // A data connection a child process held on to would never show the client its end.
  if (!ec) platform::keep_from_children(static_cast<int>(pasv_->native_handle()));
  if (!ec) pasv_->bind(tcp::endpoint(local, 0), ec);
  if (!ec) pasv_->listen(1, ec);
  if (ec) {
    pasv_.reset();
    return reply("425 Cannot enter passive mode.");
  }
  const auto port = pasv_->local_endpoint().port();
  accept_data(data_generation_);
  reply(extended ? epsv_reply(port) : pasv_reply(local.to_string(), port));
}

void Session::accept_data(std::uint64_t generation) {
  pasv_->async_accept([self = shared_from_this(), generation](boost::system::error_code ec, tcp::socket socket) {
    if (ec || generation != self->data_generation_ || self->stopped_) return;
    boost::system::error_code peer_ec;
    // Only the client of this session may take its data connection.
    if (plain(socket.remote_endpoint(peer_ec).address()) != plain(self->peer_)) return self->accept_data(generation);
    platform::keep_from_children(static_cast<int>(socket.native_handle()));
    self->data_ = std::make_unique<tcp::socket>(std::move(socket));
    self->pasv_->close(peer_ec);
    if (auto ready = std::exchange(self->data_waiter_, nullptr)) ready();
  });
}

void Session::on_port(const std::optional<HostPort>& where) {
  close_data();
  boost::system::error_code ec;
  auto address = where ? asio::ip::make_address(where->address, ec) : asio::ip::address();
  // No bouncing: data goes only back to the client itself, and never to a privileged port.
  if (!where || ec || plain(address) != plain(peer_) || where->port < 1024) return reply("500 Illegal PORT command.");
  active_ = tcp::endpoint(address, where->port);
  reply("200 PORT command successful. Consider using PASV.");
}

void Session::begin_transfer(std::function<void()> ready) {
  transfer_ = true;
  const auto id = ++transfer_id_;
  auto start = [self = shared_from_this(), id, ready = std::move(ready)] {
    self->data_progress_ = std::chrono::steady_clock::now();
    self->watch_progress(id);
    ready();
  };
  if (data_) return start();
  data_waiting_ = true;
  auto go = [self = shared_from_this(), id, start = std::move(start)] {
    if (id != self->transfer_id_ || !self->transfer_) return;
    self->data_waiting_ = false;
    self->data_timer_.cancel();
    start();
  };
  if (pasv_) {
    data_waiter_ = std::move(go);
  } else if (active_) {
    data_ = std::make_unique<tcp::socket>(control_.get_executor());
    boost::system::error_code open_ec;
    data_->open(active_->protocol(), open_ec);
    if (!open_ec) platform::keep_from_children(static_cast<int>(data_->native_handle()));
    data_->async_connect(*active_, [self = shared_from_this(), id, go = std::move(go)](boost::system::error_code ec) {
      if (id != self->transfer_id_ || !self->transfer_) return;
      if (ec) return self->end_transfer("425 Cannot open data connection.");
      go();
    });
  } else {
    data_waiting_ = false;
    return end_transfer("425 Use PORT or PASV first.");
  }
  data_timer_.expires_after(shared_->options.data_timeout);
  data_timer_.async_wait([self = shared_from_this(), id](boost::system::error_code ec) {
    if (ec || id != self->transfer_id_ || !self->transfer_ || !self->data_waiting_) return;
    self->end_transfer("425 Cannot open data connection.");
  });
}

void Session::watch_progress(std::uint64_t id) {
  // A client that stops reading a download, or stops sending an upload, would otherwise hold
  // its data connection, the file and the session's transfer for ever.
  const auto limit = shared_->options.data_idle_timeout;
  const auto quiet = std::chrono::steady_clock::now() - data_progress_;
  progress_timer_.expires_after(quiet < limit ? limit - quiet : std::chrono::steady_clock::duration::zero());
  progress_timer_.async_wait([self = shared_from_this(), id](boost::system::error_code ec) {
    if (ec || id != self->transfer_id_ || !self->transfer_ || self->stopped_) return;
    if (std::chrono::steady_clock::now() - self->data_progress_ >= self->shared_->options.data_idle_timeout)
      return self->end_transfer("426 Data connection idle too long; transfer aborted.");
    self->watch_progress(id);
  });
}

void Session::end_transfer(std::string reply_text) {
  data_waiting_ = false;
  data_timer_.cancel();
  progress_timer_.cancel();
  close_data();
  finish_store(false);  // a whole upload was finished before; this one was cut
  file_.reset();
  splice_.reset();
  listing_.clear();
  listing_.shrink_to_fit();
  transfer_ = false;
  ++transfer_id_;
  reply(std::move(reply_text));
  resume_held();
}

void Session::resume_held() {
  while (!held_.empty() && !transfer_ && !stopped_ && !closing_) {
    auto command = std::move(held_.front());
    held_.pop_front();
    run(command);
  }
}

void Session::on_abor() {
  if (!transfer_) return reply("225 No transfer to abort.");
  reply("426 Connection closed; transfer aborted.");
  end_transfer("226 Abort successful.");
}

void Session::on_list(const std::string& arg, Listing kind) {
  if (!allowed('l')) return;
  auto t = target(listing_path(arg));
  if (!t) return;
  std::error_code ec;
  const auto now = std::time(nullptr);
  auto facts_of = [&](const fs::path& path, std::string name) -> std::optional<FileFacts> {
    std::error_code e;
    auto status = fs::status(path, e);
    if (e || name.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    FileFacts f;
    f.name = wire(name);
    f.directory = fs::is_directory(status);
    f.size = f.directory ? 0 : fs::file_size(path, e);
    if (e) f.size = 0;
    f.mode = static_cast<unsigned>(status.permissions()) & 0777u;
    auto when = fs::last_write_time(path, e);
    f.modified = e ? 0 : file_time(when);
    return f;
  };
  auto line_of = [&](const FileFacts& f) {
    switch (kind) {
      case Listing::list:
        return list_line(f, now);
      case Listing::nlst:
        return f.name;
      case Listing::mlsd:
        return mlsd_line(f, user_->user.perms);
    }
    return f.name;
  };
  std::string text;
  if (fs::is_directory(t->real, ec)) {
    fs::directory_iterator it(t->real, ec), end;
    if (ec) return reply("550 Could not open the directory.");
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // A link shows as what it leads to when that lies inside the shared folder, and not at
      // all otherwise: neither its target's size, time and mode nor its name tell anything of
      // what lies outside.
      const auto shown = listable(user_->home, it->path());
      if (!shown) continue;
      std::string name;
      try {
        name = path_to_utf8(it->path().filename());
      } catch (const FtpNameError&) {
        continue;  // no client could name it back to us
      }
      if (auto f = facts_of(*shown, std::move(name))) text += line_of(*f) + "\r\n";
    }
  } else if (kind != Listing::mlsd && fs::exists(t->real, ec)) {
    if (auto f = facts_of(t->real, base_name(t->vpath))) text += line_of(*f) + "\r\n";
  } else {
    return reply(kind == Listing::mlsd ? "501 Not a directory." : "550 No such file or directory.");
  }
  listing_ = std::move(text);
  reply("150 Here comes the directory listing.");
  begin_transfer([self = shared_from_this()] { self->send_listing(self->transfer_id_, 0); });
}

void Session::send_listing(std::uint64_t id, std::size_t from) {
  if (from >= listing_.size()) return end_transfer("226 Directory send OK.");
  // In pieces, so that a client reading a long listing slowly shows progress.
  const std::size_t n = std::min(kListingPiece, listing_.size() - from);
  asio::async_write(*data_, asio::buffer(listing_.data() + from, n),
                    [self = shared_from_this(), id, from, n](boost::system::error_code ec, std::size_t) {
                      if (id != self->transfer_id_ || !self->transfer_) return;
                      if (ec) return self->end_transfer("426 Connection closed; transfer aborted.");
                      self->data_progress_ = std::chrono::steady_clock::now();
                      self->send_listing(id, from + n);
                    });
}

void Session::on_retr(const std::string& arg) {
  const auto offset = std::exchange(rest_, 0);
  if (!allowed('r')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (!fs::is_regular_file(t->real, ec)) return reply("550 Failed to open file.");
  const auto size = fs::file_size(t->real, ec);
  if (!ec && offset > size) return reply(kRestTooFar);
  file_ = open_file(t->real, "rb");
  if (!file_ || ec || !seek(file_.get(), offset)) {
    file_.reset();
    return reply("550 Failed to open file.");
  }
  file_offset_ = offset;
  reply("150 Opening BINARY mode data connection (" + std::to_string(size - offset) + " bytes).");
  begin_transfer([self = shared_from_this()] {
    boost::system::error_code e;
    self->data_->native_non_blocking(true, e);
    self->send_file(self->transfer_id_);
  });
}

void Session::send_file(std::uint64_t id) {
  if (id != transfer_id_ || !transfer_) return;
  auto fail = [this] { end_transfer("426 Connection closed; transfer aborted."); };
  auto again = [self = shared_from_this(), id](boost::system::error_code ec) {
    if (id != self->transfer_id_ || !self->transfer_) return;
    if (ec) return self->end_transfer("426 Connection closed; transfer aborted.");
    self->send_file(id);
  };
  std::size_t sent = 0;
#ifdef __linux__
  const int out = data_->native_handle();
  const int in = fileno(file_.get());
  while (sent < kTurnBytes) {
    const std::int64_t n = platform::send_file_part(out, in, file_offset_, kTurnBytes - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      data_progress_ = std::chrono::steady_clock::now();
      continue;
    }
    if (n == 0) return end_transfer("226 Transfer complete.");
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return data_->async_wait(tcp::socket::wait_write, again);
    return fail();
  }
  asio::post(control_.get_executor(), [again] { again({}); });
#else
  buffer_.resize(kBufferSize);
  std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
  if (n == 0) return std::ferror(file_.get()) ? fail() : end_transfer("226 Transfer complete.");
  (void)sent;
  asio::async_write(*data_, asio::buffer(buffer_.data(), n),
                    [self = shared_from_this(), again](boost::system::error_code ec, std::size_t) {
                      self->data_progress_ = std::chrono::steady_clock::now();
                      again(ec);
                    });
#endif
}

void Session::on_stor(const std::string& arg, bool append) {
  const auto offset = std::exchange(rest_, 0);
  if (!allowed(append ? 'a' : 'w')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (t->vpath == "/" || fs::is_directory(t->real, ec)) return reply("553 Could not create file.");
  file_offset_ = 0;
  if (append) {
    file_ = open_file(t->real, "ab");
  } else if (offset > 0) {
    // Only where the file is: a resume never leaves a hole, let alone a file of terabytes.
    const auto size = fs::file_size(t->real, ec);
    if (ec || offset > size) return reply(kRestTooFar);
    file_ = open_file(t->real, "r+b");
    if (file_ && !seek(file_.get(), offset)) file_.reset();
    file_offset_ = offset;
  } else {
    // A new file, or one to replace: written beside it first, the old one stays whole until
    // the new one is.
    PendingStore store{temp_beside(t->real), t->real, fs::exists(t->real, ec)};
    file_ = open_file(store.temp, "wbx");
    if (file_) {
      // The file it replaces keeps its mode.
      if (store.replaces) fs::permissions(store.temp, fs::status(t->real, ec).permissions(), ec);
      store_ = std::move(store);
    }
  }
  if (!file_) return reply("553 Could not create file.");
#ifndef _WIN32
  // Appending goes through the buffer: the kernel writes an append-only file only at its end.
  if (!append) splice_ = std::make_unique<platform::SocketToFile>();
#endif
  reply("150 Ok to send data.");
  begin_transfer([self = shared_from_this()] { self->receive_file(self->transfer_id_); });
}

bool Session::finish_store(bool whole) {
  if (!store_) return true;
  const PendingStore store = std::move(*store_);
  store_.reset();
  file_.reset();  // closed before it is renamed (Windows renames no open file)
  std::error_code ec;
  // A cut upload of a new file keeps what came under its name, for the client to resume; one
  // that was to replace a file leaves that file as it was.
  const bool keep = whole || (!store.replaces && !fs::exists(store.target, ec));
  bool renamed = false;
  if (keep) {
    fs::rename(store.temp, store.target, ec);
    renamed = !ec;
  }
  if (!renamed) fs::remove(store.temp, ec);
  return whole && renamed;
}

void Session::receive_file(std::uint64_t id) {
  if (id != transfer_id_ || !transfer_) return;
  // Reads as long as data is waiting, each piece written out while it is still in the cache;
  // only an empty socket costs a turn of the loop.
  boost::system::error_code ec;
  data_->non_blocking(true, ec);
  std::size_t received = 0;
  while (received < kTurnBytes) {
    std::size_t n = 0;
    ec = {};
#ifndef _WIN32
    if (splice_) {
      const auto moved = splice_->move(static_cast<int>(data_->native_handle()), fileno(file_.get()), file_offset_,
                                       splice_->piece());
      if (moved.bytes < 0 && moved.file_failed) return end_transfer("452 Could not write the file.");
      if (moved.bytes < 0 && errno == ENOSYS) {
        splice_.reset();  // nothing was taken: the buffer's way from here on
        continue;
      }
      if (moved.bytes > 0) n = static_cast<std::size_t>(moved.bytes);
      if (moved.bytes == 0) ec = asio::error::eof;
      if (moved.bytes < 0)
        ec = errno == EAGAIN || errno == EWOULDBLOCK ? asio::error::would_block
                                                     : boost::system::error_code(errno, boost::system::system_category());
    } else
#endif
    {
      buffer_.resize(kReceiveChunk);
      n = data_->read_some(asio::buffer(buffer_), ec);
      if (n > 0 && std::fwrite(buffer_.data(), 1, n, file_.get()) != n)
        return end_transfer("452 Could not write the file.");
    }
    if (n > 0) data_progress_ = std::chrono::steady_clock::now();
    received += n;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      return data_->async_wait(tcp::socket::wait_read, [self = shared_from_this(), id](boost::system::error_code e) {
        if (id != self->transfer_id_ || !self->transfer_) return;
        if (e) return self->end_transfer("426 Connection closed; transfer aborted.");
        self->receive_file(id);
      });
    }
    if (ec == asio::error::eof) {
      const bool flushed = std::fflush(file_.get()) == 0;
      const bool stored = flushed && finish_store(true);
      return end_transfer(stored ? "226 Transfer complete." : "452 Could not write the file.");
    }
    if (ec) return end_transfer("426 Connection closed; transfer aborted.");
  }
  asio::post(control_.get_executor(), [self = shared_from_this(), id] { self->receive_file(id); });
}

}  // namespace harbix::tools::detail
