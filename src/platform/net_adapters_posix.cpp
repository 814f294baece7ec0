#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/net_adapters.h"

namespace harbix::platform {

namespace {

struct FreeIfaddrs {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::unique_ptr<ifaddrs, FreeIfaddrs> interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nullptr;
  return std::unique_ptr<ifaddrs, FreeIfaddrs>(list);
}

std::string dotted(const sockaddr* a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  return text;
}

bool usable_ipv4(const ifaddrs* i) {
  return i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
}

}  // namespace

std::vector<NetAdapter> list_adapters() {
  std::vector<NetAdapter> adapters;
  auto list = interfaces();
  if (!list) return adapters;
  std::ifstream route_file("/proc/net/route");
  std::stringstream route_text;
  route_text << route_file.rdbuf();
  const auto gateways = parse_default_routes(route_text.str());
  for (const ifaddrs* i = list.get(); i; i = i->ifa_next) {
    if (!usable_ipv4(i)) continue;
    NetAdapter* adapter = nullptr;
    for (auto& a : adapters)
      if (a.name == i->ifa_name) adapter = &a;
    if (!adapter) {
      adapter = &adapters.emplace_back();
      adapter->name = i->ifa_name;
      if (auto g = gateways.find(adapter->name); g != gateways.end()) adapter->gateways = g->second;
    }
    adapter->addresses.push_back(dotted(i->ifa_addr));
    adapter->masks.push_back(i->ifa_netmask ? dotted(i->ifa_netmask) : std::string("255.255.255.255"));
  }
  return adapters;
}

void bind_broadcast_listener(native_socket s, const std::string& address, std::uint16_t port) {
  in_addr wanted{};
  if (inet_pton(AF_INET, address.c_str(), &wanted) != 1)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), address);
  std::string device;
  if (auto list = interfaces()) {
    for (const ifaddrs* i = list.get(); i && device.empty(); i = i->ifa_next) {
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
          reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
        device = i->ifa_name;
    }
  }
  if (device.empty()) throw std::system_error(std::make_error_code(std::errc::address_not_available), address);
  if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0)
    throw std::system_error(errno, std::system_category(), device);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    throw std::system_error(errno, std::system_category(), address + ":" + std::to_string(port));
}

}  // namespace harbix::platform
