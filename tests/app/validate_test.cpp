// The checks for values that reach remote commands, and shell quoting through a real shell.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/ipv4.h"
#include "app/validate.h"

namespace harbix::app {
namespace {

TEST(Validators, AcceptOnlyTheirPattern) {
  struct Case {
    bool (*check)(std::string_view);
    const char* name;
    std::vector<std::string> good, bad;
  } cases[] = {
      {is_ipv4, "ipv4", {"0.0.0.0", "127.0.0.10", "255.255.255.255", "010.001.000.009"},
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..3.4", "1.2.3.-4", "1.2.3.0004", "a.b.c.d",
        "1.2.3.4;reboot"}},
      {is_mask, "mask", {"255.255.255.0", "255.255.255.255", "128.0.0.0", "255.255.254.0"},
       {"0.0.0.0", "255.255.0.255", "255.255.0", "255.255.255.0/24", "24"}},
      {is_interface_name, "interface", {"eth0", "ens3f1", "bond0.100", "br-ex", "veth@if3", "a"},
       {"", ".", "..", "-eth0", "eth0 ", "eth;0", "abcdefghijklmnop", "eth/0", "eth$0", "网卡"}},
      {is_identifier, "identifier", {"vdi", "node_1", "cn1.example-2", "_x", std::string(128, 'a')},
       {"", "-rf", ".hidden", "a b", "a'b", "a;b", "$(id)", std::string(129, 'a'), "名字"}},
      {is_uuid, "uuid", {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
       {"", "3f2504e04f8911d39a0c0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e0-4f89-11d3-9a0c-0305e82c33011",
        "3f2504e0_4f89-11d3-9a0c-0305e82c3301", "3g2504e0-4f89-11d3-9a0c-0305e82c3301"}},
      {is_safe_absolute_path, "path", {"/", "/var/log/vdi/vdi-scheduler.log", "/opt/ssd/", "/a/b-c_d+e.f"},
       {"", "var/log", "/var/../etc", "/var/./log", "//etc", "/var//log", "/a b", "/a'b", "/a;b", "/$(id)", "/a\nb",
        "/日志"}},
      {is_whole_number, "number", {"0", "42", "007", std::string(18, '9')},
       {"", "-1", "+1", "1.5", "1 ", "0x10", std::string(19, '9')}},
  };
  for (const auto& c : cases) {
    for (const auto& v : c.good) EXPECT_TRUE(c.check(v)) << c.name << " refused \"" << v << "\"";
    for (const auto& v : c.bad) EXPECT_FALSE(c.check(v)) << c.name << " accepted \"" << v << "\"";
  }
}

TEST(Ipv4, ParsesToOneValueAndPrintsWithoutLeadingZeros) {
  EXPECT_EQ(Ipv4::parse("10.0.1.255")->value, 0x0a0001ffu);
  EXPECT_EQ(Ipv4::parse("010.000.001.009")->text(), "10.0.1.9");
  EXPECT_LT(*Ipv4::parse("9.255.255.255"), *Ipv4::parse("10.0.0.0"));
  EXPECT_FALSE(Ipv4::parse("10.0.0"));
}

TEST(Ipv4, TheCanonicalFormHasNoLeadingZeros) {
  for (const char* good : {"0.0.0.0", "10.0.1.9", "255.255.255.255", "127.0.0.1"})
    EXPECT_EQ(Ipv4::parse_canonical(good).value_or(Ipv4{1}).text(), good) << good;
  for (const char* bad :
       {"010.0.0.1", "10.00.1.9", "00.0.0.0", "1.2.3.04", " 1.2.3.4", "1.2.3.4 ", "1.2.3", "256.0.0.1", "+1.2.3.4"})
    EXPECT_FALSE(Ipv4::parse_canonical(bad)) << bad;
}

// What /bin/sh makes of `printf %s <quoted word>`: the word must come back byte for byte.
std::string through_shell(const std::string& word) {
  std::string command = "printf %s " + shell_quote(word);
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(ShellQuote, EveryWordComesThroughAShellUnchanged) {
  const std::string words[] = {"plain",        "with blanks",  "it's",        "''",          "\"double\"",
                               "$(id)",        "`id`",         "$HOME",       "a;b&&c|d",    "line\nbreak",
                               "tab\there",    "* ? [a]",      "中文 名字",   "\\backslash", "-n",
                               "trailing\\",   "!bang",        "~user",       "a'\"'b",      std::string("x\x01\x7fy")};
  for (const auto& w : words) EXPECT_EQ(through_shell(w), w) << shell_quote(w);
  EXPECT_EQ(shell_quote(""), "''");
}

}  // namespace
}  // namespace harbix::app
