// The control connection's words: what clients send, parsed, and the listing lines and
// replies clients parse in turn.
#include <optional>

#include "tools/ftp_command.h"
#include "tools/ftp_text.h"

namespace harbix::tools {
namespace {

TEST(FtpParseCommand, VerbUpperCaseArgumentAsSent) {
  struct Case {
    std::string line;
    const char* verb;
    const char* arg;
  } cases[] = {
      {"USER anonymous", "USER", "anonymous"},
      {"retr file name.txt", "RETR", "file name.txt"},
      {"CWD  leading blank", "CWD", " leading blank"},
      {"PWD", "PWD", ""},
      {"noop ", "NOOP", ""},
      {"\xff\xf4\xff\xf2"
       "ABOR",
       "ABOR", ""},                         // Telnet IP and DM before ABOR
      {"\xff\xfb\x01USER x", "USER", "x"},  // WILL ECHO
      {"STOR a\xff\xff"
       "b",
       "STOR",
       "a\xff"
       "b"},
      {"STOR \xb2\xe2\xca\xd4.txt", "STOR", "\xb2\xe2\xca\xd4.txt"},  // GBK passes untouched
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command(c.line);
    EXPECT_EQ(parsed.verb, c.verb) << c.line;
    EXPECT_EQ(parsed.arg, c.arg) << c.line;
  }
}

TEST(FtpParsePort, AddressesAndPorts) {
  struct Case {
    const char* arg;
    std::optional<std::pair<std::string, int>> expected;
  } cases[] = {
      {"127,0,0,1,4,1", std::pair<std::string, int>{"127.0.0.1", 1025}},
      {" 10,1,2,3,255,255 ", std::pair<std::string, int>{"10.1.2.3", 65535}},
      {"127,0,0,1,4", std::nullopt},
      {"127,0,0,1,4,1,1", std::nullopt},
      {"256,0,0,1,4,1", std::nullopt},
      {"127,0,0,1,4,-1", std::nullopt},
      {"127,0,0,1,4,x", std::nullopt},
      {"127,0,0,1,4,99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_port(c.arg);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.arg;
    if (parsed) {
      EXPECT_EQ(parsed->address, c.expected->first);
      EXPECT_EQ(parsed->port, c.expected->second);
    }
  }
}

TEST(FtpParseEprt, BothProtocolsAnyDelimiter) {
  auto v4 = parse_eprt("|1|127.0.0.1|6275|");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address, "127.0.0.1");
  EXPECT_EQ(v4->port, 6275);
  auto v6 = parse_eprt("!2!::1!5282!");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address, "::1");
  for (const char* bad : {"|3|127.0.0.1|1|", "|1|127.0.0.1|70000|", "|1||1|", "|1|127.0.0.1|1", "1|127.0.0.1|1|", ""})
    EXPECT_FALSE(parse_eprt(bad)) << bad;
}

TEST(FtpParseOther, OffsetsModesAndListingPaths) {
  EXPECT_EQ(parse_offset("1073741824"), 1073741824u);
  EXPECT_EQ(parse_offset("-1"), std::nullopt);
  EXPECT_EQ(parse_offset("12a"), std::nullopt);
  auto chmod = parse_site_chmod("chmod 755 a b.sh");
  ASSERT_TRUE(chmod);
  EXPECT_EQ(chmod->mode, 0755u);
  EXPECT_EQ(chmod->path, "a b.sh");
  EXPECT_FALSE(parse_site_chmod("CHMOD 789 x"));
  EXPECT_FALSE(parse_site_chmod("CHMOD 755"));
  EXPECT_FALSE(parse_site_chmod("UMASK 022"));
  struct Case {
    const char* arg;
    const char* path;
  } lists[] = {{"", ""}, {"-la", ""}, {"-a -l dir", "dir"}, {"my dir", "my dir"}, {"-l my dir", "my dir"}};
  for (const auto& c : lists) EXPECT_EQ(listing_path(c.arg), c.path) << c.arg;
}

TEST(FtpReplies, PassiveModesAndQuotedPaths) {
  EXPECT_EQ(pasv_reply("127.0.0.1", 50001), "227 Entering Passive Mode (127,0,0,1,195,81).");
  EXPECT_EQ(epsv_reply(50001), "229 Entering Extended Passive Mode (|||50001|).");
  EXPECT_EQ(quoted_path_reply(257, "/a \"q\"", "created."), "257 \"/a \"\"q\"\"\" created.");
}

TEST(FtpListing, LinesInTheFormsClientsParse) {
  const std::time_t now = 1739525400;  // 2025-02-14 09:30:00 UTC
  FileFacts file{"report.txt", false, 1536, now - 3600, 0644};
  EXPECT_EQ(list_line(file, now), "-rw-r--r-- 1 ftp ftp 1536 Feb 14 08:30 report.txt");
  FileFacts old{"old", true, 0, 1577836800, 0755};  // 2020-01-01
  EXPECT_EQ(list_line(old, now), "drwxr-xr-x 1 ftp ftp 0 Jan  1  2020 old");
  EXPECT_EQ(mlsd_line(file, "elradfmwM"), "type=file;size=1536;modify=20250214083000;perm=rwadf; report.txt");
  EXPECT_EQ(mlsd_line(old, "elr"), "type=dir;modify=20200101000000;perm=el; old");
  EXPECT_EQ(ftp_time(now), "20250214093000");
}

TEST(FtpText, GbkOnTheWireUtf8Inside) {
  const std::string gbk = "\xb2\xe2\xca\xd4.txt";  // 测试.txt
  EXPECT_EQ(wire_to_utf8(gbk, FtpEncoding::gbk), std::optional<std::string>("测试.txt"));
  EXPECT_EQ(utf8_to_wire("测试.txt", FtpEncoding::gbk), gbk);
  EXPECT_EQ(utf8_to_wire("a😀b", FtpEncoding::gbk), "a?b");
  EXPECT_EQ(wire_to_utf8("\x81", FtpEncoding::gbk), std::nullopt);  // a cut-off double byte
  EXPECT_EQ(wire_to_utf8("测试", FtpEncoding::utf8), std::optional<std::string>("测试"));
  EXPECT_EQ(wire_to_utf8(gbk, FtpEncoding::utf8), std::nullopt);
}

TEST(FtpText, Utf8OnTheWireIsTheStrictForm) {
  const std::pair<const char*, bool> cases[] = {
      {"plain.txt", true},
      {"\xc2\x80", true},          // U+0080, the first two-byte character
      {"\xe6\xb5\x8b", true},      // 测
      {"\xef\xbf\xbd", true},      // U+FFFD itself
      {"\xf0\x9f\x98\x80", true},  // an emoji, four bytes
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last code point
      {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
      {"\xc0\xaf", false},         // "/" in two bytes: the overlong form of old path attacks
      {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},              // "/" in three bytes
      {"\xe0\x9f\xbf", false},              // U+07FF in three bytes
      {"\xf0\x80\x80\xaf", false},          // "/" in four bytes
      {"\xf0\x8f\xbf\xbf", false},          // U+FFFF in four bytes
      {"\xed\xa0\x80", false},              // U+D800, a high surrogate
      {"\xed\xbf\xbf", false},              // U+DFFF, a low surrogate
      {"\xed\xa0\xbd\xed\xb8\x80", false},  // a surrogate pair, CESU-8 style
      {"\xf4\x90\x80\x80", false},          // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},      // a continuation byte alone
      {"\xe6\xb5", false},  // cut off
      {"a\xe6", false},
      {"\xe6\x41\x8b", false},  // a broken continuation
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_strict_utf8(text), valid) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(wire_to_utf8(text, FtpEncoding::utf8).has_value(), valid) << ::testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace harbix::tools
