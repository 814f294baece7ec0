#include "app/ipv4.h"

#include <charconv>

namespace harbix::app {

std::optional<Ipv4> Ipv4::parse(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t end = i < 3 ? text.find('.', pos) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(pos, end - pos);
    if (part.empty() || part.size() > 3) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc{} || p != part.data() + part.size() || v > 255) return std::nullopt;
    value = (value << 8) | v;
    pos = end + 1;
  }
  return Ipv4{value};
}

std::optional<Ipv4> Ipv4::parse_canonical(std::string_view text) {
  auto ip = parse(text);
  if (!ip || ip->text() != text) return std::nullopt;
  return ip;
}

std::string Ipv4::text() const {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
         std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

}  // namespace harbix::app
