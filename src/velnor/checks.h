#pragma once
// Pure rules of the request checks: addresses, host names, ports, origins. No I/O, callable
// from any thread; the server's HTTP code and the tests share them.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace harbix::velnor {

struct Endpoint {
  std::string address;
  int port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

bool is_ip_address(std::string_view text);
// Loopback, the RFC 1918 ranges, link-local and the other non-global ranges, IPv4 and IPv6.
bool is_private_address(std::string_view ip);
// A DNS name (labels of letters, digits and inner hyphens, at most 253 characters, not an
// all-digit last label) or an IP address.
bool is_valid_hostname(std::string_view text);
// "" -> 22; a decimal 1..65535 -> that; anything else -> nullopt.
std::optional<int> parse_port(std::string_view text);

// The proxy headers a client address may come from (empty when absent).
struct ProxyHeaders {
  std::optional<std::string> real_ip, real_port, forwarded_for, forwarded_port;
};
// The page's address and port: the connection's own unless `xheaders` is on and a proxy
// header names the request's address (a missing or bad port is then 65535).
Endpoint client_address(const Endpoint& connection, const ProxyHeaders& headers, bool xheaders);

// Two host names share their primary domain (compared from the end up to the second dot).
bool is_same_primary_domain(std::string_view a, std::string_view b);

// "host[:port]" or "scheme://host[:port]" -> "scheme://host[:port]" with the scheme derived
// from the port when missing and the default port of the scheme dropped. nullopt for an
// entry that is no origin at all.
std::optional<std::string> normalize_origin(std::string_view entry);
// A comma-separated list of origins, normalised; throws StartError("Empty origin list")
// when nothing is left.
std::set<std::string> parse_origin_list(std::string_view list);

enum class OriginPolicyKind { same, primary, any, list };
struct OriginPolicy {
  OriginPolicyKind kind = OriginPolicyKind::same;
  std::set<std::string> origins;
};
// "same", "primary", "*" (debug only) or a list; throws StartError.
OriginPolicy parse_origin_policy(std::string_view text, bool debug);
// `origin` empty means none was sent (passes). `host` is the request's Host header.
bool origin_allowed(const OriginPolicy& policy, std::string_view origin, std::string_view host);

// The Host header of a request that reached this server's listener on `port`: 127.0.0.1,
// localhost or [::1] (any case), followed by ":" and that port; the port may be left out
// only where it is the scheme's default (80, or 443 with `tls`). Nothing else names the
// server: a page of a name that resolves to 127.0.0.1 sends its own name.
bool is_loopback_host(std::string_view host, int port, bool tls);

// Constant-time equality for secrets.
bool secure_equal(std::string_view a, std::string_view b);

}  // namespace harbix::velnor
