// The SFTP packet decoder against hostile input: lengths that lie (0xffffffff included),
// truncated fields and random mutations of real replies never overread, never allocate
// what a length claims, and end in a protocol error; a good packet afterwards still decodes.
#include <gtest/gtest.h>

#include <random>

#include "ssh/error.h"
#include "ssh/sftp_wire.h"

namespace harbix::ssh::sftp {
namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A NAME reply with one entry, as OpenSSH's server sends it.
std::string name_reply(std::uint32_t id) {
  Attributes a;
  a.flags = ATTR_SIZE | ATTR_UIDGID | ATTR_PERMISSIONS | ATTR_ACMODTIME;
  a.size = 4096;
  a.uid = a.gid = 1000;
  a.permissions = 0100644;
  a.atime = a.mtime = 1700000000;
  return Writer(FXP_NAME, id)
      .u32(1)
      .string("file.txt")
      .string("-rw-r--r--    1 fieldeng fieldeng     4096 Nov 14 22:13 file.txt")
      .attrs(a)
      .finish();
}

void expect_protocol_error(const std::function<void()>& fn, const char* what) {
  try {
    fn();
    ADD_FAILURE() << what << ": accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::protocol) << what << ": " << e.what();
  }
}

TEST(SftpFramer, HostileLengthFieldsAreRefusedBeforeUse) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"0xffffffff", be32(0xffffffffu) + std::string(8, 'x')},
      {"just above the limit", be32(kMaxPacket + 1) + std::string(8, 'x')},
      {"zero", be32(0) + std::string(8, 'x')},
      {"shorter than type and id", be32(4) + std::string(8, 'x')},
  };
  for (const auto& c : cases) {
    Framer f;
    f.feed(c.bytes);
    expect_protocol_error([&] { f.next(); }, c.name);
  }
}

TEST(SftpFramer, CutsPacketsFedByteByByte) {
  std::string stream = name_reply(7) + Writer(FXP_STATUS, 8).u32(FX_EOF).string("End of file").string("").finish();
  Framer f;
  std::vector<std::pair<int, std::uint32_t>> seen;
  for (char c : stream) {
    f.feed(std::string_view(&c, 1));
    while (auto p = f.next()) seen.emplace_back(p->type, p->id);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{{FXP_NAME, 7}, {FXP_STATUS, 8}}));
  EXPECT_EQ(f.pending(), 0u);
}

TEST(SftpReader, FieldLengthsThatLieAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    std::function<void(Reader&)> read;
  } cases[] = {
      {"string of 0xffffffff", be32(0xffffffffu) + "abc", [](Reader& r) { r.string(); }},
      {"string one past the end", be32(4) + "abc", [](Reader& r) { r.string(); }},
      {"u64 cut short", std::string(7, '\0'), [](Reader& r) { r.u64(); }},
      {"name count of 0xffffffff", be32(0xffffffffu) + std::string(64, '\0'), [](Reader& r) { r.names(); }},
      {"attrs without their size", be32(ATTR_SIZE) + std::string(4, '\0'), [](Reader& r) { r.attrs(); }},
      {"extended count of 0xffffffff", be32(ATTR_EXTENDED) + be32(0xffffffffu), [](Reader& r) { r.attrs(); }},
      {"status without code", std::string(2, '\0'), [](Reader& r) { parse_status(r.rest()); }},
  };
  for (const auto& c : cases) {
    Reader r(c.body);
    expect_protocol_error([&] { c.read(r); }, c.name);
  }
}

TEST(SftpReader, RoundTripsAttributesAndNames) {
  Framer f;
  f.feed(name_reply(3));
  auto p = f.next();
  ASSERT_TRUE(p);
  Reader r(p->body);
  auto names = r.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].filename, "file.txt");
  EXPECT_TRUE(names[0].attrs.is_regular());
  EXPECT_EQ(names[0].attrs.size, 4096u);
  EXPECT_EQ(r.left(), 0u);

  Attributes ext;
  ext.flags = ATTR_EXTENDED | ATTR_PERMISSIONS;
  ext.permissions = 040755;
  ext.extended = {{"a@example.com", "1"}, {"b@example.com", ""}};
  std::string body = Writer(FXP_ATTRS, 1).attrs(ext).finish().substr(9);
  Reader back(body);
  EXPECT_EQ(back.attrs(), ext);
  EXPECT_TRUE(ext.is_dir());
}

// Random mutations of real replies: the decoder either decodes or throws a protocol error,
// and never reads outside its buffer (run under AddressSanitizer to see that).
TEST(SftpReader, SurvivesMutatedReplies) {
  std::mt19937 gen(1234);
  std::vector<std::string> seeds = {
      name_reply(1),
      Writer(FXP_STATUS, 2).u32(FX_PERMISSION_DENIED).string("Permission denied").string("").finish(),
      Writer(FXP_HANDLE, 3).string(std::string_view("\x00\x00\x00\x01", 4)).finish(),
      Writer(FXP_DATA, 4).string(std::string(300, 'd')).finish(),
  };
  int decoded = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[gen() % seeds.size()];
    for (int k = 1 + static_cast<int>(gen() % 4); k > 0; --k) {
      std::size_t at = gen() % s.size();
      switch (gen() % 4) {
        case 0: s[at] = static_cast<char>(gen()); break;
        case 1: s.replace(at, std::min<std::size_t>(4, s.size() - at), be32(0xffffffffu)); break;
        case 2: s.resize(at); break;
        default: s.insert(at, 1, static_cast<char>(gen())); break;
      }
      if (s.empty()) s = "x";
    }
    try {
      Framer f;
      f.feed(s);
      while (auto p = f.next()) {
        Reader r(p->body);
        switch (p->type) {
          case FXP_NAME: r.names(); break;
          case FXP_STATUS: parse_status(p->body); break;
          case FXP_ATTRS: r.attrs(); break;
          default: r.string(); break;
        }
      }
      ++decoded;
    } catch (const Error& e) {
      ASSERT_EQ(e.kind(), Error::Kind::protocol);
      ++refused;
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
  // A good reply after all that still decodes.
  Framer f;
  f.feed(name_reply(9));
  ASSERT_TRUE(f.next());
}

TEST(SftpWriter, WriteHeaderFramesTheDataBehindIt) {
  std::string data = "payload";
  std::string packet = Writer::write_header(5, "HANDLE", 1ull << 33, static_cast<std::uint32_t>(data.size())) + data;
  Framer f;
  f.feed(packet);
  auto p = f.next();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, FXP_WRITE);
  EXPECT_EQ(p->id, 5u);
  Reader r(p->body);
  EXPECT_EQ(r.string(), "HANDLE");
  EXPECT_EQ(r.u64(), 1ull << 33);
  EXPECT_EQ(r.string(), data);
  EXPECT_EQ(r.left(), 0u);
}

}  // namespace
}  // namespace harbix::ssh::sftp
