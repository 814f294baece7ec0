// Any bytes as a DHCP options block parse into values that lie within the input; any bytes as
// a client datagram either get no reply or a well-formed one, and however many come, the lease
// table holds no more records than the pool has addresses, each with its own address. Nothing
// reads past the input.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "tools/dhcpd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harbix::tools;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::size_t carried = 0;
  for (const auto& [tag, values] : tlv_parse(raw)) {
    if (tag == 0 || tag == 255 || values.empty()) __builtin_trap();
    for (const auto& v : values) carried += 2 + v.size();
  }
  if (carried > size) __builtin_trap();

  // The same bytes as a whole datagram, to a server that never binds its socket here. The table
  // lives on from input to input; time moves on with each, so holds and leases run out.
  static std::int64_t now = 1'800'000'000;
  now += 7;
  static DHCPD* server = [] {
    auto* d = new DHCPD([] { return now; });
    d->offer_to = "192.168.137.104";
    d->pxe = true;
    d->file_server = "192.168.137.1";
    d->prepare();
    return d;
  }();
  try {
    if (auto reply = server->handle(raw, size % 2 ? "0.0.0.0" : "192.168.137.102")) {
      if (reply->size() < 240 + 3 || tlv_parse(reply->substr(240)).count(53) != 1) __builtin_trap();
    }
  } catch (const OutOfLeasesError&) {
  }
  // .101 to .103: three addresses.
  if (server->leases.size() > 3) __builtin_trap();
  std::set<std::string> held;
  for (const auto& [mac, lease] : server->leases)
    if (!held.insert(lease.ip).second) __builtin_trap();
  return 0;
}
