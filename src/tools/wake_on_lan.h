#pragma once
// Wake-on-LAN: the magic packet and its broadcasts, and the report of one wake-up of several
// hosts. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harbix::tools {

// 6 bytes 0xFF, then the MAC's bytes 16 times (102 bytes for a MAC of six). The MAC is read as
// hexadecimal once ":" and "-" are removed; nullopt when it is not hexadecimal.
std::optional<std::vector<std::uint8_t>> magic_packet(std::string_view mac);

// Sends the packet to 255.255.255.255 and 192.168.255.255, ports 9 and 7 each; the error's text
// when the MAC is not hexadecimal (logged) or no socket could be made.
std::optional<std::string> wake_on_lan(std::string_view mac);

// The rows of a wake-up: (address, MAC) of the selected rows whose MAC is usable.
struct WakeTarget {
  std::string address, mac;
};
std::vector<WakeTarget> wake_targets(const std::vector<WakeTarget>& selected);

// What the window says after waking `targets` with `wake` (an error text or nullopt each).
struct WakeReport {
  bool any_success = false;
  std::string title, text;
};
template <class Wake>
WakeReport wake_all(const std::vector<WakeTarget>& targets, Wake&& wake) {
  std::size_t ok = 0;
  std::vector<std::string> failed;
  for (const auto& t : targets) {
    auto error = wake(t.mac);
    if (!error)
      ++ok;
    else
      failed.push_back(error->empty() ? t.address : t.address + " (" + *error + ")");
  }
  WakeReport r;
  r.any_success = ok > 0;
  if (!ok) return {false, "错误", "所有主机唤醒操作均失败"};
  r.title = "唤醒结果";
  r.text = "成功发送唤醒数据包到 " + std::to_string(ok) + " 个主机";
  if (!failed.empty()) {
    r.text += "\n\n以下主机唤醒失败：";
    for (const auto& f : failed) r.text += "\n" + f;
  }
  return r;
}

}  // namespace harbix::tools
