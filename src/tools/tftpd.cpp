#include "tools/tftpd.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/logging.h"
#include "platform/descriptor.h"

namespace harbix::tools {

namespace asio = boost::asio;
using asio::ip::udp;
namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<long> whole_number(std::string_view s) {
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stol(std::string(s));
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::uint16_t get16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) << 8 | static_cast<std::uint8_t>(p[1]));
}

// Component-wise: `inner` is `outer` or below it.
bool inside(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

std::optional<TftpRequest> parse_tftp_request(std::string_view packet) {
  if (packet.size() < 4) return std::nullopt;
  TftpRequest r;
  r.opcode = get16(packet.data());
  if (r.opcode != tftp::rrq && r.opcode != tftp::wrq) return std::nullopt;
  std::vector<std::string_view> fields;
  std::size_t at = 2;
  while (at < packet.size()) {
    const auto end = packet.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;  // every field ends with a NUL
    fields.push_back(packet.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 2 || fields[0].empty()) return std::nullopt;
  r.file = std::string(fields[0]);
  r.mode = lower(fields[1]);
  // Options come in pairs; a dangling name is dropped (RFC 2347 asks for pairs).
  for (std::size_t i = 2; i + 1 < fields.size(); i += 2)
    r.options.emplace_back(lower(fields[i]), std::string(fields[i + 1]));
  return r;
}

std::optional<fs::path> confine_path(const fs::path& root, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n.front() == '/' || n.find(':') != std::string::npos) return std::nullopt;  // absolute, a drive
  fs::path rel;
  std::size_t at = 0;
  while (at <= n.size()) {
    auto end = n.find('/', at);
    if (end == std::string::npos) end = n.size();
    const std::string part = n.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    rel /= part;
  }
  if (rel.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Links are followed, and where they end must still be inside.
  const fs::path real = fs::weakly_canonical(base / rel, ec);
  if (ec || !inside(base, real)) return std::nullopt;
  return real;
}

TftpTerms negotiate(const std::vector<std::pair<std::string, std::string>>& options, std::uintmax_t size) {
  TftpTerms t;
  bool block = false, timeout = false, tsize = false;
  auto add = [&](const char* name, const std::string& value) {
    t.oack += name;
    t.oack.push_back('\0');
    t.oack += value;
    t.oack.push_back('\0');
  };
  for (const auto& [name, value] : options) {
    if (name == "blksize" && !block) {
      auto v = whole_number(value);
      if (!v || *v < static_cast<long>(tftp::min_block)) continue;
      block = true;
      t.block = std::min<std::size_t>(static_cast<std::size_t>(*v), tftp::max_block);
      add("blksize", std::to_string(t.block));
    } else if (name == "timeout" && !timeout) {
      auto v = whole_number(value);
      if (!v || *v < 1 || *v > 255) continue;
      timeout = true;
      t.timeout = static_cast<int>(*v);
      add("timeout", std::to_string(t.timeout));
    } else if (name == "tsize" && !tsize) {
      // A reader sends 0 and hears the size.
      tsize = true;
      add("tsize", std::to_string(size));
    }
  }
  return t;
}

std::string to_netascii(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\r') {
      out += '\r';
      out += '\0';
    } else {
      out += c;
    }
  }
  return out;
}

std::string tftp_error_packet(std::uint16_t code, std::string_view text) {
  std::string p;
  put16(p, tftp::error);
  put16(p, code);
  p += text;
  p.push_back('\0');
  return p;
}

// ------------------------------------------------------------------------------ the server

namespace {

struct Transfer : std::enable_shared_from_this<Transfer> {
  Transfer(asio::io_context& io) : sock(io), timer(io) {}
  udp::socket sock;
  asio::steady_timer timer;
  std::string name, peer;
  std::ifstream file;
  std::vector<char> file_buffer;
  std::string memory;  // netascii: the whole converted file
  std::size_t memory_at = 0;
  bool from_memory = false;
  std::size_t block_size = tftp::default_block;
  std::chrono::seconds timeout{tftp::default_timeout};
  std::uint16_t block = 0;  // of the last DATA sent; 0 while the OACK waits for its ACK
  bool final_sent = false;
  std::string packet;  // the last one sent, for a retransmission
  std::array<char, 1024> rx{};
  int tries = 0;
  std::chrono::steady_clock::time_point last_send;
  bool done = false;
};

}  // namespace

struct Tftpd::Impl {
  asio::io_context io;
  udp::socket listener{io};
  std::array<char, 2048> request{};
  udp::endpoint from;
  fs::path root;
  std::set<std::shared_ptr<Transfer>> transfers;
  Tftpd* owner = nullptr;
  static constexpr std::size_t max_transfers = 128;

  void receive_request() {
    listener.async_receive_from(asio::buffer(request), from, [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        try {
          begin(std::string_view(request.data(), n), from);
        } catch (const std::exception& e) {
          app::logger("tftp")->error("TFTP request from {} not served: {}", from.address().to_string(), e.what());
        }
      }
      receive_request();
    });
  }

  // A request in: a transfer socket of its own for the answer, an error or the first packet.
  void begin(std::string_view packet, const udp::endpoint& client) {
    if (transfers.size() >= max_transfers) return;  // the client retries later
    auto t = std::make_shared<Transfer>(io);
    t->peer = client.address().to_string();
    t->sock.open(udp::v4());
    platform::keep_from_children(static_cast<int>(t->sock.native_handle()));
    t->sock.bind(udp::endpoint(listener.local_endpoint().address(), 0));
    t->sock.connect(client);
    auto refuse = [&](std::uint16_t code, const std::string& text, const std::string& why) {
      boost::system::error_code ignored;
      t->sock.send(asio::buffer(tftp_error_packet(code, text)), 0, ignored);
      ++owner->refused_;
      owner->say("拒绝 " + t->peer + ": " + why);
    };
    auto req = parse_tftp_request(packet);
    if (!req) return refuse(tftp::illegal_operation, "Illegal TFTP operation", "无效的请求");
    t->name = req->file;
    if (req->opcode == tftp::wrq) return refuse(tftp::access_violation, "Access violation", "只读服务, 不接受上传 " + req->file);
    if (req->mode != "octet" && req->mode != "netascii")
      return refuse(tftp::illegal_operation, "Illegal TFTP operation", "不支持的模式 " + req->mode);
    auto path = confine_path(root, req->file);
    if (!path) return refuse(tftp::access_violation, "Access violation", "目录之外的路径 " + req->file);
    std::error_code fec;
    if (!fs::is_regular_file(*path, fec)) return refuse(tftp::file_not_found, "File not found", "文件不存在 " + req->file);
    std::uintmax_t size = fs::file_size(*path, fec);
    if (fec) return refuse(tftp::file_not_found, "File not found", "文件不存在 " + req->file);
    if (req->mode == "netascii") {
      if (size > tftp::max_netascii)
        return refuse(tftp::not_defined, "File too large for netascii", "netascii 文件过大 " + req->file);
      std::ifstream in(*path, std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) return refuse(tftp::access_violation, "Access violation", "无法读取 " + req->file);
      t->memory = to_netascii(raw);
      t->from_memory = true;
      size = t->memory.size();
    } else {
      t->file_buffer.resize(1 << 20);
      t->file.rdbuf()->pubsetbuf(t->file_buffer.data(), static_cast<std::streamsize>(t->file_buffer.size()));
      t->file.open(*path, std::ios::binary);
      if (!t->file) return refuse(tftp::access_violation, "Access violation", "无法读取 " + req->file);
    }
    const TftpTerms terms = negotiate(req->options, size);
    t->block_size = terms.block;
    t->timeout = std::chrono::seconds(terms.timeout);
    transfers.insert(t);
    if (!terms.oack.empty()) {
      t->packet.clear();
      put16(t->packet, tftp::oack);
      t->packet += terms.oack;
      send(t);
    } else {
      next_block(t);
    }
    receive(t);
    arm(t);
  }

  void send(const std::shared_ptr<Transfer>& t) {
    boost::system::error_code ec;
    t->sock.send(asio::buffer(t->packet), 0, ec);
    t->last_send = std::chrono::steady_clock::now();
    // A refused send (the client's port gone) ends like a lost ACK: by the timeout.
  }

  void next_block(const std::shared_ptr<Transfer>& t) {
    ++t->block;  // wraps after 65535 to 0, as the usual servers and clients count
    t->packet.resize(4 + t->block_size);
    t->packet[0] = 0;
    t->packet[1] = static_cast<char>(tftp::data);
    t->packet[2] = static_cast<char>(t->block >> 8);
    t->packet[3] = static_cast<char>(t->block & 0xFF);
    std::size_t n = 0;
    if (t->from_memory) {
      n = std::min(t->block_size, t->memory.size() - t->memory_at);
      std::copy_n(t->memory.data() + t->memory_at, n, t->packet.data() + 4);
      t->memory_at += n;
    } else {
      t->file.read(t->packet.data() + 4, static_cast<std::streamsize>(t->block_size));
      n = static_cast<std::size_t>(t->file.gcount());
    }
    t->packet.resize(4 + n);
    t->final_sent = n < t->block_size;
    t->tries = 0;
    send(t);
  }

  void receive(const std::shared_ptr<Transfer>& t) {
    t->sock.async_receive(asio::buffer(t->rx), [this, t](const boost::system::error_code& ec, std::size_t n) {
      if (t->done || ec == asio::error::operation_aborted) return;
      // A refused port (ICMP) or a short packet: wait on; the timeout decides.
      if (!ec && n >= 4) {
        const auto op = get16(t->rx.data());
        if (op == tftp::error) return finish(t, "客户端中止 " + t->name);
        if (op == tftp::ack && get16(t->rx.data() + 2) == t->block) {
          // An ACK of an older block (a late duplicate) sends nothing: no Sorcerer's Apprentice.
          if (t->final_sent) {
            ++owner->sent_;
            return finish(t, "发送 " + t->name + " 到 " + t->peer);
          }
          next_block(t);
        }
      }
      receive(t);
    });
  }

  // One timer per transfer, not re-armed per block: it looks at the time of the last send.
  void arm(const std::shared_ptr<Transfer>& t) {
    t->timer.expires_at(t->last_send + t->timeout);
    t->timer.async_wait([this, t](const boost::system::error_code& ec) {
      if (ec || t->done) return;
      if (std::chrono::steady_clock::now() >= t->last_send + t->timeout) {
        if (++t->tries >= tftp::max_tries) {
          boost::system::error_code ignored;
          t->sock.send(asio::buffer(tftp_error_packet(tftp::not_defined, "Timeout")), 0, ignored);
          return finish(t, "超时, 放弃发送 " + t->name + " 到 " + t->peer);
        }
        send(t);
      }
      arm(t);
    });
  }

  void finish(const std::shared_ptr<Transfer>& t, const std::string& line) {
    t->done = true;
    boost::system::error_code ignored;
    t->timer.cancel();
    t->sock.close(ignored);
    transfers.erase(t);
    owner->say(line);
  }
};

Tftpd::Tftpd() = default;

Tftpd::~Tftpd() { stop(); }

void Tftpd::report_to(app::Post post, std::function<void(const std::string&)> on_line) {
  std::lock_guard lock(report_mutex_);
  post_ = std::move(post);
  on_line_ = std::move(on_line);
}

void Tftpd::say(const std::string& line) {
  app::logger("tftp")->info("{}", line);
  std::lock_guard lock(report_mutex_);
  if (post_ && on_line_) post_([on_line = on_line_, line] { on_line(line); });
}

void Tftpd::start(const std::string& address, std::uint16_t port, const fs::path& root) {
  stop();
  std::error_code fec;
  if (!fs::is_directory(root, fec)) throw std::runtime_error("TFTP目录不存在: " + root.string());
  auto impl = std::make_unique<Impl>();
  impl->owner = this;
  impl->root = root;
  boost::system::error_code ec;
  const auto where = asio::ip::make_address_v4(address, ec);
  if (ec) throw std::system_error(ec, "TFTP address " + address);
  impl->listener.open(udp::v4(), ec);
  if (!ec) platform::keep_from_children(static_cast<int>(impl->listener.native_handle()));
  if (!ec) impl->listener.bind(udp::endpoint(where, port), ec);
  if (ec) throw std::system_error(ec, "TFTP " + address + ":" + std::to_string(port));
  port_ = impl->listener.local_endpoint().port();
  root_ = root;
  impl->receive_request();
  impl_ = std::move(impl);
  running_ = true;
  thread_ = std::thread([this] {
    try {
      impl_->io.run();
    } catch (const std::exception& e) {
      app::logger("tftp")->error("TFTP server stopped: {}", e.what());
      say(std::string("TFTP服务已停止: ") + e.what());
    }
    running_ = false;
  });
}

void Tftpd::stop() {
  if (impl_) impl_->io.stop();
  if (thread_.joinable()) thread_.join();
  if (impl_) {
    // The loop is gone: the transfers end here, their handlers with the loop.
    for (const auto& t : impl_->transfers) {
      t->done = true;
      boost::system::error_code ignored;
      t->sock.close(ignored);
    }
    impl_->transfers.clear();
  }
  impl_.reset();
  running_ = false;
  port_ = 0;
}

}  // namespace harbix::tools
