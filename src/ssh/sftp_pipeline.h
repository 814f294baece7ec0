#pragma once
// The request pipeline under every pipelined SFTP transfer, downloads and uploads alike:
// requests kept in flight up to a window per channel, replies matched to them by id, short
// answers asked for again, progress and stop checks after every reply, extra channels for
// long round trips, and the clean-up when a transfer fails or stops. What differs between
// reading and writing a remote file (the request built for a piece, what its reply means)
// is left to a subclass. Internal to the SFTP client; runs on the thread of the transfer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ssh/sftp.h"
#include "ssh/sftp_lane.h"

namespace harbix::ssh {

class Waker;

namespace sftp {

// A piece of the remote file: where it starts and how many bytes.
struct Span {
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  std::uint64_t end() const { return offset + len; }
};

// A request on its way: its piece and when it was sent.
struct Sent {
  Span span;
  std::chrono::steady_clock::time_point at;
};

// One channel's share of a transfer.
struct Flight {
  Lane* lane = nullptr;
  std::unique_ptr<Lane> owned;  // extra channels belong to the transfer
  std::string handle;
  std::unordered_map<std::uint32_t, Sent> inflight;
  std::uint64_t inflight_bytes = 0;
};

// How many bytes a transfer keeps in flight. Everything in flight queues in front of the
// link's slowest part, and every other request on the connection (a listing, a terminal's
// keystrokes, the next transfer's open) waits behind that queue: on a slow link, megabytes in
// flight are seconds of waiting. So the window is what the link moves in the shortest round
// trip seen plus `queue_target`, measured over `sample_time` at a time: a fast link keeps the
// largest window (its queue drains within the target anyway), a slow one a small window of
// small pieces. Until the first measurement the largest window applies.
class FlightWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds queue_target{100};
  static constexpr std::chrono::milliseconds sample_time{200};
  static constexpr std::uint64_t floor = 64u << 10;
  static constexpr std::uint32_t smallest_piece = 32u << 10;

  // `largest`: bytes in flight per channel at most.
  explicit FlightWindow(std::uint64_t largest) : largest_(std::max(largest, floor)) {}
  // A reply for `bytes` came at `now`, `round_trip` after its request.
  void answered(std::uint64_t bytes, Clock::duration round_trip, Clock::time_point now);
  // The transfer's own thread was away for `time` (in a progress report, which holds the copy
  // while it is paused): that time is not the link's.
  void away(Clock::duration time) {
    if (since_) *since_ += time;
  }
  // The bytes each of `channels` channels may keep in flight now.
  std::uint64_t per_channel(std::size_t channels) const;
  // The size of the next piece to ask for: a quarter of a channel's window, so that a few stay
  // in flight. The first is the smallest piece: going first, its round trip is the link's
  // own plus little of its size, which the window is measured from.
  std::uint32_t next_piece(std::uint32_t largest_piece, std::size_t channels);

 private:
  std::uint64_t largest_;
  std::optional<std::uint64_t> total_;  // for all channels together, once measured
  Clock::duration shortest_ = Clock::duration::max();
  std::optional<Clock::time_point> since_;
  std::uint64_t counted_ = 0;
  bool asked_ = false;
};

// The pieces that are complete, merged; the progress of a transfer is the whole part from
// its start, so a transfer resumed at a reported count never skips a missing piece.
class Coverage {
 public:
  explicit Coverage(std::uint64_t start) : prefix_(start) {}
  void add(std::uint64_t offset, std::uint64_t len);
  std::uint64_t prefix() const { return prefix_; }

 private:
  std::uint64_t prefix_;
  std::map<std::uint64_t, std::uint64_t> islands_;  // offset -> end, all beyond prefix_
};

}  // namespace sftp

class Sftp::Pipeline {
 public:
  struct Settings {
    std::string path;                  // for error texts and extra channels
    std::uint32_t open_flags;          // with which extra channels open the file
    std::uint32_t piece;               // largest request
    std::uint64_t window;              // bytes in flight per channel at most
    std::uint64_t start = 0;           // where the transfer begins in the file
    std::chrono::microseconds rtt{0};  // what the open took, for choosing extra channels
    bool close_on_failure = true;      // false for a file its caller keeps open
  };
  Pipeline(Sftp& sftp, std::string handle, Settings settings, Progress progress, std::stop_token stop);
  virtual ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

 protected:
  // What a reply did to its piece: the bytes from its start now complete, and the rest to
  // ask for again, if any.
  struct Answer {
    std::uint64_t complete = 0;
    std::optional<sftp::Span> again;
  };

  // The next piece to ask for, at most `max` bytes; nullopt while there is none for now.
  virtual std::optional<sftp::Span> next_piece(std::uint32_t max) = 0;
  // The request packet for `span` on `handle`.
  virtual std::string request(std::uint32_t id, std::string_view handle, const sftp::Span& span) = 0;
  // Reads the reply to the request for `span`; throws when it is a failure.
  virtual Answer answer(const sftp::Packet& reply, const sftp::Span& span) = 0;
  // The size the progress is measured against.
  virtual std::uint64_t total() const = 0;
  // Called after each round of sending; an upload sends its close here.
  virtual void after_sending() {}

  // Runs until nothing is left to ask for and every request and side request is answered.
  // On failure or stop, every reply still on its way is forgotten and the file closed
  // without waiting.
  void run();
  // A request of its own on the first channel (an fstat, a close); `on_reply` gets its answer.
  void side_request(std::string packet, std::uint32_t id, std::function<void(const sftp::Packet&)> on_reply);
  // Opens `count` more channels on helper threads; they join the transfer as they are ready.
  void spread(int count);
  int lanes_for(std::uint64_t bytes, int asked) const;
  bool all_sent() const;
  bool single_channel() const { return !spread_ && flights_.size() == 1; }
  // Ends the extra channels, closing their handles (and waiting for the closes) if asked.
  void finish_flights(bool wait_close);
  void forget_close() { closing_ = true; }  // the close is already on its way

  sftp::Lane& main() { return *sftp_.main_; }
  const std::string& handle() const { return flights_[0].handle; }
  const std::string& path() const { return settings_.path; }
  std::uint64_t progress_now() const { return coverage_.prefix(); }
  Sftp& sftp() { return sftp_; }

 private:
  struct Spread;
  void check_stop() const;
  void fill();
  bool drain();
  void settle(sftp::Flight& f, const sftp::Packet& p);
  void abandon();

  Sftp& sftp_;
  const Settings settings_;
  const Progress progress_;
  const std::stop_token stop_;
  std::vector<sftp::Flight> flights_;
  std::vector<sftp::Span> again_;  // short answers to ask for again, before anything new
  std::unordered_map<std::uint32_t, std::function<void(const sftp::Packet&)>> sides_;
  sftp::Coverage coverage_;
  sftp::FlightWindow window_;
  std::shared_ptr<Waker> waker_;
  std::unique_ptr<Spread> spread_;
  bool closing_ = false;
};

}  // namespace harbix::ssh
