// The DHCP server without a socket: reply bytes, option parsing with hostile input, the pool
// search and the lease table, fed datagrams as a client sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "platform/net_adapters.h"
#include "tools/dhcpd.h"

namespace harbix::tools {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

HwAddr mac_of(int n) {
  return {0x02, 0x48, 0x58, 0x10, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// A client message as udhcpc sends one: header, cookie, options (53 and whatever else).
std::string client_message(const HwAddr& mac, std::optional<int> type, std::uint32_t xid = 0x1a2b3c4d,
                           const std::string& more_options = "") {
  std::string m(240, '\0');
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<char>(xid >> (24 - 8 * i));
  for (std::size_t i = 0; i < 6; ++i) m[28 + i] = static_cast<char>(mac[i]);
  // The rest of chaddr is not zero here, to see that all 16 bytes are copied.
  for (std::size_t i = 6; i < 16; ++i) m[28 + i] = static_cast<char>(0xa0 + i);
  m.replace(236, 4, bytes({0x63, 0x82, 0x53, 0x63}));
  if (type) m += bytes({53, 1, *type});
  m += more_options;
  m += bytes({255});
  return m;
}

// A request from a client that holds `address` (renewing or rebinding): ciaddr set.
std::string renewal(const HwAddr& mac, std::initializer_list<int> address) {
  auto m = client_message(mac, 3);
  m.replace(12, 4, bytes(address));
  return m;
}

// Option 54, the server the client chose.
std::string server_id(std::initializer_list<int> address) { return bytes({54, 4}) + bytes(address); }

struct Clocked {
  std::int64_t now = 1'800'000'000;
  DHCPD server{[this] { return now; }};
};

void lab_pool(DHCPD& d) {
  d.ip = "192.168.137.1";
  d.offer_from = "192.168.137.101";
  d.offer_to = "192.168.137.200";
  d.subnet_mask = "255.255.255.0";
  d.router = "192.168.137.1";
  d.dns_server = {"192.168.137.1"};
  d.file_server = "";
}

std::string yiaddr(const std::string& reply) {
  return std::to_string(static_cast<std::uint8_t>(reply[16])) + "." +
         std::to_string(static_cast<std::uint8_t>(reply[17])) + "." +
         std::to_string(static_cast<std::uint8_t>(reply[18])) + "." +
         std::to_string(static_cast<std::uint8_t>(reply[19]));
}

// ---------------------------------------------------------------------------------------------
// Reply bytes

struct ReplyCase {
  const char* name;
  int request_type;
  bool pxe;
  std::string file_server;
  std::size_t size;
  std::string options;  // everything after the cookie
};

class ReplyBytes : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyBytes, HeaderFieldsAndOptionsInTheirOrder) {
  const auto& c = GetParam();
  DHCPD d;
  d.ip = "192.168.137.1";
  d.offer_from = "192.168.137.101";
  d.offer_to = "192.168.137.200";
  d.subnet_mask = "255.255.255.0";
  d.router = "192.168.137.254";
  d.dns_server = {"114.114.114.114"};
  d.file_server = c.file_server;
  d.pxe = c.pxe;
  d.prepare();
  const HwAddr mac{0x02, 0x48, 0x58, 0x00, 0x01, 0x02};
  const auto reply = d.handle(client_message(mac, c.request_type, 0xdeadbeef), "0.0.0.0");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), c.size);
  std::string header(240, '\0');
  header.replace(0, 4, bytes({2, 1, 6, 0}));
  header.replace(4, 4, bytes({0xde, 0xad, 0xbe, 0xef}));
  header.replace(16, 4, bytes({192, 168, 137, 101}));
  header.replace(28, 16, client_message(mac, 1).substr(28, 16));
  header.replace(236, 4, bytes({0x63, 0x82, 0x53, 0x63}));
  if (!c.file_server.empty()) header.replace(20, 4, bytes({10, 77, 100, 20}));
  EXPECT_EQ(reply->substr(0, 240), header);
  EXPECT_EQ(reply->substr(240), c.options);
}

const std::string common_options = bytes({54,  4,   192, 168, 137, 1,   1,   4,   255, 255, 255, 0, 3, 4,    192,
                                          168, 137, 254, 6,   4,   114, 114, 114, 114, 51,  4,   0, 1, 0x51, 0x80});
const std::string pxe_options = bytes({66, 12}) + "10.77.100.20" + bytes({67, 14}) + "uefi/ipxe.efi" + bytes({0});

INSTANTIATE_TEST_SUITE_P(Dhcp, ReplyBytes,
                         ::testing::Values(ReplyCase{"offer_without_pxe", 1, false, "", 274,
                                                     bytes({53, 1, 2}) + common_options + bytes({255})},
                                           ReplyCase{"ack_without_pxe", 3, false, "", 274,
                                                     bytes({53, 1, 5}) + common_options + bytes({255})},
                                           // The server field filled but PXE off: siaddr carries it, no options.
                                           ReplyCase{"offer_server_field_without_pxe", 1, false, "10.77.100.20", 274,
                                                     bytes({53, 1, 2}) + common_options + bytes({255})},
                                           ReplyCase{"offer_with_pxe", 1, true, "10.77.100.20", 304,
                                                     bytes({53, 1, 2}) + common_options + pxe_options + bytes({255})},
                                           ReplyCase{"ack_with_pxe", 3, true, "10.77.100.20", 304,
                                                     bytes({53, 1, 5}) + common_options + pxe_options + bytes({255})}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Dhcp, UntickingPxeDropsOptions66And67FromTheNextReply) {
  DHCPD d;
  lab_pool(d);
  d.file_server = "192.168.137.1";
  d.pxe = true;
  d.prepare();
  const auto first = d.handle(client_message(mac_of(1), 1), "0.0.0.0");
  d.pxe = false;
  const auto second = d.handle(client_message(mac_of(1), 3), "0.0.0.0");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(tlv_parse(first->substr(240)).count(66), 1u);
  EXPECT_EQ(tlv_parse(first->substr(240)).count(67), 1u);
  EXPECT_EQ(tlv_parse(second->substr(240)).count(66), 0u);
  EXPECT_EQ(tlv_parse(second->substr(240)).count(67), 0u);
  EXPECT_EQ(second->size(), first->size() - (2 + 13) - (2 + 14));
}

// The boot file follows the architecture the client names in option 93.
TEST(Dhcp, TheBootFileFollowsTheClientsArchitecture) {
  DHCPD d;
  lab_pool(d);
  d.file_server = "192.168.137.1";
  d.file_name = "uefi/ipxe.efi";
  d.bios_file_name = "undionly.kpxe";
  d.arm64_file_name = "arm64/ipxe.efi";
  d.pxe = true;
  d.prepare();
  struct Case {
    std::string option93;
    const char* file;
  } cases[] = {
      {"", "uefi/ipxe.efi"},  // a client that does not say
      {bytes({93, 2, 0, 0}), "undionly.kpxe"},
      {bytes({93, 2, 0, 7}), "uefi/ipxe.efi"},
      {bytes({93, 2, 0, 9}), "uefi/ipxe.efi"},
      {bytes({93, 2, 0, 11}), "arm64/ipxe.efi"},
      {bytes({93, 2, 0, 6}), "uefi/ipxe.efi"},  // 32-bit UEFI: no file of its own
      {bytes({93, 1, 0}), "uefi/ipxe.efi"},     // too short to read
  };
  int n = 0;
  for (const auto& c : cases) {
    for (int type : {1, 3}) {
      const auto reply = d.handle(client_message(mac_of(++n), type, 1, c.option93), "0.0.0.0");
      ASSERT_TRUE(reply);
      EXPECT_EQ(tlv_parse(reply->substr(240))[67].front(), std::string(c.file) + '\0') << n;
    }
  }
}

// A fixed address goes to its machine, in the pool or not, and to no other, even one that held
// it before it was fixed; the lease time is the configured one.
TEST(Dhcp, AFixedAddressGoesToItsMachineAndNeverToAnother) {
  Clocked c;
  lab_pool(c.server);
  c.server.lease_time = 600;
  c.server.prepare();
  const auto before = c.server.handle(client_message(mac_of(9), 1), "0.0.0.0");
  ASSERT_TRUE(before);
  EXPECT_EQ(yiaddr(*before), "192.168.137.101");

  auto fixed = parse_fixed_addresses("# the controller's spare\n02-48-58-10-00-01 192.168.137.101\n"
                                     "02:48:58:10:00:02 192.168.137.50\n\n");
  ASSERT_EQ(fixed.error, "");
  c.server.fixed = fixed.addresses;
  c.server.prepare();
  // The machine that held .101 before it was fixed is moved off it.
  const auto moved = c.server.handle(client_message(mac_of(9), 1), "0.0.0.0");
  const auto own = c.server.handle(client_message(mac_of(1), 1), "0.0.0.0");
  const auto outside = c.server.handle(client_message(mac_of(2), 3), "0.0.0.0");
  ASSERT_TRUE(moved && own && outside);
  EXPECT_EQ(yiaddr(*moved), "192.168.137.102");
  EXPECT_EQ(yiaddr(*own), "192.168.137.101");
  EXPECT_EQ(yiaddr(*outside), "192.168.137.50");
  EXPECT_EQ(tlv_parse(outside->substr(240))[51].front(), bytes({0, 0, 2, 88}));
  // Every other machine walks the pool around .101.
  for (int n = 100; n < 190; ++n) {
    const auto reply = c.server.handle(client_message(mac_of(n), 1), "0.0.0.0");
    if (!reply) break;
    EXPECT_NE(yiaddr(*reply), "192.168.137.101") << n;
    EXPECT_NE(yiaddr(*reply), "192.168.137.50") << n;
  }
  // The lease list, and a release that frees the address at once.
  auto rows = c.server.lease_rows();
  auto row = std::find_if(rows.begin(), rows.end(), [](const LeaseRow& r) { return r.mac == mac_of(2); });
  ASSERT_NE(row, rows.end());
  EXPECT_TRUE(row->bound && row->fixed);
  EXPECT_EQ(row->expire, c.now + 600);
  c.server.release(mac_of(9));
  rows = c.server.lease_rows();
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const LeaseRow& r) { return r.mac == mac_of(9); }));
}

TEST(Dhcp, FixedAddressListsSayWhichLineIsWrong) {
  struct Case {
    const char* text;
    const char* error;
    std::size_t count;
  } cases[] = {
      {"", "", 0},
      {"02:48:58:00:01:02 10.0.0.5\r\n02-48-58-00-01-03\t10.0.0.6 # spare", "", 2},
      {"02:48:58:00:01:02", "第1行: 应为 \"MAC地址 IP地址\"", 0},
      {"\n02:48:58:00:01 10.0.0.5", "第2行: 无效的MAC地址 02:48:58:00:01", 0},
      {"02:48:58:00:01:0g 10.0.0.5", "第1行: 无效的MAC地址 02:48:58:00:01:0g", 0},
      {"02:48:58:00:01:02: 10.0.0.5", "第1行: 无效的MAC地址 02:48:58:00:01:02:", 0},
      {"02:48:58:00:01:02 10.0.0.300", "第1行: 无效的IP地址 10.0.0.300", 0},
      {"02:48:58:00:01:02 10.0.0.5 extra", "第1行: 应为 \"MAC地址 IP地址\"", 0},
      {"02:48:58:00:01:02 10.0.0.5\n02:48:58:00:01:02 10.0.0.6", "第2行: MAC地址重复 02:48:58:00:01:02", 0},
      {"02:48:58:00:01:02 10.0.0.5\n02:48:58:00:01:03 10.0.0.5", "第2行: IP地址重复 10.0.0.5", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_fixed_addresses(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.addresses.size(), c.count) << c.text;
  }
  EXPECT_EQ(mac_text(mac_of(258)), "02:48:58:10:01:02");
}

TEST(Dhcp, SeveralDnsServersAreOneOptionOfFourBytesEach) {
  DHCPD d;
  lab_pool(d);
  d.dns_server = {"192.168.137.1", "192.168.137.2"};
  d.prepare();
  const auto reply = d.handle(client_message(mac_of(1), 1), "0.0.0.0");
  ASSERT_TRUE(reply);
  EXPECT_EQ(tlv_parse(reply->substr(240))[6], std::vector<std::string>{bytes({192, 168, 137, 1, 192, 168, 137, 2})});
}

// ---------------------------------------------------------------------------------------------
// Option parsing

struct ParseCase {
  const char* name;
  std::string raw;
  DhcpOptions expected;
};

class OptionParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionParsing, KeepsWhatIsThereAndNothingElse) { EXPECT_EQ(tlv_parse(GetParam().raw), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Dhcp, OptionParsing,
    ::testing::Values(ParseCase{"empty", "", {}},
                      ParseCase{"one_option_and_end", bytes({53, 1, 1, 255}), {{53, {bytes({1})}}}},
                      ParseCase{"pad_bytes_between_and_around",
                                bytes({0, 0, 53, 1, 3, 0, 0, 12, 2, 'p', 'c', 0, 255}),
                                {{53, {bytes({3})}}, {12, {"pc"}}}},
                      ParseCase{"only_pad_bytes", bytes({0, 0, 0, 0}), {}},
                      ParseCase{"zero_length_value", bytes({12, 0, 53, 1, 1, 255}), {{12, {""}}, {53, {bytes({1})}}}},
                      ParseCase{"truncated_last_option_keeps_its_bytes",
                                bytes({53, 1, 1, 12, 5, 'a', 'b'}),
                                {{53, {bytes({1})}}, {12, {"ab"}}}},
                      ParseCase{"length_255_with_three_bytes", bytes({61, 255, 1, 2, 3}), {{61, {bytes({1, 2, 3})}}}},
                      ParseCase{"tag_without_its_length_byte", bytes({53, 1, 1, 12}), {{53, {bytes({1})}}}},
                      ParseCase{"no_end_option",
                                bytes({53, 1, 1, 50, 4, 192, 168, 137, 150}),
                                {{53, {bytes({1})}}, {50, {bytes({192, 168, 137, 150})}}}},
                      ParseCase{"end_stops_the_walk", bytes({53, 1, 1, 255, 12, 2, 'p', 'c'}), {{53, {bytes({1})}}}},
                      ParseCase{"end_and_pad_bytes_inside_a_value_are_data",
                                bytes({12, 3, 255, 0, 'x', 255}),
                                {{12, {bytes({255, 0, 'x'})}}}},
                      ParseCase{"repeated_tag_keeps_values_in_order",
                                bytes({6, 1, 'a', 53, 1, 1, 6, 2, 'b', 'c'}),
                                {{6, {"a", "bc"}}, {53, {bytes({1})}}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Dhcp, OptionValuesOver255BytesAreRefused) {
  EXPECT_EQ(tlv_encode(67, std::string(255, 'x')).size(), 257u);
  EXPECT_THROW(tlv_encode(67, std::string(256, 'x')), std::length_error);
}

// ---------------------------------------------------------------------------------------------
// Which messages get a reply

TEST(Dhcp, MessagesThatGetNoReply) {
  DHCPD d;
  lab_pool(d);
  d.prepare();
  const auto mac = mac_of(7);
  struct Case {
    const char* name;
    std::string datagram;
    std::string source;
  };
  const Case cases[] = {
      {"too short for a hardware address", std::string(33, '\x01'), "0.0.0.0"},
      {"header only, no options", client_message(mac, 1).substr(0, 240), "0.0.0.0"},
      {"no option 53", client_message(mac, std::nullopt, 1, bytes({12, 2, 'p', 'c'})), "0.0.0.0"},
      {"option 53 of length zero", client_message(mac, std::nullopt, 1, bytes({53, 0})), "0.0.0.0"},
      {"request from a configured address (renewal)", client_message(mac, 3), "192.168.137.101"},
      {"decline", client_message(mac, 4), "0.0.0.0"},
      {"release", client_message(mac, 7), "192.168.137.101"},
      {"inform", client_message(mac, 8), "192.168.137.101"},
      {"request for another server", client_message(mac, 3, 1, server_id({192, 168, 137, 2})), "0.0.0.0"},
      {"request with a cut server identifier", client_message(mac, 3, 1, bytes({54, 2, 192, 168})), "0.0.0.0"},
      {"renewal of an address this server never gave", renewal(mac, {192, 168, 137, 101}), "192.168.137.101"},
      {"renewal from no address", renewal(mac, {192, 168, 137, 101}), "0.0.0.0"},
  };
  for (const auto& c : cases) EXPECT_FALSE(d.handle(c.datagram, c.source)) << c.name;
  // None of them left a record or took an address from the pool.
  EXPECT_TRUE(d.leases.empty()) << d.leases.size() << " records";
  EXPECT_EQ(yiaddr(*d.handle(client_message(mac_of(8), 1), "0.0.0.0")), "192.168.137.101");
}

TEST(Dhcp, TheSameClientGetsTheSameAddressAgainAndItsRequestIsAcknowledged) {
  Clocked c;
  lab_pool(c.server);
  c.server.prepare();
  const auto first = c.server.handle(client_message(mac_of(1), 1), "0.0.0.0");
  const auto other = c.server.handle(client_message(mac_of(2), 1), "0.0.0.0");
  const auto again = c.server.handle(client_message(mac_of(1), 1), "0.0.0.0");
  const auto ack = c.server.handle(client_message(mac_of(1), 3), "0.0.0.0");
  ASSERT_TRUE(first && other && again && ack);
  EXPECT_EQ(yiaddr(*first), "192.168.137.101");
  EXPECT_EQ(yiaddr(*other), "192.168.137.102");
  EXPECT_EQ(yiaddr(*again), "192.168.137.101");
  EXPECT_EQ(yiaddr(*ack), "192.168.137.101");
  EXPECT_EQ(tlv_parse(ack->substr(240))[53].front(), bytes({5}));
  // The client's latest options are kept in its record.
  EXPECT_EQ(c.server.leases[mac_of(1)].options[53].front(), bytes({3}));
}

TEST(Dhcp, AnOfferIsHeldForTheRequestAndTheLeaseStartsWithTheAcknowledgement) {
  Clocked c;
  lab_pool(c.server);
  c.server.offer_to = "192.168.137.102";  // one address
  c.server.prepare();
  const std::int64_t start = c.now;
  ASSERT_TRUE(c.server.handle(client_message(mac_of(1), 1), "0.0.0.0"));
  EXPECT_EQ(c.server.leases.at(mac_of(1)).expire, start + 60);
  EXPECT_FALSE(c.server.leases.at(mac_of(1)).bound);
  // Held: another client gets nothing until the hold is over, and leaves no record.
  c.now = start + 59;
  EXPECT_THROW(c.server.handle(client_message(mac_of(2), 1), "0.0.0.0"), OutOfLeasesError);
  EXPECT_EQ(c.server.leases.size(), 1u);
  // The request comes late but before anyone took the address: acknowledged, 24 hours from now.
  const auto ack = c.server.handle(client_message(mac_of(1), 3, 1, server_id({192, 168, 137, 1})), "0.0.0.0");
  ASSERT_TRUE(ack);
  EXPECT_EQ(yiaddr(*ack), "192.168.137.101");
  EXPECT_EQ(c.server.leases.at(mac_of(1)).expire, start + 59 + 86400);
  EXPECT_TRUE(c.server.leases.at(mac_of(1)).bound);
  // A second discover of the bound client neither shortens nor lengthens its lease.
  c.now = start + 3600;
  ASSERT_TRUE(c.server.handle(client_message(mac_of(1), 1), "0.0.0.0"));
  EXPECT_EQ(c.server.leases.at(mac_of(1)).expire, start + 59 + 86400);
}

TEST(Dhcp, AnOfferWithoutARequestFreesItsAddressAfterTheHold) {
  Clocked c;
  lab_pool(c.server);
  c.server.offer_to = "192.168.137.102";
  c.server.offer_hold = 5;
  c.server.prepare();
  const std::int64_t start = c.now;
  ASSERT_TRUE(c.server.handle(client_message(mac_of(1), 1), "0.0.0.0"));
  c.now = start + 4;
  EXPECT_THROW(c.server.handle(client_message(mac_of(2), 1), "0.0.0.0"), OutOfLeasesError);
  c.now = start + 5;
  const auto other = c.server.handle(client_message(mac_of(2), 1), "0.0.0.0");
  ASSERT_TRUE(other);
  EXPECT_EQ(yiaddr(*other), "192.168.137.101");
  // The first client's record went with its address; its late request gets nothing.
  EXPECT_EQ(c.server.leases.count(mac_of(1)), 0u);
  EXPECT_THROW(c.server.handle(client_message(mac_of(1), 3), "0.0.0.0"), OutOfLeasesError);
  EXPECT_EQ(c.server.leases.size(), 1u);
}

TEST(Dhcp, ARequestForAnotherServerGetsNothingAndFreesTheHeldOffer) {
  Clocked c;
  lab_pool(c.server);
  c.server.offer_to = "192.168.137.102";
  c.server.prepare();
  ASSERT_TRUE(c.server.handle(client_message(mac_of(1), 1), "0.0.0.0"));
  EXPECT_FALSE(c.server.handle(client_message(mac_of(1), 3, 1, server_id({192, 168, 137, 2})), "0.0.0.0"));
  EXPECT_TRUE(c.server.leases.empty());
  // So the next client has the address at once.
  const auto other = c.server.handle(client_message(mac_of(2), 1), "0.0.0.0");
  ASSERT_TRUE(other);
  EXPECT_EQ(yiaddr(*other), "192.168.137.101");
  // A bound lease is not given up by a request that names another server.
  ASSERT_TRUE(c.server.handle(client_message(mac_of(2), 3), "0.0.0.0"));
  EXPECT_FALSE(c.server.handle(client_message(mac_of(2), 3, 1, server_id({10, 0, 0, 1})), "0.0.0.0"));
  EXPECT_TRUE(c.server.leases.at(mac_of(2)).bound);
}

TEST(Dhcp, ARenewalOfTheClientsOwnLeaseIsAcknowledgedWithTheSameAddress) {
  Clocked c;
  lab_pool(c.server);
  c.server.prepare();
  const std::int64_t start = c.now;
  ASSERT_TRUE(c.server.handle(client_message(mac_of(1), 1), "0.0.0.0"));
  ASSERT_TRUE(c.server.handle(client_message(mac_of(1), 3), "0.0.0.0"));
  ASSERT_TRUE(c.server.handle(client_message(mac_of(2), 1), "0.0.0.0"));
  ASSERT_TRUE(c.server.handle(client_message(mac_of(2), 3), "0.0.0.0"));
  struct Case {
    const char* name;
    int after_hours;
    HwAddr mac;
    std::string datagram;
    std::string source;
    std::optional<std::string> acked;
  };
  const Case cases[] = {
      {"unicast renewal at half time", 12, mac_of(1), renewal(mac_of(1), {192, 168, 137, 101}), "192.168.137.101",
       "192.168.137.101"},
      {"broadcast rebinding", 22, mac_of(1), renewal(mac_of(1), {192, 168, 137, 101}), "192.168.137.101",
       "192.168.137.101"},
      {"the other client's address", 23, mac_of(1), renewal(mac_of(1), {192, 168, 137, 102}), "192.168.137.102",
       std::nullopt},
      {"a stranger with a client's address", 23, mac_of(3), renewal(mac_of(3), {192, 168, 137, 101}), "192.168.137.101",
       std::nullopt},
      {"renewal after the lease ran out, address still unused", 60, mac_of(2), renewal(mac_of(2), {192, 168, 137, 102}),
       "192.168.137.102", "192.168.137.102"},
  };
  for (const auto& k : cases) {
    c.now = start + k.after_hours * 3600;
    const auto reply = c.server.handle(k.datagram, k.source);
    ASSERT_EQ(reply.has_value(), k.acked.has_value()) << k.name;
    if (!reply) continue;
    EXPECT_EQ(yiaddr(*reply), *k.acked) << k.name;
    EXPECT_EQ(tlv_parse(reply->substr(240))[53].front(), bytes({5})) << k.name;
    // The term runs again from the renewal.
    EXPECT_EQ(c.server.leases.at(k.mac).expire, c.now + 86400) << k.name;
  }
  EXPECT_EQ(c.server.leases.count(mac_of(3)), 0u);
}

TEST(Dhcp, FiveThousandRandomHardwareAddressesStayWithinThePool) {
  Clocked c;
  lab_pool(c.server);  // 99 addresses
  c.server.prepare();
  std::mt19937 random(26);
  std::size_t replies = 0, most = 0;
  for (int i = 0; i < 5000; ++i) {
    HwAddr mac;
    for (auto& b : mac) b = static_cast<std::uint8_t>(random());
    // Discovers and requests alike, and datagrams of every other kind, from 0.0.0.0 and not.
    const int type = static_cast<int>(random() % 9);
    const std::string source = random() % 2 ? "0.0.0.0" : "192.168.137.150";
    const std::string padding(random() % 700, '\0');
    try {
      if (c.server.handle(
              client_message(mac, type, static_cast<std::uint32_t>(i), bytes({12, 3, 'p', 'c', 'x'}) + padding),
              source))
        ++replies;
    } catch (const OutOfLeasesError&) {
    }
    most = std::max(most, c.server.leases.size());
    c.now += random() % 3;  // holds run out now and then
  }
  EXPECT_GT(replies, 99u);
  EXPECT_LE(most, 99u) << "records at most";
  std::set<std::string> held;
  for (const auto& [mac, lease] : c.server.leases) EXPECT_TRUE(held.insert(lease.ip).second) << lease.ip;
}

TEST(Dhcp, AChangedPoolDropsTheRecordsItNoLongerHas) {
  Clocked c;
  lab_pool(c.server);
  c.server.prepare();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(c.server.handle(client_message(mac_of(i), 1), "0.0.0.0"));
    ASSERT_TRUE(c.server.handle(client_message(mac_of(i), 3), "0.0.0.0"));
  }
  c.server.offer_from = "192.168.137.102";
  c.server.offer_to = "192.168.137.103";
  c.server.prepare();
  ASSERT_EQ(c.server.leases.size(), 1u);
  EXPECT_EQ(c.server.leases.at(mac_of(2)).ip, "192.168.137.102");
}

// ---------------------------------------------------------------------------------------------
// The pool

struct PoolCase {
  const char* name;
  const char* from;
  const char* to;
  std::vector<std::string> handed_out;  // in order, then no more
};

class PoolSearch : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolSearch, HandsOutTheseAddressesThenNone) {
  const auto& p = GetParam();
  DHCPD d;
  lab_pool(d);
  d.offer_from = p.from;
  d.offer_to = p.to;
  d.prepare();
  int client = 0;
  for (const auto& expected : p.handed_out) {
    const auto reply = d.handle(client_message(mac_of(++client), 1), "0.0.0.0");
    ASSERT_TRUE(reply) << "client " << client;
    ASSERT_EQ(yiaddr(*reply), expected) << "client " << client;
  }
  EXPECT_THROW(d.handle(client_message(mac_of(++client), 1), "0.0.0.0"), OutOfLeasesError);
  try {
    d.next_ip();
  } catch (const OutOfLeasesError& e) {
    EXPECT_STREQ(e.what(), "Ran out of IP addresses to lease!");
  }
}

std::vector<std::string> range(const std::string& prefix, int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> across_zero() {
  auto out = range("10.0.0.", 250, 255);
  auto next = range("10.0.1.", 1, 9);
  out.insert(out.end(), next.begin(), next.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Dhcp, PoolSearch,
    ::testing::Values(PoolCase{"dot_101_to_200", "192.168.137.101", "192.168.137.200", range("192.168.137.", 101, 199)},
                      PoolCase{"across_a_dot_0_boundary", "10.0.0.250", "10.0.1.10", across_zero()},
                      PoolCase{"end_equals_start", "192.168.137.101", "192.168.137.101", {}},
                      PoolCase{"end_before_start", "192.168.137.150", "192.168.137.101", {}},
                      PoolCase{"up_to_the_last_address",
                               "255.255.255.253",
                               "255.255.255.255",
                               {"255.255.255.253", "255.255.255.254"}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Leases over time: no two clients ever hold one address

struct Step {
  int hour;
  char client;                      // 'A', 'B', ...
  std::optional<std::string> gets;  // none: no address left for it
};

struct LeaseCase {
  const char* name;
  const char* to;  // the pool starts at .101
  std::vector<Step> steps;
};

class LeasesOverTime : public ::testing::TestWithParam<LeaseCase> {};

TEST_P(LeasesOverTime, EveryAddressHasOneHolder) {
  Clocked c;
  lab_pool(c.server);
  c.server.offer_to = GetParam().to;
  c.server.prepare();
  const std::int64_t start = c.now;
  for (const auto& s : GetParam().steps) {
    c.now = start + s.hour * 3600;
    const std::string where = std::string("hour ") + std::to_string(s.hour) + ", client " + s.client;
    // The client asks as a real one does: discover, then a request for what was offered.
    std::optional<std::string> got;
    try {
      if (auto offer = c.server.handle(client_message(mac_of(s.client), 1), "0.0.0.0")) {
        auto ack = c.server.handle(client_message(mac_of(s.client), 3), "0.0.0.0");
        ASSERT_TRUE(ack) << where;
        EXPECT_EQ(yiaddr(*ack), yiaddr(*offer)) << where;
        got = yiaddr(*ack);
      }
    } catch (const OutOfLeasesError&) {
    }
    EXPECT_EQ(got, s.gets) << where;
    std::set<std::string> held;
    for (const auto& [mac, lease] : c.server.leases) {
      if (lease.ip.empty()) continue;
      EXPECT_TRUE(held.insert(lease.ip).second) << where << ": " << lease.ip << " held twice";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dhcp, LeasesOverTime,
                         ::testing::Values(
                             // A client that keeps coming back keeps its address past the first 24 hours.
                             LeaseCase{"returning_client_keeps_its_address",
                                       "192.168.137.102",
                                       {{0, 'A', "192.168.137.101"},
                                        {1, 'B', std::nullopt},
                                        {23, 'A', "192.168.137.101"},
                                        {25, 'B', std::nullopt},
                                        {46, 'A', "192.168.137.101"},
                                        {60, 'B', std::nullopt}}},
                             // Once a lease ran out, its address may go to another client, and then it is gone
                             // from the first one, which gets a new address (or none) when it comes back.
                             LeaseCase{"expired_address_moves_to_the_next_client",
                                       "192.168.137.102",
                                       {{0, 'A', "192.168.137.101"},
                                        {25, 'B', "192.168.137.101"},
                                        {26, 'A', std::nullopt},
                                        {30, 'B', "192.168.137.101"}}},
                             LeaseCase{"expired_addresses_are_reused_in_pool_order",
                                       "192.168.137.104",
                                       {{0, 'A', "192.168.137.101"},
                                        {1, 'B', "192.168.137.102"},
                                        {2, 'C', "192.168.137.103"},
                                        {20, 'B', "192.168.137.102"},
                                        {25, 'D', "192.168.137.101"},
                                        {27, 'E', "192.168.137.103"},
                                        {28, 'A', std::nullopt},
                                        {28, 'C', std::nullopt},
                                        {45, 'B', "192.168.137.102"},
                                        {70, 'C', "192.168.137.101"},
                                        {70, 'B', "192.168.137.102"},
                                        {71, 'D', "192.168.137.103"},
                                        {72, 'E', std::nullopt}}}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Configuration and the platform's adapter texts

TEST(Dhcp, MalformedAddressesAreRefusedAtStart) {
  const std::pair<std::string DHCPD::*, const char*> fields[] = {{&DHCPD::offer_from, "192.168.137"},
                                                                 {&DHCPD::offer_to, "192.168.137.300"},
                                                                 {&DHCPD::subnet_mask, "mask"},
                                                                 {&DHCPD::router, " 192.168.137.1"},
                                                                 {&DHCPD::ip, ""},
                                                                 {&DHCPD::file_server, "pxe"}};
  for (const auto& [field, text] : fields) {
    DHCPD d;
    lab_pool(d);
    d.*field = text;
    EXPECT_THROW(d.prepare(), DhcpConfigError) << text;
    EXPECT_THROW(d.start_dhcpd(), DhcpConfigError) << text;
    EXPECT_FALSE(d.running());
  }
}

TEST(Dhcp, AdapterCaptionsLoseTheirIndex) {
  const std::pair<const char*, const char*> cases[] = {
      {"[00000007] Intel(R) Ethernet Connection I219-LM", "Intel(R) Ethernet Connection I219-LM"},
      {"[00000012]   Realtek PCIe GbE Family Controller  ", "Realtek PCIe GbE Family Controller"},
      {"[00000003] VMware Virtual Ethernet Adapter [VMnet8]", "VMware Virtual Ethernet Adapter [VMnet8]"},
      {"No index", "No index"},
      {"[00000001]", ""},
  };
  for (const auto& [caption, name] : cases) EXPECT_EQ(platform::caption_name(caption), name) << caption;
}

TEST(Dhcp, DefaultGatewaysFromTheKernelRouteTable) {
  // /proc/net/route of a machine with two default routes and a host route through a gateway.
  const char* text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0189A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0089A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t014D0A0A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth1\t0A4D0A0A\t014D0A0A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
      "eth2\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
      "broken line\n";
  const auto routes = platform::parse_default_routes(text);
  EXPECT_EQ(routes,
            (std::map<std::string, std::vector<std::string>>{{"eth0", {"192.168.137.1"}}, {"wlan0", {"10.10.77.1"}}}));
}

}  // namespace
}  // namespace harbix::tools
