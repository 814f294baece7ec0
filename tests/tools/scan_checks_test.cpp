// The scanner's checks of typed values, its report texts and the adapter list.
#include <gtest/gtest.h>

#include "tools/scan_checks.h"

namespace harbix::tools {
namespace {

TEST(ValidateIp, AcceptsFourDottedPartsOfDigitsUpTo255) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"10.77.0.1", true},          {"0.0.0.0", true},    {"255.255.255.255", true},
      {"010.001.0.7", true},        {"256.1.1.1", false}, {"1.1.1", false},
      {"1.1.1.1.1", false},         {"1..1.1", false},    {"1.1.1.", false},
      {"a.b.c.d", false},           {"1.1.1.-1", false},  {" 1.1.1.1", false},
      {"1.1.1.1 ", false},          {"+1.1.1.1", false},  {"", false},
      {"99999999999.1.1.1", false}, {"1.1.1.1\n", false}, {"１.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_ip(c.text), c.valid) << c.text;
}

TEST(AddressRange, ReportsInvalidAndReversedRangesAndAsksBeyond1001Addresses) {
  struct Case {
    const char *start, *end, *error;
    bool confirm;
    std::size_t count;
  } cases[] = {
      {"10.77.0.1", "10.77.0.254", "", false, 254},
      {"10.77.0.5", "10.77.0.5", "", false, 1},
      {"10.0.0.200", "10.0.1.10", "", false, 67},
      {"10.0.0.0", "10.0.3.232", "", false, 1001},
      {"10.0.0.0", "10.0.3.233", "", true, 1002},
      {"10.77.0.9", "10.77.0.2", "起始IP不能大于结束IP", false, 0},
      {"10.77.0.300", "10.77.0.2", "请输入有效的IP地址范围", false, 0},
      {"10.77.0.1", "10.77..2", "请输入有效的IP地址范围", false, 0},
  };
  for (const auto& c : cases) {
    auto r = check_address_range(c.start, c.end);
    EXPECT_EQ(r.error, c.error) << c.start << " " << c.end;
    if (!*c.error) {
      EXPECT_EQ(r.confirm, c.confirm) << c.start << " " << c.end;
      EXPECT_EQ(r.end - r.start + 1, c.count) << c.start << " " << c.end;
    }
  }
}

TEST(ScanTargets, TakeBlocksRangesAndListsInOrderEachAddressOnce) {
  struct Case {
    const char* text;
    const char* error;
    std::size_t count;
    const char *first, *last;  // of the addresses, in the order given
    bool confirm;
  } cases[] = {
      {"10.77.0.0/24", "", 254, "10.77.0.1", "10.77.0.254", false},
      {"10.77.0.130/25", "", 126, "10.77.0.129", "10.77.0.254", false},
      {"10.77.0.4/31", "", 2, "10.77.0.4", "10.77.0.5", false},
      {"10.77.0.7/32", "", 1, "10.77.0.7", "10.77.0.7", false},
      {"10.0.0.0/22", "", 1022, "10.0.0.1", "10.0.3.254", true},
      {"10.0.0.0/16", "", 65534, "10.0.0.1", "10.0.255.254", true},
      {"10.77.0.9, 10.77.0.2;10.77.0.3\n10.77.0.2", "", 3, "10.77.0.9", "10.77.0.3", false},
      {"10.77.0.5-9 10.77.0.250-10.77.1.3", "", 15, "10.77.0.5", "10.77.1.3", false},
      {" 10.77.0.0/30 ,10.77.0.1 ", "", 2, "10.77.0.1", "10.77.0.2", false},
      {"10.0.0.0/15", "地址过多（最多65536个）", 0, "", "", false},
      {"10.77.0.9-2", "起始IP不能大于结束IP: 10.77.0.9-2", 0, "", "", false},
      {"10.77.0.0/33", "无效的地址: 10.77.0.0/33", 0, "", "", false},
      {"10.77.0.0/", "无效的地址: 10.77.0.0/", 0, "", "", false},
      {"10.77.0.1-", "无效的地址: 10.77.0.1-", 0, "", "", false},
      {"10.77.0.1,host", "无效的地址: host", 0, "", "", false},
      {"10.77.0.1-10.77.0.300", "无效的地址: 10.77.0.1-10.77.0.300", 0, "", "", false},
      {" , ", "请输入有效的IP地址范围", 0, "", "", false},
  };
  for (const auto& c : cases) {
    auto r = parse_scan_targets(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    if (*c.error) continue;
    ASSERT_EQ(r.addresses.size(), c.count) << c.text;
    EXPECT_EQ(ip_text(r.addresses.front()), c.first) << c.text;
    EXPECT_EQ(ip_text(r.addresses.back()), c.last) << c.text;
    EXPECT_EQ(r.confirm, c.confirm) << c.text;
  }
}

TEST(PortScanChecks, OneHostNeedsAnAddressAndAnOrderedPortRange) {
  struct Case {
    const char *ip, *from, *to, *error;
  } cases[] = {
      {" 10.77.0.2 ", "1", "1024", ""},
      {"10.77.0.2", "80", "80", ""},
      {"10.77.0.256", "1", "1024", "请输入有效的IP地址"},
      {"", "1", "1024", "请输入有效的IP地址"},
      {"10.77.0.2", "", "1024", "请输入有效的端口范围"},
      {"10.77.0.2", "0", "1024", "请输入有效的端口范围"},
      {"10.77.0.2", "1", "65536", "请输入有效的端口范围"},
      {"10.77.0.2", "2000", "1999", "起始端口不能大于结束端口"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_host_ports(c.ip, c.from, c.to).error, c.error) << c.ip << c.from << c.to;
  auto ok = check_host_ports("10.77.0.2", "1", "65535");
  EXPECT_EQ(ip_text(ok.host), "10.77.0.2");
  EXPECT_EQ(ok.end_port - ok.start_port + 1, 65535);
}

TEST(PortScanChecks, ANetworkNeedsOneSegmentInOrderAndAPort) {
  struct Case {
    const char *start, *end, *port, *error;
  } cases[] = {
      {"10.77.0.1", "10.77.0.9", "22", ""},
      {"10.0.0.5", "10.0.1.9", "22", "起始IP和结束IP必须在同一网段"},
      {"10.77.0.9", "10.77.0.1", "22", "起始IP不能大于结束IP"},
      {"10.77.0.1", "10.77.0.x", "22", "请输入有效的IP范围"},
      {"10.77.0.1", "10.77.0.9", "0", "请输入有效的端口"},
      {"10.77.0.1", "10.77.0.9", "", "请输入有效的端口"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_network_port(c.start, c.end, c.port).error, c.error) << c.start << " " << c.end << " " << c.port;
}

TEST(ScanReports, SayTheRangeTheCountsAndTheOpenPorts) {
  EXPECT_EQ(address_summary("10.77.0.1", "10.77.0.9", 9, 2),
            "扫描范围：10.77.0.1 - 10.77.0.9\n共扫描IP：9\n活动主机：2");
  EXPECT_EQ(host_ports_summary("10.77.0.2", "1", "1024", 2),
            "扫描完成\n目标IP：10.77.0.2\n端口范围：1 - 1024\n开放端口数：2");
  EXPECT_EQ(network_port_summary("10.77.0.1", "10.77.0.9", "22", 1),
            "扫描完成\nIP范围：10.77.0.1 - 10.77.0.9\n目标端口：22\n开放端口数：1");
}

TEST(AdapterEntries, KeepAdaptersWithAddressAndMacSortedWithLongNamesCut) {
  std::vector<platform::Adapter> adapters = {
      {"lo", "127.0.0.1", "00:11:22:33:44:55"},
      {"Intel(R) Ethernet Connection (7) I219-LM 有线网卡", "192.168.5.20", "AA:BB:CC:00:11:22"},
      {"wg0", "10.9.0.2", ""},
      {"auto", "169.254.3.4", "AA:BB:CC:00:11:23"},
      {"br0", "10.77.0.1", "02:00:00:00:00:01"},
  };
  auto entries = adapter_entries(adapters);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "[10.77.0.1] br0");
  EXPECT_EQ(entries[1], "[192.168.5.20] Intel(R) Ethernet Connectio...");
  EXPECT_EQ(adapter_entries({}), std::vector<std::string>{"[192.168.1.1] 默认网卡"});
  auto range = entry_range(entries[0]);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, "10.77.0.1");
  EXPECT_EQ(range->second, "10.77.0.254");
  EXPECT_FALSE(entry_range("[fe80::1] v6"));
}

TEST(MacFor, AsksTheNeighbourTableOnlyThroughAnAdapterOfTheSameSegment) {
  std::vector<platform::Adapter> adapters = {
      {"lo", "127.0.0.1", ""}, {"br0", "10.77.0.1", "02:00:00:00:00:01"}, {"tun0", "10.78.0.1", ""}};
  std::vector<std::string> asked;
  auto table = [&](const std::string& a) -> std::optional<std::string> {
    asked.push_back(a);
    if (a == "10.77.0.2") return "02-48-58-00-00-02";
    return std::nullopt;
  };
  EXPECT_EQ(mac_for("10.77.0.2", adapters, table), "02-48-58-00-00-02");
  EXPECT_EQ(mac_for("10.77.0.3", adapters, table), "N/A");
  EXPECT_EQ(mac_for("10.78.0.2", adapters, table), "N/A");  // the adapter has no MAC
  EXPECT_EQ(mac_for("10.79.0.2", adapters, table), "N/A");  // no adapter there
  EXPECT_EQ(mac_for("127.0.0.5", adapters, table), "N/A");  // loopback never counts
  EXPECT_EQ(asked, (std::vector<std::string>{"10.77.0.2", "10.77.0.3"}));
}

}  // namespace
}  // namespace harbix::tools
