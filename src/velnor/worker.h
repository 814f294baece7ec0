#pragma once
// A Worker pumps one logged-in terminal page: channel output to the page's WebSocket as
// binary messages, page input and size changes to the channel. Workers live on the
// server's event-loop thread and are touched only there; the table of live workers too.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/delivery.h"
#include "velnor/channel.h"
#include "velnor/checks.h"

namespace harbix::velnor {

inline constexpr std::chrono::milliseconds kWriteRetry{100};

// The page's WebSocket as its worker sees it.
class TerminalSink {
 public:
  virtual ~TerminalSink() = default;
  virtual bool is_open() const = 0;
  virtual void send_binary(std::string bytes) = 0;
  // Bytes handed to send_binary and not yet written to the socket.
  virtual std::size_t queued_bytes() const = 0;
  // Stop (true) or resume (false) reading the page's messages: the worker's typed input is
  // full, or has room again.
  virtual void hold_input(bool hold) = 0;
  virtual void close(const std::string& reason) = 0;
};

class Worker;

// client address -> worker id -> worker; a claimed id stays listed with an empty value so
// it counts for the connection limit and cannot be claimed again.
class WorkerTable {
 public:
  void insert(const std::string& address, const std::shared_ptr<Worker>& worker);
  bool has_address(const std::string& address) const { return clients_.contains(address); }
  std::size_t count(const std::string& address) const;
  // The unclaimed worker of that id, now marked claimed; null when unknown or claimed.
  std::shared_ptr<Worker> claim(const std::string& address, const std::string& id);
  void remove(const std::string& address, const std::string& id);
  std::size_t live() const { return owners_.size(); }
  std::vector<std::shared_ptr<Worker>> all() const;

 private:
  std::map<std::string, std::map<std::string, std::shared_ptr<Worker>>> clients_;
  std::map<std::string, std::shared_ptr<Worker>> owners_;  // keeps claimed workers alive
};

class Worker : public std::enable_shared_from_this<Worker> {
 public:
  enum class Mode { read, write };

  // `id` is the page's claim on this worker: it is never logged. `offload` runs a blocking
  // job (closing a connection) off the loop, on the login pool; unset: right here.
  Worker(boost::asio::io_context& loop, Attachment attachment, std::string id, WorkerTable& table,
         app::Post offload);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::string& id() const { return id_; }
  const std::string& encoding() const { return attachment_.encoding; }
  Endpoint src_addr;  // set by the login

  bool claimed() const { return handler_ != nullptr; }
  bool closed() const { return closed_; }
  Mode mode() const { return mode_; }
  std::size_t pending_bytes() const { return data_to_dst_.size(); }

  // The page's WebSocket claims this worker: output starts flowing.
  void set_handler(std::shared_ptr<TerminalSink> handler);
  // One text message of the page (JSON with `resize`, `data` and the page's `ack`).
  void on_message(std::string_view text);
  void on_read();
  void on_write();
  void update_handler(Mode mode);
  // The sink wrote out its queue; reading resumes if it was paused for it.
  void on_sink_drained();
  // Only the first call has an effect. Never closes a taken-over session.
  void close(const std::string& reason);

  // Page flow control. A page that acknowledges what its terminal has parsed may have at
  // most window() sent bytes unacknowledged; the window follows the pace at which the page
  // draws (its acknowledgements), so that what is on its way to the page is about
  // kDrainTime of drawing: enough that the page never waits for the next piece, little
  // enough that Ctrl+C in a flood is not stuck behind seconds of output. Within
  // [kMinWindow, kMaxWindow]. A page that never acknowledges is held back only by the
  // socket: reading pauses while more than kQueueLimit is queued there.
  static constexpr std::size_t kMinWindow = 256 * 1024;
  static constexpr std::size_t kMaxWindow = 8 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kDrainTime{100};
  static constexpr std::size_t kQueueLimit = 4 * 1024 * 1024;
  // A message to the page holds about kPieceTime of its drawing, within these bounds: large
  // pieces cost the page less per byte, and one piece is parsed before the page does
  // anything else (a key, a frame).
  static constexpr std::size_t kMinPiece = 32 * 1024;
  static constexpr std::size_t kMaxPiece = 1024 * 1024;
  static constexpr std::chrono::milliseconds kPieceTime{25};
  std::size_t window() const { return window_; }
  // The page has said that it acknowledges (its first ack arrived).
  bool acknowledges() const { return acks_seen_; }
  // Bytes per second at which the page acknowledged lately; 0 before it did.
  double drain_rate() const { return rate_; }
  // Typed input not yet taken by the channel (a host that does not read) beyond which the
  // page's messages are no longer read; one more message (at most the body limit) may land.
  static constexpr std::size_t kInputLimit = 1024 * 1024;

 private:
  void wait_readable();
  // How many more bytes may go to the page now.
  std::size_t room() const;
  std::size_t piece_size() const;
  void acknowledged(std::uint64_t bytes);
  void limit_input();

  boost::asio::io_context& loop_;
  Attachment attachment_;
  std::string id_;
  WorkerTable& table_;
  app::Post offload_;
  boost::asio::posix::stream_descriptor fd_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<TerminalSink> handler_;
  std::string data_to_dst_;  // pending input bytes, in order
  Mode mode_ = Mode::read;
  bool closed_ = false;
  bool waiting_ = false;      // an async_wait on fd_ is pending
  bool read_paused_ = false;  // stopped for flow control
  bool acks_seen_ = false;
  bool input_held_ = false;  // the page's messages are not read for now
  std::uint64_t sent_ = 0, acked_ = 0;
  std::string out_;  // output read from the channel, not yet sent
  // The drain rate: acknowledged bytes over intervals of at least kRateInterval; the highest
  // lately seen, decaying, since a page that had nothing to draw tells nothing of its pace.
  static constexpr std::chrono::milliseconds kRateInterval{50};
  static constexpr double kRateDecay = 0.75;
  std::chrono::steady_clock::time_point mark_time_{};
  std::uint64_t mark_acked_ = 0;
  double rate_ = 0;
  std::size_t window_ = kMinWindow;
};

}  // namespace harbix::velnor
