// The system monitor's parsers on captured and faithful output of the servers' tools.
#include "workspace/system_probe.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace harbix::workspace {
namespace {

std::string data(const std::string& name) { return test::test_data("system_monitor/" + name); }

std::vector<std::string> names_of(const auto& pairs) {
  std::vector<std::string> names;
  for (const auto& [name, value] : pairs) names.push_back(name);
  return names;
}

TEST(SystemProbe, TheBasicInformationOfALabServerSplitsIntoItsFiveParts) {
  BasicInfo info = parse_basic_info(data("basic_info_compute1.txt"));
  EXPECT_EQ(info.mounts.at("vda"), "/opt/ssd");
  EXPECT_EQ(info.mounts.at("sdb"), "");
  EXPECT_EQ(info.mounts.at("bcache0"), "/gluster/brick1");
  EXPECT_EQ(info.mounts.at("bcache1"), "/gluster/brick2");
  EXPECT_EQ(info.kernel, "6.18.44-fc-v2633");
  EXPECT_EQ(info.cpu.model, "AMD EPYC");
  EXPECT_EQ(info.cpu.params_text(), "1路/2核/2线程");
  EXPECT_EQ(info.ethernet,
            "18:00.0 Ethernet controller: Intel Corporation Ethernet Controller X710 for 10GbE SFP+ (rev 02)\n"
            "18:00.1 Ethernet controller: Intel Corporation Ethernet Controller X710 for 10GbE SFP+ (rev 02)");
  EXPECT_TRUE(info.scsi.starts_with("[0:0:0:0]    disk    ATA      INTEL SSDSC2KB48 0110  /dev/sda\n")) << info.scsi;
  EXPECT_TRUE(info.scsi.ends_with("/dev/sr0")) << info.scsi;

  EXPECT_EQ(parse_basic_info(data("basic_info_controller.txt")).mounts,
            (std::map<std::string, std::string>{{"vda", "/opt/ssd"}}));
  EXPECT_THROW(parse_basic_info("vda /opt/ssd\n-separate-\n6.1.0\n"), std::runtime_error);
}

TEST(SystemProbe, LsblkWithTreePrefixesGivesEachDeviceItsMountPoint) {
  auto mounts = parse_lsblk(data("lsblk_tree.txt"));
  const std::map<std::string, std::string> expected{
      {"sda", ""},          {"sda1", "/boot/efi"}, {"sda2", ""},
      {"sda3", "/var/log"}, {"sdb", ""},           {"bcache0", "/opt/sata"},
      {"nvme0n1", ""},      {"nvme0n1p1", ""},     {"vg_ssd-lv_ssd", "/opt/ssd"},
      {"sr0", ""}};
  // The LVM volumes under "│" had their columns shifted by it: they get no (wrong) entry.
  EXPECT_EQ(mounts, expected);
  // A device mounted twice lists its further mount points on lines of their own.
  EXPECT_EQ(parse_lsblk("vda /run/netns\n/ \nsdb \n"),
            (std::map<std::string, std::string>{{"vda", "/run/netns"}, {"sdb", ""}}));
}

TEST(SystemProbe, LscpuGivesTheModelAndSocketsCoresThreads) {
  struct Case {
    std::string file, model, params;
  } cases[] = {
      {"lscpu_two_sockets.txt", "Intel(R) Xeon(R) Silver 4110 CPU @ 2.10GHz", "2路/16核/32线程"},
      {"lscpu_centos7.txt", "Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz", "2路/32核/32线程"},
      {"lscpu_arm_no_sockets.txt", "Kunpeng-920", ""},
  };
  for (const auto& c : cases) {
    CpuInfo cpu = parse_lscpu(data(c.file));
    EXPECT_EQ(cpu.model, c.model) << c.file;
    EXPECT_EQ(cpu.params_text(), c.params) << c.file;
  }
  EXPECT_EQ(parse_lscpu("").model, "");
  EXPECT_EQ(parse_lscpu("Socket(s): 99999999999999999999\nCore(s) per socket: 2\nThread(s) per core: 1").params_text(),
            "");
}

TEST(SystemProbe, TheRootShellsEthernetLinesKeepTheControllerWithoutTerminalEscapes) {
  EXPECT_EQ(clean_root_ethernet(
                "18:00.0 Ethernet controller: Intel Corporation I350 (rev 01)\r\n"
                "\x1b[01;31m\x1b[K18:00.1 Ethernet\x1b[m\x1b[K controller: Intel Corporation I350 (rev 01)\r\n"),
            "Intel Corporation I350 (rev 01)\nIntel Corporation I350 (rev 01)");
  EXPECT_EQ(clean_root_ethernet(""), "");
}

TEST(SystemProbe, ASampleOfALabServerWithoutSwap) {
  Sample s = parse_sample(data("sample_compute1_a.txt"));
  EXPECT_EQ(names_of(s.interfaces),
            (std::vector<std::string>{"lo", "ifb0", "ifb1", "eth0", "hxlab-mon0", "hxlab-mon1"}));
  EXPECT_EQ(s.interfaces[0].second.received, 85979486441u);
  EXPECT_EQ(names_of(s.disks), (std::vector<std::string>{"loop0", "loop1", "loop2", "loop3", "loop4", "loop5", "loop6",
                                                         "loop7", "vda", "zram0"}));
  const DiskCounters& vda = s.disks[8].second;
  EXPECT_EQ(vda.reads, 2921815u);
  EXPECT_EQ(vda.writes, 365971u);
  EXPECT_EQ(vda.sectors_read, 104506250u);
  EXPECT_EQ(vda.sectors_written, 282175520u);
  EXPECT_EQ(vda.io_ms, 338856u);
  ASSERT_TRUE(s.cpu && s.memory && s.swap && s.uptime);
  EXPECT_EQ(s.memory->total, 24683500u);
  EXPECT_EQ(s.swap->total, 0u) << "no swap: free prints zeros";
  EXPECT_EQ(s.uptime->run, "6:20");
  EXPECT_EQ(s.stamp_ms, 1797407343613);
}

TEST(SystemProbe, UptimeInEachOfItsForms) {
  std::istringstream lines(data("uptime_forms.txt"));
  const std::vector<Uptime> expected{
      {"5 min", "0.08, 0.03, 0.01"}, {"3:04", "0.00, 0.01, 0.05"},       {"12 days", "1.20, 0.98, 0.77"},
      {"1 day", "0.52, 0.58, 0.59"}, {"412 days", "12.50, 11.00, 9.75"},
  };
  std::string line;
  for (const auto& e : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    auto u = parse_uptime(line);
    ASSERT_TRUE(u) << line;
    EXPECT_EQ(u->run, e.run) << line;
    EXPECT_EQ(u->load, e.load) << line;
  }
  for (std::string bad : {"", "garbage", " 10:00:00 up 5 min,  1 user", "a,b,c,d,e"})
    EXPECT_FALSE(parse_uptime(bad)) << bad;
}

TEST(SystemProbe, FreeWithAndWithoutSwap) {
  auto m = parse_memory("16252928 3401120 12897485");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->available, 12897485u);
  auto no_swap = parse_swap("0 0 ");
  ASSERT_TRUE(no_swap);
  EXPECT_EQ(no_swap->total, 0u);
  EXPECT_EQ(parse_swap("8388604 524288")->used, 524288u);
  // procps before 3.3.10 had no "available" column; a line of another form is not read.
  for (std::string bad : {"16252928 3401120 ", "x y z", "0 0 0", "100 50 200"}) EXPECT_FALSE(parse_memory(bad)) << bad;
  for (std::string bad : {"", "8388604", "10 20"}) EXPECT_FALSE(parse_swap(bad)) << bad;
}

TEST(SystemProbe, ProcNetDevAndDiskstatsSkipLinesOfAnotherForm) {
  auto interfaces = parse_net_dev(
      "Inter-| Receive\nface |bytes packets\n  lo: 10 20\neth0:4294967296 1\nbond0: 18446744073709551615 3\n"
      "eth1: -1 2\neth2: 1 2 3\n: 1 2\n");
  EXPECT_EQ(names_of(interfaces), (std::vector<std::string>{"lo", "bond0"}));
  EXPECT_EQ(interfaces[1].second.received, 18446744073709551615u);
  auto disks = parse_diskstats("sda 1 2 3 4 5\nsdb 1 2 3 4\nsdc 1 2 x 4 5\nsdd 1 2 3 4 5 6\nnvme0n1 0 0 0 0 0\n");
  EXPECT_EQ(names_of(disks), (std::vector<std::string>{"sda", "nvme0n1"}));
}

TEST(SystemProbe, ASampleWithoutItsPartsOrTimeStampIsRefused) {
  std::string good = data("sample_hour_a.txt");
  EXPECT_NO_THROW(parse_sample(good));
  EXPECT_THROW(parse_sample(good.substr(0, good.rfind("-separate-"))), std::runtime_error);
  EXPECT_THROW(parse_sample(good.substr(0, good.rfind('\n', good.size() - 2) + 1) + "date: invalid\n"),
               std::runtime_error);
  EXPECT_THROW(parse_sample(""), std::runtime_error);
  // A part that lost its lines leaves those values unset.
  Sample partial = parse_sample("-separate-\n-separate-\n1 2\n-separate-\n1797418799000\n");
  EXPECT_TRUE(partial.cpu);
  EXPECT_FALSE(partial.memory);
  EXPECT_FALSE(partial.uptime);
}

TEST(SystemProbe, LoopbackInterfaceAndLoopAndOpticalDevicesAreLeftOut) {
  for (std::string name : {"eth0", "bond0", "lo0", "hxlab-mon0"}) EXPECT_TRUE(offered_interface(name)) << name;
  EXPECT_FALSE(offered_interface("lo"));
  for (std::string name : {"sda", "vda", "dm-0", "nvme0n1", "zram0", "bcache10"})
    EXPECT_TRUE(monitored_disk(name)) << name;
  for (std::string name : {"loop0", "loop12", "sr0", "sr1"}) EXPECT_FALSE(monitored_disk(name)) << name;
}

TEST(SystemProbe, EthtoolSpeedPortKindAndLinkStateByLineName) {
  struct Case {
    std::string file;
    std::optional<std::string> speed, port, link;
  } cases[] = {
      {"ethtool_fibre.txt", "10000Mb/s", "光", "yes"},
      {"ethtool_twisted_pair.txt", "1000Mb/s", "电", "yes"},
      {"ethtool_twisted_pair_down.txt", "Unknown!", "电", "no"},
      {"ethtool_direct_attach.txt", "25000Mb/s", "other", "yes"},
      // The loopback interface has only its link line: speed and port stay as they were.
      {"ethtool_lo.txt", std::nullopt, std::nullopt, "yes"},
  };
  for (const auto& c : cases) {
    LinkDetails d = parse_ethtool(data(c.file));
    EXPECT_EQ(d.speed, c.speed) << c.file;
    EXPECT_EQ(d.port, c.port) << c.file;
    EXPECT_EQ(d.link, c.link) << c.file;
  }
  LinkDetails none = parse_ethtool("");
  EXPECT_FALSE(none.speed || none.port || none.link);
}

TEST(SystemProbe, TheInterfaceReachesEthtoolAsOneCheckedWord) {
  EXPECT_EQ(ethtool_command("hxlab-mon0"), "ethtool 'hxlab-mon0' | grep -E 'Speed|Port|Link detected'");
  for (std::string bad : {"", "eth0;reboot", "$(id)", "a b", "-x", "averyveryverylongname0"})
    EXPECT_THROW(ethtool_command(bad), std::invalid_argument) << bad;
}

TEST(SystemProbe, SectionsAreCutAtTheMarkerLines) {
  EXPECT_EQ(split_sections("a\nb\n-separate-\nc\n-separate-\n-separate-\nd"),
            (std::vector<std::string>{"a\nb\n", "c\n", "", "d"}));
  EXPECT_EQ(split_sections(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace harbix::workspace
