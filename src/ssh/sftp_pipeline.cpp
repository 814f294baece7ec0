#include "ssh/sftp_pipeline.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "ssh/channel.h"
#include "ssh/error.h"

namespace harbix::ssh {

using sftp::Flight;
using sftp::Span;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::uint64_t kSpreadMin = 16u << 20;  // smaller files are not worth more channels
}  // namespace

void sftp::Coverage::add(std::uint64_t offset, std::uint64_t len) {
  if (len == 0) return;
  std::uint64_t end = offset + len;
  if (offset > prefix_) {
    // At most the pieces in flight are ahead of the prefix, so the islands stay few.
    auto it = islands_.lower_bound(offset);
    if (it != islands_.begin() && std::prev(it)->second >= offset) {
      --it;
      it->second = std::max(it->second, end);
    } else if (it != islands_.end() && it->first == offset) {
      it->second = std::max(it->second, end);
    } else {
      it = islands_.emplace_hint(it, offset, end);
    }
    for (auto next = std::next(it); next != islands_.end() && next->first <= it->second;) {
      it->second = std::max(it->second, next->second);
      next = islands_.erase(next);
    }
    return;
  }
  prefix_ = std::max(prefix_, end);
  for (auto it = islands_.begin(); it != islands_.end() && it->first <= prefix_;) {
    prefix_ = std::max(prefix_, it->second);
    it = islands_.erase(it);
  }
}

void sftp::FlightWindow::answered(std::uint64_t bytes, Clock::duration round_trip, Clock::time_point now) {
  shortest_ = std::min(shortest_, round_trip);
  if (!since_) {
    since_ = now;  // the measurement starts with the first reply
    return;
  }
  counted_ += bytes;
  const auto elapsed = now - *since_;
  if (elapsed < sample_time) return;
  const double rate = static_cast<double>(counted_) / std::chrono::duration<double>(elapsed).count();
  const double wanted = rate * std::chrono::duration<double>(shortest_ + queue_target).count();
  const double limit = static_cast<double>(largest_) * 8;  // more channels than a transfer opens
  const double next = total_ ? (static_cast<double>(*total_) + wanted) / 2 : wanted;
  total_ = static_cast<std::uint64_t>(std::clamp(next, static_cast<double>(floor), limit));
  since_ = now;
  counted_ = 0;
}

std::uint64_t sftp::FlightWindow::per_channel(std::size_t channels) const {
  if (!total_) return largest_;
  return std::clamp<std::uint64_t>(*total_ / std::max<std::size_t>(channels, 1), floor, largest_);
}

std::uint32_t sftp::FlightWindow::next_piece(std::uint32_t largest_piece, std::size_t channels) {
  if (!asked_) {
    asked_ = true;
    return std::min(largest_piece, smallest_piece);
  }
  const std::uint64_t quarter = std::max<std::uint64_t>(per_channel(channels) / 4, smallest_piece);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(largest_piece, quarter));
}

// Opens extra channels with the file open on each, on helper threads, and hands them over.
struct Sftp::Pipeline::Spread {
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

Sftp::Pipeline::Pipeline(Sftp& sftp, std::string handle, Settings settings, Progress progress, std::stop_token stop)
    : sftp_(sftp),
      settings_(std::move(settings)),
      progress_(std::move(progress)),
      stop_(std::move(stop)),
      coverage_(settings_.start),
      window_(settings_.window),
      waker_(std::make_shared<Waker>()),
      closing_(!settings_.close_on_failure) {
  flights_.resize(1);
  flights_[0].lane = sftp_.main_.get();
  flights_[0].handle = std::move(handle);
  flights_[0].lane->link->set_waker(waker_);
}

Sftp::Pipeline::~Pipeline() = default;

int Sftp::Pipeline::lanes_for(std::uint64_t bytes, int asked) const {
  if (asked > 0) return std::min(asked, 8);
  if (bytes < kSpreadMin || settings_.rtt < std::chrono::milliseconds(2)) return 1;
  // One channel carries about 1.28 MB per round trip; aim at ~320 MB/s.
  auto n = static_cast<int>((settings_.rtt.count() + 3999) / 4000);
  return std::clamp(n, 2, 8);
}

void Sftp::Pipeline::spread(int count) {
  if (count > 0 && !spread_)
    spread_ = std::make_unique<Spread>(sftp_, count, settings_.path, settings_.open_flags, waker_);
}

void Sftp::Pipeline::side_request(std::string packet, std::uint32_t id,
                                  std::function<void(const sftp::Packet&)> on_reply) {
  sides_[id] = std::move(on_reply);
  main().send(std::move(packet));
}

bool Sftp::Pipeline::all_sent() const {
  return again_.empty() &&
         std::all_of(flights_.begin(), flights_.end(), [](const Flight& f) { return f.inflight.empty(); });
}

void Sftp::Pipeline::check_stop() const {
  if (stop_.stop_requested()) throw Error(Error::Kind::cancelled, "The transfer was cancelled");
  sftp_.check_usable();
}

void Sftp::Pipeline::run() {
  Clock::duration waited{};
  try {
    for (;;) {
      check_stop();
      if (spread_) spread_->adopt(flights_);
      fill();
      after_sending();
      if (all_sent() && sides_.empty()) break;
      std::uint64_t seen = waker_->value();
      if (drain()) {
        waited = {};
        continue;
      }
      // Only time spent waiting for the server counts: a copy held in its progress report
      // (paused) is not a silent server.
      const auto before = Clock::now();
      waker_->wait_change(seen, before + std::chrono::milliseconds(200));
      waited += Clock::now() - before;
      if (waited >= sftp_.timeout_)
        throw Error(Error::Kind::timeout,
                    "No answer from the SFTP server for " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                        " s: the transfer stopped");
    }
  } catch (...) {
    abandon();
    throw;
  }
  spread_.reset();
}

void Sftp::Pipeline::fill() {
  const std::uint64_t window = window_.per_channel(flights_.size());
  for (Flight& f : flights_)
    while (f.inflight_bytes < window) {
      std::optional<Span> span;
      if (!again_.empty()) {
        span = again_.back();
        again_.pop_back();
      } else {
        span = next_piece(window_.next_piece(settings_.piece, flights_.size()));
      }
      if (!span) break;
      std::uint32_t id = f.lane->id();
      f.lane->send(request(id, f.handle, *span));
      f.inflight[id] = {*span, Clock::now()};
      f.inflight_bytes += span->len;
    }
}

bool Sftp::Pipeline::drain() {
  bool any = false;
  for (std::size_t i = 0; i < flights_.size(); ++i) {
    Flight& f = flights_[i];
    while (std::optional<sftp::Packet> p = f.lane->poll()) {
      any = true;
      if (i == 0 && !sides_.empty()) {
        if (auto side = sides_.find(p->id); side != sides_.end()) {
          auto on_reply = std::move(side->second);
          sides_.erase(side);
          on_reply(*p);
          continue;
        }
      }
      settle(f, *p);
    }
  }
  return any;
}

// One reply to a piece: its bytes count, a short answer is asked for again, and a stop
// asked for meanwhile takes effect before the next reply is looked at.
void Sftp::Pipeline::settle(Flight& f, const sftp::Packet& p) {
  auto it = f.inflight.find(p.id);
  if (it == f.inflight.end())
    throw Error(Error::Kind::protocol, "SFTP reply for an unknown request " + std::to_string(p.id));
  const Span span = it->second.span;
  const auto now = Clock::now();
  window_.answered(span.len, now - it->second.at, now);
  f.inflight.erase(it);
  f.inflight_bytes -= span.len;
  Answer a = answer(p, span);
  if (a.again) again_.push_back(*a.again);
  if (a.complete == 0) return;
  coverage_.add(span.offset, a.complete);
  if (progress_) {
    const auto before = Clock::now();
    progress_(coverage_.prefix(), std::max(coverage_.prefix(), total()));
    window_.away(Clock::now() - before);
  }
  check_stop();
}

void Sftp::Pipeline::finish_flights(bool wait_close) {
  spread_.reset();
  // Every extra lane leaves the session's list before any close is tried, since a failed
  // close frees the lanes with `flights_` while the exception leaves.
  for (std::size_t i = 0; i < flights_.size(); ++i) {
    Flight& f = flights_[i];
    for (auto& [id, req] : f.inflight) f.lane->forgotten.insert(id);
    f.inflight.clear();
    if (i > 0) sftp_.forget_lane(f.lane);
  }
  for (auto& [id, on_reply] : sides_) main().forgotten.insert(id);
  sides_.clear();
  std::exception_ptr failure;
  if (wait_close)
    for (std::size_t i = 1; i < flights_.size(); ++i) {
      try {
        sftp_.close_handle(*flights_[i].lane, flights_[i].handle, true);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  flights_.resize(1);
  if (failure) std::rethrow_exception(failure);
}

void Sftp::Pipeline::abandon() {
  finish_flights(false);
  if (!sftp_.closed_ && !closing_) {
    try {
      sftp_.close_handle(main(), handle(), false);
    } catch (const Error&) {
      // the session is failing already; the transfer's own error matters more
    }
  }
}

}  // namespace harbix::ssh
