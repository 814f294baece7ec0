// Whole-file transfers of the SFTP client: pipelined reads and writes over one channel, or
// over several when the round trip is long (each libssh channel receives at most 1,280,000
// bytes per round trip). All channels are driven by the calling thread; helper threads only
// open the extra channels, while the transfer already runs on the first.

#include <algorithm>
#include <limits>
#include <thread>
#include <unordered_map>

#include "platform/file.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/sftp_lane.h"
#include "ssh/transport.h"

namespace harbix::ssh {

using sftp::Lane;
using sftp::Reader;
using sftp::Writer;
using sftp::throw_status;
using sftp::unexpected;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes asked for but not yet answered, per channel. A download keeps more than libssh's
// receive window in flight so the window never runs dry; an upload a little more than
// OpenSSH's 2 MiB server window.
constexpr std::uint64_t kReadAhead = 2u << 20;
constexpr std::uint64_t kWriteAhead = 3u << 20;
constexpr std::uint64_t kSpreadMin = 16u << 20;  // smaller files are not worth more channels

// Runs a local file operation; its failure becomes Error::Kind::local.
template <class F>
auto guard(F f) {
  try {
    return f();
  } catch (const platform::FileError& e) {
    throw Error(Error::Kind::local, e.what());
  }
}

// The local side of a transfer.
class LocalFile {
 public:
  LocalFile(const std::string& path, platform::File::Mode mode) : file_(open(path, mode)) {}

  std::uint64_t size() const { return guard([&] { return file_->size(); }); }
  void truncate(std::uint64_t size) {
    guard([&] { file_->truncate(size); });
  }
  void write_at(std::string_view data, std::uint64_t offset) {
    guard([&] { file_->write_at(data, offset); });
  }
  void read_at(char* out, std::size_t len, std::uint64_t offset) {
    if (guard([&] { return file_->read_at(out, len, offset); }) < len)
      throw Error(Error::Kind::local, "The file " + file_->path() + " became shorter while it was sent");
  }

 private:
  static std::unique_ptr<platform::File> open(const std::string& path, platform::File::Mode mode) {
    return guard([&] { return std::make_unique<platform::File>(path, mode); });
  }
  std::unique_ptr<platform::File> file_;
};

struct Request {
  std::uint64_t offset;
  std::uint32_t len;
};

}  // namespace

// One channel's share of a transfer.
struct Sftp::Flight {
  Lane* lane = nullptr;
  std::unique_ptr<Lane> owned;  // extra channels belong to the transfer
  std::string handle;
  std::unordered_map<std::uint32_t, Request> inflight;
  std::uint64_t inflight_bytes = 0;
};

namespace {
template <class Flights>
bool all_idle(const Flights& flights) {
  return std::all_of(flights.begin(), flights.end(), [](const auto& f) { return f.inflight.empty(); });
}
}  // namespace

// Opens extra channels with the file open on each, on helper threads, and hands them over.
struct Sftp::Spread {
  Spread(Sftp& sftp, int count, std::string path, std::uint32_t flags, std::shared_ptr<Waker> waker)
      : sftp_(sftp), path_(std::move(path)), flags_(flags), waker_(std::move(waker)) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { open_one(); });
  }
  ~Spread() {
    for (auto& t : threads_) t.join();
    for (auto& f : ready_) sftp_.forget_lane(f.lane);
  }

  void open_one() {
    try {
      Flight f;
      f.owned = sftp_.new_lane();
      f.lane = f.owned.get();
      try {
        f.handle = sftp_.open_handle(*f.lane, path_, flags_, {});
      } catch (...) {
        sftp_.forget_lane(f.lane);
        throw;
      }
      f.lane->link->set_waker(waker_);
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(f));
    } catch (const Error&) {
      // the server may limit channels per connection: the transfer goes on with fewer
    }
    waker_->poke();
  }

  void adopt(std::vector<Flight>& flights) {
    std::lock_guard lock(mutex_);
    for (auto& f : ready_) flights.push_back(std::move(f));
    ready_.clear();
  }

  Sftp& sftp_;
  const std::string path_;
  const std::uint32_t flags_;
  const std::shared_ptr<Waker> waker_;
  std::mutex mutex_;
  std::vector<Flight> ready_;
  std::vector<std::thread> threads_;
};

int Sftp::lanes_for(std::uint64_t bytes, std::chrono::microseconds rtt, int asked) const {
  if (asked > 0) return std::min(asked, 8);
  if (bytes < kSpreadMin || rtt < std::chrono::milliseconds(2)) return 1;
  // One channel carries about 1.28 MB per round trip; aim at ~320 MB/s.
  auto n = static_cast<int>((rtt.count() + 3999) / 4000);
  return std::clamp(n, 2, 8);
}

// Ends a transfer's extra channels and tells the main channel to drop late replies. Every
// extra lane leaves the session's list before any close is tried, since a failed close frees
// the lanes with `flights` while the exception leaves.
void Sftp::finish_flights(std::vector<Flight>& flights, bool wait_close) {
  for (std::size_t i = 0; i < flights.size(); ++i) {
    Flight& f = flights[i];
    for (auto& [id, req] : f.inflight) f.lane->forgotten.insert(id);
    f.inflight.clear();
    if (i > 0) forget_lane(f.lane);
  }
  std::exception_ptr failure;
  if (wait_close)
    for (std::size_t i = 1; i < flights.size(); ++i) {
      try {
        close_handle(*flights[i].lane, flights[i].handle, true);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  flights.resize(std::min<std::size_t>(flights.size(), 1));
  if (failure) std::rethrow_exception(failure);
}

std::uint64_t Sftp::get(const std::string& remote, const std::string& local, const Progress& progress,
                        const TransferOptions& options) {
  std::lock_guard op(op_mutex_);
  check_usable();
  const std::string path = resolve(remote);
  auto t0 = Clock::now();
  std::string handle = open_handle(*main_, path, sftp::FXF_READ, {});
  auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  std::vector<Flight> flights(1);
  flights[0].lane = main_.get();
  flights[0].handle = handle;
  auto waker = std::make_shared<Waker>();
  main_->link->set_waker(waker);
  std::unique_ptr<Spread> spread;

  const std::uint64_t start = options.offset;
  std::uint64_t next = start, done = start, end = std::numeric_limits<std::uint64_t>::max();
  std::optional<std::uint64_t> size;
  bool grown = false;  // the file is longer than its size said: read to the end
  auto send_read = [&](Flight& f, std::uint64_t offset, std::uint32_t len) {
    std::uint32_t id = f.lane->id();
    f.lane->send(Writer(sftp::FXP_READ, id).string(f.handle).u64(offset).u32(len).finish());
    f.inflight[id] = {offset, len};
    f.inflight_bytes += len;
  };

  try {
    LocalFile out(local, platform::File::Mode::write_create);
    out.truncate(start);  // a fresh download starts empty, a resumed one at its offset
    // The size and the first block in one round trip.
    std::uint32_t stat_id = main_->id();
    main_->send(Writer(sftp::FXP_FSTAT, stat_id).string(handle).finish());
    send_read(flights[0], next, read_size_);
    next += read_size_;

    for (;;) {
      if (options.stop.stop_requested()) throw Error(Error::Kind::cancelled, "The transfer was cancelled");
      check_usable();
      if (spread) spread->adopt(flights);
      if (size) {
        std::uint64_t limit = std::min(end, grown ? std::numeric_limits<std::uint64_t>::max() : *size);
        for (Flight& f : flights)
          while (f.inflight_bytes < kReadAhead && next < limit) {
            auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(read_size_, limit - next));
            send_read(f, next, len);
            next += len;
          }
        if (next >= limit && all_idle(flights)) break;
      }
      std::uint64_t seen = waker->value();
      bool any = false;
      for (Flight& f : flights) {
        while (std::optional<sftp::Packet> p = f.lane->poll()) {
          any = true;
          if (&f == &flights[0] && p->id == stat_id) {
            if (p->type == sftp::FXP_STATUS) throw_status(p->body, path);
            if (p->type != sftp::FXP_ATTRS) unexpected(p->type);
            Reader r(p->body);
            sftp::Attributes a = r.attrs();
            size = a.has(sftp::ATTR_SIZE) ? a.size : 0;
            grown = !a.has(sftp::ATTR_SIZE);
            int lanes = *size > start ? lanes_for(*size - start, rtt, options.channels) : 1;
            if (lanes > 1) spread = std::make_unique<Spread>(*this, lanes - 1, path, sftp::FXF_READ, waker);
            continue;
          }
          auto it = f.inflight.find(p->id);
          if (it == f.inflight.end()) throw Error(Error::Kind::protocol, "SFTP reply for an unknown request");
          Request req = it->second;
          f.inflight.erase(it);
          f.inflight_bytes -= req.len;
          if (p->type == sftp::FXP_STATUS) {
            if (sftp::parse_status(p->body).code != sftp::FX_EOF) throw_status(p->body, path);
            end = std::min(end, req.offset);
            continue;
          }
          if (p->type != sftp::FXP_DATA) unexpected(p->type);
          Reader r(p->body);
          std::string_view data = r.string();
          if (data.size() > req.len) throw Error(Error::Kind::protocol, "SFTP server sent more than asked");
          out.write_at(data, req.offset);
          done += data.size();
          std::uint64_t reached = req.offset + data.size();
          if (size && reached > *size) grown = true;
          if (data.size() < req.len) {
            if (size && !grown && reached == *size)
              end = std::min(end, reached);  // a short read that ends at the size is the end
            else
              send_read(f, reached, static_cast<std::uint32_t>(req.len - data.size()));
          }
          if (progress) progress(done, std::max(done, size.value_or(0)));
        }
      }
      if (!any) waker->wait_change(seen, Clock::now() + std::chrono::milliseconds(200));
    }
  } catch (...) {
    spread.reset();
    finish_flights(flights, false);
    if (!closed_) close_handle(*main_, handle, false);
    throw;
  }
  spread.reset();
  finish_flights(flights, false);
  close_handle(*main_, handle, false);  // a download does not need the close's answer
  return done - start;
}

std::uint64_t Sftp::put(const std::string& local, const std::string& remote, const Progress& progress,
                        const TransferOptions& options) {
  std::lock_guard op(op_mutex_);
  check_usable();
  LocalFile in(local, platform::File::Mode::read);
  const std::uint64_t size = in.size();
  const std::string path = resolve(remote);
  auto t0 = Clock::now();
  std::string handle = open_handle(*main_, path, sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC, {});
  auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  std::vector<Flight> flights(1);
  flights[0].lane = main_.get();
  flights[0].handle = handle;
  auto waker = std::make_shared<Waker>();
  main_->link->set_waker(waker);
  std::unique_ptr<Spread> spread;
  // An upload is paced by the server's window (2 MiB with OpenSSH, larger than libssh's),
  // and through the lab's delay proxy more channels only queued more data in front of the
  // link, so one channel unless the caller asks for more.
  int lanes = options.channels > 0 ? lanes_for(size, rtt, options.channels) : 1;
  if (lanes > 1) spread = std::make_unique<Spread>(*this, lanes - 1, path, sftp::FXF_WRITE, waker);

  std::uint64_t next = 0, acked = 0;
  std::optional<std::uint32_t> close_id;  // a one-channel upload sends its close behind the last write
  bool closed_ok = false;
  try {
    for (;;) {
      if (options.stop.stop_requested()) throw Error(Error::Kind::cancelled, "The transfer was cancelled");
      check_usable();
      if (spread) spread->adopt(flights);
      for (Flight& f : flights)
        while (f.inflight_bytes < kWriteAhead && next < size) {
          auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(write_size_, size - next));
          std::uint32_t id = f.lane->id();
          std::string packet = Writer::write_header(id, f.handle, next, len);
          std::size_t head = packet.size();
          packet.resize(head + len);
          in.read_at(packet.data() + head, len, next);
          f.lane->send(std::move(packet));
          f.inflight[id] = {next, len};
          f.inflight_bytes += len;
          next += len;
        }
      if (next >= size && !spread && !close_id) {
        close_id = main_->id();
        main_->send(Writer(sftp::FXP_CLOSE, *close_id).string(handle).finish());
      }
      if (next >= size && all_idle(flights) && (!close_id || closed_ok)) break;
      std::uint64_t seen = waker->value();
      bool any = false;
      for (Flight& f : flights) {
        while (std::optional<sftp::Packet> p = f.lane->poll()) {
          any = true;
          if (p->type != sftp::FXP_STATUS) unexpected(p->type);
          bool ok = sftp::parse_status(p->body).code == sftp::FX_OK;
          if (&f == &flights[0] && close_id && p->id == *close_id) {
            if (!ok) throw_status(p->body, path);
            closed_ok = true;
            continue;
          }
          auto it = f.inflight.find(p->id);
          if (it == f.inflight.end()) throw Error(Error::Kind::protocol, "SFTP reply for an unknown request");
          if (!ok) throw_status(p->body, path);
          acked += it->second.len;
          f.inflight_bytes -= it->second.len;
          f.inflight.erase(it);
          if (progress) progress(acked, size);
        }
      }
      if (!any) waker->wait_change(seen, Clock::now() + std::chrono::milliseconds(200));
    }
  } catch (...) {
    spread.reset();
    if (close_id) main_->forgotten.insert(*close_id);
    finish_flights(flights, false);
    if (!closed_ && !close_id) close_handle(*main_, handle, false);
    throw;
  }
  spread.reset();
  finish_flights(flights, true);  // the extra channels' closes must succeed too
  if (!close_id) close_handle(*main_, handle, true);
  return size;
}

}  // namespace harbix::ssh
