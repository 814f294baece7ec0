#include "tools/wake_on_lan.h"

#include "app/logging.h"
#include "platform/net_probe.h"

namespace harbix::tools {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> magic_packet(std::string_view mac) {
  std::string digits;
  for (char c : mac)
    if (c != ':' && c != '-') digits += c;
  if (digits.empty() || digits.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  std::vector<std::uint8_t> packet(6, 0xFF);
  for (int i = 0; i < 16; ++i) packet.insert(packet.end(), bytes.begin(), bytes.end());
  return packet;
}

std::optional<std::string> wake_on_lan(std::string_view mac) {
  auto packet = magic_packet(mac);
  if (!packet) {
    std::string error = "MAC地址不是十六进制数: " + std::string(mac);
    app::logger()->error("WOL唤醒失败: {}", error);
    return error;
  }
  constexpr std::uint32_t all = 0xFFFFFFFFu, lan = 0xC0A8FFFFu;  // 255.255.255.255, 192.168.255.255
  auto error = platform::send_broadcasts(*packet, {{all, 9}, {all, 7}, {lan, 9}, {lan, 7}});
  if (error) app::logger()->error("WOL唤醒失败: {}", *error);
  return error;
}

std::vector<WakeTarget> wake_targets(const std::vector<WakeTarget>& selected) {
  std::vector<WakeTarget> out;
  for (const auto& t : selected)
    if (!t.mac.empty() && t.mac != "N/A" && t.mac.find("(网关)") == std::string::npos) out.push_back(t);
  return out;
}

}  // namespace harbix::tools
