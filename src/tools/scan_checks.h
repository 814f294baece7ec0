#pragma once
// The scanner's checks of what the user typed, with the messages the window shows, and the
// texts of its reports. Pure; callable from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_probe.h"

namespace harbix::tools {

// Four parts split on ".", each made only of digits, each from 0 to 255 ("010" is 10).
bool validate_ip(std::string_view text);
// The address as a 32-bit number (first part highest); nullopt unless validate_ip.
std::optional<std::uint32_t> ip_number(std::string_view text);
std::string ip_text(std::uint32_t number);
// A port entry's number: 1 to 65535, else nullopt.
std::optional<int> port_number(std::string_view text);

// An address range to scan, or why not. `confirm`: the range is large enough (end - start
// above 1000) that the user must agree first.
struct AddressRange {
  std::string error;
  bool confirm = false;
  std::uint32_t start = 0, end = 0;
};
AddressRange check_address_range(std::string_view start, std::string_view end);
// The addresses a typed target list names, for a scan beside the start-end pair: entries
// separated by commas, semicolons, blanks or line ends, each a single address, a range
// ("10.0.0.5-10.0.0.9", or "10.0.0.5-9" within the last part) or a CIDR block ("10.0.0.0/24":
// its host addresses — the network and broadcast addresses only where the block has none
// else, /31 and /32). In the order given, each address once, at most kMaxScanTargets; `confirm`
// as for a range (more than 1001 addresses).
struct AddressTargets {
  std::string error;
  bool confirm = false;
  std::vector<std::uint32_t> addresses;
};
inline constexpr std::size_t kMaxScanTargets = 65536;
AddressTargets parse_scan_targets(std::string_view text);
inline constexpr std::string_view kLargeRangeQuestion = "扫描范围过大，可能需要较长时间，是否继续？";

// A port scan: one host's port range, or one port across a.b.c.start .. a.b.c.end.
struct PortScanPlan {
  std::string error;
  bool network = false;
  std::uint32_t host = 0;  // single host
  int start_port = 0, end_port = 0;
  std::uint32_t first = 0, last = 0;  // network: first and last address
  int port = 0;
};
PortScanPlan check_host_ports(std::string_view address, std::string_view start_port, std::string_view end_port);
PortScanPlan check_network_port(std::string_view start, std::string_view end, std::string_view port);

std::string address_summary(std::string_view start, std::string_view end, std::size_t count, std::size_t alive);
// The same for a scan of a typed target list, which it names as typed.
std::string targets_summary(std::string_view targets, std::size_t count, std::size_t alive);
std::string host_ports_summary(std::string_view address, std::string_view start_port, std::string_view end_port,
                               std::size_t open);
std::string network_port_summary(std::string_view start, std::string_view end, std::string_view port, std::size_t open);

// The entries of "选择局域网": "[address] name" of adapters with an address and a MAC, other
// than loopback and link-local, the name cut to 27 characters and "..." beyond 30, sorted.
std::vector<std::string> adapter_entries(const std::vector<platform::Adapter>& adapters);
// The range an entry proposes: its address's first three parts with .1 and .254.
std::optional<std::pair<std::string, std::string>> entry_range(std::string_view entry);

// The MAC of `target` as the host list shows it: "N/A" unless a local adapter (not loopback or
// link-local) shares the target's first three parts, has a MAC, and the neighbour table knows
// the target.
std::string mac_for(const std::string& target, const std::vector<platform::Adapter>& adapters,
                    const std::function<std::optional<std::string>(const std::string&)>& neighbour);

}  // namespace harbix::tools
