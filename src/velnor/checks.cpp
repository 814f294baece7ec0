#include "velnor/checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "velnor/options.h"

namespace harbix::velnor {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool parse_v4(std::string_view text, std::array<std::uint8_t, 4>& out) {
  std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  std::memcpy(out.data(), &a, 4);
  return true;
}

bool parse_v6(std::string_view text, std::array<std::uint8_t, 16>& out) {
  std::string s(text);
  in6_addr a{};
  if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return false;
  std::memcpy(out.data(), &a, 16);
  return true;
}

bool private_v4(const std::array<std::uint8_t, 4>& b) {
  auto in = [&](std::uint8_t a0, std::uint8_t a1, int bits) {
    std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    std::uint32_t net = (std::uint32_t{a0} << 24) | (std::uint32_t{a1} << 16);
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (v & mask) == (net & mask);
  };
  return in(0, 0, 8) || in(10, 0, 8) || in(127, 0, 8) || in(169, 254, 16) || in(172, 16, 12) || in(192, 168, 16) ||
         in(198, 18, 15) || in(240, 0, 4) || (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) ||
         (b[0] == 198 && b[1] == 51 && b[2] == 100) || (b[0] == 203 && b[1] == 0 && b[2] == 113);
}

}  // namespace

bool is_ip_address(std::string_view text) {
  std::array<std::uint8_t, 4> v4{};
  std::array<std::uint8_t, 16> v6{};
  return !text.empty() && (parse_v4(text, v4) || parse_v6(text, v6));
}

bool is_private_address(std::string_view ip) {
  std::array<std::uint8_t, 4> v4{};
  if (parse_v4(ip, v4)) return private_v4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (!parse_v6(ip, v6)) return false;
  static const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const std::array<std::uint8_t, 16> unspecified{};
  if (v6 == loopback || v6 == unspecified) return true;
  if ((v6[0] & 0xfe) == 0xfc) return true;                    // unique local fc00::/7
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;   // link-local fe80::/10
  if (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0d && v6[3] == 0xb8) return true;  // documentation
  bool mapped = std::all_of(v6.begin(), v6.begin() + 10, [](auto c) { return c == 0; }) && v6[10] == 0xff &&
                v6[11] == 0xff;
  if (mapped) return private_v4({v6[12], v6[13], v6[14], v6[15]});
  return false;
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
    candidate = std::string(trim(comma == std::string_view::npos ? f : f.substr(comma + 1)));
  }
  if (h.real_ip) candidate = std::string(trim(*h.real_ip));
  if (is_ip_address(candidate)) request_ip = candidate;

  auto port_of = [](const std::optional<std::string>& text) {
    if (!text) return 65535;
    auto p = parse_port(trim(*text));
    return (p && !trim(*text).empty()) ? *p : 65535;
  };
  if (h.real_ip && std::string(trim(*h.real_ip)) == request_ip) return {request_ip, port_of(h.real_port)};
  if (h.forwarded_for) {
    std::string_view f = *h.forwarded_for;
    while (true) {
      auto comma = f.find(',');
      if (trim(f.substr(0, comma)) == request_ip) return {request_ip, port_of(h.forwarded_port)};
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
  entry = trim(entry);
  if (entry.empty()) return std::nullopt;
  std::string text = lower(entry);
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
  std::string p = lower(trim(text));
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
  std::string o = lower(trim(origin));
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
  if (trim(origin).empty()) return true;
  if (policy.kind == OriginPolicyKind::any) return true;
  std::string netloc = netloc_of(origin);
  if (netloc == lower(trim(host))) return true;
  switch (policy.kind) {
    case OriginPolicyKind::same:
      return false;
    case OriginPolicyKind::primary:
      return is_same_primary_domain(host_without_port(netloc), host_without_port(lower(trim(host))));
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
  std::string h = lower(trim(host));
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
