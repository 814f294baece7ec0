// Any bytes as a DHCP options block parse into values that lie within the input; any bytes as
// a client datagram either get no reply or a well-formed one. Nothing reads past the input.
#include <cstddef>
#include <cstdint>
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

  // The same bytes as a whole datagram, to a server that never binds its socket here.
  static DHCPD* server = [] {
    auto* d = new DHCPD([] { return std::int64_t{1'800'000'000}; });
    d->offer_to = "192.168.137.104";
    d->pxe = true;
    d->file_server = "192.168.137.1";
    d->prepare();
    return d;
  }();
  server->leases.clear();
  try {
    if (auto reply = server->handle(raw, "0.0.0.0")) {
      if (reply->size() < 240 + 3 || tlv_parse(reply->substr(240)).count(53) != 1) __builtin_trap();
    }
  } catch (const OutOfLeasesError&) {
  }
  return 0;
}
