#include "platform/net_adapters.h"

#include <cstdio>
#include <sstream>

namespace harbix::platform {

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string caption_name(std::string_view caption) {
  const auto close = caption.find(']');
  if (close != std::string_view::npos) caption.remove_prefix(close + 1);
  return std::string(trim(caption));
}

std::map<std::string, std::vector<std::string>> parse_default_routes(std::string_view text) {
  // Iface Destination Gateway Flags ...; addresses are hexadecimal in the kernel's (little
  // endian) byte order, and only routes flagged up (1) and through a gateway (2) count.
  std::map<std::string, std::vector<std::string>> routes;
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    unsigned long dest = 0, gw = 0, fl = 0, m = 0;
    try {
      dest = std::stoul(destination, nullptr, 16);
      gw = std::stoul(gateway, nullptr, 16);
      fl = std::stoul(flags, nullptr, 16);
      m = std::stoul(mask, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (dest != 0 || m != 0 || (fl & 3) != 3 || gw == 0) continue;
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%lu.%lu.%lu.%lu", gw & 0xff, (gw >> 8) & 0xff, (gw >> 16) & 0xff,
                  (gw >> 24) & 0xff);
    routes[iface].emplace_back(dotted);
  }
  return routes;
}

}  // namespace harbix::platform
