// The parsers of ping, ping -a and the neighbour tables, on captured output of Linux and on
// Windows' English and Chinese forms (tests/data/scan).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/net_probe.h"
#include "support/test_data.h"

namespace harbix::platform {
namespace {

std::string sample(const std::string& name) { return test::test_data("scan/" + name); }

TEST(PingParsers, ReadAliveAndRoundTripFromEachSystemsOutput) {
  struct Case {
    const char* file;
    bool windows, alive;
    const char* round_trip;
  } cases[] = {
      {"linux_ping_alive.txt", false, true, "<1ms"},    {"linux_ping_loopback.txt", false, true, "<1ms"},
      {"linux_ping_slow.txt", false, true, "12ms"},     {"linux_ping_silent.txt", false, false, ""},
      {"linux_ping_unreachable.txt", false, false, ""}, {"linux_ping_host_unreachable.txt", false, false, ""},
      {"win_en_ping_alive.txt", true, true, "3ms"},     {"win_en_ping_fast.txt", true, true, "<1ms"},
      {"win_en_ping_timeout.txt", true, false, ""},     {"win_en_ping_unreachable.txt", true, false, ""},
      {"win_zh_ping_alive.txt", true, true, "3ms"},     {"win_zh_ping_fast.txt", true, true, "<1ms"},
      {"win_zh_ping_timeout.txt", true, false, ""},
  };
  for (const auto& c : cases) {
    auto text = sample(c.file);
    auto r = c.windows ? parse_windows_ping(text) : parse_linux_ping(text);
    EXPECT_EQ(r.alive, c.alive) << c.file;
    EXPECT_EQ(r.round_trip, c.round_trip) << c.file;
  }
  EXPECT_FALSE(parse_windows_ping("").alive);
  EXPECT_FALSE(parse_linux_ping("").alive);
  EXPECT_EQ(parse_windows_ping("Reply from 1.2.3.4: TTL=1").round_trip, "<1ms");  // one word before TTL only
}

TEST(PingAName, IsTheWordBeforeTheBracketedAddress) {
  EXPECT_EQ(parse_ping_a_name(sample("win_zh_ping_a_named.txt"), "192.168.1.20"), "DESKTOP-7Q2K");
  EXPECT_EQ(parse_ping_a_name(sample("win_en_ping_a_named.txt"), "192.168.1.20"), "DESKTOP-7Q2K");
  EXPECT_EQ(parse_ping_a_name(sample("win_zh_ping_a_unnamed.txt"), "192.168.1.21"), std::nullopt);
  EXPECT_EQ(parse_ping_a_name(sample("win_zh_ping_a_named.txt"), "192.168.1.2"), std::nullopt);
  EXPECT_EQ(parse_ping_a_name("", "1.2.3.4"), std::nullopt);
}

TEST(ArpParsers, FindTheAddresssRowOnlyWithAWellFormedMac) {
  struct Case {
    const char* file;
    bool windows;
    const char* address;
    std::optional<std::string> mac;
  } cases[] = {
      {"win_en_arp.txt", true, "192.168.1.1", "00-1A-2B-3C-4D-5E"},
      {"win_en_arp.txt", true, "192.168.1.10", "A4-BB-6D-01-02-03"},
      {"win_en_arp.txt", true, "192.168.1.5", std::nullopt},  // the interface line
      {"win_en_arp.txt", true, "192.168.1.100", std::nullopt},
      {"win_zh_arp.txt", true, "192.168.1.10", "A4-BB-6D-01-02-03"},
      {"win_zh_arp.txt", true, "192.168.1.1", std::nullopt},  // only a prefix of .10
      {"win_zh_arp_none.txt", true, "192.168.1.1", std::nullopt},
      {"proc_net_arp.txt", false, "10.77.0.2", "02-48-58-00-00-02"},
      {"proc_net_arp.txt", false, "10.77.0.4", "02-48-58-00-00-04"},
      {"proc_net_arp.txt", false, "10.77.0.9", std::nullopt},  // incomplete entry
      {"proc_net_arp.txt", false, "10.77.0.3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = sample(c.file);
    auto mac = c.windows ? parse_windows_arp(text, c.address) : parse_proc_net_arp(text, c.address);
    EXPECT_EQ(mac, c.mac) << c.file << " " << c.address;
  }
  EXPECT_EQ(parse_windows_arp("  1.2.3.4  00-1a-2b-3c-4d-5  x\n  1.2.3.4  zz-1a-2b-3c-4d-5e x\n", "1.2.3.4"),
            std::nullopt);
}

}  // namespace
}  // namespace harbix::platform
