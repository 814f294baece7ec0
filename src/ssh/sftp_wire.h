#pragma once
// SFTP version 3 on the wire (draft-ietf-secsh-filexfer-02): packet framing, field encoding
// and decoding. Pure functions over bytes, no I/O. Every length read from the peer is
// checked against what is left before it is used, so hostile packets end in
// ssh::Error (Kind::protocol), never in an overread or a huge allocation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harbix::ssh::sftp {

enum PacketType : std::uint8_t {
  FXP_INIT = 1,
  FXP_VERSION = 2,
  FXP_OPEN = 3,
  FXP_CLOSE = 4,
  FXP_READ = 5,
  FXP_WRITE = 6,
  FXP_LSTAT = 7,
  FXP_FSTAT = 8,
  FXP_SETSTAT = 9,
  FXP_FSETSTAT = 10,
  FXP_OPENDIR = 11,
  FXP_READDIR = 12,
  FXP_REMOVE = 13,
  FXP_MKDIR = 14,
  FXP_RMDIR = 15,
  FXP_REALPATH = 16,
  FXP_STAT = 17,
  FXP_RENAME = 18,
  FXP_READLINK = 19,
  FXP_SYMLINK = 20,
  FXP_STATUS = 101,
  FXP_HANDLE = 102,
  FXP_DATA = 103,
  FXP_NAME = 104,
  FXP_ATTRS = 105,
  FXP_EXTENDED = 200,
  FXP_EXTENDED_REPLY = 201,
};

enum Status : std::uint32_t {
  FX_OK = 0,
  FX_EOF = 1,
  FX_NO_SUCH_FILE = 2,
  FX_PERMISSION_DENIED = 3,
  FX_FAILURE = 4,
  FX_BAD_MESSAGE = 5,
  FX_NO_CONNECTION = 6,
  FX_CONNECTION_LOST = 7,
  FX_OP_UNSUPPORTED = 8,
};

enum OpenFlags : std::uint32_t {
  FXF_READ = 0x01,
  FXF_WRITE = 0x02,
  FXF_APPEND = 0x04,
  FXF_CREAT = 0x08,
  FXF_TRUNC = 0x10,
  FXF_EXCL = 0x20,
};

enum AttrFlags : std::uint32_t {
  ATTR_SIZE = 0x01,
  ATTR_UIDGID = 0x02,
  ATTR_PERMISSIONS = 0x04,
  ATTR_ACMODTIME = 0x08,
  ATTR_EXTENDED = 0x80000000u,
};

// Largest packet accepted from a server (OpenSSH's own limit is 256 KiB).
inline constexpr std::uint32_t kMaxPacket = 1u << 20;

struct Attributes {
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::uint32_t uid = 0, gid = 0;
  std::uint32_t permissions = 0;
  std::uint32_t atime = 0, mtime = 0;
  std::vector<std::pair<std::string, std::string>> extended;

  bool has(AttrFlags f) const { return (flags & f) != 0; }
  bool is_dir() const { return has(ATTR_PERMISSIONS) && (permissions & 0170000) == 0040000; }
  bool is_link() const { return has(ATTR_PERMISSIONS) && (permissions & 0170000) == 0120000; }
  bool is_regular() const { return has(ATTR_PERMISSIONS) && (permissions & 0170000) == 0100000; }
  friend bool operator==(const Attributes&, const Attributes&) = default;
};

struct NameEntry {
  std::string filename;
  std::string longname;  // the server's `ls -l` style line
  Attributes attrs;
};

// Decodes fields from one packet body; throws Error(Kind::protocol) when a field does not fit.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view string();
  Attributes attrs();
  std::vector<NameEntry> names();  // the body of FXP_NAME after the id
  std::size_t left() const { return data_.size() - pos_; }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  void need(std::size_t n) const;
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Builds one packet: length, type, id, fields. finish() fills in the length.
class Writer {
 public:
  Writer(std::uint8_t type, std::uint32_t id);
  static Writer init(std::uint32_t version);  // FXP_INIT has no id
  Writer& u8(std::uint8_t v);
  Writer& u32(std::uint32_t v);
  Writer& u64(std::uint64_t v);
  Writer& string(std::string_view s);
  Writer& attrs(const Attributes& a);
  std::string finish();
  // Length, type, id and the string's length prefix of an FXP_WRITE, for sending the data
  // behind it without copying it into the packet.
  static std::string write_header(std::uint32_t id, std::string_view handle, std::uint64_t offset,
                                  std::uint32_t data_len);

 private:
  Writer() = default;
  std::string buf_;
};

// One packet as framed: type, request id (the version for FXP_VERSION) and the rest of the body.
struct Packet {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string_view body;
};

// Cuts a byte stream into packets. Feed it what arrives; next() gives complete packets,
// whose body views stay valid until the next call of feed() or next().
class Framer {
 public:
  explicit Framer(std::uint32_t max_packet = kMaxPacket) : max_(max_packet) {}
  // The framer's buffer, for a channel to append into directly.
  std::string& buffer() {
    compact();
    return buf_;
  }
  void feed(std::string_view bytes) {
    compact();
    buf_.append(bytes);
  }
  std::optional<Packet> next();
  std::size_t pending() const { return buf_.size() - head_; }

 private:
  void compact();
  std::uint32_t max_;
  std::string buf_;
  std::size_t head_ = 0;
};

// The body of an FXP_STATUS reply after the id: code, message, language tag.
struct StatusReply {
  std::uint32_t code = 0;
  std::string message;
};
StatusReply parse_status(std::string_view body);

// Text for a status code when the server sent none.
const char* status_text(std::uint32_t code);

}  // namespace harbix::ssh::sftp
