#include "ssh/sftp_wire.h"

#include "ssh/error.h"

namespace harbix::ssh::sftp {

namespace {

[[noreturn]] void bad(const std::string& what) { throw Error(Error::Kind::protocol, "Bad SFTP packet: " + what); }

void put32(std::string& s, std::uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  s.append(b, 4);
}

std::uint32_t get32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

}  // namespace

void Reader::need(std::size_t n) const {
  // pos_ <= size always, so this cannot wrap; the explicit test keeps the rule visible.
  if (pos_ + n < pos_ || pos_ + n > data_.size()) bad("a field runs past the end");
}

std::uint8_t Reader::u8() {
  need(1);
  return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint32_t Reader::u32() {
  need(4);
  std::uint32_t v = get32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

std::uint64_t Reader::u64() {
  std::uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::string_view Reader::string() {
  std::uint32_t len = u32();
  need(len);
  std::string_view s = data_.substr(pos_, len);
  pos_ += len;
  return s;
}

Attributes Reader::attrs() {
  Attributes a;
  a.flags = u32();
  if (a.has(ATTR_SIZE)) a.size = u64();
  if (a.has(ATTR_UIDGID)) {
    a.uid = u32();
    a.gid = u32();
  }
  if (a.has(ATTR_PERMISSIONS)) a.permissions = u32();
  if (a.has(ATTR_ACMODTIME)) {
    a.atime = u32();
    a.mtime = u32();
  }
  if (a.has(ATTR_EXTENDED)) {
    std::uint32_t count = u32();
    if (count > left() / 8) bad("more extended attributes than bytes");
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string type(string());
      std::string data(string());
      a.extended.emplace_back(std::move(type), std::move(data));
    }
  }
  return a;
}

std::vector<NameEntry> Reader::names() {
  std::uint32_t count = u32();
  // Each entry needs at least two string lengths and the attribute flags.
  if (count > left() / 12) bad("more names than bytes");
  std::vector<NameEntry> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    NameEntry e;
    e.filename = std::string(string());
    e.longname = std::string(string());
    e.attrs = attrs();
    out.push_back(std::move(e));
  }
  return out;
}

Writer::Writer(std::uint8_t type, std::uint32_t id) {
  buf_.reserve(64);
  put32(buf_, 0);
  buf_.push_back(static_cast<char>(type));
  put32(buf_, id);
}

Writer Writer::init(std::uint32_t version) {
  Writer w;
  put32(w.buf_, 0);
  w.buf_.push_back(static_cast<char>(FXP_INIT));
  put32(w.buf_, version);
  return w;
}

Writer& Writer::u8(std::uint8_t v) {
  buf_.push_back(static_cast<char>(v));
  return *this;
}

Writer& Writer::u32(std::uint32_t v) {
  put32(buf_, v);
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  put32(buf_, static_cast<std::uint32_t>(v >> 32));
  put32(buf_, static_cast<std::uint32_t>(v));
  return *this;
}

Writer& Writer::string(std::string_view s) {
  put32(buf_, static_cast<std::uint32_t>(s.size()));
  buf_.append(s);
  return *this;
}

Writer& Writer::attrs(const Attributes& a) {
  u32(a.flags);
  if (a.has(ATTR_SIZE)) u64(a.size);
  if (a.has(ATTR_UIDGID)) u32(a.uid).u32(a.gid);
  if (a.has(ATTR_PERMISSIONS)) u32(a.permissions);
  if (a.has(ATTR_ACMODTIME)) u32(a.atime).u32(a.mtime);
  if (a.has(ATTR_EXTENDED)) {
    u32(static_cast<std::uint32_t>(a.extended.size()));
    for (const auto& [type, data] : a.extended) string(type).string(data);
  }
  return *this;
}

std::string Writer::finish() {
  auto len = static_cast<std::uint32_t>(buf_.size() - 4);
  std::string head;
  put32(head, len);
  buf_.replace(0, 4, head);
  return std::move(buf_);
}

std::string Writer::write_header(std::uint32_t id, std::string_view handle, std::uint64_t offset,
                                 std::uint32_t data_len) {
  std::string h;
  h.reserve(4 + 1 + 4 + 4 + handle.size() + 8 + 4);
  put32(h, static_cast<std::uint32_t>(1 + 4 + 4 + handle.size() + 8 + 4 + data_len));
  h.push_back(static_cast<char>(FXP_WRITE));
  put32(h, id);
  put32(h, static_cast<std::uint32_t>(handle.size()));
  h.append(handle);
  put32(h, static_cast<std::uint32_t>(offset >> 32));
  put32(h, static_cast<std::uint32_t>(offset));
  put32(h, data_len);
  return h;
}

void Framer::compact() {
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ > (256u << 10) && head_ > buf_.size() / 2) {
    buf_.erase(0, head_);
    head_ = 0;
  }
}

std::optional<Packet> Framer::next() {
  std::size_t avail = buf_.size() - head_;
  if (avail < 4) return std::nullopt;
  std::uint32_t len = get32(buf_.data() + head_);
  // Checked before anything else: a hostile length neither allocates nor waits for 4 GiB.
  if (len > max_) bad("length " + std::to_string(len) + " exceeds the limit");
  if (len < 5) bad("length " + std::to_string(len) + " is too short");
  if (avail - 4 < len) return std::nullopt;
  const char* p = buf_.data() + head_ + 4;
  Packet pkt;
  pkt.type = static_cast<std::uint8_t>(p[0]);
  pkt.id = get32(p + 1);
  pkt.body = std::string_view(p + 5, len - 5);
  head_ += 4 + std::size_t{len};
  return pkt;
}

StatusReply parse_status(std::string_view body) {
  Reader r(body);
  StatusReply s;
  s.code = r.u32();
  // Version 3 servers send a message and a language tag; very old ones send neither.
  if (r.left() > 0) s.message = std::string(r.string());
  return s;
}

const char* status_text(std::uint32_t code) {
  switch (code) {
    case FX_OK:
      return "Success";
    case FX_EOF:
      return "End of file";
    case FX_NO_SUCH_FILE:
      return "No such file";
    case FX_PERMISSION_DENIED:
      return "Permission denied";
    case FX_FAILURE:
      return "Failure";
    case FX_BAD_MESSAGE:
      return "Bad message";
    case FX_NO_CONNECTION:
      return "No connection";
    case FX_CONNECTION_LOST:
      return "Connection lost";
    case FX_OP_UNSUPPORTED:
      return "Operation unsupported";
    default:
      return "Unknown status";
  }
}

}  // namespace harbix::ssh::sftp
