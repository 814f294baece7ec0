#include "velnor/checks.h"

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "app/ipv4.h"
#include "app/text.h"
#include "velnor/options.h"

namespace harbix::velnor {
namespace {

std::optional<app::Ipv4> parse_v4(std::string_view text) { return app::Ipv4::parse_canonical(text); }

std::optional<std::array<unsigned char, 16>> parse_v6(std::string_view text) {
  // A zone ("fe80::1%eth0") names an interface of this machine; no page names a host by it.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v6(std::string(text).c_str(), ec);
  if (ec) return std::nullopt;
  return address.to_bytes();
}

bool private_v4(app::Ipv4 ip) {
  auto in = [&](std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, int bits) {
    std::uint32_t net = (std::uint32_t{a0} << 24) | (std::uint32_t{a1} << 16) | (std::uint32_t{a2} << 8);
    std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
    return (ip.value & mask) == net;
  };
  return in(0, 0, 0, 8) || in(10, 0, 0, 8) || in(127, 0, 0, 8) || in(169, 254, 0, 16) || in(172, 16, 0, 12) ||
         in(192, 168, 0, 16) || in(198, 18, 0, 15) || in(240, 0, 0, 4) || in(192, 0, 0, 24) || in(192, 0, 2, 24) ||
         in(198, 51, 100, 24) || in(203, 0, 113, 24);
}

}  // namespace

bool is_ip_address(std::string_view text) { return parse_v4(text) || parse_v6(text); }

bool is_private_address(std::string_view ip) {
  if (auto v4 = parse_v4(ip)) return private_v4(*v4);
  auto v6 = parse_v6(ip);
  if (!v6) return false;
  const auto& b = *v6;
  static const std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const std::array<unsigned char, 16> unspecified{};
  if (b == loopback || b == unspecified) return true;
  if ((b[0] & 0xfe) == 0xfc) return true;                                         // unique local fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                         // link-local fe80::/10
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return true;  // documentation
  bool mapped = std::all_of(b.begin(), b.begin() + 10, [](auto c) { return c == 0; }) && b[10] == 0xff && b[11] == 0xff;
  std::uint32_t tail =
      (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
  return mapped && private_v4(app::Ipv4{tail});
}

bool is_valid_hostname(std::string_view text) {
  if (is_ip_address(text)) return true;
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  while (true) {
    auto dot = text.find('.');
    std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    last = label;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return !std::all_of(last.begin(), last.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<int> parse_port(std::string_view text) {
  if (text.empty()) return 22;
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

Endpoint client_address(const Endpoint& connection, const ProxyHeaders& h, bool xheaders) {
  if (!xheaders) return connection;
  // The address a proxy-aware server assigns the request: X-Real-Ip, else the last hop of
  // X-Forwarded-For, when that is an IP address.
  std::string request_ip = connection.address;
  std::string candidate = connection.address;
  if (h.forwarded_for) {
    std::string_view f = *h.forwarded_for;
    auto comma = f.rfind(',');
    candidate = std::string(app::trim(comma == std::string_view::npos ? f : f.substr(comma + 1)));
  }
  if (h.real_ip) candidate = std::string(app::trim(*h.real_ip));
  if (is_ip_address(candidate)) request_ip = candidate;

  auto port_of = [](const std::optional<std::string>& text) {
    if (!text) return 65535;
    auto p = parse_port(app::trim(*text));
    return (p && !app::trim(*text).empty()) ? *p : 65535;
  };
  if (h.real_ip && std::string(app::trim(*h.real_ip)) == request_ip) return {request_ip, port_of(h.real_port)};
  if (h.forwarded_for) {
    std::string_view f = *h.forwarded_for;
    while (true) {
      auto comma = f.find(',');
      if (app::trim(f.substr(0, comma)) == request_ip) return {request_ip, port_of(h.forwarded_port)};
      if (comma == std::string_view::npos) break;
      f.remove_prefix(comma + 1);
    }
  }
  return connection;
}

bool is_same_primary_domain(std::string_view a, std::string_view b) {
  std::size_t i = a.size(), j = b.size();
  int dots = 0;
  while (i > 0 && j > 0) {
    char c = a[i - 1];
    if (c != b[j - 1]) return false;
    if (c == '.' && ++dots == 2) return true;
    --i;
    --j;
  }
  if (a.size() == b.size()) return true;
  if (dots == 0) return false;
  char next = i > 0 ? a[i - 1] : b[j - 1];
  return next == '.';
}

std::optional<std::string> normalize_origin(std::string_view entry) {
  entry = app::trim(entry);
  if (entry.empty()) return std::nullopt;
  std::string text = app::to_lower(entry);
  std::string scheme;
  std::string_view rest = text;
  auto sep = rest.find("://");
  if (sep != std::string_view::npos) {
    scheme = std::string(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host;
  std::optional<int> port;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(rest.substr(0, close + 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    auto colon = rest.find(':');
    host = std::string(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
  }
  if (!rest.empty()) {
    rest.remove_prefix(1);  // ':'
    if (!rest.empty()) {
      auto p = parse_port(rest);
      if (!p) return std::nullopt;
      port = *p;
    }
  }
  if (host.empty()) return std::nullopt;
  if (scheme.empty()) scheme = port == 443 ? "https" : "http";
  std::string out = scheme + "://" + host;
  bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (port && !default_port) out += ":" + std::to_string(*port);
  return out;
}

std::set<std::string> parse_origin_list(std::string_view list) {
  std::set<std::string> out;
  while (true) {
    auto comma = list.find(',');
    if (auto o = normalize_origin(list.substr(0, comma))) out.insert(*o);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (out.empty()) throw StartError("Empty origin list");
  return out;
}

OriginPolicy parse_origin_policy(std::string_view text, bool debug) {
  std::string p = app::to_lower(app::trim(text));
  if (p == "same") return {OriginPolicyKind::same, {}};
  if (p == "primary") return {OriginPolicyKind::primary, {}};
  if (p == "*") {
    if (!debug) throw StartError("Wildcard origin policy is only allowed in debug mode.");
    return {OriginPolicyKind::any, {}};
  }
  return {OriginPolicyKind::list, parse_origin_list(text)};
}

namespace {
// "scheme://host:port/..." -> "host:port" in lower case.
std::string netloc_of(std::string_view origin) {
  std::string o = app::to_lower(app::trim(origin));
  std::string_view v = o;
  if (auto sep = v.find("://"); sep != std::string_view::npos) v.remove_prefix(sep + 3);
  v = v.substr(0, v.find_first_of("/?#"));
  return std::string(v);
}
std::string host_without_port(std::string_view netloc) {
  if (netloc.starts_with("[")) return std::string(netloc.substr(0, netloc.find(']') + 1));
  return std::string(netloc.substr(0, netloc.find(':')));
}
}  // namespace

bool origin_allowed(const OriginPolicy& policy, std::string_view origin, std::string_view host) {
  if (app::trim(origin).empty()) return true;
  if (policy.kind == OriginPolicyKind::any) return true;
  std::string netloc = netloc_of(origin);
  if (netloc == app::to_lower(app::trim(host))) return true;
  switch (policy.kind) {
    case OriginPolicyKind::same:
      return false;
    case OriginPolicyKind::primary:
      return is_same_primary_domain(host_without_port(netloc), host_without_port(app::to_lower(app::trim(host))));
    case OriginPolicyKind::list: {
      auto n = normalize_origin(origin);
      return n && policy.origins.contains(*n);
    }
    case OriginPolicyKind::any:
      break;
  }
  return true;
}

bool is_loopback_host(std::string_view host, int port, bool tls) {
  std::string h = app::to_lower(app::trim(host));
  std::string_view rest = h;
  std::string_view name;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    name = rest.substr(0, close + 1);
  } else {
    name = rest.substr(0, rest.find(':'));
  }
  rest.remove_prefix(name.size());
  if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return false;
  if (rest.empty()) return port == (tls ? 443 : 80);
  return rest == ":" + std::to_string(port);
}

bool secure_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace harbix::velnor
