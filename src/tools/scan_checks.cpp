#include "tools/scan_checks.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "app/text.h"

namespace harbix::tools {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading zeros aside, more than three digits is above 255 anyway; the guard keeps the
// arithmetic from overflowing on hostile lengths.
std::optional<int> small_number(std::string_view s, int max) {
  if (!all_digits(s)) return std::nullopt;
  auto digits = s.substr(std::min(s.find_first_not_of('0'), s.size()));
  if (digits.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  if (v > max) return std::nullopt;
  return v;
}

std::string_view bare(std::string_view s) { return app::trim(s); }

// Counts UTF-8 characters, not bytes.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string first_characters(std::string_view s, std::size_t n) {
  std::size_t seen = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80 && seen++ == n) break;
  }
  return std::string(s.substr(0, i));
}

bool local_scope(std::string_view address) {
  return address.substr(0, 4) == "127." || address.substr(0, 7) == "169.254";
}

}  // namespace

bool validate_ip(std::string_view text) {
  auto parts = app::split(text, '.');
  if (parts.size() != 4) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return small_number(p, 255).has_value(); });
}

std::optional<std::uint32_t> ip_number(std::string_view text) {
  if (!validate_ip(text)) return std::nullopt;
  std::uint32_t n = 0;
  for (auto p : app::split(text, '.')) n = (n << 8) | static_cast<std::uint32_t>(*small_number(p, 255));
  return n;
}

std::string ip_text(std::uint32_t n) {
  return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

std::optional<int> port_number(std::string_view text) {
  auto v = small_number(bare(text), 65535);
  if (!v || *v < 1) return std::nullopt;
  return v;
}

AddressRange check_address_range(std::string_view start, std::string_view end) {
  AddressRange r;
  auto a = ip_number(start), b = ip_number(end);
  if (!a || !b) {
    r.error = "请输入有效的IP地址范围";
    return r;
  }
  if (*a > *b) {
    r.error = "起始IP不能大于结束IP";
    return r;
  }
  r.start = *a;
  r.end = *b;
  r.confirm = *b - *a > 1000;
  return r;
}

AddressTargets parse_scan_targets(std::string_view text) {
  AddressTargets r;
  std::unordered_set<std::uint32_t> seen;
  auto add = [&](std::uint64_t first, std::uint64_t last) {
    if (last - first + 1 > kMaxScanTargets - r.addresses.size()) return false;
    for (std::uint64_t a = first; a <= last; ++a)
      if (seen.insert(static_cast<std::uint32_t>(a)).second) r.addresses.push_back(static_cast<std::uint32_t>(a));
    return true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(", ;\t\r\n", at);
    const std::string_view entry = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (entry.empty()) continue;
    std::optional<std::uint32_t> first, last;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
      auto base = ip_number(entry.substr(0, slash));
      auto bits = entry.substr(slash + 1);
      int prefix = -1;
      if (!bits.empty() && bits.size() <= 2 && std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        prefix = std::stoi(std::string(bits));
      if (base && prefix >= 0 && prefix <= 32) {
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        first = *base & mask;
        last = *first | ~mask;
        if (prefix < 31) ++*first, --*last;
      }
    } else if (auto dash = entry.find('-'); dash != std::string_view::npos) {
      first = ip_number(entry.substr(0, dash));
      auto tail = entry.substr(dash + 1);
      if (first && tail.find('.') == std::string_view::npos) {
        auto dotted = ip_text(*first);
        last = ip_number(dotted.substr(0, dotted.rfind('.') + 1) + std::string(tail));
      } else {
        last = ip_number(tail);
      }
      if (first && last && *first > *last) {
        r.error = "起始IP不能大于结束IP: " + std::string(entry);
        return r;
      }
    } else {
      first = last = ip_number(entry);
    }
    if (!first || !last) {
      r.error = "无效的地址: " + std::string(entry);
      return r;
    }
    if (!add(*first, *last)) {
      r.error = "地址过多（最多" + std::to_string(kMaxScanTargets) + "个）";
      return r;
    }
  }
  if (r.addresses.empty()) r.error = "请输入有效的IP地址范围";
  r.confirm = r.addresses.size() > 1001;
  return r;
}

PortScanPlan check_host_ports(std::string_view address, std::string_view start_port, std::string_view end_port) {
  PortScanPlan p;
  auto host = ip_number(bare(address));
  auto s = port_number(start_port), e = port_number(end_port);
  if (!host)
    p.error = "请输入有效的IP地址";
  else if (!s || !e)
    p.error = "请输入有效的端口范围";
  else if (*s > *e)
    p.error = "起始端口不能大于结束端口";
  else {
    p.host = *host;
    p.start_port = *s;
    p.end_port = *e;
  }
  return p;
}

PortScanPlan check_network_port(std::string_view start, std::string_view end, std::string_view port) {
  PortScanPlan p;
  p.network = true;
  auto a = ip_number(start), b = ip_number(end);
  auto n = port_number(port);
  if (!a || !b)
    p.error = "请输入有效的IP范围";
  else if (!n)
    p.error = "请输入有效的端口";
  else if ((*a >> 8) != (*b >> 8))
    p.error = "起始IP和结束IP必须在同一网段";
  else if ((*a & 255) > (*b & 255))
    p.error = "起始IP不能大于结束IP";
  else {
    p.first = *a;
    p.last = *b;
    p.port = *n;
  }
  return p;
}

std::string address_summary(std::string_view start, std::string_view end, std::size_t count, std::size_t alive) {
  return "扫描范围：" + std::string(start) + " - " + std::string(end) + "\n共扫描IP：" + std::to_string(count) +
         "\n活动主机：" + std::to_string(alive);
}

std::string targets_summary(std::string_view targets, std::size_t count, std::size_t alive) {
  return "扫描范围：" + std::string(app::trim(targets)) + "\n共扫描IP：" + std::to_string(count) + "\n活动主机：" +
         std::to_string(alive);
}

std::string host_ports_summary(std::string_view address, std::string_view start_port, std::string_view end_port,
                               std::size_t open) {
  return "扫描完成\n目标IP：" + std::string(address) + "\n端口范围：" + std::string(start_port) + " - " +
         std::string(end_port) + "\n开放端口数：" + std::to_string(open);
}

std::string network_port_summary(std::string_view start, std::string_view end, std::string_view port,
                                 std::size_t open) {
  return "扫描完成\nIP范围：" + std::string(start) + " - " + std::string(end) + "\n目标端口：" + std::string(port) +
         "\n开放端口数：" + std::to_string(open);
}

std::vector<std::string> adapter_entries(const std::vector<platform::Adapter>& adapters) {
  std::vector<std::string> out;
  for (const auto& a : adapters) {
    if (a.ipv4.empty() || a.mac.empty() || local_scope(a.ipv4)) continue;
    std::string name = a.name;
    if (characters(name) > 30) name = first_characters(name, 27) + "...";
    out.push_back("[" + a.ipv4 + "] " + name);
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) out.push_back("[192.168.1.1] 默认网卡");
  return out;
}

std::optional<std::pair<std::string, std::string>> entry_range(std::string_view entry) {
  auto open = entry.find('['), close = entry.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto parts = app::split(entry.substr(open + 1, close - open - 1), '.');
  if (parts.size() != 4) return std::nullopt;
  std::string prefix = std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]);
  return std::make_pair(prefix + ".1", prefix + ".254");
}

std::string mac_for(const std::string& target, const std::vector<platform::Adapter>& adapters,
                    const std::function<std::optional<std::string>(const std::string&)>& neighbour) {
  auto t = ip_number(target);
  if (!t) return "N/A";
  for (const auto& a : adapters) {
    auto local = ip_number(a.ipv4);
    if (!local || local_scope(a.ipv4) || (*local >> 8) != (*t >> 8)) continue;
    if (a.mac.empty()) return "N/A";
    return neighbour(target).value_or("N/A");
  }
  return "N/A";
}

}  // namespace harbix::tools
