#pragma once
// What the network scanner needs from the system: one echo request through the system's own
// `ping`, the neighbour table, reverse look-ups, the local adapters, TCP connect probes many at
// a time, UDP broadcasts, and a continuous ping in a terminal window. The parsers of command
// output are pure and the same on every system, so captured output of each one is tested on
// any of them. Every function may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::platform {

// ----------------------------------------------------------------------------- pure parsers

struct PingReply {
  bool alive = false;
  std::string round_trip;  // "12ms", "<1ms"; empty when not alive
};

// Windows `ping ADDRESS -n 1`, English or Chinese (as UTF-8): alive when a line holds "TTL"
// in any case; the round trip is that line's second-to-last word after its one "=", else "<1ms".
PingReply parse_windows_ping(std::string_view output);
// Linux iputils `ping -c 1 -W 1 ADDRESS`: alive on a reply line ("... ttl=64 time=0.045 ms"),
// the time written as Windows does (whole milliseconds, "<1ms" below one).
PingReply parse_linux_ping(std::string_view output);

// The host name in the header of Windows `ping -a ADDRESS -n 1` ("Pinging NAME [ADDRESS] with
// ..." or "正在 Ping NAME [ADDRESS] 具有 ..."): the word in front of "[ADDRESS]"; nullopt when
// the header shows no name (the address only).
std::optional<std::string> parse_ping_a_name(std::string_view output, std::string_view address);

// MAC addresses are given in the Windows form, six upper-case pairs joined by "-".
// Windows `arp -a ADDRESS`: the row whose first word is the address and whose second word is
// a dashed MAC.
std::optional<std::string> parse_windows_arp(std::string_view output, std::string_view address);
// Linux /proc/net/arp: the complete entry (flags with 0x2) of the address.
std::optional<std::string> parse_proc_net_arp(std::string_view text, std::string_view address);

// ----------------------------------------------------------------------------- the system

// One echo request to `address` (a dotted IPv4 address, checked by the caller) with the
// system's ping; a ping that cannot run counts as no reply.
PingReply ping_once(const std::string& address);

// The neighbour table's MAC of `address`, if it has one.
std::optional<std::string> neighbour_mac(const std::string& address);

// The name a reverse look-up gives `address`; nullopt when there is none.
std::optional<std::string> host_name(const std::string& address);

struct Adapter {
  std::string name;  // the adapter's description where the system has one, else its own name
  std::string ipv4;  // its first IPv4 address
  std::string mac;   // its link-layer address, "" when it has none
};
// Adapters with an IPv4 address, in the system's order.
std::vector<Adapter> adapters();

// Opens a terminal window running a continuous ping of `address`; the error's text on failure.
std::optional<std::string> open_continuous_ping(const std::string& address);

// TCP connect probes, `window` of them in flight at most, each with its own `limit`: `next`
// gives the targets one at a time (nullopt: no more) and is asked again whenever a probe
// ends; `done` hears every started probe's end with whether it connected. Runs on the calling
// thread until every started probe ended; the connections are closed at once.
struct ConnectTarget {
  std::uint32_t address = 0;  // host order
  std::uint16_t port = 0;
  std::uint64_t tag = 0;  // the caller's
};
void connect_probes(const std::function<std::optional<ConnectTarget>()>& next,
                    const std::function<void(const ConnectTarget&, bool connected)>& done, std::size_t window,
                    std::chrono::milliseconds limit);

// Sends `payload` as one UDP datagram with broadcast permission to each destination in
// order (address in host order, port), ignoring a send that fails; the error's text when no
// socket could be made.
std::optional<std::string> send_broadcasts(const std::vector<std::uint8_t>& payload,
                                           const std::vector<std::pair<std::uint32_t, std::uint16_t>>& to);

}  // namespace harbix::platform
