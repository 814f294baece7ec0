// The DHCP server against real clients in the lab's DHCP namespaces: udhcpc, and the lab's own
// client for many hardware addresses. The test process runs in the server's namespace (main
// moves it there), so every datagram stays on the lab's veth pair.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "platform/net_adapters.h"
#include "tools/dhcp_lab.h"
#include "tools/dhcpd.h"
#include "tools/tftpd.h"

namespace harbix::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::DhcpLab;

const DhcpLab& lab() { return DhcpLab::get(); }

// A server on the lab's adapter with the pool .101 to .200 and the lab's own address as router
// and name server, stopped when the test ends.
class DhcpLabTest : public ::testing::Test {
 protected:
  DhcpLabTest() : server([this] { return now; }) {
    server.ip = lab()["LAB_DHCP_SERVER_ADDR"];
    server.offer_from = lab().host(101);
    server.offer_to = lab().host(200);
    server.subnet_mask = lab()["LAB_DHCP_SERVER_MASK"];
    server.router = lab()["LAB_DHCP_SERVER_ADDR"];
    server.dns_server = {lab()["LAB_DHCP_SERVER_ADDR"]};
    server.file_server = "";
  }
  ~DhcpLabTest() override { server.stop_dhcpd(); }

  std::int64_t now = 1'800'000'000;
  DHCPD server;
};

// Option tags of a reply from the lab's client, in their order.
std::vector<int> tags(const json& reply) {
  std::vector<int> out;
  for (const auto& o : reply["options"]) out.push_back(o[0].get<int>());
  return out;
}

std::string mac_base(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "02:48:58:%02x:00:00", n);
  return text;
}

TEST_F(DhcpLabTest, TheServerSeesOnlyTheLabAdapter) {
  const auto adapters = platform::list_adapters();
  ASSERT_EQ(adapters.size(), 1u) << "adapters with IPv4 in the server namespace";
  EXPECT_EQ(adapters[0].name, lab()["LAB_DHCP_SERVER_IF"]);
  EXPECT_EQ(adapters[0].addresses, std::vector<std::string>{lab()["LAB_DHCP_SERVER_ADDR"]});
  EXPECT_EQ(adapters[0].masks, std::vector<std::string>{lab()["LAB_DHCP_SERVER_MASK"]});
  // Its default route leads onto the link, through no gateway.
  EXPECT_TRUE(adapters[0].gateways.empty());
}

TEST_F(DhcpLabTest, UdhcpcGetsAnAddressFromThePoolAndTheSameOneAgain) {
  server.start_dhcpd();
  const auto first = lab().udhcpc();
  ASSERT_FALSE(first.empty()) << "udhcpc got no lease";
  EXPECT_EQ(first.at("event"), "bound");
  EXPECT_EQ(first.at("ip"), lab().host(101));
  EXPECT_EQ(first.at("subnet"), lab()["LAB_DHCP_SERVER_MASK"]);
  EXPECT_EQ(first.at("router"), lab()["LAB_DHCP_SERVER_ADDR"]);
  EXPECT_EQ(first.at("dns"), lab()["LAB_DHCP_SERVER_ADDR"]);
  EXPECT_EQ(first.at("serverid"), lab()["LAB_DHCP_SERVER_ADDR"]);
  EXPECT_EQ(first.at("lease"), "86400");
  EXPECT_EQ(first.at("tftp"), "");
  EXPECT_EQ(first.at("bootfile"), "");

  // Another client comes between: the first one still gets its own address back.
  const auto other = lab().clients({"--base", mac_base(1), "--request", "--timeout", "2"});
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[1]["reply"]["yiaddr"], lab().host(102));
  const auto second = lab().udhcpc();
  ASSERT_FALSE(second.empty()) << "udhcpc got no lease the second time";
  EXPECT_EQ(second.at("ip"), first.at("ip"));
}

TEST_F(DhcpLabTest, PxeOptionsComeWithTheTickAndGoWithoutIt) {
  server.file_server = lab()["LAB_DHCP_SERVER_ADDR"];
  server.pxe = true;
  server.start_dhcpd();
  const auto with = lab().udhcpc();
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(with.at("tftp"), lab()["LAB_DHCP_SERVER_ADDR"]);
  EXPECT_EQ(with.at("bootfile"), "uefi/ipxe.efi");
  EXPECT_EQ(with.at("siaddr"), lab()["LAB_DHCP_SERVER_ADDR"]);
  const auto raw = lab().clients({"--base", mac_base(2), "--timeout", "2"});
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_FALSE(raw[0]["reply"].is_null());
  EXPECT_EQ(tags(raw[0]["reply"]), (std::vector<int>{53, 54, 1, 3, 6, 51, 66, 67}));
  EXPECT_EQ(raw[0]["reply"]["length"], 274 + 2 + server.file_server.size() + 2 + 14);

  // Unticked while the server runs: the next replies lack both options.
  server.pxe = false;
  const auto without = lab().udhcpc();
  ASSERT_FALSE(without.empty());
  EXPECT_EQ(without.at("tftp"), "");
  EXPECT_EQ(without.at("bootfile"), "");
  const auto plain = lab().clients({"--base", mac_base(2), "--timeout", "2"});
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_FALSE(plain[0]["reply"].is_null());
  EXPECT_EQ(tags(plain[0]["reply"]), (std::vector<int>{53, 54, 1, 3, 6, 51}));
  EXPECT_EQ(plain[0]["reply"]["length"], 274);
}

// One tool boots a machine: the DHCP reply names the boot file for the client's architecture
// and the TFTP server beside it, a fixed address goes to its machine only, and a real TFTP
// client on the client's side fetches the file byte-exact, with either block size.
TEST_F(DhcpLabTest, PxeBootsAClientByItsArchitectureFromTheTftpServerBesideIt) {
  const std::string self = lab()["LAB_DHCP_SERVER_ADDR"], client_ns = lab()["LAB_DHCP_CLIENT_NS"];
  char folder[] = "/tmp/harbix-pxe-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::filesystem::path root = std::filesystem::path(folder) / "boot";
  std::filesystem::create_directories(root / "uefi");
  std::string image(20u << 20, '\0');
  std::mt19937 random(93);
  for (auto& c : image) c = static_cast<char>(random());
  std::ofstream(root / "uefi" / "ipxe.efi", std::ios::binary) << image;
  std::ofstream(root / "undionly.kpxe", std::ios::binary) << "bios loader";
  std::ofstream(std::filesystem::path(folder) / "secret") << "outside";
  Tftpd tftp;
  tftp.start(self, 69, root);

  server.pxe = true;
  server.file_server = self;
  auto fixed = parse_fixed_addresses(lab()["LAB_DHCP_CLIENT_MAC"] + " " + lab().host(150));
  ASSERT_EQ(fixed.error, "");
  server.fixed = fixed.addresses;
  server.start_dhcpd();

  const auto bios = lab().udhcpc({"-x", "0x5d:0000"});
  ASSERT_FALSE(bios.empty()) << "no lease for a BIOS client";
  EXPECT_EQ(bios.at("bootfile"), "undionly.kpxe");
  const auto uefi = lab().udhcpc({"-x", "0x5d:0007", "-x", "hostname:pxe-node"});
  ASSERT_FALSE(uefi.empty()) << "no lease for a UEFI client";
  EXPECT_EQ(uefi.at("ip"), lab().host(150));
  EXPECT_EQ(uefi.at("bootfile"), "uefi/ipxe.efi");
  EXPECT_EQ(uefi.at("tftp"), self);
  EXPECT_EQ(uefi.at("siaddr"), self);
  // Sixty other machines walk the pool and never get the fixed address.
  const auto others = lab().clients({"--base", mac_base(5), "--count", "60", "--request", "--timeout", "1.5"});
  ASSERT_EQ(others.size(), 120u);
  for (const auto& m : others) {
    ASSERT_FALSE(m["reply"].is_null());
    EXPECT_NE(m["reply"]["yiaddr"], lab().host(150));
  }
  // The lease list shows the machine with its name, beside the others.
  const auto rows = server.lease_rows();
  EXPECT_EQ(rows.size(), 61u);
  auto node = std::find_if(rows.begin(), rows.end(), [&](const LeaseRow& r) { return r.ip == lab().host(150); });
  ASSERT_NE(node, rows.end());
  EXPECT_EQ(mac_text(node->mac), lab()["LAB_DHCP_CLIENT_MAC"]);
  EXPECT_EQ(node->host_name, "pxe-node");
  EXPECT_TRUE(node->fixed && node->bound);

  // As the booted client: its address on its link, then the boot file over TFTP.
  const std::string at = lab().host(150) + "/" + "24";
  platform::run_program({"ip", "-n", client_ns, "addr", "add", at, "dev", lab()["LAB_DHCP_CLIENT_IF"]}, 10s);
  auto fetch = [&](const std::string& remote, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"ip", "netns", "exec", client_ns, "sh", "-c", "exec \"$@\" 2>&1", "sh", "atftp",
                                  "-g", "-r", remote, "-l", std::string(folder) + "/fetched"};
    for (const auto& o : options) argv.insert(argv.end(), {"--option", o});
    argv.insert(argv.end(), {self, "69"});
    std::filesystem::remove(std::string(folder) + "/fetched");
    return platform::run_program(argv, 120s);
  };
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"blksize 1468", "tsize 0"}}) {
    const auto r = fetch(uefi.at("bootfile"), options);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::ifstream in(std::string(folder) + "/fetched", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == image) << options.size() << " options: " << got.size() << " bytes";
  }
  for (const char* refused : {"../secret", "/etc/passwd"}) {
    const auto r = fetch(refused, {});
    EXPECT_NE(r.exit_code, 0) << refused;
    EXPECT_NE(r.output.find("Access violation"), std::string::npos) << refused << ": " << r.output;
  }
  platform::run_program({"ip", "-n", client_ns, "addr", "del", at, "dev", lab()["LAB_DHCP_CLIENT_IF"]}, 10s);
  EXPECT_EQ(tftp.sent(), 2u);
  tftp.stop();
  std::filesystem::remove_all(folder);
}

TEST_F(DhcpLabTest, PoolOf101To200Serves99ClientsAndThe100thGetsNoReply) {
  server.start_dhcpd();
  const auto sent = lab().clients({"--base", mac_base(3), "--count", "100", "--request", "--timeout", "1.5"});
  ASSERT_EQ(sent.size(), 99u * 2 + 1);
  std::set<std::string> addresses;
  for (std::size_t i = 0; i < 99; ++i) {
    const auto& offer = sent[2 * i];
    const auto& ack = sent[2 * i + 1];
    ASSERT_FALSE(offer["reply"].is_null()) << "client " << i + 1;
    ASSERT_FALSE(ack["reply"].is_null()) << "client " << i + 1;
    EXPECT_EQ(offer["reply"]["type"], 2);
    EXPECT_EQ(ack["reply"]["type"], 5);
    EXPECT_EQ(offer["reply"]["yiaddr"], lab().host(101 + static_cast<int>(i)));
    EXPECT_EQ(ack["reply"]["yiaddr"], offer["reply"]["yiaddr"]);
    addresses.insert(ack["reply"]["yiaddr"].get<std::string>());
  }
  EXPECT_EQ(addresses.size(), 99u);
  EXPECT_TRUE(sent[198]["reply"].is_null()) << sent[198].dump();
  // Still serving: a client it knows is answered after the one it had to turn away.
  const auto known = lab().clients({"--base", mac_base(3), "--timeout", "2"});
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0]["reply"]["yiaddr"], lab().host(101));
}

TEST_F(DhcpLabTest, PoolAcrossADotZeroBoundaryNeverHandsItOut) {
  // 192.168.136.250 up to the server's own 192.168.137.1 (never handed out), on a /23 that
  // holds both: .136.250 to .136.255, then 192.168.137.0 is skipped and the pool is empty.
  const std::string a = lab()["LAB_DHCP_SERVER_ADDR"];
  const std::string prefix = a.substr(0, a.find('.', a.find('.') + 1) + 1);  // "192.168."
  const int third = std::stoi(a.substr(prefix.size()));
  server.offer_from = prefix + std::to_string(third - 1) + ".250";
  server.offer_to = a;
  server.subnet_mask = "255.255.254.0";
  server.start_dhcpd();
  const auto sent = lab().clients({"--base", mac_base(4), "--count", "7", "--timeout", "1.5"});
  ASSERT_EQ(sent.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(sent[i]["reply"].is_null()) << "client " << i + 1;
    EXPECT_EQ(sent[i]["reply"]["yiaddr"], prefix + std::to_string(third - 1) + "." + std::to_string(250 + i));
  }
  EXPECT_TRUE(sent[6]["reply"].is_null()) << sent[6].dump();
}

// Walks the acknowledgements in the order they came: an address acknowledged to one client
// while another's acknowledgement for it has not run out means two clients hold it.
struct Holders {
  std::map<std::string, std::pair<std::string, std::int64_t>> by_address;  // -> client, expiry
  std::vector<std::string> clashes;
  void ack(const json& line, std::int64_t at) {
    if (line["reply"].is_null()) return;
    const std::string ip = line["reply"]["yiaddr"], mac = line["mac"];
    auto it = by_address.find(ip);
    if (it != by_address.end() && it->second.first != mac && it->second.second > at)
      clashes.push_back(ip + " to " + mac + " while " + it->second.first + " holds it");
    by_address[ip] = {mac, at + 86400};
  }
};

TEST_F(DhcpLabTest, NoTwoClientsEverHoldOneAddress) {
  server.offer_to = lab().host(104);  // three addresses
  server.start_dhcpd();
  Holders holders;
  const auto round = [&](const std::string& base, int count) {
    for (const auto& line :
         lab().clients({"--base", base, "--count", std::to_string(count), "--request", "--timeout", "3"}))
      if (line["sent"] == "request") holders.ack(line, now);
  };
  const std::string a = mac_base(5), d = mac_base(6);
  round(a, 3);       // A, B, C
  now += 20 * 3600;  // B's row comes back before its lease runs out
  const auto b = lab().clients({"--mac", mac_base(5).substr(0, 15) + "01", "--request", "--timeout", "3"});
  ASSERT_EQ(b.size(), 2u);
  holders.ack(b[1], now);
  now += 5 * 3600;  // A's and C's have run out, B's has not
  round(d, 2);      // D and E take A's and C's addresses
  now += 3600;
  round(a, 3);  // A and C get nothing, B keeps its own
  EXPECT_TRUE(holders.clashes.empty()) << ::testing::PrintToString(holders.clashes);
  EXPECT_EQ(holders.by_address.size(), 3u);
  server.stop_dhcpd();  // the table is the listener's while it runs
  std::set<std::string> current;
  for (const auto& [mac, lease] : server.leases) {
    if (lease.ip.empty()) continue;
    EXPECT_TRUE(current.insert(lease.ip).second) << lease.ip << " in two records";
  }
}

TEST_F(DhcpLabTest, UdhcpcRenewingItsLeaseKeepsItsAddress) {
  server.start_dhcpd();
  // Another client first, so that the address udhcpc holds is not simply the first free one.
  ASSERT_EQ(lab().clients({"--base", mac_base(8), "--request", "--timeout", "2"}).size(), 2u);
  const auto events = lab().udhcpc_renewal();
  ASSERT_EQ(events.size(), 2u) << "udhcpc saw " << events.size() << " events";
  EXPECT_EQ(events[0].at("event"), "bound");
  EXPECT_EQ(events[0].at("ip"), lab().host(102));
  EXPECT_EQ(events[1].at("event"), "renew");
  EXPECT_EQ(events[1].at("ip"), events[0].at("ip"));
  EXPECT_EQ(events[1].at("lease"), "86400");
}

TEST_F(DhcpLabTest, ARequestForAnotherServerGetsNothingAndFreesTheOffer) {
  server.offer_to = lab().host(102);  // one address
  server.start_dhcpd();
  const auto chose_other =
      lab().clients({"--base", mac_base(9), "--request", "--server", lab().host(250), "--timeout", "1.5"});
  ASSERT_EQ(chose_other.size(), 2u);
  ASSERT_FALSE(chose_other[0]["reply"].is_null());
  EXPECT_EQ(chose_other[0]["reply"]["yiaddr"], lab().host(101));
  EXPECT_TRUE(chose_other[1]["reply"].is_null()) << chose_other[1].dump();
  // The offer it turned down is free at once, long before its hold is over.
  const auto next = lab().clients({"--base", mac_base(10), "--request", "--timeout", "2"});
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1]["reply"]["yiaddr"], lab().host(101));
}

TEST_F(DhcpLabTest, AnOfferWithoutARequestFreesItsAddressAfterTheHold) {
  DHCPD real_time;  // this case waits for the system clock
  real_time.ip = server.ip;
  real_time.offer_from = lab().host(101);
  real_time.offer_to = lab().host(102);  // one address
  real_time.subnet_mask = server.subnet_mask;
  real_time.router = server.router;
  real_time.dns_server = server.dns_server;
  real_time.file_server = "";
  // Two seconds on a clock of whole seconds: at least one second, whenever the offer falls.
  real_time.offer_hold = 2;
  real_time.start_dhcpd();
  // The second client asks right after the first one's offer: the address is held for it.
  const std::string first = mac_base(11), second = mac_base(12);
  const auto held = lab().clients({"--mac", first, "--mac", second, "--timeout", "0.5"});
  ASSERT_EQ(held.size(), 2u);
  ASSERT_FALSE(held[0]["reply"].is_null());
  EXPECT_EQ(held[0]["reply"]["yiaddr"], lab().host(101));
  EXPECT_TRUE(held[1]["reply"].is_null()) << held[1].dump();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto later = lab().clients({"--mac", second, "--request", "--timeout", "2"});
  ASSERT_EQ(later.size(), 2u);
  ASSERT_FALSE(later[1]["reply"].is_null());
  EXPECT_EQ(later[1]["reply"]["yiaddr"], lab().host(101));
  real_time.stop_dhcpd();
  EXPECT_EQ(real_time.leases.size(), 1u);
}

TEST_F(DhcpLabTest, AStoppedServerIsSilentAndStartsAgainOnTheSamePort) {
  server.start_dhcpd();
  ASSERT_FALSE(lab().udhcpc().empty());
  server.stop_dhcpd();
  EXPECT_FALSE(server.running());
  const auto silent = lab().clients({"--base", mac_base(7), "--timeout", "1"});
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(silent[0]["reply"].is_null());
  for (int restart = 0; restart < 2; ++restart) {
    server.start_dhcpd();
    EXPECT_TRUE(server.running());
    const auto again = lab().udhcpc();
    ASSERT_FALSE(again.empty()) << "restart " << restart;
    EXPECT_EQ(again.at("ip"), lab().host(101));
    server.stop_dhcpd();
  }
}

TEST_F(DhcpLabTest, AnAddressNoAdapterHoldsIsRefusedWithTheSystemsText) {
  server.ip = lab().host(250);
  try {
    server.start_dhcpd();
    FAIL() << "started on an address of no adapter";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(lab().host(250)), std::string::npos) << e.what();
  }
  EXPECT_FALSE(server.running());
  server.ip = lab()["LAB_DHCP_SERVER_ADDR"];
  server.start_dhcpd();
  EXPECT_FALSE(lab().udhcpc().empty());
}

}  // namespace
}  // namespace harbix::tools

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (!listing) harbix::test::enter_dhcp_server_namespace(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
