#include "monitor/ipmi.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/utils.h"
#include "app/validate.h"
#include "ssh/error.h"
#include "ssh/remote_command.h"
#include "ssh/ssh_client.h"

namespace harbix::monitor {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string after_colon(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(trim(line.substr(colon + 1)));
}

void check_ipv4(std::string_view value, const char* what) {
  if (!app::is_ipv4(value)) throw IpmiValueError(std::string(what) + " is not a dotted IPv4 address");
}

}  // namespace

std::string lan_static_command(std::string_view address, std::string_view mask, std::string_view gateway) {
  check_ipv4(address, "address");
  check_ipv4(mask, "mask");
  check_ipv4(gateway, "gateway");
  std::string out = "ipmitool lan set 1 ipsrc static && ";
  out += "ipmitool lan set 1 ipaddr " + std::string(address) + " && ";
  out += "ipmitool lan set 1 netmask " + std::string(mask) + " && ";
  out += "ipmitool lan set 1 defgw ipaddr " + std::string(gateway);
  return out;
}

std::string user_list_command(int channel) {
  if (channel < 1 || channel > 15) throw IpmiValueError("channel must be 1 to 15");
  return "ipmitool user list " + std::to_string(channel);
}

std::string user_password_command(std::string_view user_id, std::string_view password) {
  if (!app::is_whole_number(user_id)) throw IpmiValueError("user id is not a whole number");
  if (password.empty()) throw IpmiValueError("empty password");
  return "ipmitool user set password " + std::string(user_id) + " " + app::shell_quote(password);
}

std::string power_command(PowerAction action) {
  switch (action) {
    case PowerAction::on: return "ipmitool chassis power on";
    case PowerAction::soft: return "ipmitool chassis power soft";
    case PowerAction::off: return "ipmitool chassis power off";
    case PowerAction::cycle: return "ipmitool chassis power cycle";
    case PowerAction::reset: return "ipmitool chassis power reset";
  }
  throw IpmiValueError("unknown power action");
}

std::string bootdev_command(BootDevice device, bool persistent) {
  const char* name = device == BootDevice::pxe ? "pxe" : device == BootDevice::disk ? "disk" : "bios";
  return std::string("ipmitool chassis bootdev ") + name + (persistent ? " options=persistent" : "");
}

std::optional<bool> parse_power_status(std::string_view output) {
  constexpr std::string_view prefix = "Chassis Power is ";
  for (auto line : lines_of(output)) {
    line = trim(line);
    if (line.substr(0, prefix.size()) != prefix) continue;
    const auto state = trim(line.substr(prefix.size()));
    if (state == "on") return true;
    if (state == "off") return false;
  }
  return std::nullopt;
}

std::optional<BootOverride> parse_boot_flags(std::string_view output) {
  bool seen = false, valid = false;
  BootOverride boot;
  for (auto line : lines_of(output)) {
    line = trim(line);
    if (line.substr(0, 2) == "- ") line = trim(line.substr(2));
    if (line == "Boot Flags :" || line == "Boot Flags:") seen = true;
    if (!seen) continue;
    if (line == "Boot Flag Valid") valid = true;
    if (line == "Options apply to all future boots") boot.persistent = true;
    if (line.substr(0, 22) == "Boot Device Selector :" || line.substr(0, 21) == "Boot Device Selector:")
      boot.device = after_colon(line);
  }
  if (!seen) return std::nullopt;
  boot.active = valid && !boot.device.empty() && boot.device != "No override";
  if (!boot.active) boot = BootOverride{};
  return boot;
}

std::string boot_override_text(const BootOverride& boot) {
  if (!boot.active) return "无";
  std::string device = boot.device;
  if (device == "Force PXE")
    device = "PXE";
  else if (device.rfind("Force Boot from default Hard-Drive", 0) == 0)
    device = "硬盘";
  else if (device == "Force Boot into BIOS Setup")
    device = "BIOS设置";
  return device + (boot.persistent ? "（始终）" : "（仅下次启动）");
}

std::map<std::string, std::string> parse_fru(std::string_view output) {
  std::map<std::string, std::string> fields;
  for (std::string_view line : lines_of(output)) {
    line = trim(line);
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string key(trim(line.substr(0, colon)));
    if (std::find(kFruFields.begin(), kFruFields.end(), key) != kFruFields.end())
      fields[key] = std::string(trim(line.substr(colon + 1)));
  }
  return fields;
}

std::vector<Sensor> parse_sdr(std::string_view output) {
  std::vector<Sensor> rows;
  for (std::string_view line : lines_of(output)) {
    std::vector<std::string_view> parts;
    while (true) {
      const auto bar = line.find('|');
      parts.push_back(line.substr(0, bar));
      if (bar == std::string_view::npos) break;
      line.remove_prefix(bar + 1);
    }
    if (parts.size() < 3) continue;
    rows.push_back(Sensor{std::string(trim(parts[0])), std::string(trim(parts[1])), std::string(trim(parts[2]))});
  }
  std::reverse(rows.begin(), rows.end());  // each row goes in at the top
  return rows;
}

std::vector<IpmiUser> parse_users(std::string_view output) {
  std::vector<std::pair<long long, IpmiUser>> kept;
  const auto lines = lines_of(output);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line is the header
    const auto parts = words_of(trim(lines[i]));
    if (parts.size() < 6 || !app::is_whole_number(parts[0])) continue;
    if (parts[1] == "true" || parts[1] == "false") continue;  // a slot without a name
    const long long id = std::strtoll(std::string(parts[0]).c_str(), nullptr, 10);
    kept.emplace_back(id, IpmiUser{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                                   std::string(parts[3]), std::string(parts[4]), std::string(parts[5])});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<IpmiUser> users;
  for (auto& [id, user] : kept) users.push_back(std::move(user));
  return users;
}

LanSettings parse_lan(std::string_view output) {
  LanSettings lan;
  for (std::string_view line : lines_of(output)) {
    line = trim(line);
    if (line.find("IP Address Source") != std::string_view::npos) {
      lan.dhcp = line.find("DHCP") != std::string_view::npos;
      if (*lan.dhcp) break;
    } else if (line.find("IP Address") != std::string_view::npos) {
      lan.address = after_colon(line);
    } else if (line.find("Subnet Mask") != std::string_view::npos) {
      lan.mask = after_colon(line);
    } else if (line.find("Default Gateway IP") != std::string_view::npos) {
      lan.gateway = after_colon(line);
    }
  }
  return lan;
}

std::string run_ipmi(ssh::sshClient& conn, const std::string& command, int timeout_seconds) {
  const auto transport = conn.ssh->get_transport();
  if (!transport) throw ssh::Error(ssh::Error::Kind::closed, "SSH session is not connected");
  ssh::CommandOptions options;
  options.timeout = std::chrono::seconds(timeout_seconds);
  const ssh::CommandResult result = ssh::run_command(*transport, command, options);
  if (result.timed_out)
    throw ssh::Error(ssh::Error::Kind::timeout, "no answer within " + std::to_string(timeout_seconds) + " s");
  return app::repair_utf8(result.out);
}

}  // namespace harbix::monitor
