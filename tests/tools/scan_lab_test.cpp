// The scanner's engine on the lab's isolated segment, run there by scan_driver through
// `ip netns exec`: live and silent hosts with the live ones' MACs and names, open ports found
// and closed ones not, and wake-on-LAN packets as a capture on the segment sees them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/process.h"
#include "ssh/lab_env.h"
#include "support/temp_dir.h"
#include "tools/wake_on_lan.h"

extern char** environ;

namespace harbix::tools {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip", "netns", "exec", env, HARBIX_SCAN_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_program(argv, 180s);
  std::vector<std::string> out;
  for (auto l : app::split(r.output, '\n'))
    if (!l.empty()) out.emplace_back(l);
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream s(line);
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

std::map<std::string, std::string> pairs(const std::string& list) {
  std::map<std::string, std::string> out;
  for (auto item : app::split(list, ',')) {
    auto eq = item.find('=');
    if (eq != std::string_view::npos) out[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
  }
  return out;
}

std::string dashed_upper(std::string mac) {
  for (auto& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return mac;
}

std::string last_octet_range_end(const std::string& address) { return address.substr(0, address.rfind('.') + 1); }

// Runs the address scan over the segment's .2 to the unused address: "host" lines by address.
std::map<std::string, std::vector<std::string>> scan_hosts(const test::LabEnv& env, std::string* summary) {
  auto prefix = last_octet_range_end(env["LAB_SEG_SELF"]);
  auto out = lines(env["LAB_SEG_NS"], {"hosts", prefix + "2", env["LAB_SEG_UNUSED"]});
  std::map<std::string, std::vector<std::string>> hosts;
  for (const auto& l : out) {
    auto w = words(l);
    if (w.size() == 5 && w[0] == "host") hosts[w[1]] = w;
  }
  *summary = out.empty() ? "" : out.back();
  return hosts;
}

TEST(ScanOnSegment, FindsTheLiveHostsWithTheirMacsAndNotTheSilentOnes) {
  HARBIX_REQUIRE_LAB();
  std::string summary;
  auto hosts = scan_hosts(env, &summary);
  ASSERT_EQ(summary, "summary 8 3");
  auto macs = pairs(env["LAB_SEG_MACS"]);
  auto ping_hosts = env["LAB_SEG_PING_HOSTS"];
  for (auto ip : app::split(ping_hosts, ',')) {
    auto& h = hosts[std::string(ip)];
    ASSERT_EQ(h.size(), 5u) << ip;
    EXPECT_NE(h[2], "非活动") << ip;
    EXPECT_EQ(h[2].find("TCP"), std::string::npos) << ip << " answers ping";
    EXPECT_EQ(h[3], dashed_upper(macs[std::string(ip)])) << ip;
  }
  // A host that drops ICMP is found by the port it listens on, and says so.
  auto tcp_hosts = env["LAB_SEG_TCP_HOSTS"];
  for (auto ip : app::split(tcp_hosts, ',')) {
    auto& h = hosts[std::string(ip)];
    ASSERT_EQ(h.size(), 5u) << ip;
    EXPECT_EQ(h[2], "TCP_22") << ip;
    EXPECT_EQ(h[3], dashed_upper(macs[std::string(ip)])) << ip;
  }
  for (auto ip : {env["LAB_SEG_SILENT_HOSTS"], env["LAB_SEG_UNUSED"]}) {
    auto& h = hosts[ip];
    ASSERT_EQ(h.size(), 5u) << ip;
    EXPECT_EQ(h[2], "非活动") << ip;
    EXPECT_EQ(h[3], "-") << ip;  // no MAC for a host that did not answer
    EXPECT_EQ(h[4], "-") << ip;  // and no look-up of its name
  }
}

TEST(ScanOnSegment, ACidrBlockOfTheSegmentFindsItsHostsAndOnlyThem) {
  HARBIX_REQUIRE_LAB();
  auto self = env["LAB_SEG_SELF"];
  auto prefix = last_octet_range_end(self);
  auto out = lines(env["LAB_SEG_NS"], {"targets", prefix + "0/24"});
  ASSERT_FALSE(out.empty());
  std::set<std::string> alive, want = {self};
  std::size_t rows = 0;
  for (const auto& l : out) {
    auto w = words(l);
    if (w.size() != 5 || w[0] != "host") continue;
    ++rows;
    if (w[2] != "非活动") alive.insert(w[1]);
  }
  for (auto list : {env["LAB_SEG_PING_HOSTS"], env["LAB_SEG_TCP_HOSTS"]})
    for (auto ip : app::split(list, ',')) want.insert(std::string(ip));
  EXPECT_EQ(rows, 254u);  // .1 to .254: neither the network's address nor its broadcast
  EXPECT_EQ(alive, want);
  EXPECT_EQ(out.back(), "summary 254 " + std::to_string(want.size()));
}

TEST(ScanOnSegment, NamesTheLiveHostsByReverseLookUp) {
  HARBIX_REQUIRE_LAB();
  auto names = pairs(env["LAB_SEG_NAMES"]);
  std::string summary;
  auto hosts = scan_hosts(env, &summary);
  ASSERT_EQ(summary, "summary 8 3");
  auto ping_hosts = env["LAB_SEG_PING_HOSTS"];
  std::map<std::string, std::string> got, want;
  for (auto ip : app::split(ping_hosts, ',')) {
    got[std::string(ip)] = hosts[std::string(ip)].size() == 5 ? hosts[std::string(ip)][4] : "";
    want[std::string(ip)] = names[std::string(ip)];
  }
  bool none = std::all_of(got.begin(), got.end(), [](const auto& g) { return g.second == "N/A"; });
  if (names.empty() || none)
    GTEST_SKIP() << "no name server answers on the segment (a lab started before it had one): reverse names "
                    "not checked; `scripts/lab net up` from the lab's checkout adds it";
  EXPECT_EQ(got, want);
}

TEST(ScanOnSegment, FindsExactlyTheOpenPortsOfAHostAndOfARange) {
  HARBIX_REQUIRE_LAB();
  auto ns = env["LAB_SEG_NS"];
  auto host = env["LAB_SEG_PORT_HOST"];
  auto open_ports = env["LAB_SEG_OPEN_PORTS"];
  std::set<std::string> want;
  for (auto p : app::split(open_ports, ',')) want.insert(host + " " + std::string(p));
  auto out = lines(ns, {"ports", host, "1", "65535"});
  ASSERT_FALSE(out.empty());
  std::set<std::string> open;
  for (const auto& l : out)
    if (l.rfind("open ", 0) == 0) open.insert(l.substr(5));
  EXPECT_EQ(open, want);
  EXPECT_EQ(out.back(), "summary 65535 " + std::to_string(want.size()));

  // Port 22 across the segment: the port host and the host that drops ICMP have it, the
  // silent and unused ones not.
  auto prefix = last_octet_range_end(env["LAB_SEG_SELF"]);
  out = lines(ns, {"network", prefix + "1", env["LAB_SEG_UNUSED"], "22"});
  ASSERT_FALSE(out.empty());
  std::set<std::string> with_22 = {"open " + host + " 22"}, found;
  auto tcp_hosts = env["LAB_SEG_TCP_HOSTS"];
  for (auto ip : app::split(tcp_hosts, ',')) with_22.insert("open " + std::string(ip) + " 22");
  for (const auto& l : out)
    if (l.rfind("open ", 0) == 0) found.insert(l);
  EXPECT_EQ(found, with_22);
  EXPECT_EQ(out.back(), "summary 9 " + std::to_string(with_22.size()));
}

// The UDP payloads of a pcap file's Ethernet/IPv4 frames with their destination ports.
std::vector<std::pair<int, std::vector<std::uint8_t>>> udp_payloads(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<int, std::vector<std::uint8_t>>> out;
  std::size_t at = 24;
  auto u32 = [&](std::size_t i) {
    return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
  };
  while (at + 16 <= b.size()) {
    std::size_t len = u32(at + 8);
    std::size_t frame = at + 16;
    if (frame + len > b.size()) break;
    if (len >= 42 && b[frame + 12] == 0x08 && b[frame + 13] == 0x00 && b[frame + 23] == 17) {
      std::size_t ip = frame + 14, ihl = (b[ip] & 15) * 4u, udp = ip + ihl;
      int port = b[udp + 2] << 8 | b[udp + 3];
      std::size_t ulen = static_cast<std::size_t>(b[udp + 4] << 8 | b[udp + 5]);
      if (ulen >= 8 && udp + ulen <= frame + len)
        out.emplace_back(port, std::vector<std::uint8_t>(b.begin() + static_cast<long>(udp + 8),
                                                         b.begin() + static_cast<long>(udp + ulen)));
    }
    at = frame + len;
  }
  return out;
}

TEST(WakeOnSegment, SendsTheSame102BytePacketForAMacWithColonsOrDashes) {
  HARBIX_REQUIRE_LAB();
  auto ns = env["LAB_SEG_NS"];
  auto mac = pairs(env["LAB_SEG_MACS"])[env["LAB_SEG_SILENT_HOSTS"]];
  ASSERT_FALSE(mac.empty());
  test::TempDir dir;
  auto pcap = dir / "wol.pcap", log = dir / "tcpdump.log";
  std::vector<std::string> argv = {"ip",
                                   "netns",
                                   "exec",
                                   ns,
                                   "tcpdump",
                                   "-Z",
                                   "root",
                                   "--immediate-mode",
                                   "-i",
                                   "br0",
                                   "-U",
                                   "-n",
                                   "-w",
                                   pcap.string(),
                                   "udp and (dst port 9 or dst port 7)"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "ip", &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  bool listening = false;
  for (int i = 0; i < 100 && !listening; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    listening = s.str().find("listening on") != std::string::npos;
  }
  std::vector<std::string> woken;
  if (listening) {
    std::string dashed = dashed_upper(mac);
    for (const auto& m : {mac, dashed}) {
      auto out = lines(ns, {"wake", m});
      woken.push_back(out.empty() ? "" : out[0]);
    }
    std::this_thread::sleep_for(500ms);
  }
  ::kill(pid, SIGTERM);  // the capture this test started
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(listening) << "tcpdump did not start on the segment";
  EXPECT_EQ(woken, (std::vector<std::string>{"woken", "woken"}));
  auto packets = udp_payloads(pcap);
  auto want = magic_packet(mac);
  ASSERT_TRUE(want);
  ASSERT_EQ(want->size(), 102u);
  // Each wake-up broadcasts to ports 9 and 7 (the 192.168.255.255 copies find no way onto the
  // segment); both MAC forms give the same bytes.
  std::vector<int> ports;
  for (const auto& [port, payload] : packets) {
    ports.push_back(port);
    EXPECT_EQ(payload, *want);
  }
  std::ifstream capture_log(log);
  std::stringstream said;
  said << capture_log.rdbuf();
  EXPECT_EQ(ports, (std::vector<int>{9, 7, 9, 7})) << "tcpdump: " << said.str();
}

}  // namespace
}  // namespace harbix::tools
