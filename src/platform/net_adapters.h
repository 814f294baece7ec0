#pragma once
// The machine's network adapters with their IPv4 settings, and the binding a server socket
// needs to hear the broadcasts that clients without an address send on one adapter.
// Any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::platform {

struct NetAdapter {
  std::string name;                    // what the user chooses by
  std::vector<std::string> addresses;  // IPv4, dotted, the system's order
  std::vector<std::string> masks;      // one per address
  std::vector<std::string> gateways;   // default gateways reached through this adapter
};

// Adapters with an enabled IPv4 configuration, in the order the system enumerates them.
// Windows: the management interface's Win32_NetworkAdapterConfiguration objects with
// IPEnabled, named by their Caption without the bracketed index. Linux: interfaces that are
// up, not loopback, with an IPv4 address, named by their interface name. Empty on failure.
std::vector<NetAdapter> list_adapters();

// "[00000007] Intel(R) Ethernet" -> "Intel(R) Ethernet": the text after the first "]", trimmed
// (the whole caption, trimmed, when it has no "]").
std::string caption_name(std::string_view caption);

// Interface -> default gateways, from the text of Linux's /proc/net/route.
std::map<std::string, std::vector<std::string>> parse_default_routes(std::string_view proc_net_route);

#ifdef _WIN32
using native_socket = std::uintptr_t;
#else
using native_socket = int;
#endif

// Binds the UDP socket `s` to `port` so that it receives datagrams for `address` and
// broadcasts arriving on the adapter that holds `address`, and nothing from other adapters.
// Windows delivers broadcasts to a socket bound to the adapter's address; Linux does not, so
// there it is the wildcard address restricted to the adapter's interface. Replies sent
// through `s` leave from that adapter. On Windows the port is taken for `s` alone (exclusive
// address use), so `s` must not have address reuse set. Throws std::system_error with the
// system's text.
void bind_broadcast_listener(native_socket s, const std::string& address, std::uint16_t port);

}  // namespace harbix::platform
