#include <gtest/gtest.h>

#include "velnor/checks.h"
#include "velnor/encoding.h"
#include "velnor/form.h"
#include "velnor/options.h"

namespace harbix::velnor {
namespace {

TEST(PrimaryDomain, ComparesNamesFromTheEndUpToTheSecondDot) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"www.example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"a.example.com", "b.example.com", true},
      {"example.com", "example.com", true},
      {"localhost", "localhost", true},
      {"example.com", "example.org", false},
      {"xexample.com", "example.com", false},
      {"example.com", "myexample.com", false},
      {"com", "example.com", false},
      {"a.b.example.com", "c.example.com", true},
      {"foo.bar.com", "bar.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"10.0.0.1", "127.0.0.1", true},  // the rule is textual: ".0.1" is their common tail
      {"10.0.1.1", "127.0.0.1", false},
      {"", "", true},
      {"", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_primary_domain(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(OriginList, NormalisesEveryEntryToSchemeHostAndPort) {
  struct Case {
    const char* entry;
    const char* origin;
  } cases[] = {
      {"example.com", "http://example.com"},
      {"example.com:80", "http://example.com"},
      {"example.com:443", "https://example.com"},
      {"example.com:8080", "http://example.com:8080"},
      {"https://example.com", "https://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"http://example.com:443", "http://example.com:443"},
      {"HTTP://Example.COM:8000", "http://example.com:8000"},
      {" //example.com ", "http://example.com"},
      {"[::1]:443", "https://[::1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_origin(c.entry).value_or("<none>"), c.origin) << c.entry;

  auto list = parse_origin_list("example.com, https://a.example.com:443,,b.example.com:8443");
  EXPECT_EQ(list, (std::set<std::string>{"http://example.com", "https://a.example.com", "http://b.example.com:8443"}));
  EXPECT_THROW(
      {
        try {
          parse_origin_list(" , ,");
        } catch (const StartError& e) {
          EXPECT_STREQ(e.what(), "Empty origin list");
          throw;
        }
      },
      StartError);
}

TEST(OriginCheck, AppliesEachPolicy) {
  OriginPolicy same = parse_origin_policy("same", false);
  OriginPolicy primary = parse_origin_policy("primary", false);
  OriginPolicy any = parse_origin_policy("*", true);
  OriginPolicy list = parse_origin_policy("https://tools.example.com,example.org:8080", false);
  struct Case {
    const OriginPolicy* policy;
    const char* origin;
    const char* host;
    bool allowed;
  } cases[] = {
      {&same, "", "127.0.0.1:8888", true},
      {&same, "http://127.0.0.1:8888", "127.0.0.1:8888", true},
      {&same, "http://127.0.0.1:9999", "127.0.0.1:8888", false},
      {&same, "http://evil.com", "127.0.0.1:8888", false},
      {&primary, "http://www.example.com", "term.example.com:8888", true},
      {&primary, "http://example.net", "term.example.com:8888", false},
      {&any, "http://evil.com", "127.0.0.1:8888", true},
      {&list, "https://tools.example.com", "127.0.0.1:8888", true},
      {&list, "https://tools.example.com:443", "127.0.0.1:8888", true},
      {&list, "http://example.org:8080", "127.0.0.1:8888", true},
      {&list, "http://tools.example.com", "127.0.0.1:8888", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(*c.policy, c.origin, c.host), c.allowed) << c.origin;

  try {
    parse_origin_policy("*", false);
    ADD_FAILURE() << "the wildcard policy needs debug mode";
  } catch (const StartError& e) {
    EXPECT_STREQ(e.what(), "Wildcard origin policy is only allowed in debug mode.");
  }
}

TEST(HostHeader, OnlyLoopbackNamesWithTheListenersPort) {
  struct Case {
    const char* host;
    int port;
    bool tls;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8888", 8888, false, true},
      {"localhost:8888", 8888, false, true},
      {"LOCALHOST:8888", 8888, false, true},
      {"[::1]:8888", 8888, false, true},
      {"127.0.0.1:4433", 4433, true, true},
      {"127.0.0.1", 80, false, true},  // the scheme's default port is left out
      {"localhost", 443, true, true},
      {"127.0.0.1", 443, false, false},
      {"127.0.0.1", 8888, false, false},
      {"127.0.0.1:80", 8888, false, false},
      {"127.0.0.1:8888", 4433, true, false},
      {"127.0.0.1:08888", 8888, false, false},
      {"127.0.0.1:8888:8888", 8888, false, false},
      {"127.0.0.1:", 8888, false, false},
      {"evil.example:8888", 8888, false, false},
      {"localhost.evil.example:8888", 8888, false, false},
      {"127.0.0.1.nip.io:8888", 8888, false, false},
      {"127.0.0.2:8888", 8888, false, false},
      {"[::1]", 8888, false, false},
      {"[::1:8888", 8888, false, false},
      {"[::ffff:127.0.0.1]:8888", 8888, false, false},
      {"", 8888, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host, c.port, c.tls), c.ok) << c.host << " on " << c.port;
}

TEST(ClientAddress, HonoursProxyHeadersThatNameTheRequestAddress) {
  const Endpoint conn{"127.0.0.1", 50000};
  struct Case {
    ProxyHeaders headers;
    bool xheaders;
    Endpoint expected;
  } cases[] = {
      {{}, true, conn},
      {{"10.0.0.5", "4000", {}, {}}, true, {"10.0.0.5", 4000}},
      {{"10.0.0.5", {}, {}, {}}, true, {"10.0.0.5", 65535}},
      {{"10.0.0.5", "0", {}, {}}, true, {"10.0.0.5", 65535}},
      {{"10.0.0.5", "99999", {}, {}}, true, {"10.0.0.5", 65535}},
      {{"10.0.0.5", "abc", {}, {}}, true, {"10.0.0.5", 65535}},
      {{{}, {}, "192.168.1.7", "4100"}, true, {"192.168.1.7", 4100}},
      {{{}, {}, "1.2.3.4, 192.168.1.7", "4100"}, true, {"192.168.1.7", 4100}},
      {{{}, {}, "192.168.1.7", {}}, true, {"192.168.1.7", 65535}},
      {{"not-an-ip", "4000", {}, {}}, true, conn},
      {{{}, {}, "garbage", "4100"}, true, conn},
      {{"10.0.0.5", "4000", {}, {}}, false, conn},
  };
  for (const auto& c : cases) {
    Endpoint got = client_address(conn, c.headers, c.xheaders);
    EXPECT_EQ(got.address, c.expected.address);
    EXPECT_EQ(got.port, c.expected.port);
  }
}

TEST(Addresses, OnlyTheUsualTextsOfAnAddressAreAddresses) {
  for (const char* ip :
       {"1.2.3.4", "0.0.0.0", "255.255.255.255", "::", "::1", "2001:db8::8a2e:370:7334", "::ffff:10.0.0.1", "FE80::1"})
    EXPECT_TRUE(is_ip_address(ip)) << ip;
  // Leading zeros read as octal to some resolvers; a zone names an interface of this machine.
  for (const char* text : {"", "010.0.0.1", "1.2.3.04", "1.2.3", "1.2.3.4.5", "256.1.1.1", " 1.2.3.4", "1.2.3.4 ",
                           "fe80::1%eth0", "fe80::1%1", "::1::", "1:2:3:4:5:6:7:8:9", "[::1]", "localhost"})
    EXPECT_FALSE(is_ip_address(text)) << text;
  EXPECT_FALSE(is_valid_hostname("010.0.0.1"));
  EXPECT_FALSE(is_private_address("010.0.0.1"));
}

TEST(Addresses, PrivateAndValidHostNames) {
  for (const char* ip : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.1.1",
                         "0.1.2.3", "192.0.2.7", "198.51.100.1", "203.0.113.9", "198.19.0.1", "240.0.0.1", "::1",
                         "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "::ffff:192.168.1.1", "2001:db8::1"})
    EXPECT_TRUE(is_private_address(ip)) << ip;
  for (const char* ip : {"8.8.8.8", "172.32.0.1", "1.1.1.1", "172.15.255.255", "192.169.0.1", "198.20.0.1", "192.0.1.1",
                         "2606:4700::1111", "::ffff:8.8.8.8", "fec0::1", "not-an-ip", ""})
    EXPECT_FALSE(is_private_address(ip)) << ip;
  for (const char* h : {"example.com", "deskora-ctl", "127.0.0.10", "::1", "a-b.c.d", "example.com."})
    EXPECT_TRUE(is_valid_hostname(h)) << h;
  for (const std::string& h :
       {std::string(), std::string("-bad.com"), std::string("bad-.com"), std::string("a..b"),
        std::string("exa mple.com"), std::string("1.2.3"), std::string("host;rm"), std::string(64, 'a')})
    EXPECT_FALSE(is_valid_hostname(h)) << h;
}

TEST(Ports, EmptyMeans22AndOnlyOneTo65535Pass) {
  EXPECT_EQ(parse_port(""), 22);
  EXPECT_EQ(parse_port("2222"), 2222);
  EXPECT_EQ(parse_port("65535"), 65535);
  for (const char* bad : {"0", "70000", "-1", "22a", "0x16", " 22", "655350"}) EXPECT_FALSE(parse_port(bad)) << bad;
}

TEST(Encodings, KnownNamesHaveOneCanonicalSpelling) {
  struct Case {
    const char* name;
    const char* canonical;
  } cases[] = {{"UTF-8", "utf-8"},       {"utf8", "utf-8"},         {"ANSI_X3.4-1968", "ascii"},
               {"GB18030", "gb18030"},   {"GBK", "gbk"},            {"ISO-8859-15", "iso-8859-15"},
               {"EUC-JP", "euc-jp"},     {"BIG5", "big5"},          {"latin1", "iso-8859-1"}};
  for (const auto& c : cases) EXPECT_EQ(canonical_encoding(c.name).value_or("<none>"), c.canonical) << c.name;
  for (const char* bad : {"", "klingon", "utf-9", "locale: Cannot set LC_CTYPE"})
    EXPECT_FALSE(canonical_encoding(bad)) << bad;
}

TEST(Forms, UrlEncodedMultipartAndCookies) {
  Form f = parse_urlencoded("hostname=10.0.0.1&password=a%2Bb+c&x=&hostname=second");
  EXPECT_EQ(f["hostname"].value, "10.0.0.1");
  EXPECT_EQ(f["password"].value, "a+b c");
  EXPECT_EQ(f["x"].value, "");

  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"hostname\"\r\n\r\nhost1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"privatekey\"; filename=\"id_rsa\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nKEY\r\nDATA\r\n--XyZ--\r\n";
  Form m = parse_form("multipart/form-data; boundary=XyZ", body);
  EXPECT_EQ(m["hostname"].value, "host1");
  EXPECT_EQ(m["privatekey"].value, "KEY\r\nDATA");
  EXPECT_EQ(m["privatekey"].filename.value_or(""), "id_rsa");
  EXPECT_TRUE(parse_form("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken").empty());

  EXPECT_EQ(cookie_value("a=1; _xsrf=abc; b=2", "_xsrf").value_or(""), "abc");
  EXPECT_FALSE(cookie_value("a=1", "_xsrf"));
  EXPECT_EQ(query_of("/ws?id=12#x"), "id=12");
  EXPECT_EQ(path_of("/ws?id=12"), "/ws");
}

}  // namespace
}  // namespace harbix::velnor
