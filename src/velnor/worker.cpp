#include "velnor/worker.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/logging.h"
#include "platform/descriptor.h"
#include "velnor/encoding.h"

namespace harbix::velnor {
namespace asio = boost::asio;

namespace {
auto log() { return app::logger("velnor"); }
}  // namespace

void WorkerTable::insert(const std::string& address, const std::shared_ptr<Worker>& worker) {
  clients_[address][worker->id()] = worker;
  owners_[worker->id()] = worker;
}

std::vector<std::shared_ptr<Worker>> WorkerTable::all() const {
  std::vector<std::shared_ptr<Worker>> out;
  for (const auto& [id, worker] : owners_) out.push_back(worker);
  return out;
}

std::size_t WorkerTable::count(const std::string& address) const {
  auto it = clients_.find(address);
  return it == clients_.end() ? 0 : it->second.size();
}

std::shared_ptr<Worker> WorkerTable::claim(const std::string& address, const std::string& id) {
  auto it = clients_.find(address);
  if (it == clients_.end()) return nullptr;
  auto w = it->second.find(id);
  if (w == it->second.end() || !w->second) return nullptr;
  auto worker = std::move(w->second);
  w->second = nullptr;
  return worker;
}

void WorkerTable::remove(const std::string& address, const std::string& id) {
  owners_.erase(id);
  auto it = clients_.find(address);
  if (it == clients_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) clients_.erase(it);
}

Worker::Worker(asio::io_context& loop, Attachment attachment, std::string id, WorkerTable& table,
               app::Post offload)
    : loop_(loop),
      attachment_(std::move(attachment)),
      id_(std::move(id)),
      table_(table),
      offload_(std::move(offload)),
      fd_(loop),
      retry_(loop) {
  // Our own duplicate of the readiness descriptor: the channel keeps and closes its own.
  int fd = platform::duplicate_descriptor(attachment_.channel->readiness_fd());
  if (fd < 0) throw std::runtime_error("cannot watch the channel: its descriptor could not be copied");
  fd_.assign(fd);
}

Worker::~Worker() {
  boost::system::error_code ec;
  fd_.close(ec);
}

void Worker::set_handler(std::shared_ptr<TerminalSink> handler) {
  if (handler_ || closed_) return;
  handler_ = std::move(handler);
  // Anything typed before the claim (totp) is already in the channel; start pumping output.
  on_read();
}

std::size_t Worker::room() const {
  if (!handler_ || handler_->queued_bytes() > kQueueLimit) return 0;
  if (!acks_seen_) return kMaxPiece;
  std::uint64_t unacked = sent_ - acked_;
  return unacked >= window_ ? 0 : static_cast<std::size_t>(window_ - unacked);
}

std::size_t Worker::piece_size() const {
  if (!acks_seen_) return kMaxPiece;  // no terminal's parsing to keep short
  auto wanted = static_cast<std::size_t>(rate_ * std::chrono::duration<double>(kPieceTime).count());
  return std::clamp(wanted, kMinPiece, kMaxPiece);
}

void Worker::acknowledged(std::uint64_t bytes) {
  acks_seen_ = true;
  acked_ = std::min<std::uint64_t>(sent_, acked_ + bytes);
  auto now = std::chrono::steady_clock::now();
  if (mark_time_ == std::chrono::steady_clock::time_point{}) {
    mark_time_ = now;
    mark_acked_ = acked_;
    return;
  }
  auto elapsed = std::chrono::duration<double>(now - mark_time_);
  if (elapsed < kRateInterval) return;
  double sample = static_cast<double>(acked_ - mark_acked_) / elapsed.count();
  rate_ = std::max(sample, rate_ * kRateDecay);
  mark_time_ = now;
  mark_acked_ = acked_;
  auto wanted = static_cast<std::size_t>(rate_ * std::chrono::duration<double>(kDrainTime).count());
  window_ = std::clamp(wanted, kMinWindow, kMaxWindow);
}

void Worker::wait_readable() {
  if (closed_ || waiting_) return;
  waiting_ = true;
  fd_.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    self->waiting_ = false;
    if (self->closed_) return;
    if (ec) {
      if (ec != asio::error::operation_aborted) self->close("error event occurred");
      return;
    }
    self->on_read();
  });
}

void Worker::on_read() {
  if (closed_ || !handler_) return;
  std::size_t room = this->room();
  if (room == 0) {
    read_paused_ = true;
    return;
  }
  if (out_.empty()) {
    std::optional<std::size_t> n;
    try {
      n = attachment_.channel->read(out_, std::min(room, piece_size()));
    } catch (const ChannelError& e) {
      log()->error("worker for {}: read failed: {}", attachment_.destination, e.what());
      if (e.fatal()) return close("chan error on reading");
      return wait_readable();
    }
    if (!n) return wait_readable();  // drained: the next output raises the descriptor again
    if (*n == 0) return close("chan closed");
  }
  if (!handler_->is_open()) return close("websocket closed");
  std::size_t piece = std::min({out_.size(), room, piece_size()});
  sent_ += piece;
  if (piece == out_.size()) {
    handler_->send_binary(std::move(out_));
    out_.clear();
  } else {
    handler_->send_binary(out_.substr(0, piece));
    out_.erase(0, piece);
  }
  // More may be waiting; other work of the loop (input, other pages) runs in between.
  asio::post(loop_, [self = shared_from_this()] { self->on_read(); });
}

void Worker::on_sink_drained() {
  if (read_paused_ && room() > 0) {
    read_paused_ = false;
    on_read();
  }
}

void Worker::on_write() {
  if (closed_ || data_to_dst_.empty()) return;
  std::size_t written = 0;
  try {
    written = attachment_.channel->write(data_to_dst_);
  } catch (const ChannelError& e) {
    log()->error("worker for {}: write failed: {}", attachment_.destination, e.what());
    if (e.fatal()) return close("chan error on writing");
    return update_handler(Mode::write);
  }
  data_to_dst_.erase(0, written);
  limit_input();
  update_handler(data_to_dst_.empty() ? Mode::read : Mode::write);
}

void Worker::limit_input() {
  bool full = data_to_dst_.size() >= kInputLimit;
  if (!handler_ || full == input_held_) return;
  input_held_ = full;
  handler_->hold_input(full);
}

void Worker::update_handler(Mode mode) {
  if (closed_) return;
  mode_ = mode;
  if (mode != Mode::write) return;
  // The channel's descriptor only tells about output, so input that did not fit is retried
  // on a timer; output keeps flowing meanwhile.
  retry_.expires_after(kWriteRetry);
  retry_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->on_write();
  });
}

void Worker::on_message(std::string_view text) {
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  if (auto r = msg.find("resize"); r != msg.end() && r->is_array() && r->size() == 2 &&
                                   (*r)[0].is_number_integer() && (*r)[1].is_number_integer()) {
    auto cols = (*r)[0].get<long long>(), rows = (*r)[1].get<long long>();
    if (cols > 0 && rows > 0 && cols <= 10000 && rows <= 10000) {
      try {
        attachment_.channel->resize(static_cast<int>(cols), static_cast<int>(rows));
      } catch (const std::exception& e) {
        log()->info("worker for {}: resize ignored: {}", attachment_.destination, e.what());
      }
    }
  }
  if (auto a = msg.find("ack"); a != msg.end() && a->is_number_unsigned()) {
    acknowledged(a->get<std::uint64_t>());
    on_sink_drained();
  }
  // The page switched its encoding: what it types from now on is meant in that one.
  if (auto e = msg.find("encoding"); e != msg.end() && e->is_string()) {
    if (auto canonical = canonical_encoding(e->get_ref<const std::string&>())) {
      attachment_.encoding = *canonical;
      attachment_.encode_input = input_encoder(*canonical);
    }
  }
  if (auto d = msg.find("data"); d != msg.end() && d->is_string()) {
    const std::string& typed = d->get_ref<const std::string&>();  // JSON text is UTF-8 already
    data_to_dst_ += attachment_.encode_input ? attachment_.encode_input(typed) : typed;
    on_write();
    limit_input();
  }
}

void Worker::close(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  log()->info("worker for {} closed: {}", attachment_.destination, reason);
  boost::system::error_code ec;
  retry_.cancel();
  if (handler_) {
    fd_.cancel(ec);
    if (ec) log()->warn("worker for {}: could not stop watching the channel: {}", attachment_.destination, ec.message());
    handler_->close(reason);
  }
  auto self = shared_from_this();  // the table may hold the last reference
  table_.remove(src_addr.address, id_);
  if (attachment_.release) {
    // From the loop: closing a connection may block, so it is the login pool's kind of work.
    auto job = [release = std::move(attachment_.release)] {
      try {
        release();
      } catch (const std::exception& e) {
        app::logger("velnor")->warn("closing a connection failed: {}", e.what());
      }
    };
    if (offload_)
      offload_(std::move(job));
    else
      job();
  }
}

}  // namespace harbix::velnor
