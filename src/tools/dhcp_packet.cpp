#include "tools/dhcp_packet.h"

#include <stdexcept>

namespace harbix::tools {

std::string tlv_encode(std::uint8_t tag, std::string_view value) {
  if (value.size() > 255) throw std::length_error("DHCP option value longer than 255 bytes");
  std::string out;
  out.reserve(2 + value.size());
  out.push_back(static_cast<char>(tag));
  out.push_back(static_cast<char>(value.size()));
  out.append(value);
  return out;
}

DhcpOptions tlv_parse(std::string_view raw) {
  DhcpOptions options;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const auto tag = static_cast<std::uint8_t>(raw[pos++]);
    if (tag == 0) continue;
    if (tag == 255) break;
    if (pos >= raw.size()) break;
    const std::size_t len = static_cast<std::uint8_t>(raw[pos++]);
    const std::size_t take = std::min(len, raw.size() - pos);
    options[tag].emplace_back(raw.substr(pos, take));
    pos += take;
  }
  return options;
}

std::optional<HwAddr> client_hwaddr(std::string_view message) {
  if (message.size() < 34) return std::nullopt;
  HwAddr mac;
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<std::uint8_t>(message[28 + i]);
  return mac;
}

std::string be32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return out;
}

std::string reply_header(std::string_view message, std::uint32_t yiaddr, std::uint32_t siaddr) {
  if (message.size() < 44) throw std::invalid_argument("DHCP message too short for a reply");
  std::string h(dhcp::header_size, '\0');
  h[0] = 2;  // reply
  h[1] = 1;  // Ethernet
  h[2] = 6;
  h.replace(4, 4, message.substr(4, 4));  // xid
  h.replace(16, 4, be32(yiaddr));
  h.replace(20, 4, be32(siaddr));
  h.replace(28, 16, message.substr(28, 16));  // chaddr, all 16 bytes
  h.replace(236, 4, "\x63\x82\x53\x63");
  return h;
}

}  // namespace harbix::tools
