#include "ssh/channel.h"

#include <algorithm>
#include <cstring>

#include "app/gui_thread.h"
#include "ssh/error.h"
#include "ssh/transport.h"

namespace harbix::ssh {

namespace {
constexpr std::size_t kDirectWrite = 16 * 1024;
constexpr std::size_t kStderrKeep = 64 * 1024;
constexpr std::size_t kPullPiece = 64 * 1024;
// libssh 0.10 opens a channel's window again, to 1,280,000 bytes, whenever the window left
// plus what it keeps falls under 640,000 bytes, and on every read of what it keeps. A shown
// shell keeps that much with libssh while its reader is behind, so that only the reader's
// catching up opens the window again. Other versions: plain `block`.
#if LIBSSH_VERSION_INT < SSH_VERSION_INT(0, 11, 0)
constexpr std::size_t kShownReserve = 640000;
#else
constexpr std::size_t kShownReserve = 0;
#endif
}  // namespace

std::uint64_t Waker::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void Waker::poke() {
  {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  changed_.notify_all();
}

bool Waker::wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return value_ != seen; });
}

// Created by the transport with its lock held.
Channel::Channel(std::shared_ptr<Transport> transport, ssh_channel raw)
    : transport_(std::move(transport)),
      raw_(raw),
      waker_(std::make_shared<Waker>()) {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                                        void* self) {
    return static_cast<Channel*>(self)->on_data(static_cast<const char*>(data), len, is_stderr != 0);
  };
  callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* self) { static_cast<Channel*>(self)->on_eof(); };
  callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
    static_cast<Channel*>(self)->on_close();
  };
  callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
    static_cast<Channel*>(self)->on_exit_status(status);
  };
  // The server opened the window further: it is there. Whoever called into libssh holds the
  // transport's lock, as for every callback.
  callbacks_.channel_write_wontblock_function = [](ssh_session, ssh_channel, uint32_t, void* self) {
    static_cast<Channel*>(self)->transport_->heard_locked();
    return 0;
  };
  ssh_set_channel_callbacks(raw_, &callbacks_);
  transport_->channels_.push_back(this);
}

Channel::~Channel() {
  {
    std::lock_guard lock(transport_->mutex_);
    detach_locked();
    auto& list = transport_->channels_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Frees the libssh channel (closing it first when the connection still works).
void Channel::detach_locked() {
  if (!raw_) return;
  ssh_remove_channel_callbacks(raw_, &callbacks_);
  if (!transport_->dead_ && ssh_channel_is_open(raw_)) ssh_channel_close(raw_);
  ssh_channel_free(raw_);
  raw_ = nullptr;
  out_.clear();
  out_head_ = 0;
}

// ---- requests -------------------------------------------------------------------------

void Channel::request_locked(std::unique_lock<std::mutex>& lock, const std::function<int(ssh_channel)>& call,
                             const char* what) {
  transport_->run_locked(
      lock,
      [&] {
        if (!raw_) throw Error(Error::Kind::closed, "The channel is closed");
        return call(raw_);
      },
      what);
}

void Channel::request_pty(const std::string& term, int cols, int rows) {
  auto lock = transport_->lock_turn();
  request_locked(
      lock, [&](ssh_channel c) { return ssh_channel_request_pty_size(c, term.c_str(), cols, rows); },
      "allocate a terminal");
  interactive_ = true;
}

void Channel::invoke_shell() {
  auto lock = transport_->lock_turn();
  request_locked(lock, [](ssh_channel c) { return ssh_channel_request_shell(c); }, "start a shell");
}

void Channel::exec(const std::string& command) {
  auto lock = transport_->lock_turn();
  request_locked(lock, [&](ssh_channel c) { return ssh_channel_request_exec(c, command.c_str()); }, "run a command");
}

void Channel::invoke_subsystem(const std::string& name) {
  auto lock = transport_->lock_turn();
  request_locked(
      lock, [&](ssh_channel c) { return ssh_channel_request_subsystem(c, name.c_str()); }, "start a subsystem");
}

void Channel::resize_pty(int cols, int rows) {
  auto lock = transport_->lock_turn();
  transport_->throw_if_unusable_locked();
  if (!raw_) throw Error(Error::Kind::closed, "The channel is closed");
  if (ssh_channel_change_pty_size(raw_, cols, rows) == SSH_ERROR)
    throw Error(Error::Kind::channel, ssh_get_error(transport_->session_.get()));
  transport_->wake_pump();
}

void Channel::send_signal(const std::string& name) {
  auto lock = transport_->lock_turn();
  transport_->throw_if_unusable_locked();
  if (!raw_) throw Error(Error::Kind::closed, "The channel is closed");
  if (ssh_channel_request_send_signal(raw_, name.c_str()) == SSH_ERROR)
    throw Error(Error::Kind::channel, ssh_get_error(transport_->session_.get()));
  transport_->wake_pump();
}

// ---- input (pump side) ----------------------------------------------------------------

int Channel::on_data(const char* data, std::size_t len, bool is_stderr) {
  transport_->heard_locked();
  std::lock_guard lock(in_mutex_);
  if (is_stderr) {
    err_.append(data, std::min(len, kStderrKeep - std::min(kStderrKeep, err_.size())));
    return static_cast<int>(len);
  }
  std::size_t take = len;
  if (overflow_ != Overflow::keep_tail) {
    std::size_t have = buffered_locked();
    take = have >= in_limit_ ? 0 : std::min(len, in_limit_ - have);
    // `len` is all libssh holds: what it received now and what it kept before.
    if (overflow_ == Overflow::shown && have > 0) take = std::min(take, len > kShownReserve ? len - kShownReserve : 0);
    if (take < len) backlog_ = true;  // libssh keeps the rest and stops growing the window
  }
  if (take) {
    append_locked(data, take);
    if (tap_) tap_->output(std::string_view(data, take));
    input_arrived_locked();
  }
  return static_cast<int>(take);
}

void Channel::set_tap(std::shared_ptr<ChannelTap> tap) {
  std::unique_lock lock(in_mutex_);
  tap_.swap(tap);
  lock.unlock();
  // `tap` (the one replaced) may end here, out of the lock: a log finishes its file first.
}

std::shared_ptr<ChannelTap> Channel::tap() const {
  std::lock_guard lock(in_mutex_);
  return tap_;
}

void Channel::write_secret(std::string_view data) {
  if (auto t = tap()) t->typed_secret();
  write(data);
}

// Adds input behind what the reader has not taken; drops what it took, and for a shell
// nobody reads, everything but the tail.
void Channel::append_locked(const char* data, std::size_t len) {
  if (in_head_ == in_.size()) {
    in_.clear();
    in_head_ = 0;
  }
  in_.append(data, len);
  if (overflow_ == Overflow::keep_tail && buffered_locked() > in_limit_) in_head_ = in_.size() - in_limit_;
  if (in_head_ > (1u << 20) && in_head_ > in_.size() / 2) {
    in_.erase(0, in_head_);
    in_head_ = 0;
  }
}

void Channel::on_eof() {
  std::lock_guard lock(in_mutex_);
  remote_eof_ = true;
  input_arrived_locked();
}

void Channel::on_close() {
  std::lock_guard lock(in_mutex_);
  remote_eof_ = true;
  remote_closed_ = true;
  input_arrived_locked();
}

void Channel::on_exit_status(int status) {
  std::lock_guard lock(in_mutex_);
  exit_status_ = status;
  input_arrived_locked();
}

void Channel::fail(const std::string& text, Error::Kind kind) {
  const std::string why = text.empty() ? "The channel failed" : text;
  fail_sending(why, kind);
  std::lock_guard lock(in_mutex_);
  if (failure_.empty()) {
    failure_ = why;
    failure_kind_ = kind;
  }
  changed_locked();
}

Error Channel::failure_error_locked() const {
  return Error(failure_kind_, failure_);
}

// Moves what libssh kept back (see on_data) once the reader made room. Every libssh read
// re-opens the channel's whole window, however much libssh still holds; taking only a part
// would therefore let the backlog grow by nearly a window per pull, without bound, under a
// slow reader. So the pull takes everything libssh held when it started, exactly as if the
// packets had been taken in full on arrival, and the reader's buffer briefly goes over its
// limit instead.
void Channel::pull_backlog_locked() {
  {
    std::lock_guard lock(in_mutex_);
    if (!backlog_ || !pull_wanted_ || !raw_) return;
    pull_wanted_ = false;
  }
  const int held = ssh_channel_poll(raw_, 0);
  std::size_t left = held > 0 ? static_cast<std::size_t>(held) : 0;
  char piece[kPullPiece];
  while (left > 0) {
    auto want = static_cast<uint32_t>(std::min(left, sizeof piece));
    int n = ssh_channel_read_nonblocking(raw_, piece, want, 0);
    if (n <= 0) break;
    left -= std::min(left, static_cast<std::size_t>(n));
    std::lock_guard lock(in_mutex_);
    append_locked(piece, static_cast<std::size_t>(n));
    // What libssh kept back is output like any other: a session log sees it too.
    if (tap_) tap_->output(std::string_view(piece, static_cast<std::size_t>(n)));
  }
  // What arrived during the reads went through on_data, which may have left a new backlog.
  const bool still = ssh_channel_poll(raw_, 0) > 0;
  std::lock_guard lock(in_mutex_);
  backlog_ = still;
  changed_locked();
}

bool Channel::readable_locked() const {
  return buffered_locked() > 0 || !failure_.empty() || (remote_eof_ && !backlog_);
}

// Pump side: while the pump drains a burst from the socket, readers are woken once for the
// burst instead of once per packet; a terminal's reader at once, since someone is waiting
// for the echo of a key.
void Channel::input_arrived_locked() {
  if (transport_->batching_ && !interactive_)
    wake_pending_ = true;
  else
    changed_locked();
}

void Channel::deliver_locked() {
  std::lock_guard lock(in_mutex_);
  if (!wake_pending_) return;
  wake_pending_ = false;
  changed_locked();
}

// Keeps the readiness descriptor in step with readable_locked() and wakes waiters.
void Channel::changed_locked() {
  waker_->poke();
  if (!ready_) return;
  bool want = readable_locked();
  if (want && !ready_signalled_) {
    ready_->raise();
    ready_signalled_ = true;
  } else if (!want && ready_signalled_) {
    ready_->clear();
    ready_signalled_ = false;
  }
}

int Channel::fileno() {
  std::lock_guard lock(in_mutex_);
  if (!ready_) {
    auto ready = std::make_unique<platform::Wakeup>();
    if (!ready->ok()) throw Error(Error::Kind::local, "Could not create a readiness descriptor");
    ready_ = std::move(ready);
    changed_locked();
  }
  return ready_->fd();
}

// ---- input (reader side) --------------------------------------------------------------

std::optional<std::size_t> Channel::copy_out_locked(char* out, std::size_t max) {
  std::size_t have = buffered_locked();
  if (have > 0) {
    std::size_t n = std::min(have, max);
    std::memcpy(out, in_.data() + in_head_, n);
    in_head_ += n;
    if (in_head_ == in_.size()) {
      in_.clear();
      in_head_ = 0;
    }
    return n;
  }
  if (!failure_.empty()) throw failure_error_locked();
  if (remote_eof_ && !backlog_) return 0;
  return std::nullopt;
}

// After a read: asks the pump for data libssh held back, and updates the descriptor.
bool Channel::after_read_locked() {
  changed_locked();
  std::size_t low = overflow_ == Overflow::shown ? std::min(kPullPiece, in_limit_ / 2) : in_limit_ / 2;
  if (backlog_ && !pull_wanted_ && buffered_locked() < low) {
    pull_wanted_ = true;
    return true;
  }
  return false;
}

// Calls `ready` under the input lock until it returns true, waiting for the next change
// between calls; false when the deadline comes first.
bool Channel::wait_for(const std::function<bool()>& ready, Clock::time_point deadline) const {
  for (;;) {
    std::shared_ptr<Waker> waker;
    std::uint64_t seen;
    {
      std::lock_guard lock(in_mutex_);
      waker = waker_;
      seen = waker->value();
      if (ready()) return true;
    }
    if (!waker->wait_change(seen, deadline)) return false;
  }
}

std::optional<std::size_t> Channel::read_until(char* out, std::size_t max, Clock::time_point deadline) {
  if (deadline > Clock::now()) app::forbid_gui_wait("Channel::read_until");
  std::optional<std::size_t> n;
  bool wake = false;
  auto got = [&] {
    n = copy_out_locked(out, max);
    if (n) wake = after_read_locked();
    return n.has_value();
  };
  if (!wait_for(got, deadline)) return std::nullopt;
  if (wake) transport_->wake_pump();
  return n;
}

std::size_t Channel::read(char* out, std::size_t max) { return *read_until(out, max, Clock::time_point::max()); }

std::string Channel::read_some(std::size_t max) {
  std::string s(max, '\0');
  s.resize(read(s.data(), max));
  return s;
}

std::optional<std::string> Channel::try_read(std::size_t max) {
  std::string s(max, '\0');
  bool wake = false;
  std::optional<std::size_t> n;
  {
    std::lock_guard lock(in_mutex_);
    n = copy_out_locked(s.data(), max);
    if (n) wake = after_read_locked();
  }
  if (wake) transport_->wake_pump();
  if (!n) return std::nullopt;
  s.resize(*n);
  return s;
}

bool Channel::take(std::string& out) {
  bool wake = false;
  {
    std::lock_guard lock(in_mutex_);
    if (buffered_locked() == 0) {
      if (!failure_.empty()) throw failure_error_locked();
      return remote_eof_ && !backlog_;
    }
    if (out.empty() && in_head_ == 0) {
      out.swap(in_);  // hands over the bytes; the pump refills the recycled capacity
      in_.clear();
    } else {
      out.append(in_, in_head_, std::string::npos);
      in_.clear();
    }
    in_head_ = 0;
    wake = after_read_locked();
  }
  if (wake) transport_->wake_pump();
  return true;
}

bool Channel::at_end() const {
  std::lock_guard lock(in_mutex_);
  return buffered_locked() == 0 && remote_eof_ && !backlog_;
}

bool Channel::wait_readable(Clock::time_point deadline) const {
  return wait_for([this] { return readable_locked(); }, deadline);
}

void Channel::unread(std::string_view data) {
  if (data.empty()) return;
  std::lock_guard lock(in_mutex_);
  std::string rest(data);
  rest.append(in_, in_head_, std::string::npos);
  in_ = std::move(rest);
  in_head_ = 0;
  changed_locked();
}

std::string Channel::take_stderr() {
  std::lock_guard lock(in_mutex_);
  return std::exchange(err_, {});
}

std::optional<int> Channel::exit_status() const {
  std::lock_guard lock(in_mutex_);
  return exit_status_;
}

bool Channel::is_closed() const {
  std::lock_guard lock(in_mutex_);
  return remote_closed_ || !failure_.empty();
}

void Channel::set_overflow(Overflow overflow, std::size_t limit) {
  bool wake = false;
  {
    std::lock_guard lock(in_mutex_);
    overflow_ = overflow;
    in_limit_ = std::max<std::size_t>(limit, 1);
    if (overflow_ == Overflow::keep_tail && buffered_locked() > in_limit_) in_head_ = in_.size() - in_limit_;
    if (overflow_ == Overflow::keep_tail && backlog_) pull_wanted_ = wake = true;
    changed_locked();
  }
  if (wake) transport_->wake_pump();
}

void Channel::set_waker(std::shared_ptr<Waker> waker) {
  std::lock_guard lock(in_mutex_);
  waker_ = std::move(waker);
  waker_->poke();
}

std::shared_ptr<Waker> Channel::waker() const {
  std::lock_guard lock(in_mutex_);
  return waker_;
}

// ---- output ---------------------------------------------------------------------------

std::size_t Channel::write_now_locked(const char* data, std::size_t len) {
  std::size_t n = std::min<std::size_t>(len, ssh_channel_window_size(raw_));
  if (n == 0) return 0;
  int rc = ssh_channel_write(raw_, data, static_cast<uint32_t>(n));
  if (rc == SSH_ERROR) throw Error(Error::Kind::closed, ssh_get_error(transport_->session_.get()));
  return static_cast<std::size_t>(rc);
}

// Pump side: takes what writers queued and sends it as far as the server's window and
// `budget` allow; the number of bytes handed to libssh.
std::size_t Channel::flush_locked(std::size_t budget) {
  if (!raw_ || local_closed_) return 0;
  bool eof_wanted;
  {
    std::lock_guard lock(send_mutex_);
    for (auto& piece : inbox_) out_.push_back(std::move(piece));
    inbox_.clear();
    eof_wanted = eof_requested_;
  }
  std::size_t sent = 0;
  while (!out_.empty() && sent < budget) {
    const std::string& front = out_.front();
    std::size_t want = std::min(front.size() - out_head_, budget - sent);
    std::size_t n = write_now_locked(front.data() + out_head_, want);
    out_head_ += n;
    sent += n;
    if (n < want) break;  // the window is full
    if (out_head_ == front.size()) {
      out_.pop_front();
      out_head_ = 0;
    }
  }
  if (sent) {
    {
      std::lock_guard lock(send_mutex_);
      pending_ -= std::min(pending_, sent);
    }
    send_room_.notify_all();
  }
  if (out_.empty() && eof_wanted && !eof_sent_) {
    eof_sent_ = true;
    ssh_channel_send_eof(raw_);
  }
  return sent;
}

bool Channel::has_output_locked() const {
  if (!out_.empty()) return true;
  std::lock_guard lock(send_mutex_);
  return !inbox_.empty() || (eof_requested_ && !eof_sent_);
}

bool Channel::can_send_locked() const {
  return raw_ && !local_closed_ && has_output_locked() && ssh_channel_window_size(raw_) > 0;
}

void Channel::throw_if_unwritable_locked() const {
  if (!send_failure_.empty())
    throw Error(send_failure_kind_, send_failure_);
  if (eof_requested_) throw Error(Error::Kind::channel, "The channel's input is already closed");
}

// Small writes with nothing queued go out at once from the writing thread (a keystroke or an
// SFTP request should not wait for the pump); everything else is queued for the pump, so
// the writer never holds the connection's lock while libssh encrypts bulk data.
bool Channel::write_direct(std::string_view& data) {
  Transport& t = *transport_;
  auto lock = t.lock_turn();
  t.throw_if_unusable_locked();
  if (local_closed_ || !raw_) throw Error(Error::Kind::closed, "The channel is closed");
  {
    std::lock_guard s(send_mutex_);
    throw_if_unwritable_locked();
    if (!inbox_.empty() || !out_.empty()) return false;
  }
  data.remove_prefix(write_now_locked(data.data(), data.size()));
  if (!data.empty()) {  // the window is full: the rest waits in line
    out_.emplace_back(data);
    std::lock_guard s(send_mutex_);
    pending_ += data.size();
  }
  if (!out_.empty() || (ssh_get_poll_flags(t.session_.get()) & SSH_WRITE_PENDING)) t.wake_pump();
  return true;
}

void Channel::write(std::string_view data) {
  if (data.size() < kDirectWrite && write_direct(data)) return;
  write(std::string(data));
}

void Channel::write(std::string&& data) {
  if (data.size() < kDirectWrite) {
    std::string_view view(data);
    if (write_direct(view)) return;
  }
  enqueue(std::move(data), Clock::time_point::max());
}

void Channel::write_until(std::string_view data, Clock::time_point deadline) {
  if (data.size() < kDirectWrite && write_direct(data)) return;
  enqueue(std::string(data), deadline);
}

void Channel::enqueue(std::string&& data, Clock::time_point deadline) {
  {
    std::unique_lock lock(send_mutex_);
    if (!send_room_.wait_until(lock, deadline, [&] { return !send_failure_.empty() || pending_ < out_limit_; }))
      throw Error(Error::Kind::timeout, "The remote side takes no input: " + std::to_string(pending_) +
                                            " bytes are still waiting to be sent");
    throw_if_unwritable_locked();
    pending_ += data.size();
    inbox_.push_back(std::move(data));
  }
  transport_->wake_pump();
}

std::size_t Channel::write_some(std::string_view data) {
  std::size_t n;
  {
    std::lock_guard lock(send_mutex_);
    throw_if_unwritable_locked();
    n = std::min(data.size(), out_limit_ - std::min(out_limit_, pending_));
    if (n == 0) return 0;
    pending_ += n;
    inbox_.emplace_back(data.substr(0, n));
  }
  transport_->wake_pump();
  return n;
}

void Channel::send_eof() {
  {
    std::lock_guard lock(send_mutex_);
    throw_if_unwritable_locked();
    eof_requested_ = true;
  }
  transport_->wake_pump();
}

void Channel::fail_sending(const std::string& text, Error::Kind kind) {
  {
    std::lock_guard lock(send_mutex_);
    if (send_failure_.empty()) {
      send_failure_ = text;
      send_failure_kind_ = kind;
    }
    inbox_.clear();
    pending_ = 0;
  }
  send_room_.notify_all();
}

void Channel::close() {
  {
    std::lock_guard lock(transport_->mutex_);
    if (local_closed_) return;
    local_closed_ = true;
    detach_locked();
    transport_->wake_pump();
  }
  fail("The channel is closed");
}

}  // namespace harbix::ssh
