#pragma once
// DHCPD: the small DHCP server of the DHCP tool. It answers discover messages with offers,
// requests from unconfigured clients and renewals of its own leases with acknowledgements,
// from an address pool on one adapter, optionally with the two PXE boot options; leases live
// in memory only.
//
// Threads: the GUI thread writes the configuration fields and calls start_dhcpd/stop_dhcpd;
// start_dhcpd takes a checked copy of the configuration (prepare), so later writes affect the
// next start only, except `pxe`, which every reply reads afresh. The listener thread is the
// only one that touches `leases` while the server runs.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "app/delivery.h"
#include "tools/dhcp_packet.h"

namespace harbix::tools {

class OutOfLeasesError : public std::runtime_error {
 public:
  OutOfLeasesError() : std::runtime_error("Ran out of IP addresses to lease!") {}
};

// A configuration the server cannot serve with (a malformed address, an empty pool).
class DhcpConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One client's record. It exists only while it holds an address of the pool: offered and
// held for the client's request (`bound` false, `expire` a short hold away), or acknowledged
// (`bound` true, `expire` a lease term after the acknowledgement). Once another client takes
// its address the record goes, so the table never holds more records than the pool has
// addresses.
struct Lease {
  std::string ip;           // dotted
  std::int64_t expire = 0;  // seconds since the epoch
  bool bound = false;       // acknowledged, not only offered
  DhcpOptions options;      // from the client's latest message
};

// The client architectures of option 93 (RFC 4578) that get a boot file of their own.
enum class ClientArch { unknown, bios, uefi_x64, uefi_arm64 };
ClientArch client_arch(const DhcpOptions& options);

// Fixed addresses, one "MAC ADDRESS" pair per line ("02:48:58:00:01:02 10.0.0.50"; "-" or
// ":" between the MAC's parts; blank lines and "#" comments skipped), or the first bad line.
struct FixedAddresses {
  std::string error;
  std::map<HwAddr, std::string> addresses;
};
FixedAddresses parse_fixed_addresses(std::string_view text);
std::string mac_text(const HwAddr& mac);  // "02:48:58:00:01:02"

// What the lease list shows of one record.
struct LeaseRow {
  HwAddr mac{};
  std::string ip, host_name;  // the name from option 12, "" when the client sent none
  std::int64_t expire = 0;
  bool bound = false, fixed = false;
};

class DHCPD {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  explicit DHCPD(Clock now = {});
  ~DHCPD();
  DHCPD(const DHCPD&) = delete;
  DHCPD& operator=(const DHCPD&) = delete;

  std::atomic<bool> dhcpd{true};  // cleared by stop_dhcpd
  std::atomic<bool> pxe{false};   // add options 66 and 67
  std::string ip = "192.168.137.1";
  std::uint16_t port = 67;
  std::string offer_from = "192.168.137.101";
  std::string offer_to = "192.168.137.200";  // never handed out itself
  std::string subnet_mask = "255.255.255.0";
  std::string router = "192.168.137.1";
  std::vector<std::string> dns_server{"114.114.114.114"};
  std::string broadcast = "255.255.255.255";
  std::string file_server = "192.168.239.200";
  std::string file_name = "uefi/ipxe.efi";  // UEFI x64 clients, and clients that do not say
  std::string bios_file_name = "undionly.kpxe";
  std::string arm64_file_name = "arm64/ipxe.efi";
  std::int64_t lease_time = dhcp::lease_seconds;
  // Each of these machines always gets its address, and no other machine ever does.
  std::map<HwAddr, std::string> fixed;
  // How long an offered address waits for the client's request before others may have it.
  std::int64_t offer_hold = 60;
  static constexpr std::array<std::uint8_t, 4> magic{0x63, 0x82, 0x53, 0x63};
  std::map<HwAddr, Lease> leases;  // the listener's; other threads through the two calls below

  // Any thread: the records as the lease list shows them, by MAC; and the end of a client's
  // record (its address free for others at once, unless fixed).
  std::vector<LeaseRow> lease_rows() const;
  void release(const HwAddr& mac);

  // GUI thread. Checks the configuration, binds the socket (again, after a stop) so that it
  // hears broadcasts on the adapter holding `ip`, and starts the listener thread. Throws
  // DhcpConfigError or std::system_error (the system's text); then nothing runs.
  void start_dhcpd();
  // GUI thread. Ends the listener and closes the socket, so that a later start binds anew;
  // returns once the listener is gone. The lease table stays.
  void stop_dhcpd();
  bool running() const { return listener_.joinable() && dhcpd; }

  // Where the listener reports from its thread that it ended on its own (a socket failure),
  // with the system's text: `post` carries the call to the window's thread.
  void report_to(app::Post post, std::function<void(const std::string& error)> on_failed);

  // Checks the configuration fields and takes them for the replies that follow (GUI thread,
  // while the server is stopped; start_dhcpd calls it).
  void prepare();

  // One datagram from `source` (dotted address) in, the reply to broadcast out, or none: what
  // the listener does with every datagram, without the socket. A datagram that gets no reply
  // leaves no record behind. Throws OutOfLeasesError.
  std::optional<std::string> handle(std::string_view datagram, std::string_view source);

  std::string dhcp_offer(std::string_view message);
  std::string dhcp_ack(std::string_view message);
  // The client's hardware address and the 240-byte reply header, with an address assigned:
  // held for `offer_hold` seconds for an offer, leased for a full term for an acknowledgement.
  std::pair<HwAddr, std::string> craft_header(std::string_view message, std::uint8_t message_type = dhcp::offer);
  std::string craft_options(std::uint8_t message_type, const HwAddr& client);
  std::string next_ip();

  static std::string tlv_encode(std::uint8_t tag, std::string_view value) { return tools::tlv_encode(tag, value); }
  static DhcpOptions tlv_parse(std::string_view raw) { return tools::tlv_parse(raw); }

 private:
  struct Active {
    std::uint32_t server = 0, from = 0, to = 0, mask = 0, router = 0, file_server = 0;
    std::vector<std::uint32_t> dns;
    std::string file_server_text, file_name, bios_file_name, arm64_file_name;
    std::int64_t lease_time = dhcp::lease_seconds;
    std::map<HwAddr, std::uint32_t> fixed;
    std::set<std::uint32_t> reserved;  // the fixed addresses, never handed to another machine
  };

  void listen();
  void receive();
  void failed(const std::string& error);
  std::optional<std::string> answer_request(std::string_view datagram, std::string_view source,
                                            const DhcpOptions& options);
  void forget_outside_pool();

  Clock now_;
  Active active_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket sock;
  std::array<char, dhcp::max_datagram> buffer_{};
  boost::asio::ip::udp::endpoint sender_;
  std::thread listener_;
  app::Post post_;
  std::function<void(const std::string&)> on_failed_;
  bool out_of_leases_logged_ = false;  // once per spell of a full pool, not once per datagram
  const DhcpOptions* request_options_ = nullptr;  // of the message being answered
  mutable std::mutex leases_mutex_;
};

}  // namespace harbix::tools
