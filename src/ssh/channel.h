#pragma once
// One SSH channel of a Transport. Its input (what the remote side writes) lands in a
// buffer of this object, filled by the pump; any thread may read it, and a readiness
// descriptor (an eventfd) is readable while data or the end of the output is pending, for
// event loops that cannot block. Writes are queued in order and flushed as the server's
// window allows. Thread-safe; reads are meant for one reader at a time.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wakeup.h"
#include "ssh/error.h"

namespace harbix::ssh {

class Transport;

// A counter that threads wait on to learn that one of several channels changed.
class Waker {
 public:
  std::uint64_t value() const;
  void poke();
  // False when the deadline passed with the counter still at `seen`.
  bool wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t value_ = 0;
};

// Sees a shell's output as it arrives, and the places where the program typed a secret into
// it (a session log). Called on the transport's pump thread and on the typing thread: it must
// only take the bytes and return, never block or call back into the channel.
class ChannelTap {
 public:
  virtual ~ChannelTap() = default;
  virtual void output(std::string_view bytes) = 0;
  virtual void typed_secret() = 0;
};

class Channel {
 public:
  using Clock = std::chrono::steady_clock;
  // What happens when the input buffer is full: `block` stops taking data, so the server
  // stops sending (window flow control); `keep_tail` drops the oldest bytes. `shown` is
  // `block` for a reader that falls behind a flood (a terminal page): while it has data to
  // read, part of what arrives stays with libssh, so that libssh does not open the window
  // again before the reader caught up; what the server has on its way is then about half of
  // it. The limit is how much the buffer may hold.
  enum class Overflow { block, keep_tail, shown };

  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Requests; each waits for the server's answer and throws ssh::Error on refusal.
  void request_pty(const std::string& term = "xterm", int cols = 80, int rows = 24);
  void invoke_shell();
  void exec(const std::string& command);
  void invoke_subsystem(const std::string& name);
  void resize_pty(int cols, int rows);  // no answer to wait for
  // Asks the server to send the signal ("KILL", "TERM", ...) to the command; no answer.
  void send_signal(const std::string& name);

  // Blocks until data or the end: the number of bytes copied, 0 at the end of the output.
  // Throws when the channel or the connection failed.
  std::size_t read(char* out, std::size_t max);
  std::string read_some(std::size_t max);
  // Like read, but gives up at the deadline (nullopt).
  std::optional<std::size_t> read_until(char* out, std::size_t max, Clock::time_point deadline);
  // Never blocks: nullopt when nothing is pending, "" at the end of the output.
  std::optional<std::string> try_read(std::size_t max);
  // Appends everything pending to `out`; true when something was appended or the output
  // ended (then at_end() says so). Never blocks; throws like read.
  bool take(std::string& out);
  bool at_end() const;  // the remote side closed its output and everything was read
  // Waits until data or the end is pending; false at the deadline.
  bool wait_readable(Clock::time_point deadline) const;
  // Created on first use, so channels that no event loop watches pay nothing for it.
  int fileno();

  // Puts `data` back in front of what is still to be read, as if it had not been read yet (a
  // login that read the shell's first output hands it on to the terminal page).
  void unread(std::string_view data);

  std::string take_stderr();
  std::optional<int> exit_status() const;

  // Queues the bytes behind earlier ones; blocks while too much is already queued.
  void write(std::string_view data);
  void write(std::string&& data);
  // Like write, but when the queue has no room by the deadline it throws Error::Kind::timeout
  // and nothing of `data` is queued.
  void write_until(std::string_view data, Clock::time_point deadline);
  void write(const char* text) { write(std::string_view(text)); }
  // Like write, for a password: the tap hears that a secret was typed here, never its text.
  void write_secret(std::string_view data);
  // Output from now on also goes to `tap` (null: to nobody).
  void set_tap(std::shared_ptr<ChannelTap> tap);
  std::shared_ptr<ChannelTap> tap() const;
  // Queues what fits without blocking; the number of bytes taken.
  std::size_t write_some(std::string_view data);
  void send_eof();  // after everything queued
  // Drops queued output and closes the channel; readers and writers fail from then on.
  void close();
  bool is_closed() const;

  void set_overflow(Overflow overflow, std::size_t limit);
  // Waits of this channel and pokes on its changes go through `waker` from now on.
  void set_waker(std::shared_ptr<Waker> waker);
  std::shared_ptr<Waker> waker() const;
  Transport& transport() const { return *transport_; }

 private:
  friend class Transport;
  Channel(std::shared_ptr<Transport> transport, ssh_channel raw);

  // Pump side (transport lock held).
  int on_data(const char* data, std::size_t len, bool is_stderr);
  void on_eof();
  void on_close();
  void on_exit_status(int status);
  // Readers and writers fail from now on with `kind`.
  void fail(const std::string& text, Error::Kind kind = Error::Kind::closed);
  void deliver_locked();  // transport lock held; wakes readers of a finished burst
  std::size_t flush_locked(std::size_t budget);
  bool has_output_locked() const;
  bool can_send_locked() const;
  bool write_direct(std::string_view& data);
  void enqueue(std::string&& data, Clock::time_point deadline);
  void fail_sending(const std::string& text, Error::Kind kind);
  Error failure_error_locked() const;  // in_mutex_ held
  void pull_backlog_locked();
  std::size_t write_now_locked(const char* data, std::size_t len);
  void detach_locked();
  void throw_if_unwritable_locked() const;
  void request_locked(std::unique_lock<std::mutex>& lock, const std::function<int(ssh_channel)>& call,
                      const char* what);

  // Input side (in_mutex_ held).
  bool readable_locked() const;
  std::size_t buffered_locked() const { return in_.size() - in_head_; }
  void append_locked(const char* data, std::size_t len);
  void changed_locked();
  std::optional<std::size_t> copy_out_locked(char* out, std::size_t max);
  bool after_read_locked();
  bool wait_for(const std::function<bool()>& ready, Clock::time_point deadline) const;
  void input_arrived_locked();

  const std::shared_ptr<Transport> transport_;
  ssh_channel raw_;  // guarded by the transport's mutex; null once freed
  ssh_channel_callbacks_struct callbacks_{};
  // Output being sent, guarded by the transport's mutex.
  std::deque<std::string> out_;
  std::size_t out_head_ = 0;  // bytes of out_.front() already sent
  bool eof_sent_ = false;
  bool local_closed_ = false;
  bool interactive_ = false;  // has a pty: input is delivered without batching
  // Output queued by writers for the pump, guarded by send_mutex_ (taken after the
  // transport's mutex when both are needed).
  mutable std::mutex send_mutex_;
  std::condition_variable send_room_;
  std::deque<std::string> inbox_;
  std::size_t pending_ = 0;  // queued bytes not yet handed to libssh (inbox_ and out_)
  const std::size_t out_limit_ = 4u << 20;
  bool eof_requested_ = false;
  std::string send_failure_;
  Error::Kind send_failure_kind_ = Error::Kind::closed;

  mutable std::mutex in_mutex_;
  std::string in_;
  std::size_t in_head_ = 0;
  std::string err_;
  Overflow overflow_ = Overflow::block;
  std::size_t in_limit_ = 4u << 20;
  bool backlog_ = false;       // libssh holds data we did not take
  bool pull_wanted_ = false;   // the reader made room for it
  bool remote_eof_ = false;
  bool remote_closed_ = false;
  bool wake_pending_ = false;
  std::string failure_;        // set when the channel or the connection failed
  Error::Kind failure_kind_ = Error::Kind::closed;  // what readers get
  std::optional<int> exit_status_;
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<ChannelTap> tap_;          // in_mutex_
  std::unique_ptr<platform::Wakeup> ready_;  // made by the first fileno()
  bool ready_signalled_ = false;
};

}  // namespace harbix::ssh
